// The image reader's delivered sectors, its open errors, and the MMC cue sheet of an image.
#include <gtest/gtest.h>

#include "support/image_fixtures.h"

namespace {

// One track over the given segments, laid out as a CD.
DiscImagePtr one_track(TrackMode mode, std::initializer_list<ImageSegment> segments, const std::string& file = "",
                       bool big_endian = false) {
  DiscImagePtr image(disc_image_new("DATA"));
  // Tests that only build a cue sheet pass no file, since the sheet is made from the track layout
  // alone.
  if (!file.empty()) {
    disc_image_add_file(image.get(), file.c_str(), 0);
    image->files[0].big_endian = big_endian;
  }
  ImageTrack& t = image->tracks[0];
  t.number = 1;
  t.mode = mode;
  for (const ImageSegment& s : segments) {
    t.segments[t.segment_count++] = s;
    // Zero segments count as well, so 150 zeros and 130 stored sectors make 280. Pregap and
    // addresses are not set here; tests that need them call disc_image_finish_cd_layout.
    t.length += static_cast<int32_t>(s.sector_count);
  }
  image->track_count = 1;
  return image;
}

TEST(ImageReader, StoredLayoutsDeliverTheTrackModesBytes) {
  struct Case {
    const char* what;
    TrackMode mode;
    uint32_t stored, data_offset;
    int swap;
  };
  // The reader skips data_offset bytes and delivers what the mode needs. Subchannel bytes after a
  // 2448-byte audio sector are dropped, and a 2048-byte stored sector is too short for Mode 2, so
  // its rest is filled with zeros.
  const Case cases[] = {
      {"2048 Mode 1", TRACK_MODE1, 2048, 0, 0},   {"raw Mode 1", TRACK_MODE1, 2352, 16, 0},
      {"2336 Mode 2", TRACK_MODE2, 2336, 0, 0},   {"raw Mode 2", TRACK_MODE2, 2352, 16, 0},
      {"audio", TRACK_AUDIO, 2352, 0, 0},         {"big-endian audio", TRACK_AUDIO, 2352, 0, 1},
      {"audio + subchannel", TRACK_AUDIO, 2448, 0, 0}, {"Mode 1 + subchannel", TRACK_MODE1, 2448, 16, 0},
      {"Mode 2 + subchannel", TRACK_MODE2, 2448, 16, 0}, {"short stored sector", TRACK_MODE2, 2048, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageFolder dir;
    Bytes file = pattern_sectors(200, c.stored);
    write_bytes(dir("f"), file);
    // 150 zero sectors, then 130 sectors from stored sector 70 on.
    DiscImagePtr image = one_track(c.mode, {{0, 0, 0, 0, 0, 150, 0}, {1, 0, 70ull * c.stored, c.stored, c.data_offset, 130, c.swap}},
                                   dir("f"));
    const uint32_t d = track_data_size(c.mode);
    // Sectors 100 to 149 are the last 50 zeros; sectors 150 to 219 are the first 70 of the file
    // segment, which begins at stored sector 70.
    Bytes got = read_track(image.get(), 0, 100, 120);  // crosses from the zeros into the file
    ASSERT_EQ(got.size(), 120u * d);
    EXPECT_EQ(slice(got, 0, 50 * d), Bytes(50 * d, 0));
    for (uint32_t k = 0; k < 70; ++k) {
      // Copies no more than the stored sector holds after its offset; the resize below then
      // supplies the zeros expected for short sectors.
      Bytes want = slice(file, (70 + k) * c.stored + c.data_offset, std::min(d, c.stored - c.data_offset));
      want.resize(d, 0);
      if (c.swap)
        for (size_t i = 0; i + 1 < want.size(); i += 2) std::swap(want[i], want[i + 1]);
      ASSERT_EQ(slice(got, (50 + k) * d, d), want) << "sector " << k;
    }
  }
}

TEST(ImageReader, BigEndianAudioIsSwappedInPairs) {
  ImageFolder dir;
  Bytes file(2352);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i + 1);
  write_bytes(dir("be.raw"), file);
  write_text(dir("be.cue"), "FILE be.raw MOTOROLA\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  Loaded r = load_image(dir("be.cue"));
  ASSERT_TRUE(r) << r.error;
  // The cue sheet load puts a 150-sector pregap in front, so sector 150 is the first one from the
  // file.
  Bytes got = read_track(r.image.get(), 0, 150, 1);
  EXPECT_EQ(slice(got, 0, 6), (Bytes{2, 1, 4, 3, 6, 5}));
}

TEST(ImageReader, TruncatedFilesAndRequestsPastTheEndGiveZeros) {
  ImageFolder dir;
  Bytes file = raw_data_sectors(3, 1);
  file.resize(2352 * 2 + 1000);  // the third sector is cut after 1000 bytes
  write_bytes(dir("cut.bin"), file);
  // The segment promises five sectors although the file holds two and a part. The file was already
  // short when it was registered, which is why zeros are right here, unlike in the read failure
  // test below.
  DiscImagePtr image = one_track(TRACK_MODE1, {{1, 0, 0, 2352, 16, 5, 0}}, dir("cut.bin"));
  // Sector 1 is whole, sector 2 partial, 3 and 4 lie past the end of the file, and 5 to 10 past
  // the end of the track.
  Bytes got = read_track(image.get(), 0, 1, 10);
  EXPECT_EQ(slice(got, 0, 2048), slice(file, 2352 + 16, 2048));
  Bytes third = slice(file, 2 * 2352 + 16, 2048);  // 984 bytes present, zeros after them
  EXPECT_EQ(slice(got, 2048, 2048), third);
  EXPECT_EQ(slice(got, 4096, 8 * 2048), Bytes(8 * 2048, 0));
  // A null reader counts as nothing to read, not as a failure.
  EXPECT_EQ(image_reader_read(nullptr, 0, 0, 1, got.data()), 0);

}

// What the reader says when a file fails it after the image was loaded: the file, the reason and
// the disc address; a failed read never becomes zeros that look like data.
TEST(ImageReader, ReadFailuresNameTheFileAndTheReason) {
  ImageFolder dir;
  Bytes file = raw_data_sectors(4, 1);
  file.resize(3 * 2352 + 1000);
  const std::string path = dir("cut.bin");
  struct Case {
    const char* name;
    // Runs after the reader is open, so the damage happens behind an image that loaded correctly.
    void (*spoil)(ImageReader*, const std::string& path, const std::string& folder);
    std::string logged;
  };
  // Cutting the file to 2352 bytes leaves sector 0 and puts sector 1, the one read, wholly past
  // the end. The recorded size stays 3 * 2352 + 1000 = 8056, and that difference is what the
  // reader reports.
  const Case cases[] = {
      {"the file shrank",
       [](ImageReader*, const std::string& p, const std::string&) { ASSERT_EQ(::truncate(p.c_str(), 2352), 0); },
       "At LBA 1: " + path + " is shorter than expected: it ends at byte 2352 of 8056 (changed since the image was "
       "loaded?) (0x8007045D)"},
      {"a folder stands in its place",
       [](ImageReader* r, const std::string&, const std::string& folder) {
         // A directory can be opened but not read, so the error appears at the read. The message
         // still names the original path because only the descriptor is exchanged.
         int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
         ASSERT_GE(fd, 0);
         r->files[0].adopt(fd);
       },
       "At LBA 1: reading " + path + " failed: Is a directory (0x80070015)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since the first one truncates it.
    write_bytes(path, file);
    DiscImagePtr image = one_track(TRACK_MODE1, {{1, 0, 0, 2352, 16, 5, 0}}, path);
    ImageReader* reader = nullptr;
    ASSERT_TRUE(image_reader_open(image.get(), &reader).ok());
    c.spoil(reader, path, dir.dir.path());
    std::vector<std::string> logged;
    JobContext ctx{};
    ctx.user_data = &logged;
    // The lambda captures nothing, as a plain function pointer requires, so the vector travels
    // through user_data.
    ctx.log = [](void* user, int, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); };
    reader->ctx = &ctx;
    Bytes out(2048, 0xEE);
    EXPECT_EQ(image_reader_read(reader, 0, 1, 1, out.data()), -1);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], c.logged);
    image_reader_close(reader);
  }
}

TEST(ImageReader, OpenFailsForUndecodedAudioAndMissingFiles) {
  ImageFolder dir;
  DiscImagePtr image = one_track(TRACK_AUDIO, {{1, 0, 0, 2352, 0, 1, 0}}, dir("gone.bin"));
  // A made-up non-null value, never dereferenced, to show that a failed open resets the output to
  // null.
  ImageReader* reader = reinterpret_cast<ImageReader*>(1);
  Status opened = image_reader_open(image.get(), &reader);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(opened.code, HRESULT_FROM_WIN32(ENOENT));
  EXPECT_EQ(opened.message, "cannot open " + dir("gone.bin") + ": No such file or directory");
  // The file is still missing, so the changed message shows that the decoding check comes before
  // any attempt to open it.
  image->files[0].needs_decoding = 1;
  EXPECT_EQ(image_reader_open(image.get(), &reader).message,
            dir("gone.bin") + ": audio files must be decoded before reading");
  image_reader_close(nullptr);
}

// The cue sheet as hexadecimal entries, one per line.
std::string cue_hex(const DiscImage* image, size_t capacity = 4096) {
  std::vector<uint8_t> buffer(capacity);
  int bytes = disc_image_build_cue_sheet(image, 1, buffer.data(), buffer.size());
  if (bytes < 0) return "-1";
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", buffer[i]);
    out += hex;
    // An entry is eight bytes, so every eighth byte ends a line.
    out += i % 8 == 7 ? "\n" : " ";
  }
  return out;
}

TEST(CueSheetBuilder, AudioTrackEntries) {
  DiscImagePtr image = one_track(TRACK_AUDIO, {{1, 0, 0, 2352, 0, 1000, 0}});
  disc_image_finish_cd_layout(image.get());
  // The last three bytes are minute, second and frame, counted from the start of the pregap. Index
  // 1 is at 150 sectors, 00:02:00, and the lead-out at 1150, which is 15 seconds and 25 frames, 0F
  // 19.
  EXPECT_EQ(cue_hex(image.get()),
            "01 00 00 01 00 00 00 00\n01 01 00 00 00 00 00 00\n01 01 01 00 00 00 02 00\n01 AA 01 01 00 00 0F 19\n");
  // Four entries need 32 bytes; one byte less fails the whole call and gives no shortened sheet.
  EXPECT_EQ(cue_hex(image.get(), 31), "-1");
}

TEST(CueSheetBuilder, CatalogIsrcIndexesAndDataForms) {
  DiscImagePtr image(disc_image_new("CUE"));
  std::memcpy(image->catalog, "0123456789012", 14);
  image->track_count = 3;
  ImageTrack* t = image->tracks;
  t[0] = {};
  t[0].number = 1;
  t[0].mode = TRACK_MODE1;
  t[0].length = 1000;
  t[1].number = 2;
  t[1].mode = TRACK_AUDIO;
  t[1].control = 0x2;
  t[1].length = 4500;
  t[1].index_count = 1;
  // One second into the track, which becomes index 2: track 2 starts at 1150, so with the 150
  // sectors of the first pregap it falls at 1375, or 00:18:25, 12 19 in hexadecimal.
  t[1].index_offsets[0] = 75;
  std::memcpy(t[1].isrc, "USRC17607839", 13);
  t[2].number = 3;
  t[2].mode = TRACK_MODE2;
  t[2].pregap = 0;
  t[2].length = 300;
  // The catalog is split into seven digits and six plus a zero, the ISRC into two halves of six.
  // Track 3 starts at 1150 + 4500 + 150 = 5800, shown as 5950 or 01:19:25, and its index 0 lies
  // 150 sectors earlier.
  disc_image_finish_cd_layout(image.get());
  // Track 2 changes mode: pregap 150; track 3 changes mode again: pregap 150.
  EXPECT_EQ(cue_hex(image.get()),
            "42 30 31 32 33 34 35 36\n42 37 38 39 30 31 32 00\n41 00 00 14 00 00 00 00\n"
            "41 01 00 10 00 00 00 00\n41 01 01 10 00 00 02 00\n"
            "23 02 55 53 52 43 31 37\n23 02 36 30 37 38 33 39\n"
            "21 02 00 00 00 00 0F 19\n21 02 01 00 00 00 11 19\n21 02 02 00 00 00 12 19\n"
            "41 03 00 20 00 01 11 19\n41 03 01 20 00 01 13 19\n41 AA 01 24 00 01 17 19\n");
  EXPECT_EQ(cue_hex(image.get(), 16), "-1");  // the lead-in no longer fits after the catalog
  // A null buffer is not a way to ask for the needed size; it fails like one that is too small.
  EXPECT_EQ(disc_image_build_cue_sheet(image.get(), 1, nullptr, 0), -1);
}

}  // namespace
