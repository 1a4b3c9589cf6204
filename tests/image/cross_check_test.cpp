// The loader and reader against independent readers of the same generated images: cdrdao and
// cd-info for track layouts, bchunk, ccd2iso and mdf2iso for the delivered data.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/descriptor_builders.h"
#include "support/image_fixtures.h"

namespace {

// The shell's own lookup decides, with its output discarded. A test whose tool is absent is
// skipped, so these checks add to the other tests and cannot be relied on to run everywhere.
bool have_tool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command in folder; returns its exit status and puts its output (both streams) in output.
int run_in(const ImageFolder& dir, const std::string& command, std::string& output) {
  std::string capture = dir("tool-output.txt");
  // Input comes from /dev/null, so a tool that asks a question meets end of file and does not
  // wait. Callers compare the result with 0 and nothing else.
  int status = std::system(("cd '" + dir.dir.path() + "' && " + command + " >'" + capture + "' 2>&1 </dev/null").c_str());
  Bytes text = read_bytes(capture);
  output.assign(text.begin(), text.end());
  return status;
}

// The body of a track (index 1 to its end) as the reader delivers it.
Bytes track_body(const DiscImage* image, int track) {
  // Reading starts at t.pregap because sector positions count from the start of the pregap,
  // whether it is stored in the file or made of zeros.
  const ImageTrack& t = image->tracks[track];
  return read_track(image, track, static_cast<uint32_t>(t.pregap), static_cast<uint32_t>(t.length));
}

// All positions are in sectors, and end is the first sector after the track, so end - start is the
// length.
struct TocTrack {
  int number, pregap, start, end;
  bool copy_permitted;
  std::vector<int> indexes;  // offsets of indexes 2, 3, ... from the track start
};

std::vector<TocTrack> parse_cdrdao_toc(const std::string& text) {
  std::vector<TocTrack> tracks;
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  // The value pattern takes the sector number in brackets, not the minutes, seconds and frames
  // before it: a line such as START 00:04:00( 300) gives 300.
  const std::regex track(R"(^TRACK\s+(\d+))"), value(R"(^\s+(PREGAP|START|END|INDEX\s+\d+)\s+\S+\(\s*(\d+)\))");
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, track)) {
      // A start or end that the tool did not print stays at -1 and fails the comparison, where 0
      // could pass for a real position. A pregap that is not printed means none.
      tracks.push_back({std::stoi(m[1]), 0, -1, -1, false, {}});
    } else if (!tracks.empty() && line.find("COPY PERMITTED") != std::string::npos &&
               line.find("NOT") == std::string::npos) {
      tracks.back().copy_permitted = true;
    } else if (!tracks.empty() && std::regex_search(line, m, value)) {
      if (m[1].str().rfind("INDEX", 0) == 0) {
        tracks.back().indexes.push_back(std::stoi(m[2]));
        // Without this the index position would go on to the assignment below and overwrite the
        // track's end, which takes whatever is neither PREGAP nor START.
        continue;
      }
      int v = std::stoi(m[2]);
      (m[1] == "PREGAP" ? tracks.back().pregap : m[1] == "START" ? tracks.back().start : tracks.back().end) = v;
    }
  }
  return tracks;
}

TEST(CrossCheck, CdrdaoReadsTheSameCueLayouts) {
  if (!have_tool("cdrdao")) GTEST_SKIP() << "cdrdao is not installed";
  const char* sheets[] = {
      // several files, stored pregaps (INDEX 00) and a PREGAP of zeros
      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:02:00\nINDEX 01 00:02:50\n"
      "FILE b.bin BINARY\nTRACK 03 AUDIO\nPREGAP 00:01:00\nINDEX 01 00:00:00\nTRACK 04 AUDIO\nINDEX 00 00:01:00\n"
      "INDEX 01 00:01:10\n",
      // a further index, a POSTGAP of zeros and flags
      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 02 00:01:00\nPOSTGAP 00:00:30\n"
      "TRACK 02 AUDIO\nFLAGS DCP\nINDEX 00 00:02:00\nINDEX 01 00:02:50\n",
      // data first, then audio after a two-second stored pregap
      "FILE c.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:04:00\n"
      "INDEX 01 00:06:00\n",
  };
  for (const char* sheet : sheets) {
    SCOPED_TRACE(sheet);
    ImageFolder dir;
    // The third sheet needs 300 data sectors before its INDEX 00 at 00:04:00, which is 4 * 75 =
    // 300. Its INDEX 01 at 450 then leaves exactly 150 sectors of stored pregap, so the mode
    // change adds nothing and both programs agree.
    write_bytes(dir("a.bin"), pattern_sectors(300, 2352));
    write_bytes(dir("b.bin"), pattern_sectors(200, 2352, 1));
    Bytes c = raw_data_sectors(300, 1);
    append(c, pattern_sectors(400, 2352, 2));
    write_bytes(dir("c.bin"), c);
    write_text(dir("s.cue"), sheet);
    Loaded r = load_image(dir("s.cue"));
    ASSERT_TRUE(r) << r.error;
    std::string out;
    ASSERT_EQ(run_in(dir, "cdrdao show-toc s.cue", out), 0) << out;
    std::vector<TocTrack> toc = parse_cdrdao_toc(out);
    ASSERT_EQ(static_cast<int>(toc.size()), r.image->track_count) << out;
    for (int i = 0; i < r.image->track_count; ++i) {
      const ImageTrack& t = r.image->tracks[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(t.number, toc[i].number);
      EXPECT_EQ(t.lba, toc[i].start);
      EXPECT_EQ(t.length, toc[i].end - toc[i].start);
      // The loader counts the 150 sectors before LBA 0 as the pregap of track 1, so pregaps are
      // compared from the second track on.
      if (i > 0) {
        EXPECT_EQ(t.pregap, toc[i].pregap);
      }
      // Bit 0x2 of the control nibble is the copy-permitted flag, which FLAGS DCP sets in the
      // second sheet.
      EXPECT_EQ((t.control & 0x2) != 0, toc[i].copy_permitted);
      EXPECT_EQ(std::vector<int>(t.index_offsets, t.index_offsets + t.index_count), toc[i].indexes);
    }
  }
}

TEST(CrossCheck, CdInfoReadsTheSameNeroToc) {
  if (!have_tool("cd-info")) GTEST_SKIP() << "cd-info is not installed";
  // cd-info reads the cue chunk of version 1 images differently (index 0 addresses as track
  // starts), so the comparison uses the version 2 form with its 64-bit track table.
  ImageFolder dir;
  // The file changes sector size after 1350 sectors: audio of 2352 bytes, then Mode 1 data of
  // 2048. The last row of the track table therefore adds multiples of 2048 to 1350 * 2352.
  Bytes data = pattern_sectors(1350, 2352);
  append(data, pattern_sectors(450, 2048, 3));
  // audio 150+850, audio 150+200, Mode 1 150+300: LBAs 0, 1000, 1350; lead-out 1650
  Bytes chunks = cue_chunk({{0, 0x00, 0x00, -150}, {0, 0x01, 0x00, -150}, {0, 0x01, 0x01, 0},
                            {0, 0x02, 0x00, 850}, {0, 0x02, 0x01, 1000}, {4, 0x03, 0x00, 1200},
                            {4, 0x03, 0x01, 1350}, {4, 0xAA, 0x01, 1650}},
                           true);
  append(chunks, dao_chunk(true, 1,
                           {{0x07, 0, 150 * 2352, 1000 * 2352, ""},
                            {0x07, 1000 * 2352, 1150 * 2352, 1350 * 2352, ""},
                            {0x00, 1350 * 2352, 1350 * 2352 + 150 * 2048, 1350 * 2352 + 450 * 2048, ""}}));
  write_bytes(dir("t.nrg"), nero_file(data, chunks, 2));
  Loaded r = load_image(dir("t.nrg"));
  ASSERT_TRUE(r) << r.error;
  std::string out;
  ASSERT_EQ(run_in(dir, "cd-info --no-device-info --no-cddb --nrg-file t.nrg", out), 0) << out;
  // Track numbers and addresses (cd-info lists every track of these images as audio).
  const std::regex row(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) )");
  std::istringstream in(out);
  std::string line;
  std::smatch m;
  std::string theirs, ours;
  // The number conversion removes the leading zeros of the printed LBA, so 001000 compares equal
  // to 1000.
  while (std::getline(in, line))
    if (std::regex_search(line, m, row))
      theirs += m[1].str() + " " + std::to_string(std::stoll(m[2])) + "\n";
  for (int i = 0; i < r.image->track_count; ++i)
    ours += std::to_string(r.image->tracks[i].number) + " " + std::to_string(r.image->tracks[i].lba) + "\n";
  // The tool lists the lead-out as track 170, which is 0xAA.
  ours += "170 " + std::to_string(r.image->leadout_lba) + "\n";
  EXPECT_EQ(ours, theirs) << out;
}

TEST(CrossCheck, BchunkDeliversTheSameTrackData) {
  if (!have_tool("bchunk")) GTEST_SKIP() << "bchunk is not installed";
  ImageFolder dir;
  Bytes bin = raw_data_sectors(300, 1);
  append(bin, pattern_sectors(200, 2352, 4));
  // This part starts at file sector 500, but its address is 650 because the 150-sector pregap
  // added for the mode change comes before it on the disc.
  append(bin, raw_data_sectors(120, 2, 650, 6));
  write_bytes(dir("x.bin"), bin);
  write_text(dir("x.cue"),
             "FILE \"x.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
             "    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n  TRACK 03 MODE2/2352\n    INDEX 01 00:06:50\n");
  Loaded r = load_image(dir("x.cue"));
  ASSERT_TRUE(r) << r.error;
  std::string out;
  ASSERT_EQ(run_in(dir, "bchunk x.bin x.cue out", out), 0) << out;
  EXPECT_EQ(track_body(r.image.get(), 0), read_bytes(dir("out01.iso")));
  // INDEX 01 at 450 and the next track at 500 leave a body of 50 audio sectors, compared byte for
  // byte as 2352-byte sectors.
  EXPECT_EQ(track_body(r.image.get(), 1), read_bytes(dir("out02.cdr")));
  // bchunk writes the 2048 form 1 bytes of each Mode 2 sector: ours after its 8-byte subheader.
  Bytes mode2 = track_body(r.image.get(), 2), form1;
  // The reader delivers 2336 bytes for a Mode 2 sector: 8 of subheader, 2048 of data and 280 of
  // error detection and correction. The middle part is what the tool writes.
  for (size_t at = 0; at < mode2.size(); at += 2336) append(form1, slice(mode2, at + 8, 2048));
  EXPECT_EQ(form1, read_bytes(dir("out03.iso")));
}

TEST(CrossCheck, Ccd2isoDeliversTheSameCloneCdData) {
  if (!have_tool("ccd2iso")) GTEST_SKIP() << "ccd2iso is not installed";
  ImageFolder dir;
  // Of each 2352-byte sector 2048 bytes remain, so both sides should give 500 * 2048 = 1024000
  // bytes.
  write_bytes(dir("y.img"), raw_data_sectors(500, 1, 0, 7));
  write_text(dir("y.ccd"),
             "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=2\nSessions=1\nDataTracksScrambled=0\n"
             "[Entry 0]\nSession=1\nPoint=0x01\nControl=0x04\nPLBA=0\n[Entry 1]\nSession=1\nPoint=0xa2\n"
             "Control=0x04\nPLBA=500\n[TRACK 1]\nMODE=1\nINDEX 1=0\n");
  Loaded r = load_image(dir("y.ccd"));
  ASSERT_TRUE(r) << r.error;
  std::string out;
  ASSERT_EQ(run_in(dir, "ccd2iso y.img y.iso", out), 0) << out;
  EXPECT_EQ(track_body(r.image.get(), 0), read_bytes(dir("y.iso")));
}

TEST(CrossCheck, Mdf2isoDeliversTheSameAlcoholData) {
  if (!have_tool("mdf2iso")) GTEST_SKIP() << "mdf2iso is not installed";
  ImageFolder dir;
  write_bytes(dir("z.mdf"), raw_data_sectors(400, 1, 0, 9));
  // The track entry gives no pregap or length, so the 400 sectors have to follow from the size of
  // z.mdf.
  write_bytes(dir("z.mds"), mds_file(0, 1, {{0xAA, 0, 0x04, 1, 2352, 0}, {0x00, 0, 0x04, 0xA2, 0, 0}}));
  Loaded r = load_image(dir("z.mds"));
  ASSERT_TRUE(r) << r.error;
  std::string out;
  ASSERT_EQ(run_in(dir, "mdf2iso z.mdf z.iso", out), 0) << out;
  EXPECT_EQ(track_body(r.image.get(), 0), read_bytes(dir("z.iso")));
}

}  // namespace
