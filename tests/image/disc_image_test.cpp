// The image model: plain images, descriptor preference, the CD layout, notes, track lines and files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "image/disc_image.h"
#include "support/image_fixtures.h"

namespace {

// Shared by the plain image cases and the failure table, and compared in full, so any change to
// the loader's wording has to be repeated here.
const char* kSizeMessage =
    "the image size is not a whole number of 2048- or 2352-byte sectors; if it has a .cue/.ccd/.mds descriptor, "
    "open that instead";

// One row of the plain image table. The test builds a file from name, size and sync_mode, then
// compares the load with the other columns. A row with an error text stops after that comparison,
// so its tag, layout and segments stay empty.
struct PlainCase {
  const char* name;
  uint64_t size;
  int sync_mode;  // -1: no sync pattern at the start
  const char* tag;
  // Reads as number, mode, control, pregap, length and start address per track, then the lead-out:
  // "1 m1 c4 p150 l1000 @0".
  const char* layout;    // layout_of, or "" when the load fails
  // Z150 is 150 zero sectors. F0@0x2352+16:128 is 128 sectors from file 0, starting at byte 0,
  // stored as 2352 bytes each with the data 16 bytes in.
  const char* segments;  // segments_of track 1
  const char* error;
};

TEST(PlainImage, SizesSyncAndExtensionDecideTheLayout) {
  // The rows sit on the edges of the decision. 405000 sectors still get a CD pregap, one more does
  // not. 301056 bytes divide evenly by both sector sizes, so the sync pattern decides. 23520 bytes
  // fit only 2352, and without sync just the .bin name, in either letter case, is taken as audio.
  const PlainCase cases[] = {
      {"a.iso", 1000 * 2048ull, -1, "ISO", "1 m1 c4 p150 l1000 @0\nleadout 1000", "Z150 F0@0x2048+0:1000", ""},
      {"a.udf", 405000 * 2048ull, -1, "ISO", "1 m1 c4 p150 l405000 @0\nleadout 405000", "Z150 F0@0x2048+0:405000", ""},
      {"a.iso", 405001 * 2048ull, -1, "ISO", "1 m1 c0 p0 l405001 @0\nleadout 405001", "F0@0x2048+0:405001", ""},
      // 301056 bytes: 147 sectors of 2048 or 128 of 2352.
      {"a.iso", 301056, -1, "ISO", "1 m1 c4 p150 l147 @0\nleadout 147", "Z150 F0@0x2048+0:147", ""},
      {"a.iso", 301056, 2, "BIN", "1 m2 c4 p150 l128 @0\nleadout 128", "Z150 F0@0x2352+16:128", ""},
      {"a.img", 301056, 1, "BIN", "1 m1 c4 p150 l128 @0\nleadout 128", "Z150 F0@0x2352+16:128", ""},
      {"a.bin", 2352 * 10ull, -1, "BIN", "1 m0 c0 p150 l10 @0\nleadout 10", "Z150 F0@0x2352+0:10", ""},
      {"a.BIN", 2352 * 10ull, -1, "BIN", "1 m0 c0 p150 l10 @0\nleadout 10", "Z150 F0@0x2352+0:10", ""},
      {"a.img", 2352 * 10ull, -1, "", "", "", kSizeMessage},
      {"a.iso", 1000, -1, "", "", "", kSizeMessage},
      {"a.iso", 0, -1, "", "", "", "cannot read the image file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size) + " sync " + std::to_string(c.sync_mode));
    ImageFolder dir;
    Bytes head;
    // The first 16 bytes of a raw sector hold the sync pattern, the address and the mode byte,
    // which is enough to tell m1 from m2 in the expected layout.
    if (c.sync_mode >= 0) head = slice(raw_data_sectors(1, c.sync_mode), 0, 16);
    // Sizes reach 405001 * 2048, about 829 MB, hence a sparse file with only the head written.
    write_sparse(dir(c.name), c.size, head);
    Loaded r = load_image(dir(c.name));
    if (*c.error) {
      EXPECT_EQ(r.error, c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error;
    EXPECT_STREQ(r.image->format_tag, c.tag);
    EXPECT_EQ(layout_of(r.image.get()), c.layout);
    EXPECT_EQ(segments_of(r.image->tracks[0]), c.segments);
    // The flag follows the same limit as the missing pregap: exactly 405000 * 2048 bytes still
    // count as a CD.
    EXPECT_EQ(r.image->dvd_bd_data, c.size > 405000 * 2048ull ? 1 : 0);
    EXPECT_EQ(r.image->session_count, 1);
    EXPECT_EQ(r.image->file_count, 1);
    // Raw 2352-byte Mode 1 images count as plain data too; Mode 2 and audio do not.
    EXPECT_EQ(disc_image_is_plain_data(r.image.get()), r.image->tracks[0].mode == TRACK_MODE1);
  }
}

TEST(PlainImage, MissingOrDirectoryCannotBeRead) {
  ImageFolder dir;
  // The folder has an image extension, so being a directory is the only thing that can make this
  // load fail.
  ASSERT_EQ(::mkdir(dir("folder.iso").c_str(), 0700), 0);
  EXPECT_EQ(load_image(dir("folder.iso")).error, "cannot read the image file");
  EXPECT_EQ(load_image(dir("missing.iso")).error, "cannot read the image file");
}

TEST(PlainImage, DescriptorNextToTheDataFileIsLoadedInstead) {
  ImageFolder dir;
  write_bytes(dir("disc.bin"), raw_data_sectors(20, 1));
  write_text(dir("disc.cue"), "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  Loaded cue = load_image(dir("disc.bin"));
  ASSERT_TRUE(cue) << cue.error;
  EXPECT_STREQ(cue.image->format_tag, "CUE");

  // Both descriptors now exist and name usable data, so the CCD tag below shows that the .ccd wins
  // over the .cue.
  write_bytes(dir("disc.img"), raw_data_sectors(20, 1));
  write_text(dir("disc.ccd"), "[Entry 0]\nSession=1\nPoint=1\nControl=4\nPLBA=0\n");
  write_text(dir("disc.cue"), "FILE \"disc.img\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  // disc.mdf is never written: the descriptor is found by the base name even when the requested
  // file itself does not exist.
  for (const char* name : {"disc.bin", "disc.img", "disc.mdf"}) {
    Loaded ccd = load_image(dir(name));
    ASSERT_TRUE(ccd) << name << ": " << ccd.error;
    EXPECT_STREQ(ccd.image->format_tag, "CCD") << name;
  }
}

// Builds tracks without registering a file, which is enough for layout and description because
// neither reads sectors. Start addresses and pregaps are only settled once
// disc_image_finish_cd_layout has run.
DiscImagePtr in_memory(std::initializer_list<std::pair<TrackMode, int>> tracks) {
  DiscImagePtr image(disc_image_new("AUDIO"));
  for (auto [mode, length] : tracks) {
    // The reference must be taken before the next line raises track_count, so that slot 0 receives
    // number 1.
    ImageTrack& t = image->tracks[image->track_count];
    t.number = ++image->track_count;
    t.mode = mode;
    t.length = length;
    t.segments[0] = {1, 0, 0, 2352, 0, static_cast<uint32_t>(length), 0};
    t.segment_count = 1;
  }
  return image;
}

TEST(CdLayout, PregapsAddressesControlAndSessionFormat) {
  DiscImagePtr image = in_memory({{TRACK_AUDIO, 1000}, {TRACK_MODE1, 500}, {TRACK_MODE1, 300}, {TRACK_MODE2, 40}});
  image->tracks[0].control = 0x4 | 0x2;  // a stale data bit on an audio track is cleared
  image->tracks[2].pregap = 10;           // same mode as before: kept as it is
  disc_image_finish_cd_layout(image.get());
  // Each start is the previous start plus its length plus the new pregap: 0 + 1000 + 150 = 1150,
  // 1150 + 500 + 10 = 1660, 1660 + 300 + 150 = 2110. The lead-out follows at 2110 + 40 = 2150.
  EXPECT_EQ(layout_of(image.get()),
            "1 m0 c2 p150 l1000 @0\n2 m1 c4 p150 l500 @1150\n3 m1 c4 p10 l300 @1660\n4 m2 c4 p150 l40 @2110\n"
            "leadout 2150");
  EXPECT_EQ(segments_of(image->tracks[1]), "Z150 F0@0x2352+0:500");
  EXPECT_EQ(image->session_format, 0x20u);
  // Only mode changes are noted. Track 1 also gained 150 sectors, but silently, and track 3 kept
  // its mode.
  EXPECT_STREQ(image->notes,
               "Track 2 changes mode; its pregap was extended to 2 seconds as the CD standard requires. "
               "Track 4 changes mode; its pregap was extended to 2 seconds as the CD standard requires.");

  DiscImagePtr full = in_memory({{TRACK_MODE1, 10}});
  full->tracks[0].segment_count = IMAGE_MAX_SEGMENTS;  // no room for a zero segment: left unchanged
  disc_image_finish_cd_layout(full.get());
  EXPECT_EQ(full->tracks[0].pregap, 0);
  // Without tracks there is no last track to take the lead-out from, so it stays 0.
  DiscImagePtr empty(disc_image_new("DATA"));
  disc_image_finish_cd_layout(empty.get());
  EXPECT_EQ(empty->leadout_lba, 0);
}

TEST(Notes, AreSeparatedBySpacesAndDroppedWholeWhenFull) {
  DiscImagePtr image(disc_image_new("CUE"));
  disc_image_add_note(image.get(), "first %d", 1);
  disc_image_add_note(image.get(), "second");
  EXPECT_STREQ(image->notes, "first 1 second");
  std::string fill(500, 'x');
  disc_image_add_note(image.get(), "%s", fill.c_str());  // cut to fit: 14 + 1 + 496 characters
  EXPECT_EQ(std::strlen(image->notes), 511u);
  disc_image_add_note(image.get(), "dropped");
  EXPECT_EQ(std::strlen(image->notes), 511u);

  // The room check counts four characters beyond the present text, whatever the new note's length.
  // At 510 characters a separator would use the last free place, so the note is refused instead of
  // leaving a lone space.
  DiscImagePtr edge(disc_image_new("CUE"));
  disc_image_add_note(edge.get(), "%s", std::string(507, 'y').c_str());
  disc_image_add_note(edge.get(), "ab");  // 507 + 4 = 511: still taken
  EXPECT_STREQ(edge->notes + 507, " ab");
  disc_image_add_note(edge.get(), "c");  // 510 + 4 > 511: dropped whole
  EXPECT_EQ(std::strlen(edge->notes), 510u);
}

TEST(TrackDescription, FormatsTimesPregapEmphasisAndIsrc) {
  // At 75 sectors a second, 1000 sectors are 13 seconds and 25 frames, and 54232 are 12:03:07. The
  // addresses include the pregaps: 1150 + 54232 + 150 = 55532.
  DiscImagePtr image = in_memory({{TRACK_MODE1, 1000}, {TRACK_AUDIO, 4500 * 12 + 75 * 3 + 7}, {TRACK_MODE2, 75}});
  image->tracks[1].control = 0x1;
  // Twelve characters and the terminating zero.
  std::memcpy(image->tracks[1].isrc, "USRC17607839", 13);
  // The printed number comes from this field, while the function's argument is the position in the
  // array.
  image->tracks[2].number = 7;
  disc_image_finish_cd_layout(image.get());
  char line[200];
  disc_image_describe_track(image.get(), 0, line, sizeof line);
  EXPECT_STREQ(line, "Track 01  Mode 1     00:13:25  (1000 sectors, LBA 0)  pregap 0:02:00");
  disc_image_describe_track(image.get(), 1, line, sizeof line);
  EXPECT_STREQ(line,
               "Track 02  Audio      12:03:07  (54232 sectors, LBA 1150)  pregap 0:02:00  pre-emphasis  "
               "ISRC USRC17607839");
  disc_image_describe_track(image.get(), 2, line, sizeof line);
  EXPECT_STREQ(line, "Track 07  Mode 2 XA  00:01:00  (75 sectors, LBA 55532)  pregap 0:02:00");
  // Ten bytes leave room for nine characters and the terminating zero, so the line is cut, not
  // refused.
  disc_image_describe_track(image.get(), 2, line, 10);
  EXPECT_STREQ(line, "Track 07 ");
}

TEST(Files, RegistrationIsExactAndLimitedToOneHundred) {
  ImageFolder dir;
  write_bytes(dir("a.bin"), Bytes(4704));
  DiscImagePtr image(disc_image_new("CUE"));
  EXPECT_EQ(disc_image_add_file(image.get(), dir("a.bin").c_str(), 0), 0);
  EXPECT_EQ(image->files[0].size, 4704u);
  // Set by hand to show that registering the same path again returns the old entry without
  // resetting it, and that the new decoding flag is ignored.
  image->files[0].big_endian = 1;
  EXPECT_EQ(disc_image_add_file(image.get(), dir("a.bin").c_str(), 1), 0);  // unchanged
  EXPECT_EQ(image->files[0].needs_decoding, 0);
  EXPECT_EQ(image->files[0].big_endian, 1);
  // Paths are compared with letter case. This file does not exist, yet it is registered with size
  // 0; a missing file is not an error at this point.
  EXPECT_EQ(disc_image_add_file(image.get(), dir("A.bin").c_str(), 1), 1);  // another file here
  EXPECT_EQ(image->files[1].size, 0u);
  EXPECT_EQ(image->files[1].needs_decoding, 1);
  for (int i = 2; i < IMAGE_MAX_FILES; ++i)
    EXPECT_EQ(disc_image_add_file(image.get(), dir(std::to_string(i) + ".f").c_str(), 0), i);
  EXPECT_EQ(disc_image_add_file(image.get(), dir("one-more").c_str(), 0), -1);
  // The search for a known path comes before the limit check, so a full table still finds its own
  // entries.
  EXPECT_EQ(disc_image_add_file(image.get(), dir("a.bin").c_str(), 0), 0);
}

// A file that cannot be read fails with its errno code, a malformed descriptor with E_FAIL, under
// the same reason text.
TEST(Load, FailuresCarryTheirCauseAsTheCode) {
  ImageFolder dir;
  ASSERT_EQ(::mkdir(dir("folder.iso").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir("folder.cue").c_str(), 0700), 0);
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a loader
  // that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(dir("pipe.iso").c_str(), 0600), 0);
  write_bytes(dir("empty.iso"), {});
  write_bytes(dir("odd.iso"), Bytes(1000));
  // The sheet itself is readable; the ENOENT expected below belongs to the data file it names.
  write_text(dir("nodata.cue"), "FILE gone.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
  write_text(dir("notracks.cue"), "REM nothing\n");
  write_text(dir("noimg.ccd"), "[Entry 0]\nSession=1\nPoint=1\nControl=4\nPLBA=0\n");
  write_bytes(dir("small.nrg"), Bytes(10));
  write_text(dir("text.mds"), std::string(100, 'x'));
  // Several rows share a text and differ only in code: an empty .iso has no errno behind it and
  // gives E_FAIL, while a missing one gives ENOENT. Callers that need the cause must look at the
  // code.
  const struct {
    const char* name;
    HRESULT code;
    const char* error;
  } cases[] = {
      {"missing.iso", HRESULT_FROM_WIN32(ENOENT), "cannot read the image file"},
      {"folder.iso", HRESULT_FROM_WIN32(EISDIR), "cannot read the image file"},
      {"empty.iso", E_FAIL, "cannot read the image file"},
      {"odd.iso", E_FAIL, kSizeMessage},
      {"pipe.iso", HRESULT_FROM_WIN32(EINVAL), "the image is not a regular file (a pipe, socket or device)"},
      {"missing.cue", HRESULT_FROM_WIN32(ENOENT), "cannot read the cue sheet"},
      {"folder.cue", HRESULT_FROM_WIN32(EISDIR), "cannot read the cue sheet"},
      {"nodata.cue", HRESULT_FROM_WIN32(ENOENT),
       "the cue sheet refers to \"gone.bin\", which was not found next to it"},
      {"notracks.cue", E_FAIL, "the cue sheet contains no tracks"},
      {"missing.ccd", HRESULT_FROM_WIN32(ENOENT), "cannot read the .ccd file"},
      {"noimg.ccd", HRESULT_FROM_WIN32(ENOENT), "the .img file belonging to the .ccd was not found"},
      {"missing.nrg", HRESULT_FROM_WIN32(ENOENT), "cannot open the .nrg file"},
      {"small.nrg", E_FAIL, "file too small to be a Nero image"},
      {"missing.mds", HRESULT_FROM_WIN32(ENOENT), "not an Alcohol .mds file"},
      {"text.mds", E_FAIL, "not an Alcohol .mds file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded r = load_image(dir(c.name));
    EXPECT_FALSE(r);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(Load, MissingOutputIsRefused) {
  ImageFolder dir;
  // This file would fail with E_FAIL by itself, so E_POINTER shows that the null output is what
  // decides.
  write_bytes(dir("odd.iso"), Bytes(1000));
  EXPECT_EQ(disc_image_load(dir("odd.iso").c_str(), nullptr).code, E_POINTER);
}

}  // namespace
