// Cue sheets: tracks, indexes, gaps, files, names, sessions and every structural error.
#include <gtest/gtest.h>

#include "formats/msf.h"
#include "jobs/audio_tracks.h"
#include "support/image_fixtures.h"

namespace {

// Writes the sheet and its files into a folder and loads it.
struct Sheet {
  // A fresh folder comes with each Sheet, so a test that builds several sheets of names does so in
  // separate Sheet objects when files of one case must not be found by the next.
  ImageFolder dir;
  // Data files must be in the folder before this call, because the load looks them up. A second
  // call with the same name replaces the earlier sheet, while files written before it stay and can
  // still be found.
  Loaded load(const std::string& text, const std::string& name = "disc.cue") {
    write_text(dir(name), text);
    return load_image(dir(name));
  }
};

TEST(CueSheet, RawMode1TrackGetsTheFirstPregapAndRawOffset) {
  Sheet s;
  Bytes bin = raw_data_sectors(1000, 1);
  write_bytes(s.dir("a.bin"), bin);
  Loaded r = s.load("FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
  ASSERT_TRUE(r) << r.error;
  // In the layout text a track reads as number, mode, control bits, pregap, length and start
  // address. Control 4 marks a data track. The sheet gives no pregap, yet the first track gets 150
  // sectors (2 seconds), and address 0 is where INDEX 01 lies.
  EXPECT_STREQ(r.image->format_tag, "CUE");
  EXPECT_EQ(layout_of(r.image.get()), "1 m1 c4 p150 l1000 @0\nleadout 1000");
  // Z150 is 150 sectors of generated zeros. F0@0x2352+16:1000 is 1000 sectors of file 0 from byte
  // 0, one every 2352 bytes, with the user data 16 bytes in, after the 12 sync and 4 header bytes
  // of a raw Mode 1 sector.
  EXPECT_EQ(segments_of(r.image->tracks[0]), "Z150 F0@0x2352+16:1000");
  // Sectors are counted from the start of the pregap, so 150 + 999 is the last data sector. Its
  // user data starts at byte 999 * 2352 + 16 = 2349664 of the file.
  EXPECT_EQ(read_track(r.image.get(), 0, 150 + 999, 1), slice(bin, 999 * 2352 + 16, 2048));
}

TEST(CueSheet, IndexZeroMakesAStoredPregapAndEndsThePreviousTrack) {
  Sheet s;
  write_bytes(s.dir("a.bin"), pattern_sectors(1500, 2352));
  Loaded r = s.load(
      "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    INDEX 00 00:10:00\n    INDEX 01 00:12:00\n    INDEX 02 00:13:00\n");
  ASSERT_TRUE(r) << r.error;
  // With 75 frames a second, INDEX 00 at 00:10:00 is sector 750 and INDEX 01 at 00:12:00 is sector
  // 900. Track 1 therefore ends at 750, the 150 sectors between are track 2's pregap, and 1500 -
  // 900 leaves it 600.
  EXPECT_EQ(layout_of(r.image.get()), "1 m0 c0 p150 l750 @0\n2 m0 c0 p150 l600 @900\nleadout 1500");
  EXPECT_EQ(segments_of(r.image->tracks[0]), "Z150 F0@0x2352+0:750");
  // The pregap is read from the file instead of being zeros: 750 * 2352 = 1764000 and 900 * 2352 =
  // 2116800.
  EXPECT_EQ(segments_of(r.image->tracks[1]), "F0@1764000x2352+0:150 F0@2116800x2352+0:600");
  EXPECT_EQ(r.image->tracks[1].index_count, 1);
  // Indexes from 02 up are kept as distances from INDEX 01: 00:13:00 is sector 975, and 975 - 900
  // = 75.
  EXPECT_EQ(r.image->tracks[1].index_offsets[0], 75);
}

TEST(CueSheet, GapsFlagsCodesAndByteOrder) {
  Sheet s;
  write_bytes(s.dir("a.bin"), pattern_sectors(400, 2352));
  write_bytes(s.dir("b.raw"), pattern_sectors(100, 2048));
  Loaded r = s.load(
      "CATALOG 0123456789012\n"
      "FILE a.bin MOTOROLA\n TRACK 1 AUDIO\n  FLAGS DCP PRE X\n  ISRC USRC17607839\n  PREGAP 00:01:00\n"
      "  INDEX 01 00:00:00\n  POSTGAP 00:00:10\n"
      " TRACK 2 AUDIO\n  ISRC USRC1760783\n  INDEX 01 00:02:00\n"
      "FILE b.raw BINARY\n TRACK 3 MODE1/2048\n  FLAGS DCP\n  ISRC USRC176078391\n  INDEX 01 00:00:00\n"
      "CATALOG 012345678901\n");
  ASSERT_TRUE(r) << r.error;
  EXPECT_STREQ(r.image->catalog, "0123456789012");
  // Track 1 is 150 file sectors up to track 2's index plus a postgap of 10, so track 2 starts at
  // 160 and runs 250 sectors to 410. Track 3 follows a 150-sector pregap at 560. PRE is control
  // bit 1 and DCP bit 2, giving 3 for track 1 and 4 + 2 = 6 for the data track; the unknown flag X
  // adds nothing.
  EXPECT_EQ(layout_of(r.image.get()),
            "1 m0 c3 p150 l160 @0\n2 m0 c0 p0 l250 @160\n3 m1 c6 p150 l100 @560\nleadout 660");
  // The PREGAP of 75 sectors counts towards the 150 the first track must have, so another 75 are
  // added, not 150. The S marks sectors whose bytes are swapped, as MOTOROLA files are big-endian,
  // and Z10 is the postgap.
  EXPECT_EQ(segments_of(r.image->tracks[0]), "Z75 Z75 F0@0x2352+0:150S Z10");
  EXPECT_EQ(segments_of(r.image->tracks[2]), "Z150 F1@0x2048+0:100");
  EXPECT_STREQ(r.image->tracks[0].isrc, "USRC17607839");
  // An ISRC has 12 characters. The 11 of track 2 and the 13 of track 3 are dropped without failing
  // the load, just as the 12-digit second CATALOG leaves the valid 13-digit one in place.
  EXPECT_STREQ(r.image->tracks[1].isrc, "");
  EXPECT_STREQ(r.image->tracks[2].isrc, "");
  EXPECT_EQ(r.image->files[0].big_endian, 1);
  EXPECT_STREQ(r.image->notes, "Track 3 changes mode; its pregap was extended to 2 seconds as the CD standard requires.");
}

// TITLE, PERFORMER and SONGWRITER (and the other fields as remarks) become the image's CD-TEXT
// packs, the album's before the first track, with the catalog and ISRCs; a CDTEXTFILE of packs
// takes their place, and a damaged one is a note, never a failed load.
TEST(CueSheet, TextLinesAndCdTextFileBecomeCdText) {
  Sheet s;
  write_bytes(s.dir("a.bin"), pattern_sectors(700, 2352));
  const std::string tracks =
      "FILE a.bin BINARY\n TRACK 01 AUDIO\n  TITLE \"Morning\"\n  PERFORMER \"Ana Ruiz\"\n"
      "  ISRC USRC17607839\n  INDEX 01 00:00:00\n"
      " TRACK 02 AUDIO\n  TITLE \"Evening, with a longer title\"\n  SONGWRITER Lee\n  REM COMPOSER \"B. Eno\"\n"
      "  INDEX 01 00:04:00\n";
  Loaded r = s.load("CATALOG 0123456789012\nREM GENRE Ambient\nPERFORMER \"Ana Ruiz\"\nTITLE \"Días\"\n" + tracks);
  ASSERT_TRUE(r) << r.error;
  // A block ends in three packs of size information, so more than three means that there is text
  // as well.
  ASSERT_GT(r.image->cd_text_packs, 3);
  EXPECT_EQ(disc_image_describe_cd_text(r.image.get()),
            (std::vector<std::string>{
                "  CD-TEXT: TITLE \"Días\", PERFORMER \"Ana Ruiz\", GENRE \"Ambient\", UPC_EAN \"0123456789012\"",
                "  CD-TEXT track 1: TITLE \"Morning\", PERFORMER \"Ana Ruiz\", ISRC \"USRC17607839\"",
                "  CD-TEXT track 2: TITLE \"Evening, with a longer title\", SONGWRITER \"Lee\", COMPOSER \"B. Eno\""}));

  // The packs written out as a CD-TEXT file (with a READ TOC header) stand in for the lines.
  Bytes cdt = {0, 0, 0, 0};
  // The four bytes already in cdt take the place of the READ TOC header; the packs follow from
  // byte 4.
  cdt.insert(cdt.end(), r.image->cd_text, r.image->cd_text + r.image->cd_text_packs * CD_TEXT_PACK_BYTES);
  write_bytes(s.dir("disc.cdt"), cdt);
  Loaded from_file = s.load("CDTEXTFILE disc.cdt\nTITLE Ignored\n" + tracks, "file.cue");
  ASSERT_TRUE(from_file) << from_file.error;
  // This sheet has no CATALOG or album PERFORMER and a different TITLE, so equal descriptions mean
  // that the album's text came from the packs.
  EXPECT_EQ(disc_image_describe_cd_text(from_file.image.get()), disc_image_describe_cd_text(r.image.get()));

  // Byte 40 less the 4 header bytes is 36, the first byte of pack 2 when 18-byte packs are counted
  // from 0. The flipped bit no longer agrees with that pack's CRC.
  cdt[40] ^= 1;
  write_bytes(s.dir("disc.cdt"), cdt);
  Loaded damaged = s.load("CDTEXTFILE disc.cdt\nFILE a.bin BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n", "damaged.cue");
  ASSERT_TRUE(damaged) << damaged.error;
  EXPECT_EQ(damaged.image->cd_text_packs, 0);
  EXPECT_STREQ(damaged.image->notes, "The CD-TEXT file \"disc.cdt\" is damaged (pack 2 has a wrong CRC); it is not used.");
}

TEST(CueSheet, TracksAcrossFilesTakeTheRestOfEachFile) {
  Sheet s;
  write_bytes(s.dir("one.bin"), pattern_sectors(300, 2352));
  write_bytes(s.dir("two.bin"), pattern_sectors(200, 2352, 1));
  Loaded r = s.load(
      "FILE one.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:03:00\n"
      "FILE two.bin BINARY\nINDEX 01 00:00:00\nINDEX 02 00:01:00\n");
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r.image->file_count, 2);
  // INDEX 00 at 00:03:00 is sector 225 of one.bin, which leaves 75 sectors of that file as track
  // 2's pregap. The times after the second FILE line count from the start of two.bin, so INDEX 01
  // there is disc address 300.
  EXPECT_EQ(layout_of(r.image.get()), "1 m0 c0 p150 l225 @0\n2 m0 c0 p75 l200 @300\nleadout 500");
  EXPECT_EQ(segments_of(r.image->tracks[1]), "F0@529200x2352+0:75 F1@0x2352+0:200");
  EXPECT_EQ(r.image->tracks[1].index_count, 1);
}

TEST(CueSheet, MixedSectorSizesInOneFileUseAnchors) {
  Sheet s;
  Bytes file = pattern_sectors(100, 2048, 2);
  append(file, pattern_sectors(50, 2352, 3));
  write_bytes(s.dir("mixed.bin"), file);
  // 100 sectors of 2048 bytes, then audio sectors of 2352: the offsets follow each track's size.
  Loaded r = s.load(
      "FILE mixed.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:01:25\n"
      "INDEX 01 00:01:30\n");
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(segments_of(r.image->tracks[0]), "Z150 F0@0x2048+0:100");
  // INDEX 00 is sector 100 and INDEX 01 sector 105. The first 100 sectors take 2048 bytes, so the
  // pregap starts at 204800 and the track at 204800 + 5 * 2352 = 216560; 105 * 2352 would land
  // elsewhere. The change from data to audio needs a pregap of 150, so 145 zero sectors go before
  // the 5 stored ones.
  EXPECT_EQ(segments_of(r.image->tracks[1]), "Z145 F0@204800x2352+0:5 F0@216560x2352+0:45");
  EXPECT_EQ(read_track(r.image.get(), 1, 150, 1), slice(file, 216560, 2352));
}

TEST(CueSheet, NamesAreQuotedTokensFoundIgnoringCaseAndForeignFolders) {
  struct Case {
    const char* file_on_disk;
    const char* file_line;
  };
  const Case cases[] = {
      {"my disc.bin", "FILE \"my disc.bin\" BINARY"},
      {"my disc.bin", "FILE \"my disc.bin\""},            // type defaults to BINARY
      {"Data.BIN", "FILE data.bin BINARY"},               // case-insensitive fallback
      {"sub/Track.bin", "FILE \"SUB\\track.bin\" BINARY"},  // backslash folder, any case
      {"a.bin", "FILE \"C:\\music\\a.bin\" BINARY"},       // foreign absolute path: its leaf here
      {"caf\xC3\xA9.bin", "FILE \"caf\xE9.bin\" BINARY"},   // Windows-1252 name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_line);
    // A new folder for each case keeps a file of an earlier case, such as a.bin or my disc.bin,
    // from satisfying a later lookup.
    Sheet s;
    ASSERT_EQ(::system(("mkdir -p '" + s.dir("sub") + "'").c_str()), 0);
    write_bytes(s.dir(c.file_on_disk), pattern_sectors(10, 2352));
    Loaded r = s.load(std::string(c.file_line) + "\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    ASSERT_TRUE(r) << r.error;
    // The image keeps the name as it is on disk, not as the sheet spells it, so that the file can
    // be opened later.
    EXPECT_EQ(r.image->files[0].path, s.dir(c.file_on_disk));
    EXPECT_EQ(r.image->tracks[0].length, 10);
  }
}

TEST(CueSheet, MissingDataFileFallsBackToTheSheetsBin) {
  Sheet s;
  std::string sheet = "FILE \"Other Name.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  // This load has to come before disc.bin is written: with that file in the folder the same sheet
  // loads.
  EXPECT_EQ(s.load(sheet).error, "the cue sheet refers to \"Other Name.bin\", which was not found next to it");
  write_bytes(s.dir("disc.bin"), pattern_sectors(10, 2352));
  Loaded r = s.load(sheet);
  ASSERT_TRUE(r) << r.error;
  // The replacement is the .bin that shares the sheet's own name, disc.cue here, and the note
  // tells the user which file was taken.
  EXPECT_EQ(r.image->files[0].path, s.dir("disc.bin"));
  EXPECT_EQ(std::string(r.image->notes), "File \"Other Name.bin\" not found; using " + s.dir("disc.bin") + " instead.");
}

// The sessions of a disc: one file at the disc's own addresses (the lead-outs and lead-ins between
// the sessions in it, as a copy of a disc keeps them), or a file per session; laid out with the
// gaps a drive leaves, each session's MMC cue sheet at its addresses.
TEST(CueSheet, EverySessionIsLoadedAndLaidOutAfterItsGap) {
  Sheet s;
  // Session 1: audio LBA 0-299; session 2 after 11,250: pregap 11,550, Mode 1 from 11,700 (100
  // sectors); session 3 after 6,750: pregap 18,550, Mode 1 from 18,700 (50 sectors).
  write_bytes(s.dir("disc.bin"), pattern_sectors(18750, 2352));
  // These hold the sessions' tracks alone, without gaps or pregaps, so the loader has to work out
  // the addresses that disc.bin has built in.
  write_bytes(s.dir("one.bin"), pattern_sectors(300, 2352));
  write_bytes(s.dir("two.bin"), pattern_sectors(100, 2352));
  write_bytes(s.dir("three.bin"), pattern_sectors(50, 2352));
  const std::string expected =
      "1 m0 c0 p150 l300 @0\n2 m1 c4 p150 l100 @11700\n3 m1 c4 p150 l50 @18700\nleadout 18750";
  // The times are the disc's own addresses: 02:34:00 is (2 * 60 + 34) * 75 = 11550 and 02:36:00 is
  // 11700; 04:07:25 is 18550 and 04:09:25 is 18700.
  const std::string one_file =
      "FILE disc.bin BINARY\nREM SESSION 01\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nREM SESSION 02\n"
      "TRACK 02 MODE1/2352\nINDEX 00 02:34:00\nINDEX 01 02:36:00\nREM SESSION 03\n"
      "TRACK 03 MODE1/2352\nINDEX 00 04:07:25\nINDEX 01 04:09:25\n";
  // Without a REM SESSION 01 the first track still belongs to session 1. Session 2 starts at 300 +
  // 11250 = 11550 and its track 150 later; session 3 starts at 11800 + 6750 = 18550.
  const std::string own_files =
      "FILE one.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nREM SESSION 02\nFILE two.bin BINARY\n"
      "TRACK 02 MODE1/2352\nINDEX 01 00:00:00\nREM SESSION 03\nFILE three.bin BINARY\nTRACK 03 MODE1/2352\n"
      "INDEX 01 00:00:00\n";
  for (const std::string& sheet : {one_file, own_files}) {
    Loaded r = s.load(sheet);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(layout_of(r.image.get()), expected) << sheet;
    EXPECT_EQ(r.image->session_count, 3);
    // Tracks 2 and 3 get their 150-sector pregaps here without the note that a change of mode
    // within a session leaves.
    EXPECT_STREQ(r.image->notes, "");
    EXPECT_EQ(disc_image_session_total(r.image.get()), 3);
    EXPECT_EQ(disc_image_session_lead_out(r.image.get(), 1), 300);
    EXPECT_EQ(disc_image_session_start(r.image.get(), 2), 11550);
    // the second session's sheet: lead-in and pregap at 11,550, index 1, lead-out at 11,800
    uint8_t cue[256];
    // Four entries of 8 bytes: lead-in, index 0, index 1 and lead-out. Byte 1 of an entry is the
    // track number, 0 for the lead-in and 0xAA for the lead-out, and bytes 5 to 7 are its time.
    ASSERT_EQ(32, disc_image_build_cue_sheet(r.image.get(), 2, cue, sizeof cue));
    const Msf at[] = {Msf::from_lba(11550), Msf::from_lba(11550), Msf::from_lba(11700), Msf::from_lba(11800)};
    const uint8_t tno[] = {0, 2, 2, 0xAA};
    for (int e = 0; e < 4; ++e) {
      EXPECT_EQ(cue[8 * e + 1], tno[e]) << e;
      EXPECT_EQ(Msf::read(cue + 8 * e + 5).lba(), at[e].lba()) << e;
    }
  }
  // sessions numbered from 2 are counted from 1: the first gap follows the sheet's first session
  std::string from_two = one_file;
  // The highest number is changed first. Going upwards, the search for SESSION 02 would find the
  // line just renamed from 01.
  from_two.replace(from_two.find("SESSION 03"), 10, "SESSION 04");
  from_two.replace(from_two.find("SESSION 02"), 10, "SESSION 03");
  from_two.replace(from_two.find("SESSION 01"), 10, "SESSION 02");
  Loaded renumbered = s.load(from_two);
  ASSERT_TRUE(renumbered) << renumbered.error;
  EXPECT_EQ(layout_of(renumbered.image.get()), expected);
  EXPECT_EQ(renumbered.image->tracks[0].session, 1);
  EXPECT_EQ(disc_image_session_total(renumbered.image.get()), 3);

  Loaded one = s.load(one_file);
  // Sector 0 of track 2 is the first of its pregap, address 11550. Its content comes from the
  // file, so a stored pregap is not replaced by zeros.
  EXPECT_EQ(read_track(one.image.get(), 1, 0, 1), slice(pattern_sectors(18750, 2352), 11550 * 2352 + 16, 2048));

  // A session that starts inside the gap, or sessions out of order, are not misread.
  EXPECT_EQ(s.load("FILE disc.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nREM SESSION 02\n"
                   "TRACK 02 MODE1/2352\nINDEX 01 00:10:00\n")
                .error,
            "session 2 starts too early: track 2 needs 11400 sectors before it");
  // A sheet may start at session 2, as above, but the numbers may not go down. No track follows
  // the second REM line, so it is the line itself that is rejected.
  EXPECT_EQ(s.load("REM SESSION 02\nFILE disc.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nREM SESSION 01\n")
                .error,
            "bad REM SESSION line (session 1 after session 2)");
}

TEST(CueSheet, StructuralErrorsEndTheLoadWithTheirMessage) {
  struct Case {
    std::string sheet;
    const char* error;
  };
  const std::string file = "FILE a.bin BINARY\n";
  // All hundred tracks start at sector 0 and would also fail for having no data. The expected
  // message shows that the track count is checked first.
  std::string many_tracks = file, many_files;
  for (int i = 1; i <= 100; ++i) many_tracks += "TRACK " + std::to_string(i) + " AUDIO\nINDEX 01 00:00:00\n";
  for (int i = 0; i <= 100; ++i) many_files += "FILE " + std::to_string(i) + ".bin\n";
  // Index numbers end at 99, seconds at 59 and frames at 74. INDEX 00 after INDEX 01 counts as
  // backwards even at a later time, while two tracks at the same sector are in order but leave the
  // first one empty. The minutes of the last time case come to about 4.5 million million sectors,
  // far beyond 32 bits, and must end in an error rather than wrap round.
  const Case cases[] = {
      {"REM just a comment\n", "the cue sheet contains no tracks"},
      {"TRACK 01 AUDIO\n", "TRACK before FILE in cue sheet"},
      {file + "TRACK 03 MODE3/2352\n", "unsupported track type \"MODE3/2352\" (track 3)"},
      {file + "TRACK 04\n", "unsupported track type \"\" (track 4)"},
      {file + "TRACK 01 AUDIO\nINDEX 100 00:00:00\n", "bad INDEX line in track 1"},
      {file + "TRACK 01 AUDIO\nINDEX 01 00:60:00\n", "bad INDEX line in track 1"},
      {file + "TRACK 01 AUDIO\nINDEX 01 00:00:75\n", "bad INDEX line in track 1"},
      {file + "TRACK 01 AUDIO\nINDEX 01 -1:00:00\n", "bad INDEX line in track 1"},
      {file + "TRACK 01 AUDIO\nINDEX 01\n", "bad INDEX line in track 1"},
      {file + "TRACK 01 AUDIO\nINDEX 00 00:00:00\n", "track 1 has no INDEX 01"},
      {file + "TRACK 01 AUDIO\nINDEX 01 00:01:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n",
       "track 2: indexes go backwards"},
      {file + "TRACK 01 AUDIO\nINDEX 01 00:01:00\nINDEX 00 00:01:10\n", "track 1: indexes go backwards"},
      {file + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
       "track 1 has no data (is the image file complete?)"},
      {file + "TRACK 01 AUDIO\nINDEX 01 00:02:00\n", "track 1 has no data (is the image file complete?)"},
      {file + "TRACK 01 AUDIO\nINDEX 01 99999:00:00\nTRACK 02 AUDIO\nINDEX 01 999999999:00:00\n",
       "track 1 is too long"},
      {many_tracks, "more than 99 tracks"},
      {many_files, "too many files"},
  };
  for (const auto& c : cases) {
    // The text is cut because the sheet with a hundred tracks would flood the trace.
    SCOPED_TRACE(c.sheet.substr(0, 200));
    Sheet s;
    // 150 sectors are exactly 2 seconds, so INDEX 01 at 00:02:00 lies right at the end of the file
    // and leaves nothing for the track.
    write_bytes(s.dir("a.bin"), pattern_sectors(150, 2352));
    // The 101 numbered files exist so that the sheet with many FILE lines fails for their number
    // and not because one of them was not found.
    for (int i = 0; i <= 100; ++i) write_bytes(s.dir(std::to_string(i) + ".bin"), Bytes(2352));
    EXPECT_EQ(s.load(c.sheet).error, c.error);
  }
}

TEST(CueSheet, EmptyAndOversizedSheetsCannotBeRead) {
  Sheet s;
  EXPECT_EQ(s.load("").error, "cannot read the cue sheet");
  std::string big = "REM " + std::string(4u << 20, 'x');
  // One byte over 4 MiB. If the sheet were read, this lone remark would give the error about
  // having no tracks instead.
  EXPECT_EQ(s.load(big.substr(0, (4u << 20) + 1)).error, "cannot read the cue sheet");
  write_bytes(s.dir("a.bin"), Bytes(2352));
  std::string fits = "FILE a.bin\nTRACK 1 AUDIO\nINDEX 1 0:0:0\nREM ";
  // The remark is padded until the sheet is exactly 4 MiB, the largest size that loads.
  fits += std::string((4u << 20) - fits.size(), 'x');
  Loaded r = s.load(fits);
  EXPECT_TRUE(r) << r.error;
}

TEST(CueSheet, OddLinesAreIgnoredOrRejectedNeverMisread) {
  Sheet s;
  write_bytes(s.dir("a.bin"), pattern_sectors(20, 2352));
  std::string long_token(3000, 'q');
  // FLAGS, ISRC and PREGAP stand before any TRACK and have no track to change, and the bare FILE
  // names nothing. WAVEFORM must not be taken for WAVE: a.bin is then read as raw sectors. Tabs,
  // doubled carriage returns, words after the index time and a REM SESSION without a number do no
  // harm either.
  Loaded r = s.load(
      "\r\n\r\nTITLE \"unterminated\nPERFORMER " + long_token +
      "\nFLAGS\nISRC\nCATALOG\nPREGAP 1:2\nFILE\nFILE a.bin WAVEFORM\r\r\n\tTRACK\t01\tAUDIO\r\n"
      "  INDEX 01 0:0:0 trailing words\nREM SESSION\n");
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(layout_of(r.image.get()), "1 m0 c0 p150 l20 @0\nleadout 20");
}

}  // namespace

namespace {

// A canonical 16-bit PCM WAVE file of frames frames (samples follow the pattern).
Bytes wave_file(uint32_t rate, uint16_t channels, uint32_t frames) {
  // A frame is one 16-bit sample for each channel, so stereo takes 4 bytes a frame.
  const uint32_t data = frames * channels * 2;
  Bytes w(44 + data);
  auto le = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) w[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::memcpy(w.data(), "RIFF", 4);
  // The RIFF size leaves out its own 8 leading bytes: 44 + data - 8.
  le(4, 36 + data, 4);
  std::memcpy(w.data() + 8, "WAVEfmt ", 8);
  le(16, 16, 4);
  // Format 1 is plain PCM; the fields after it are channels, sample rate, bytes a second, bytes a
  // frame and bits a sample.
  le(20, 1, 2);
  le(22, channels, 2);
  le(24, rate, 4);
  le(28, rate * channels * 2, 4);
  le(32, channels * 2, 2);
  le(34, 16, 2);
  std::memcpy(w.data() + 36, "data", 4);
  le(40, data, 4);
  // i * 13 alone repeats every 256 bytes. Adding i >> 9 shifts the pattern every 512 bytes, so
  // data read from a wrong place is more likely to differ.
  for (uint32_t i = 0; i < data; ++i) w[44 + i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  return w;
}

TEST(CueSheetAudio, AudioFilesAreProbedToTheirDecodedSize) {
  struct Case {
    uint32_t rate, frames;
    uint64_t size;
  };
  // A CD sector holds 44100 / 75 = 588 stereo frames, or 2352 bytes. The size is that of the audio
  // after conversion to 44100 Hz, rounded up to whole sectors: one sample beyond a second needs a
  // 76th.
  const Case cases[] = {
      {48000, 48000, 75 * 2352ull},      // one second
      {48000, 48001, 76 * 2352ull},      // one sample longer
      {44100, 44100 * 2, 150 * 2352ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    Sheet s;
    write_bytes(s.dir("song.wav"), wave_file(c.rate, 2, c.frames));
    Loaded r = s.load("FILE \"song.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    ASSERT_TRUE(r) << r.error;
    // Loading works out the size without decoding. The track's segments already use offsets into
    // the audio as it will be once decoded.
    EXPECT_EQ(r.image->files[0].needs_decoding, 1);
    EXPECT_EQ(r.image->files[0].size, c.size);
    EXPECT_EQ(r.image->tracks[0].length, static_cast<int32_t>(c.size / 2352));
    EXPECT_EQ(segments_of(r.image->tracks[0]), "Z150 F0@0x2352+0:" + std::to_string(c.size / 2352));
  }
}

TEST(CueSheetAudio, DecodedAudioIsReadLikeRawCdAudio) {
  Sheet s;
  // 5980 frames are ten full sectors and 100 frames of an eleventh, so the padding of the last
  // sector is tested too.
  Bytes wav = wave_file(44100, 2, 588 * 10 + 100);
  write_bytes(s.dir("a.wav"), wav);
  write_bytes(s.dir("b.bin"), pattern_sectors(20, 2352));
  Loaded r = s.load("FILE b.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE a.wav WAVE\nTRACK 02 AUDIO\n"
                    "INDEX 01 00:00:00\nINDEX 02 00:00:05\n");
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(layout_of(r.image.get()), "1 m0 c0 p150 l20 @0\n2 m0 c0 p0 l11 @20\nleadout 31");
  // The WAVE file has to be decoded before its track is read, since the segments refer to raw CD
  // audio and not to the file with its header.
  ASSERT_EQ(decode_image_audio(r.image.get(), nullptr), JOB_OK);
  Bytes got = read_track(r.image.get(), 1, 0, 11);
  Bytes want = slice(wav, 44, wav.size() - 44);  // CD audio passes through unchanged
  // The 5980 * 4 = 23920 bytes of samples are filled up with zeros to 11 * 2352 = 25872.
  want.resize(11 * 2352, 0);
  EXPECT_EQ(got, want);
  // The decoded audio is read above, so its temporary files may go no earlier than this.
  disc_image_remove_temp_files(r.image.get());
}

TEST(CueSheetAudio, AudioFileErrors) {
  Sheet s;
  write_text(s.dir("noise.wav"), "this is not audio at all");
  write_bytes(s.dir("song.wav"), wave_file(44100, 2, 44100));
  EXPECT_EQ(s.load("FILE gone.flac FLAC\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n").error,
            "the cue sheet refers to \"gone.flac\", which was not found next to it");
  write_bytes(s.dir("disc.bin"), Bytes(2352));  // no .bin replacement for audio files
  EXPECT_EQ(s.load("FILE gone.mp3 MP3\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n").error,
            "the cue sheet refers to \"gone.mp3\", which was not found next to it");
  // song.wav is valid audio, so the refusal comes from the track's type alone.
  EXPECT_EQ(s.load("FILE song.wav WAVE\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n").error,
            "data track 1 cannot come from an audio file");
  // The type is matched in any case: lower-case wave still has the file probed as audio, where
  // BINARY would take it as raw sectors.
  EXPECT_EQ(s.load("FILE noise.wav wave\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n").error,
            s.dir("noise.wav") + ": the file could not be opened or is damaged");
}

}  // namespace
