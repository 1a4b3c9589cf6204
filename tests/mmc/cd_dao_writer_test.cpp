// The own CD disc-at-once writer against virtual CD recorders.
#include <algorithm>
#include <cstring>
#include <map>

#include "image/image_reader.h"
#include "mmc/cd_dao_writer.h"
#include "formats/cd_sector.h"
#include "support/writers_fixture.h"

namespace {

// One track for make_image. Lengths are in sectors and leave the pregap out, so {TRACK_MODE1, 150,
// 10000} takes 10150 sectors from the reader.
struct TrackSpec {
  TrackMode mode;
  int32_t pregap;
  int32_t length;
};

// Builds an image whose tracks follow one another in the order given. The layout is finished only
// after the last track is filled in, because the lead-out that the tests read from it depends on
// the pregaps and lengths of the tracks.
DiscImagePtr make_image(std::initializer_list<TrackSpec> specs) {
  DiscImagePtr image(disc_image_new("CUE"));
  for (const auto& s : specs) {
    ImageTrack& t = image->tracks[image->track_count++];
    // The count was already raised in the line above, so numbers start at 1 while the array index
    // starts at 0. The reader and its map use the index: track 3 is index 2.
    t.number = image->track_count;
    t.mode = s.mode;
    t.pregap = s.pregap;
    t.length = s.length;
  }
  disc_image_finish_cd_layout(image.get());
  return image;
}

// Byte i of sector s of track t as the test's reader delivers it.
uint8_t pattern(int track, uint32_t sector, uint32_t i) { return static_cast<uint8_t>(track * 31 + sector * 7 + i); }

// The data source handed to cd_dao_write. It fills each request from pattern(), so a test can work
// out any byte of the disc, and it counts the sectors asked for. It holds the image by pointer, so
// the image must outlive it.
struct Reader {
  explicit Reader(const DiscImage* i) : image(i) {}
  const DiscImage* image;
  std::map<int, uint64_t> sectors;  // per track
  std::function<void(int)> on_read;
  // Static so that it can be passed as a plain function pointer; the object itself comes back
  // through context. The first sector counts from the start of the pregap, not from index 1.
  static int read(void* context, int track, uint32_t first, uint32_t count, void* buffer) {
    auto* self = static_cast<Reader*>(context);
    // Runs before the data is filled and counted, so a chunk during which a test raises the cancel
    // flag is still delivered in full and still counted.
    if (self->on_read) self->on_read(track);
    uint32_t size = track_data_size(self->image->tracks[track].mode);
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t s = 0; s < count; ++s)
      for (uint32_t i = 0; i < size; ++i) *out++ = pattern(track, first + s, i);
    self->sectors[track] += count;
    return 0;
  }
};

// An independent bitwise EDC (CRC-32 over x^32+x^31+x^16+x^15+x^4+x^3+x+1, LSB first).
uint32_t bitwise_edc(const uint8_t* p, size_t n) {
  // The register starts at 0 and is not inverted at the end. 0xD8018001 is the polynomial with its
  // bits reversed, which goes with shifting to the right.
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
  }
  return crc;
}

class CdDaoTest : public WriterTest {
 protected:
  // The reader takes sector sizes from its own image pointer, so it has to be built from the same
  // image that is passed here.
  int write(const RecorderInfo& r, const DiscImage* image, Reader& reader, WriterOptions options = {}) {
    return cd_dao_write(r.unique_id, image, Reader::read, &reader, &options, &rc_.ctx);
  }
};

TEST_F(CdDaoTest, TwoTrackCueSheetBytes) {
  DiscImagePtr image = make_image({{TRACK_MODE1, 150, 10000}, {TRACK_AUDIO, 150, 20000}});
  // The first pregap lies before LBA 0 and does not count: 10000 + 150 + 20000 = 30150.
  ASSERT_EQ(30150, image->leadout_lba);
  uint8_t cue[4096];
  ASSERT_EQ(48, disc_image_build_cue_sheet(image.get(), 1, cue, sizeof cue));
  // Six entries of eight bytes: lead-in, index 0 and 1 of both tracks, lead-out. The last three
  // bytes are the time from LBA -150 on. Track 2's pregap starts at LBA 10000, so 10150 frames or
  // 02:15:25 (02 0F 19); the lead-out is at 30150 + 150 = 30300 frames, 06:44:00 (06 2C 00).
  const uint8_t expected[48] = {0x41, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x41, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,
                                0x41, 0x01, 0x01, 0x10, 0x00, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x02, 0x0F, 0x19,
                                0x01, 0x02, 0x01, 0x00, 0x00, 0x02, 0x11, 0x19, 0x01, 0xAA, 0x01, 0x01, 0x00, 0x06, 0x2C, 0x00};
  EXPECT_EQ(0, std::memcmp(cue, expected, sizeof expected));
}

// The drive accepts the write only when every sector arrives in order from LBA -150 with the size
// of its track's data form; the written disc is the session the cue sheet described.
TEST_F(CdDaoTest, WritesEverySectorFromLbaMinus150InEachTracksSize) {
  RecorderInfo r = add_recorder("cd-r");
  DiscImagePtr image = make_image({{TRACK_MODE1, 150, 10000}, {TRACK_AUDIO, 150, 20000}});
  Reader reader(image.get());
  WriterOptions options;
  options.finalize = 1;
  ASSERT_EQ(JOB_OK, write(r, image.get(), reader, options)) << rc_.all();
  // Both counts include the pregap: 150 + 10000 here and 150 + 20000 for the second track.
  EXPECT_EQ(10150u, reader.sectors[0]);
  EXPECT_EQ(20150u, reader.sectors[1]);
  // The length is the lead-out address as a time: 30150 / 75 = 402 seconds, 6:42:00. It leaves out
  // the two seconds before LBA 0 that the cue sheet times include.
  EXPECT_TRUE(rc_.logged("Disc-at-once (session-at-once): 2 track(s), 6:42:00; disc capacity 79:57:74."));
  VirtualDisc d = disc(r);
  EXPECT_EQ(DiscState::complete, d.status);
  ASSERT_EQ(2u, d.tracks.size());
  // A track's start is its index 1, LBA 10000 + 150, and its written count leaves out the pregap.
  EXPECT_EQ(10150u, d.tracks[1].start);
  EXPECT_EQ(20000u, d.tracks[1].written);

  std::string base = path_join(folder(r), d.name);
  auto bin = read_file(base + ".bin");
  // The file starts at LBA 0, so the 150 sectors before it are absent, and Mode 1 sectors are
  // stored at the full 2352 bytes like audio.
  ASSERT_EQ(size_t{30150} * 2352, bin.size());
  const uint8_t* data = bin.data() + 5 * 2352;  // LBA 5: 00:02:05, Mode 1
  const uint8_t header[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x02, 0x05, 0x01};
  EXPECT_EQ(0, std::memcmp(data, header, 16));
  // User data follows 12 sync and 4 header bytes. LBA 5 is the reader's sector 155, because the
  // reader starts counting at LBA -150.
  EXPECT_EQ(pattern(0, 155, 0), data[16]);
  EXPECT_EQ(pattern(0, 155, 2047), data[16 + 2047]);
  // The checksum is stored low byte first, right after the 16 + 2048 bytes it covers. The top byte
  // is widened before the shift, since shifting it into the sign bit of an int would go wrong.
  uint32_t edc = data[2064] | data[2065] << 8 | data[2066] << 16 | uint32_t(data[2067]) << 24;
  EXPECT_EQ(bitwise_edc(data, 2064), edc);
  const uint8_t* audio = bin.data() + size_t{10150 + 3} * 2352;  // track 2, sector 3 after index 1
  EXPECT_EQ(pattern(1, 153, 0), audio[0]);
  EXPECT_EQ(pattern(1, 153, 2351), audio[2351]);
  auto cue = read_file(base + ".cue");
  std::string text(cue.begin(), cue.end());
  EXPECT_NE(text.find("TRACK 01 MODE1/2352\n    INDEX 01 00:00:00"), std::string::npos) << text;
  // These times count from the start of the file: the pregap at 10000 / 75 = 133 seconds and 25
  // frames, index 1 another 150 frames later.
  EXPECT_NE(text.find("TRACK 02 AUDIO\n    INDEX 00 02:13:25\n    INDEX 01 02:15:25"), std::string::npos) << text;
}

// CD-TEXT goes into the lead-in, which the host writes from where the drive says it starts: the
// drive keeps the packs, answers READ TOC format 5 with them (every pack's CRC and sequence number
// checked by the decoder) and its exported cue sheet carries the text that cd-info shows.
TEST_F(CdDaoTest, CdTextIsWrittenInTheLeadIn) {
  RecorderInfo r = add_recorder("cd-r");
  DiscImagePtr image = make_image({{TRACK_AUDIO, 150, 400}, {TRACK_AUDIO, 0, 500}});
  CdText text;
  text.album[CD_TEXT_TITLE] = "Días";
  text.album[CD_TEXT_PERFORMER] = "Ana Ruiz";
  text.tracks.resize(2);
  text.tracks[0][CD_TEXT_TITLE] = "Morning";
  // At 42 characters this title needs four packs of 12 text bytes, so the test covers text that
  // runs on from one pack to the next.
  text.tracks[1][CD_TEXT_TITLE] = "Evening, with a title longer than one pack";
  text.tracks[1][CD_TEXT_SONGWRITER] = "Lee";
  disc_image_set_cd_text(image.get(), text);
  ASSERT_GT(image->cd_text_packs, 4);
  Reader reader(image.get());
  WriterOptions options;
  options.finalize = 1;
  ASSERT_EQ(JOB_OK, write(r, image.get(), reader, options)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Writing CD-TEXT (" + std::to_string(image->cd_text_packs) + " packs) in the lead-in."))
      << rc_.all();

  // Sized for the four header bytes and the largest number of packs, so the answer is not cut
  // short by the allocation length.
  uint8_t toc[4 + CD_TEXT_MAX_PACKS * CD_TEXT_PACK_BYTES] = {};
  const uint8_t cdb[10] = {0x43, 0, 5, 0, 0, 0, 0, uint8_t(sizeof toc >> 8), uint8_t(sizeof toc & 0xFF), 0};
  uint32_t transferred = 0;
  uint8_t sense[18] = {};
  ASSERT_EQ(0u, drive(r)->execute(cdb, sizeof cdb, 2, toc, sizeof toc, &transferred, sense));
  // The length field does not count itself but does count the two bytes after it, which are not
  // packs: five packs give 92, and 92 - 2 = 90 = 5 * 18. The next check stops the test before a
  // wrong length reaches memcmp.
  const size_t bytes = size_t(toc[0] << 8 | toc[1]) - 2;
  ASSERT_EQ(bytes, size_t(image->cd_text_packs) * CD_TEXT_PACK_BYTES);
  EXPECT_EQ(0, std::memcmp(toc + 4, image->cd_text, bytes));
  CdText back;
  std::string error;
  ASSERT_TRUE(cd_text_decode(toc + 4, bytes / CD_TEXT_PACK_BYTES, back, error)) << error;
  EXPECT_EQ(back.album, text.album);
  EXPECT_EQ(back.tracks, text.tracks);

  const std::string cue = path_join(folder(r), disc(r).name + ".cue");
  // A program outside this code base reads the exported cue sheet, so a mistake shared by the
  // encoder and the decoder would still show. The test needs cd-info to be installed.
  CommandResult info = run_command("cd-info --no-device-info --no-cddb --cue-file " + shell_quote(cue));
  EXPECT_NE(info.out.find("CD-TEXT for Disc:\n\tTITLE: Días\n\tPERFORMER: Ana Ruiz"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("CD-TEXT for Track  2:\n\tTITLE: Evening, with a title longer than one pack\n\tSONGWRITER: Lee"),
            std::string::npos)
      << info.out;
}

TEST_F(CdDaoTest, SimulationSkipsCalibrationAndLeavesTheDiscBlank) {
  RecorderInfo r = add_recorder("cd-rw");
  DiscImagePtr image = make_image({{TRACK_AUDIO, 150, 600}, {TRACK_MODE2, 150, 300}});
  Reader reader(image.get());
  WriterOptions options;
  options.simulate = 1;
  ASSERT_EQ(JOB_OK, write(r, image.get(), reader, options)) << rc_.all();
  // 0x54 is the power calibration, which must not run in a simulation; 0x5D is the cue sheet,
  // which is still sent once.
  EXPECT_EQ(0, count_ops(r, 0x54));
  EXPECT_EQ(1, count_ops(r, 0x5D));
  EXPECT_EQ(DiscState::blank, disc(r).status);
  EXPECT_FALSE(path_exists(path_join(folder(r), disc(r).name + ".bin")));
  EXPECT_TRUE(rc_.logged_part("Simulation completed in 0:"));
  EXPECT_TRUE(rc_.logged("Simulation succeeded - the real burn should work with these settings."));
}

TEST_F(CdDaoTest, CapacityAndOverburn) {
  struct Case { int32_t length; int overburn; int result; const char* line; } cases[] = {
      {1100, 0, JOB_NO_SPACE, "The image is 100 sectors larger than the disc. Enable overburning to try anyway."},
      {1100, 1, JOB_OK, "Overburning by 100 sectors (1 seconds). Not every drive or disc can do this."},
      // The drive takes sectors up to the end of its user area, from LBA -150 on.
      {10075, 1, JOB_NO_SPACE, "Not enough space on the disc (10225 sectors needed, 10125 available)."},
  };
  for (const auto& c : cases) {
    rc_.lines.clear();
    RecorderInfo r = add_recorder("cd-r");
    // Shrinks the disc to 1000 sectors. An image of 1100 is then 100 too large, and 100 / 75 is
    // reported as 1 second.
    set_disc_field(r, "disc-0001", "capacity", "1000");
    DiscImagePtr image = make_image({{TRACK_AUDIO, 150, c.length}});
    Reader reader(image.get());
    WriterOptions options;
    options.overburn = c.overburn;
    EXPECT_EQ(c.result, write(r, image.get(), reader, options)) << rc_.all();
    EXPECT_TRUE(rc_.logged_part(c.line)) << rc_.all();
    // Only the refusal without overburning is held to sending no WRITE(10). The last case, which
    // needs 10075 + 150 = 10225 sectors, is checked by its result and message alone.
    if (c.result == JOB_NO_SPACE && !c.overburn) {
      EXPECT_EQ(0, count_ops(r, 0x2A));
    }
  }
}

TEST_F(CdDaoTest, CancelDuringTrackThreeFlushesTheCache) {
  RecorderInfo r = add_recorder("cd-r");
  DiscImagePtr image = make_image({{TRACK_AUDIO, 150, 100}, {TRACK_AUDIO, 0, 100}, {TRACK_AUDIO, 0, 200}});
  Reader reader(image.get());
  reader.on_read = [&](int track) {
    if (track == 2) rc_.cancel = 1;
  };
  EXPECT_EQ(JOB_CANCELLED, write(r, image.get(), reader));
  // 27 raw sectors are 63504 bytes. The flag is raised while this first chunk is being read, and
  // no second one is asked for.
  EXPECT_EQ(27u, reader.sectors[2]) << "one chunk of track 3, then the cancel is seen";
  auto ops = drive(r)->command_log();
  auto last_write = std::find(ops.rbegin(), ops.rend(), uint8_t{0x2A});
  // The log is searched backwards from its end to the last WRITE(10). Finding 0x35 in that stretch
  // proves the flush came after the last write; an earlier flush would not count.
  EXPECT_NE(std::find(ops.rbegin(), last_write, uint8_t{0x35}), last_write);
  // The disc took sectors without a table of contents: never blank again, and unusable.
  EXPECT_EQ(DiscState::complete, disc(r).status);
  EXPECT_TRUE(disc(r).tracks.empty());
}

TEST_F(CdDaoTest, RefusedBeforeWriting) {
  // More than 512 cue sheet entries.
  RecorderInfo r = add_recorder("cd-r");
  DiscImagePtr image(disc_image_new("CUE"));
  for (int i = 0; i < 99; ++i) {
    ImageTrack& t = image->tracks[image->track_count++];
    t.number = i + 1;
    t.mode = TRACK_AUDIO;
    t.length = 100;
    t.index_count = 5;
    // Five marks at 10 to 50 sectors in each 100-sector track. Together with the entry for each
    // track's start that makes 99 * 6 = 594 entries.
    for (int k = 0; k < 5; ++k) t.index_offsets[k] = 10 * (k + 1);
  }
  disc_image_finish_cd_layout(image.get());
  Reader reader(image.get());
  EXPECT_EQ(JOB_FAILED, write(r, image.get(), reader));
  EXPECT_TRUE(rc_.logged("Too many cue sheet entries.", LOG_ERROR));
  EXPECT_EQ(0, count_ops(r, 0x2A));
  // Not a CD.
  RecorderInfo dvd = add_recorder("dvd-r");
  // The same small image goes to the DVD and to the refusing CD recorder, so the disc or the drive
  // is the cause of each failure, not the image.
  DiscImagePtr small = make_image({{TRACK_AUDIO, 150, 100}});
  Reader small_reader(small.get());
  EXPECT_EQ(JOB_UNSUITABLE_DISC, write(dvd, small.get(), small_reader));
  EXPECT_TRUE(rc_.logged("This needs a CD-R or CD-RW (the drive reports: DVD-R).", LOG_ERROR));
  // The drive cannot describe the track to be written.
  RecorderInfo refusing = add_recorder("cd-r");
  drive(refusing)->fault_refuse(0x52, vsense(4, 0x44, 0), 1);
  EXPECT_EQ(JOB_FAILED, write(refusing, small.get(), small_reader)) << rc_.all();
  EXPECT_TRUE(rc_.logged_part("Reading the track information failed: ")) << rc_.all();
  // The track information is asked for before the cue sheet goes out, so this failure leaves the
  // disc untouched: neither a cue sheet nor a sector was sent.
  EXPECT_EQ(0, count_ops(refusing, 0x5D));
  EXPECT_EQ(0, count_ops(refusing, 0x2A));
}

}  // namespace
