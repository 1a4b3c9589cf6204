// CloneCD, Nero and Alcohol descriptors: layouts, modes, sessions, data files and errors.
#include <gtest/gtest.h>

#include "support/descriptor_builders.h"
#include "support/image_fixtures.h"

namespace {

// ---- CloneCD ----

std::string ccd_entry(int point, int plba, int control = 0, int session = 1) {
  // The section name carries the point in decimal and the Point key the same number in
  // hexadecimal, so 0xA2 gives [Entry 162] with Point=0xa2. Control is a decimal digit put after
  // 0x0, which is right for one-digit values such as 0 and 4.
  return "[Entry " + std::to_string(point) + "]\nSession=" + std::to_string(session) +
         "\nPoint=0x" + [](int v) { char b[8]; std::snprintf(b, sizeof b, "%02x", v); return std::string(b); }(point) +
         "\nADR=0x01\nControl=0x0" + std::to_string(control) + "\nPLBA=" + std::to_string(plba) + "\n";
}

// The lead-out entry comes first in the descriptor, so the layout cannot depend on entry order.
// INDEX 0 of track 2 at 750 ends track 1 there, although the entry for track 2 gives 900.
TEST(CloneCd, EntriesAndTrackSectionsMakeTheLayout) {
  ImageFolder dir;
  Bytes img = pattern_sectors(750, 2352);
  append(img, raw_data_sectors(750, 1, 750));
  write_bytes(dir("disc.img"), img);
  write_text(dir("disc.ccd"),
             "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=4\nSessions=1\nDataTracksScrambled=0\nCATALOG=0123456789012\n" +
                 ccd_entry(0xA2, 1500, 4) + ccd_entry(1, 0, 0) + ccd_entry(2, 900, 4) +
                 "[TRACK 1]\nMODE=0\nINDEX 1=0\n[TRACK 2]\nMODE=1\nINDEX 0=750\nINDEX 1=900\n");
  Loaded r = load_image(dir("disc.ccd"));
  ASSERT_TRUE(r) << r.error;
  EXPECT_STREQ(r.image->format_tag, "CCD");
  EXPECT_STREQ(r.image->catalog, "0123456789012");
  // The fields are mode, control, pregap, length and LBA. Track 2 has 900 - 750 = 150 sectors of
  // pregap and 1500 - 900 = 600 of body.
  EXPECT_EQ(layout_of(r.image.get()), "1 m0 c0 p150 l750 @0\n2 m1 c4 p150 l600 @900\nleadout 1500");
  // The file holds nothing before LBA 0, so the first pregap is made of 150 zero sectors ahead of
  // the file data.
  EXPECT_EQ(segments_of(r.image->tracks[0]), "Z150 F0@0x2352+0:750");
  // The offset is 750 * 2352 = 1764000. Pregap and body lie together in the file, so one segment
  // of 150 + 600 sectors covers both, and +16 steps over the sync and header of a raw sector.
  EXPECT_EQ(segments_of(r.image->tracks[1]), "F0@1764000x2352+16:750");
  // Positions in a track count from the start of its pregap: 150 is the first body sector, which
  // is file sector 750 + 150 = 900.
  EXPECT_EQ(read_track(r.image.get(), 1, 150, 1), slice(img, 900 * 2352 + 16, 2048));
}

TEST(CloneCd, PointsSessionsModesAndLeadOut) {
  ImageFolder dir;
  write_bytes(dir("d.img"), pattern_sectors(5000, 2352));
  // Point 162 is 0xA2; session 2 entries are ignored; track 2 has no MODE and takes it from Control.
  write_text(dir("d.ccd"),
             "[Disc]\nSessions=2\n[Entry 0]\nPoint=1\nControl=0\nPLBA=0\n[Entry 1]\nPoint=2\nControl=4\nPLBA=3000\n"
             "[Entry 2]\nSession=2\nPoint=3\nPLBA=4000\n[Entry 3]\nPoint=162\nPLBA=4500\n"
             "[Entry 4]\nSession=2\nPoint=0xa2\nPLBA=4900\n[TRACK 2]\nINDEX 1=3000\n");
  Loaded r = load_image(dir("d.ccd"));
  ASSERT_TRUE(r) << r.error;
  // Track 2 has no INDEX 0, so the change from audio to data adds 150 pregap sectors. They move
  // its start from 3000 to 3150 and the lead-out from 4500 to 4650, while its length stays 4500 -
  // 3000 = 1500.
  EXPECT_EQ(layout_of(r.image.get()), "1 m0 c0 p150 l3000 @0\n2 m1 c4 p150 l1500 @3150\nleadout 4650");
  EXPECT_EQ(r.image->session_count, 2);
  EXPECT_STREQ(r.image->notes,
               "The image has 2 sessions; only the first session is written. "
               "Track 2 changes mode; its pregap was extended to 2 seconds as the CD standard requires.");

  // Without a lead-out entry the data file's size decides; a lower-case section is not the disc section.
  write_text(dir("d.ccd"), "[disc]\nDataTracksScrambled=1\n[Entry 0]\nPoint=0x01\nControl=0x04\nPLBA=0\n");
  r = load_image(dir("d.ccd"));
  ASSERT_TRUE(r) << r.error;
  // Had [disc] been taken for [Disc], its DataTracksScrambled=1 would have refused the image. The
  // lead-out is the 5000 sectors of d.img, and Control=0x04 alone makes the track Mode 1.
  EXPECT_EQ(layout_of(r.image.get()), "1 m1 c4 p150 l5000 @0\nleadout 5000");
}

TEST(CloneCd, ErrorsAndHostileValues) {
  struct Case {
    std::string ccd;
    bool with_img;
    // An empty string marks a case that must load.
    const char* error;
  };
  std::string many;
  // Entries after the 256th are ignored: a late PLBA past the lead-out would make the track invalid.
  for (int i = 0; i < 400; ++i) many += i < 256 ? "[Entry]\nPoint=1\nPLBA=0\n" : "[Entry]\nPoint=1\nPLBA=99\n";
  // The .img has 10 sectors here. The values near 2147483647 check that lengths and end positions
  // are worked out without wrapping, since a wrapped one could turn negative and miss the
  // end-of-file error. With track 2 at 0x7FFFFF00 the message names track 1, because that track
  // would have to reach up to there.
  const Case cases[] = {
      {"", true, "cannot read the .ccd file"},
      {"[Disc]\nDataTracksScrambled=1\n", true, "CloneCD images with scrambled data tracks are not supported"},
      {ccd_entry(1, 0), false, "the .img file belonging to the .ccd was not found"},
      {"[Disc]\nSessions=1\n", true, "no tracks found in the .ccd"},
      {ccd_entry(1, 0, 0, 2), true, "no tracks found in the .ccd"},
      {ccd_entry(1, 5) + "[TRACK 1]\nINDEX 0=0\nINDEX 1=10\n", true, "track 1 has an invalid layout in the .ccd"},
      {ccd_entry(1, 100) + "[TRACK 1]\nINDEX 0=0\nINDEX 1=100\n" + ccd_entry(0xA2, 50), true,
       "track 1 has an invalid layout in the .ccd"},
      {ccd_entry(1, -1000), true, "track 1 has an invalid layout in the .ccd"},
      {ccd_entry(1, 0) + ccd_entry(0xA2, 2147483647), true,
       "track 1 runs past the end of the .img file (is the image file complete?)"},
      {"[Entry 0]\nPoint=0x1\nPLBA=0\n[Entry 1]\nPoint=0x2\nPLBA=0x7FFFFF00\n" + ccd_entry(0xA2, 2147483647), true,
       "track 1 runs past the end of the .img file (is the image file complete?)"},
      {many, true, ""},
      {"no section\nPoint=1\n[TRACK 0]\nMODE=1\n[TRACK 100]\n=\n[Entry\n", true, "no tracks found in the .ccd"},
  };
  // A new folder for every case keeps an x.img written earlier from hiding the error for a missing
  // one.
  for (const auto& c : cases) {
    // Cut short because the sheet in many runs to more than 9000 characters.
    SCOPED_TRACE(c.ccd.substr(0, 160));
    ImageFolder dir;
    if (c.with_img) write_bytes(dir("x.img"), pattern_sectors(10, 2352));
    write_text(dir("x.ccd"), c.ccd);
    Loaded r = load_image(dir("x.ccd"));
    if (*c.error) {
      EXPECT_EQ(r.error, c.error);
    } else {
      EXPECT_TRUE(r) << r.error;
    }
  }
}

// ---- Nero ----

TEST(Nero, DiscAtOnceTablesInBothFooterForms) {
  // The two forms differ in the footer and in the width of the offsets in the track table, which
  // version == 2 selects below. The expectations are the same for both.
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    ImageFolder dir;
    Bytes data = pattern_sectors(1150, 2352);
    append(data, raw_data_sectors(200, 1, 1150));
    // Track 2's index 0 entry comes after its index 1 entry and carries control 1. The layout must
    // still show c4, the control of the index 1 entry.
    Bytes chunks = cue_chunk({{0, 0x00, 0, -150}, {2, 0x01, 1, 0}, {4, 0x02, 1, 1150}, {1, 0x02, 0, 1000}, {0, 0xAA, 1, 1350}});
    // The table gives byte offsets in the file for index 0, index 1 and the end. Track 1 stores
    // its pregap from 0 to 150 * 2352. For track 2 both indexes are 1150 * 2352, so the file has
    // no pregap for it.
    append(chunks, dao_chunk(version == 2, 1,
                             {{0x07, 0, 150 * 2352, 1150 * 2352, "USRC17607839"},
                              {0x05, 1150 * 2352, 1150 * 2352, 1350 * 2352, ""}},
                             "1234567890123", 0x20));
    write_bytes(dir("disc.nrg"), nero_file(data, chunks, version));
    Loaded r = load_image(dir("disc.nrg"));
    ASSERT_TRUE(r) << r.error;
    EXPECT_STREQ(r.image->format_tag, "NRG");
    EXPECT_STREQ(r.image->catalog, "1234567890123");
    EXPECT_EQ(r.image->session_format, 0x20u);
    EXPECT_STREQ(r.image->tracks[0].isrc, "USRC17607839");
    // Track 1 ends at LBA 1000, and the 150 sectors added for the mode change put track 2 at 1150,
    // with the lead-out at 1150 + 200 = 1350.
    EXPECT_EQ(layout_of(r.image.get()), "1 m0 c2 p150 l1000 @0\n2 m1 c4 p150 l200 @1150\nleadout 1350");
    EXPECT_EQ(segments_of(r.image->tracks[0]), "F0@0x2352+0:1150");
    EXPECT_EQ(segments_of(r.image->tracks[1]), "Z150 F0@2704800x2352+16:200");
    // Sectors 0 to 149 of the track are the added zeros, so sector 151 is the second one from the
    // file: 1150 + 1 = 1151.
    EXPECT_EQ(read_track(r.image.get(), 1, 151, 1), slice(data, 1151 * 2352 + 16, 2048));
    EXPECT_STREQ(r.image->notes, "Track 2 changes mode; its pregap was extended to 2 seconds as the CD standard requires.");
  }
}

TEST(Nero, SubchannelModesTrackAtOnceGapsAndSessions) {
  ImageFolder dir;
  // A stored sector is 2352 bytes of audio followed by 96 bytes of subchannel data, 2448 in all.
  Bytes data = pattern_sectors(300, 2448);
  // An entry holds byte offset, byte length, mode and start LBA. The 5 bytes beyond 200 * 2448 do
  // not fill a sector and must be dropped, not rounded up or refused.
  Bytes chunks = tao_chunk(false, {{0, 100 * 2448, 0x10, 0}, {100 * 2448, 200 * 2448 + 5, 0x10, 250}});
  append(chunks, dao_chunk(false, 1, {{0x07, 0, 0, 2352, ""}}));  // a second session's table
  append(chunks, tao_chunk(true, {{0, 2352, 0x07, 0}}));
  write_bytes(dir("tao.nrg"), nero_file(data, chunks, 2));
  Loaded r = load_image(dir("tao.nrg"));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(layout_of(r.image.get()), "1 m0 c0 p150 l100 @0\n2 m0 c0 p150 l200 @250\nleadout 450");
  EXPECT_EQ(segments_of(r.image->tracks[1]), "Z150 F0@244800x2448+0:200");
  // The three track tables count as one session apiece, whether track-at-once or disc-at-once, and
  // the tracks come from the first alone.
  EXPECT_EQ(r.image->session_count, 3);
  EXPECT_STREQ(r.image->notes, "The image has 3 sessions; only the first session is written.");
  // The position in the file advances by 2448 bytes a sector, but 2352 are delivered: the
  // subchannel bytes are left out.
  EXPECT_EQ(read_track(r.image.get(), 0, 150 + 7, 1), slice(data, 7 * 2448, 2352));
}

TEST(Nero, ErrorsAndHostileChains) {
  struct Case {
    Bytes file;
    const char* error;
  };
  Bytes data = pattern_sectors(10, 2352);
  Bytes looping = nero_file(data, chunk("CUEX", Bytes(8)), 1);
  put_be32(looping, data.size() + 4, 0xFFFFFFF0);  // a chunk larger than the area ends the walk
  Bytes beyond = nero_file(data, {}, 2);
  // The last 8 bytes of the version 2 form are the big-endian offset of the chunk area, set here
  // to 5 bytes past the end of the file.
  put_be64(beyond, beyond.size() - 8, beyond.size() + 5);
  Bytes huge = nero_file(Bytes(64), {}, 1);
  put_be32(huge, huge.size() - 4, 0);  // a chunk area of the whole file is fine when small
  // The damaged tables break the order index 0, index 1, end (2352 before 0, then 4704 before
  // 2352) or end at the largest 64-bit value. The DAOI and ETNF payloads of 51 and 19 bytes are
  // too short to hold a track, which counts as no tracks, not as damage. The mode error names the
  // track for a disc-at-once table but not for a track-at-once one.
  const Case cases[] = {
      {Bytes(63, 1), "file too small to be a Nero image"},
      {data, "not a Nero image (no NER5/NERO footer)"},
      {beyond, "damaged Nero image footer"},
      {nero_file(data, dao_chunk(false, 1, {{0x02, 0, 0, 2352, ""}}), 1),
       "track 1 uses an unsupported Nero sector mode (0x02)"},
      {nero_file(data, tao_chunk(false, {{0, 2352, 0x02, 0}}), 1), "unsupported Nero sector mode (0x02)"},
      {nero_file(data, dao_chunk(true, 5, {{0x07, 2352, 0, 2352, ""}}), 2), "damaged track table in the Nero image"},
      {nero_file(data, dao_chunk(false, 1, {{0x07, 0, 4704, 2352, ""}}), 1), "damaged track table in the Nero image"},
      {nero_file(data, dao_chunk(true, 1, {{0x00, 0, 0, ~0ull, ""}}), 2), "damaged track table in the Nero image"},
      {nero_file(data, chunk("DAOI", Bytes(51)), 1), "no tracks found in the Nero image"},
      {nero_file(data, chunk("ETNF", Bytes(19)), 1), "no tracks found in the Nero image"},
      {looping, "no tracks found in the Nero image"},
      {huge, "no tracks found in the Nero image"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    ImageFolder dir;
    write_bytes(dir("x.nrg"), cases[i].file);
    EXPECT_EQ(load_image(dir("x.nrg")).error, cases[i].error);
  }
  ImageFolder dir;
  EXPECT_EQ(load_image(dir("missing.nrg")).error, "cannot open the .nrg file");
  write_sparse(dir("big.nrg"), (17u << 20) + 100, {});
  Bytes tail(8);
  std::memcpy(tail.data(), "NERO", 4);  // offset 0: a chunk area of 17 MiB
  File f;
  ASSERT_EQ(f.open_read_write(dir("big.nrg")), S_OK);
  // The footer is the last 8 bytes of a file of 17 MiB + 100 bytes, so it begins at 17 MiB + 92.
  ASSERT_EQ(f.write_at((17u << 20) + 92, tail.data(), 8), S_OK);
  // Offset 0 was accepted for the small file in huge, so it is the size of the chunk area that is
  // refused here.
  EXPECT_EQ(load_image(dir("big.nrg")).error, "damaged Nero image footer");
}

// ---- Alcohol ----

TEST(Alcohol, CdTracksWithExtraBlocksAndSubchannels) {
  ImageFolder dir;
  Bytes mdf = pattern_sectors(1000, 2352);
  append(mdf, raw_data_sectors(50, 1, 1150));
  Bytes sub = pattern_sectors(20, 2448, 5);
  append(mdf, sub);
  write_bytes(dir("cd.mdf"), mdf);
  // The byte offsets are 1000 * 2352 = 2352000 and 2352000 + 50 * 2352 = 2469600. The tracks after
  // the first cannot be located by sector number times one size, because the last one uses
  // 2448-byte sectors.
  const uint64_t second = 1000 * 2352, third = second + 50 * 2352;
  // The entries with points 0xA0 and 0xA2 are not tracks and must leave no trace in the layout. A
  // sector size of 0, as in tracks 1 and 2, is read as 2352. The last two numbers of an entry are
  // pregap and length in sectors.
  write_bytes(dir("cd.mds"), mds_file(0, 1,
                                      {{0x00, 0, 0x01, 0xA0, 0, 0},
                                       {0xA9, 0, 0x02, 1, 0, 0, 150, 1000},
                                       {0xAA, 0, 0x04, 2, 0, second, 150, 50},
                                       {0xAB, 8, 0x04, 3, 2448, third, 0, 20},
                                       {0x00, 0, 0x00, 0xA2, 0, 0}}));
  Loaded r = load_image(dir("cd.mds"));
  ASSERT_TRUE(r) << r.error;
  EXPECT_STREQ(r.image->format_tag, "MDS");
  EXPECT_EQ(r.image->session_format, 0x20u);
  // Track 3 gives a pregap of 0 but follows a track of another mode, so it still gets 150 sectors
  // and starts at 1150 + 50 + 150 = 1350.
  EXPECT_EQ(layout_of(r.image.get()),
            "1 m0 c2 p150 l1000 @0\n2 m1 c4 p150 l50 @1150\n3 m2 c4 p150 l20 @1350\nleadout 1370");
  EXPECT_EQ(segments_of(r.image->tracks[0]), "Z150 F0@0x2352+0:1000");
  EXPECT_EQ(segments_of(r.image->tracks[2]), "Z150 F0@2469600x2448+16:20");
  // A Mode 2 sector delivers 2336 bytes: the 16 bytes of sync and header before them and the 96
  // subchannel bytes after them are skipped.
  EXPECT_EQ(read_track(r.image.get(), 2, 151, 1), slice(sub, 2448 + 16, 2336));
}

TEST(Alcohol, DvdImageIsOneLargeDataTrack) {
  ImageFolder dir;
  // A sparse file gives a size past 32 bits without writing 4 GiB.
  write_sparse(dir("dvd.mdf"), 4ull << 30);
  write_bytes(dir("dvd.mds"), mds_file(16, 0, {{0x02, 0, 0x04, 1, 0, 0}}));
  Loaded r = load_image(dir("dvd.mds"));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r.image->dvd_bd_data, 1);
  // The length follows from the file size: 4 GiB / 2048 = 2097152 sectors. There is no pregap, and
  // control is 0 although the entry says 0x04.
  EXPECT_EQ(layout_of(r.image.get()), "1 m1 c0 p0 l2097152 @0\nleadout 2097152");
  EXPECT_EQ(segments_of(r.image->tracks[0]), "F0@0x2048+0:2097152");
}

TEST(Alcohol, DataFileNamesInTheDescriptor) {
  struct Case {
    std::string name;
    bool utf16;
    const char* expected_file;
  };
  std::string utf16_name;
  // A zero byte after each ASCII character makes the little-endian UTF-16 form of the name.
  for (char c : std::string("Other.mdf")) utf16_name += std::string{c, '\0'};
  // Both data files exist in each case, so the expected file shows which rule won. A star takes
  // the descriptor's own base name, a name that is not found falls back to it, and a name that is
  // found in any letter case comes before it.
  const Case cases[] = {
      {"*.mdf", false, "img.mdf"},
      {"missing.mdf", false, "img.mdf"},
      {"Other.mdf", false, "Other.mdf"},
      {"OTHER.MDF", false, "Other.mdf"},
      {utf16_name, true, "Other.mdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFolder dir;
    write_bytes(dir("img.mdf"), pattern_sectors(10, 2352));
    write_bytes(dir("Other.mdf"), pattern_sectors(20, 2352));
    write_bytes(dir("img.mds"), mds_file(0, 1, {{0xA9, 0, 0, 1, 0, 0}}, Bytes(c.name.begin(), c.name.end()), c.utf16));
    Loaded r = load_image(dir("img.mds"));
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.image->files[0].path, dir(c.expected_file));
  }
}

TEST(Alcohol, ErrorsAndHostileOffsets) {
  struct Case {
    Bytes mds;
    bool with_mdf;
    const char* error;
  };
  Bytes no_sig = mds_file(0, 1, {{0xA9, 0, 0, 1, 0, 0}});
  no_sig[0] = 'X';
  Bytes bad_session = mds_file(0, 1, {{0xA9, 0, 0, 1, 0, 0}});
  // Byte 80 of the header holds the offset of the session block, which now points almost 4 GiB
  // into a tiny file.
  put_le32(bad_session, 80, 0xFFFFFFF0);
  Bytes bad_table = mds_file(0, 1, {{0xA9, 0, 0, 1, 0, 0}});
  // The session block follows the 88-byte header, and its byte 10 is the number of table entries.
  // 255 entries do not fit in the file.
  bad_table[88 + 10] = 255;
  // The pregap 0x80000000 is one more than a signed 32-bit number can hold.
  Bytes bad_extra = mds_file(0, 1, {{0xA9, 0, 0, 1, 0, 0, 0x80000000ll, 10}});
  Bytes bad_name = mds_file(0, 1, {{0xA9, 0, 0, 1, 0, 0}}, Bytes{'x'});
  put_le32(bad_name, bad_name.size() - 11, 0xFFFFFF00);  // the name offset points past the end
  // 87 bytes are one short of the header. A name offset past the end is not an error: the name is
  // given up and x.mdf next to the descriptor is used.
  const Case cases[] = {
      {Bytes(87, 'M'), true, "not an Alcohol .mds file"},
      {no_sig, true, "not an Alcohol .mds file"},
      {bad_session, true, "damaged .mds file"},
      {bad_table, true, "damaged .mds track table"},
      {mds_file(0, 1, {{0xAE, 0, 0, 3, 0, 0}}), true, "track 3 has an unsupported mode (0xAE)"},
      {mds_file(0, 1, {{0xA9, 0, 0, 1, 0, 0}}, {}, false, 2), true,
       "split .mdf images (multiple data files) are not supported"},
      {mds_file(0, 1, {{0xA9, 0, 0, 1, 0, 0}}), false, "the .mdf data file was not found next to the .mds"},
      {mds_file(0, 1, {{0x00, 0, 0, 0xA2, 0, 0}, {0x00, 0, 0, 0, 0, 0}}), true, "no tracks found in the .mds"},
      {bad_extra, true, "damaged .mds track table"},
      {mds_file(0, 1, {{0xA9, 0, 0, 1, 0, 1ull << 40}}), true,
       "track 1 runs past the end of the .mdf file (is the image file complete?)"},
      {bad_name, true, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    ImageFolder dir;
    if (cases[i].with_mdf) write_bytes(dir("x.mdf"), pattern_sectors(10, 2352));
    write_bytes(dir("x.mds"), cases[i].mds);
    Loaded r = load_image(dir("x.mds"));
    if (*cases[i].error) {
      EXPECT_EQ(r.error, cases[i].error);
    } else {
      EXPECT_TRUE(r) << r.error;
    }
  }
}

// ---- CD-TEXT of CloneCD and Nero images ----

// CloneCD keeps the packs without their CRCs as "Entry N=" lines of hexadecimal bytes, Nero as a
// CDTX chunk of whole packs; both become the image's CD-TEXT. Damaged packs are a note, not text.
TEST(BinaryDescriptorCdText, CloneCdSectionAndNeroChunkGiveTheDiscsText) {
  CdText text;
  text.album[CD_TEXT_TITLE] = "Kestrel Songs";
  text.album[CD_TEXT_PERFORMER] = "The Falcons";
  text.tracks = {CdTextStrings{}};
  text.tracks[0][CD_TEXT_TITLE] = "Hover";
  const std::vector<uint8_t> packs = cd_text_encode(text, nullptr);
  ASSERT_FALSE(packs.empty());
  // A pack is 18 bytes, the last two of them its CRC.
  std::string section = "[CDText]\nEntries=" + std::to_string(packs.size() / 18) + "\n";
  for (size_t p = 0; p < packs.size() / 18; ++p) {
    section += "Entry " + std::to_string(p) + "=";
    // The first 16 bytes are written and the CRC is left out, so the loader has to supply it.
    for (size_t i = 0; i < 16; ++i) {
      // Two digits, a space and the terminating zero fill the four bytes exactly.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", packs[p * 18 + i]);
      section += hex;
    }
    section += "\n";
  }
  const std::string expected_album = "  CD-TEXT: TITLE \"Kestrel Songs\", PERFORMER \"The Falcons\"";
  const std::string expected_track = "  CD-TEXT track 1: TITLE \"Hover\"";

  ImageFolder dir;
  write_bytes(dir("t.img"), pattern_sectors(600, 2352));
  const std::string toc = "[Disc]\nSessions=1\n" + ccd_entry(1, 0) + ccd_entry(0xA2, 600);
  write_text(dir("t.ccd"), toc + section);
  Loaded r = load_image(dir("t.ccd"));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(disc_image_describe_cd_text(r.image.get()), (std::vector<std::string>{expected_album, expected_track}));

  std::string damaged = section;
  // "Entry 1=" is 8 characters long, so position 9 is the second digit of the first byte, which
  // stops being hexadecimal.
  damaged[damaged.find("Entry 1=") + 9] = 'x';
  write_text(dir("t.ccd"), toc + damaged);
  r = load_image(dir("t.ccd"));
  ASSERT_TRUE(r) << r.error;
  // One bad entry discards the whole section, not just its own pack, and the load still succeeds.
  EXPECT_EQ(r.image->cd_text_packs, 0);
  EXPECT_STREQ(r.image->notes, "The [CDText] section of the .ccd is damaged (no CD-TEXT packs); it is not used.");

  Bytes chunks = cue_chunk({{0, 0x00, 0, -150}, {0, 0x01, 1, 0}, {0, 0xAA, 1, 600}});
  append(chunks, dao_chunk(false, 1, {{0x07, 0, 0, 600 * 2352, ""}}));
  append(chunks, chunk("CDTX", Bytes(packs.begin(), packs.end())));
  write_bytes(dir("t.nrg"), nero_file(pattern_sectors(600, 2352), chunks, 2));
  r = load_image(dir("t.nrg"));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(disc_image_describe_cd_text(r.image.get()), (std::vector<std::string>{expected_album, expected_track}));

  Bytes bad_packs(packs.begin(), packs.end());
  bad_packs[20] ^= 1;  // the second pack's text, its CRC now wrong
  chunks = cue_chunk({{0, 0x00, 0, -150}, {0, 0x01, 1, 0}, {0, 0xAA, 1, 600}});
  append(chunks, dao_chunk(false, 1, {{0x07, 0, 0, 600 * 2352, ""}}));
  append(chunks, chunk("CDTX", bad_packs));
  write_bytes(dir("t.nrg"), nero_file(pattern_sectors(600, 2352), chunks, 2));
  r = load_image(dir("t.nrg"));
  ASSERT_TRUE(r) << r.error;
  // As with the .ccd section, no pack is kept once one is damaged. The search stops at the opening
  // bracket so that the wording of the reason may change.
  EXPECT_EQ(r.image->cd_text_packs, 0);
  EXPECT_NE(std::string(r.image->notes).find("The CD-TEXT chunk (CDTX) of the Nero image is damaged ("), std::string::npos)
      << r.image->notes;
}

}  // namespace
