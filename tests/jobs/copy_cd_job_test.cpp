// Copy CD: a mixed disc (a Mode 1 track, audio tracks with pregaps, an index 2, flags, ISRCs, a
// catalog and CD-TEXT) copied to BIN/CUE gives the disc's own raw sectors and layout; that copy
// burnt and copied again gives the same files. Several sessions, and unreadable sectors (read
// errors, C2 errors) that are each reported and leave no copy.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "formats/cd_sector.h"
#include "jobs/jobs.h"
#include "support/writers_fixture.h"

namespace {

// These tests copy virtual CDs to BIN/CUE files and hold the result against the image the virtual
// recorder keeps for the same disc. A test usually builds an image in the temporary folder, burns
// it with the eject turned off so the disc stays in the drive, runs the copy job on that drive,
// and then compares bytes, cue sheets and log lines. Because the files carry different names, the
// names in a sheet are rewritten before sheets are compared. The failure tests check the result
// code and the messages, and after read faults also that no output or temporary file stays behind.
// Addresses are sectors at 75 a second, so LBA 650 is written 00:08:50.
std::string msf(int lba) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", lba / 4500, lba / 75 % 60, lba % 75);
  return text;
}

class CopyCdJob : public WriterTest {
 protected:
  // A mixed image: Mode 1, then audio with a 2-second pregap and an index 2, then audio with a
  // one-second pregap; catalog, ISRC, copy flag and CD-TEXT. Returns its cue sheet's path.
  std::string mixed_image() {
    constexpr int kData = 300, kPregap2 = 150, kAudio2 = 400, kPregap3 = 75, kAudio3 = 310;
    std::vector<uint8_t> bin(size_t{kData + kPregap2 + kAudio2 + kPregap3 + kAudio3} * 2352);
    uint8_t user[2048];
    for (int s = 0; s < kData; ++s) {
      PatternSource::fill(5, static_cast<uint32_t>(s), user);
      cd_encode_mode1(s, user, bin.data() + size_t(s) * 2352);
    }
    for (size_t i = size_t{kData} * 2352; i < bin.size(); ++i) bin[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
    const int track2 = kData, track3 = track2 + kPregap2 + kAudio2;
    const std::string cue = "CATALOG 0614459871235\n"
                            "TITLE \"Copy Test\"\n"
                            "PERFORMER \"The Band\"\n"
                            "FILE \"source.bin\" BINARY\n"
                            "  TRACK 01 MODE1/2352\n"
                            "    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n"
                            "    TITLE \"Second\"\n"
                            "    ISRC USKST2600001\n"
                            "    INDEX 00 " + msf(track2) + "\n"
                            "    INDEX 01 " + msf(track2 + kPregap2) + "\n"
                            "    INDEX 02 " + msf(track2 + kPregap2 + 200) + "\n"
                            "  TRACK 03 AUDIO\n"
                            "    FLAGS DCP\n"
                            "    TITLE \"Third\"\n"
                            "    PERFORMER \"Guest\"\n"
                            "    ISRC USKST2600002\n"
                            "    INDEX 00 " + msf(track3) + "\n"
                            "    INDEX 01 " + msf(track3 + kPregap3) + "\n";
    EXPECT_TRUE(SUCCEEDED(write_file_atomically(temp_.file("source.bin"), bin.data(), bin.size())));
    EXPECT_TRUE(SUCCEEDED(write_file_atomically(temp_.file("source.cue"), cue.data(), cue.size())));
    return temp_.file("source.cue");
  }
  void burn(const RecorderInfo& r, const std::string& image) {
    BurnOptions options;
    options.eject_when_done = 0;
    ASSERT_EQ(JOB_OK, burn_image_job(&r, image.c_str(), &options, &rc_.ctx)) << rc_.all();
  }
  JobResult copy(const RecorderInfo& r, const std::string& cue) { return copy_cd_job(&r, cue.c_str(), &rc_.ctx); }
  std::string text(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
  }
  static std::string without_line(std::string text, const std::string& line) {
    const size_t at = text.find(line);
    return at == std::string::npos ? text : text.erase(at, line.size());
  }
  // The cue sheet without its CD-TEXT lines (titles, performers, the packs' file).
  static std::string without_cd_text(const std::string& text) {
    std::string kept;
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
      const std::string line = text.substr(at, end - at);
      const size_t word = line.find_first_not_of(' ');
      bool cd_text = false;
      for (const char* keyword : {"TITLE ", "PERFORMER ", "SONGWRITER ", "CDTEXTFILE "})
        cd_text = cd_text || line.compare(word, std::strlen(keyword), keyword) == 0;
      if (!cd_text) kept += line;
      at = end;
    }
    return kept;
  }
  static void replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  // The copy NAME.cue as it reads when it names the files of the copy q.cue, to compare with it.
  std::string named(const std::string& name) {
    std::string sheet = text(temp_.file(name + ".cue"));
    replace(sheet, "\"" + name + ".bin\"", "\"q.bin\"");
    replace(sheet, "\"" + name + ".cdt\"", "\"q.cdt\"");
    return sheet;
  }
};

TEST_F(CopyCdJob, AMixedDiscCopiesToTheDiscsOwnSectorsAndLayoutAndBurnsBackTheSame) {
  RecorderInfo first = add_recorder("cd-r");
  burn(first, mixed_image());
  const std::string a = temp_.file("a.cue");
  ASSERT_EQ(JOB_OK, copy(first, a)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Disc copied: " + a)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Catalog number: 0614459871235")) << rc_.all();

  // The copy is the disc as the recorder keeps it: the same raw sectors, the same cue sheet but
  // for the file names and the CD-TEXT packs beside it.
  const std::string store = path_join(folder(first), disc(first).name);
  EXPECT_TRUE(read_file(temp_.file("a.bin")) == read_file(store + ".bin")) << "the raw sectors differ";
  std::string sheet = without_line(text(a), "CDTEXTFILE \"a.cdt\"\n");
  replace(sheet, "FILE \"a.bin\"", "FILE \"" + disc(first).name + ".bin\"");
  EXPECT_EQ(sheet, text(store + ".cue"));
  EXPECT_EQ(read_file(temp_.file("a.cdt")), disc(first).cd_text);
  // The index addresses are spelled out here instead of going through msf(): sectors 300, 450 and
  // 650 are 00:04:00, 00:06:00 and 00:08:50.
  for (const char* line : {"CATALOG 0614459871235\n", "TITLE \"Copy Test\"\n", "    ISRC USKST2600001\n",
                           "    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n    INDEX 02 00:08:50\n", "    FLAGS DCP\n",
                           "    ISRC USKST2600002\n", "    PERFORMER \"Guest\"\n"})
    EXPECT_NE(text(a).find(line), std::string::npos) << line << text(a);

  // The copy burnt onto another disc and copied again gives the same three files.
  RecorderInfo second = add_recorder("cd-r");
  burn(second, a);
  const std::string b = temp_.file("b.cue");
  ASSERT_EQ(JOB_OK, copy(second, b)) << rc_.all();
  EXPECT_TRUE(read_file(temp_.file("b.bin")) == read_file(temp_.file("a.bin"))) << "the second copy's sectors differ";
  EXPECT_EQ(read_file(temp_.file("b.cdt")), read_file(temp_.file("a.cdt")));
  std::string again = text(b);
  // The search strings include the quotes, so they match the two file names and not other text.
  // With these names aligned, the sheets must be equal to the last character.
  replace(again, "\"b.cdt\"", "\"a.cdt\"");
  replace(again, "\"b.bin\"", "\"a.bin\"");
  EXPECT_EQ(again, text(a));

  // Copying again to the same name replaces nothing.
  const std::vector<uint8_t> before = read_file(temp_.file("a.bin"));
  EXPECT_EQ(JOB_FAILED, copy(first, a));
  EXPECT_TRUE(rc_.logged(temp_.file("a.bin") + " already exists; copy to another name or move it away.")) << rc_.all();
  EXPECT_EQ(before, read_file(temp_.file("a.bin")));
}

// A hidden track: track 1's index 1 three seconds into the image, so a second of its pregap lies
// from LBA 0 on. The copy and the recorder's own cue sheet keep those sectors (the two seconds
// before LBA 0 as a PREGAP, INDEX 00 at the file's start); the copy burns back into the same disc
// and copies again the same, and an independent reader finds its tracks at the disc's addresses.
TEST_F(CopyCdJob, AHiddenTrackBeforeTheFirstIndexOneIsCopiedAndBurnsBackTheSame) {
  constexpr int kPregap = 225, kAudio1 = 300, kAudio2 = 350;
  std::vector<uint8_t> bin(size_t{kPregap + kAudio1 + kAudio2} * 2352);
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<uint8_t>((i * 2654435761u) >> 9);
  const std::string cue = "FILE \"hidden.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 " +
                          msf(kPregap) + "\n  TRACK 02 AUDIO\n    INDEX 01 " + msf(kPregap + kAudio1) + "\n";
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(temp_.file("hidden.bin"), bin.data(), bin.size())));
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(temp_.file("hidden.cue"), cue.data(), cue.size())));
  RecorderInfo first = add_recorder("cd-r");
  burn(first, temp_.file("hidden.cue"));
  const VirtualDisc written = disc(first);
  ASSERT_EQ(2u, written.tracks.size());
  EXPECT_EQ(75u, written.tracks[0].start);

  const std::string a = temp_.file("a.cue");
  ASSERT_EQ(JOB_OK, copy(first, a)) << rc_.all();
  const std::vector<uint8_t> copied = read_file(temp_.file("a.bin"));
  ASSERT_EQ(copied.size(), bin.size() - 150 * 2352);
  EXPECT_TRUE(std::equal(copied.begin(), copied.end(), bin.begin() + 150 * 2352)) << "the disc from LBA 0 differs";
  EXPECT_NE(text(a).find("  TRACK 01 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n"),
            std::string::npos)
      << text(a);
  const std::string store = path_join(folder(first), written.name);
  std::string sheet = text(a);
  replace(sheet, "FILE \"a.bin\"", "FILE \"" + written.name + ".bin\"");
  EXPECT_EQ(sheet, text(store + ".cue"));

  RecorderInfo second = add_recorder("cd-r");
  burn(second, a);
  const VirtualDisc again = disc(second);
  ASSERT_EQ(written.tracks.size(), again.tracks.size());
  for (size_t i = 0; i < again.tracks.size(); ++i) {
    EXPECT_EQ(written.tracks[i].start, again.tracks[i].start) << i;
    EXPECT_EQ(written.tracks[i].pregap, again.tracks[i].pregap) << i;
    EXPECT_EQ(written.tracks[i].written, again.tracks[i].written) << i;
  }
  const std::string b = temp_.file("b.cue");
  ASSERT_EQ(JOB_OK, copy(second, b)) << rc_.all();
  EXPECT_TRUE(read_file(temp_.file("b.bin")) == copied) << "the second copy's sectors differ";
  std::string second_sheet = text(b);
  replace(second_sheet, "\"b.bin\"", "\"a.bin\"");
  EXPECT_EQ(second_sheet, text(a));

  const std::string info = run_command("cd-info --no-device-info --no-cddb --cue-file " + shell_quote(a)).out;
  EXPECT_NE(info.find("  1: 00:03:00  000075 audio"), std::string::npos) << info;
  EXPECT_NE(info.find("  2: 00:07:00  000375 audio"), std::string::npos) << info;
}

TEST_F(CopyCdJob, EverySessionIsCopiedAtItsAddresses) {
  RecorderInfo r = add_recorder("cd-r");
  for (const char* name : {"one", "two"}) {
    const std::string tree = temp_.file(name);
    std::filesystem::create_directories(tree);
    const std::string file = tree + "/" + name + ".txt";
    ASSERT_TRUE(SUCCEEDED(write_file_atomically(file, name, 3)));
    DataDiscOptions data;
    BurnOptions options;
    options.eject_when_done = 0;
    options.finalize = false;
    ASSERT_EQ(JOB_OK, burn_files_job(&r, std::vector<std::string>{file}, &data, &options, &rc_.ctx)) << rc_.all();
  }
  const VirtualDisc written = disc(r);
  ASSERT_EQ(2u, written.tracks.size());
  const std::string cue = temp_.file("multi.cue");
  ASSERT_EQ(JOB_OK, copy(r, cue)) << rc_.all();
  EXPECT_TRUE(rc_.logged_part("Copying 2 track(s) in 2 session(s)")) << rc_.all();
  const std::string store = path_join(folder(r), written.name);
  EXPECT_TRUE(read_file(temp_.file("multi.bin")) == read_file(store + ".bin")) << "the raw sectors differ";
  std::string sheet = text(cue);
  replace(sheet, "FILE \"multi.bin\"", "FILE \"" + written.name + ".bin\"");
  EXPECT_EQ(sheet, text(store + ".cue"));
  EXPECT_NE(sheet.find("  REM SESSION 02\n  TRACK 02 MODE1/2352\n    INDEX 00 " + msf(written.tracks[1].start - 150)),
            std::string::npos)
      << sheet;

  // The copy burnt disc-at-once and copied again is the same, the pregap of session 2 included.
  RecorderInfo second = add_recorder("cd-r");
  burn(second, cue);
  const std::string again = temp_.file("again.cue");
  ASSERT_EQ(JOB_OK, copy(second, again)) << rc_.all();
  const std::vector<uint8_t> first_copy = read_file(temp_.file("multi.bin")), second_copy = read_file(temp_.file("again.bin"));
  ASSERT_EQ(first_copy.size(), second_copy.size());
  for (size_t lba = 0; lba < first_copy.size() / 2352; ++lba)
    ASSERT_TRUE(std::equal(first_copy.begin() + lba * 2352, first_copy.begin() + (lba + 1) * 2352,
                           second_copy.begin() + lba * 2352))
        << "sector " << lba << " differs";
  std::string second_sheet = text(again);
  replace(second_sheet, "\"again.bin\"", "\"multi.bin\"");
  EXPECT_EQ(second_sheet, text(cue));
}

// A disc of two sessions, audio (ISRC, CD-TEXT) then data, burns back whole: copy, burn the copy
// and copy again give the same files and sectors. A simulation cannot lay out a second session.
TEST_F(CopyCdJob, ATwoSessionDiscCopiesAndBurnsBackWithEverySession) {
  // Session 1: audio track 1 (LBA 0-399), track 2 with a pregap (400-549) to 899. Session 2 after
  // the lead-out and lead-in: track 3's pregap from 900 + 11,250, Mode 1 from 12,300 for 300 sectors.
  constexpr int kAudioEnd = 900, kPregap3 = kAudioEnd + 11250, kData = kPregap3 + 150, kEnd = kData + 300;
  std::vector<uint8_t> bin(size_t{kEnd} * 2352);
  for (size_t i = 0; i < size_t{kAudioEnd} * 2352; ++i) bin[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  uint8_t user[2048];
  for (int lba = kPregap3; lba < kEnd; ++lba) {
    PatternSource::fill(9, static_cast<uint32_t>(lba), user);
    cd_encode_mode1(lba, user, bin.data() + size_t(lba) * 2352);
  }
  const std::string cue = "TITLE \"Two Sessions\"\nPERFORMER \"The Band\"\nFILE \"extra.bin\" BINARY\n"
                          "REM SESSION 01\n  TRACK 01 AUDIO\n    TITLE \"First\"\n    ISRC USKST2600011\n"
                          "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"Second\"\n    ISRC USKST2600012\n"
                          "    INDEX 00 " + msf(400) + "\n    INDEX 01 " + msf(550) + "\n"
                          "REM SESSION 02\n  TRACK 03 MODE1/2352\n    INDEX 00 " + msf(kPregap3) + "\n"
                          "    INDEX 01 " + msf(kData) + "\n";
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(temp_.file("extra.bin"), bin.data(), bin.size())));
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(temp_.file("extra.cue"), cue.data(), cue.size())));

  RecorderInfo simulated = add_recorder("cd-r");
  BurnOptions simulate;
  simulate.simulate = true;
  EXPECT_EQ(JOB_FAILED, burn_image_job(&simulated, temp_.file("extra.cue").c_str(), &simulate, &rc_.ctx));
  EXPECT_TRUE(rc_.logged_part("The image has 2 sessions, and a simulation cannot write more than one"))
      << rc_.all();
  EXPECT_EQ(DiscState::blank, disc(simulated).status);

  RecorderInfo first = add_recorder("cd-r");
  burn(first, temp_.file("extra.cue"));
  EXPECT_TRUE(rc_.logged("2 sessions written; the disc is closed.")) << rc_.all();
  const VirtualDisc written = disc(first);
  ASSERT_EQ(3u, written.tracks.size());
  EXPECT_EQ(2u, written.tracks[2].session);
  EXPECT_EQ(uint32_t{kData}, written.tracks[2].start);
  EXPECT_EQ(DiscState::complete, written.status);

  const std::string a = temp_.file("a.cue");
  ASSERT_EQ(JOB_OK, copy(first, a)) << rc_.all();
  EXPECT_TRUE(rc_.logged_part("Copying 3 track(s) in 2 session(s)")) << rc_.all();
  const std::string store = path_join(folder(first), written.name);
  EXPECT_TRUE(read_file(temp_.file("a.bin")) == read_file(store + ".bin")) << "the raw sectors differ";
  const std::vector<uint8_t> copied = read_file(temp_.file("a.bin"));
  ASSERT_EQ(copied.size(), bin.size());
  EXPECT_TRUE(std::equal(bin.begin(), bin.begin() + size_t{kAudioEnd} * 2352, copied.begin())) << "audio differs";
  EXPECT_TRUE(std::equal(bin.begin() + size_t{kData} * 2352, bin.end(), copied.begin() + size_t{kData} * 2352))
      << "data differs";
  for (const char* line : {"TITLE \"Two Sessions\"\n", "    ISRC USKST2600012\n", "  REM SESSION 02\n"})
    EXPECT_NE(text(a).find(line), std::string::npos) << line << text(a);

  RecorderInfo second = add_recorder("cd-r");
  burn(second, a);
  const std::string b = temp_.file("b.cue");
  ASSERT_EQ(JOB_OK, copy(second, b)) << rc_.all();
  EXPECT_TRUE(read_file(temp_.file("b.bin")) == copied) << "the second copy's sectors differ";
  EXPECT_EQ(read_file(temp_.file("b.cdt")), read_file(temp_.file("a.cdt")));
  std::string again = text(b);
  replace(again, "\"b.cdt\"", "\"a.cdt\"");
  replace(again, "\"b.bin\"", "\"a.bin\"");
  EXPECT_EQ(again, text(a));
}

// A drive that refuses the formatted Q: the copy reads the raw P-W and takes Q from it (the same
// copy), and from a drive with no sub-channel at all it still copies every sector, the pregaps
// from the track information, saying that the index points after index 1 are unknown; one without
// READ TRACK INFORMATION (a reader) is planned from its TOC.
TEST_F(CopyCdJob, ADriveWithoutFormattedQOrTrackInformationStillCopiesTheDisc) {
  RecorderInfo r = add_recorder("cd-r");
  burn(r, mixed_image());
  ASSERT_EQ(JOB_OK, copy(r, temp_.file("q.cue"))) << rc_.all();
  EXPECT_TRUE(rc_.logged("Reading whole sectors with their formatted Q sub-channel.")) << rc_.all();

  drive(r)->set_read_cd_subchannel(VirtualRecorder::ReadCdSubchannel::raw_only);
  ASSERT_EQ(JOB_OK, copy(r, temp_.file("raw.cue"))) << rc_.all();
  EXPECT_TRUE(rc_.logged(r.display_name + " refuses the formatted Q sub-channel (sense 05/24/00); reading whole "
                         "sectors with the raw P-W sub-channel and taking each sector's Q from it (CRC checked)."))
      << rc_.all();
  EXPECT_TRUE(read_file(temp_.file("raw.bin")) == read_file(temp_.file("q.bin"))) << "the raw sectors differ";
  EXPECT_EQ(named("raw"), text(temp_.file("q.cue")));

  drive(r)->set_read_cd_subchannel(VirtualRecorder::ReadCdSubchannel::none);
  ASSERT_EQ(JOB_OK, copy(r, temp_.file("none.cue"))) << rc_.all();
  EXPECT_TRUE(rc_.logged(r.display_name + " gives no sub-channel with READ CD (sense 05/24/00); reading whole sectors "
                         "without it. Pregaps come from the track information; index points after index 1 cannot be "
                         "learned and are left out.",
                         LOG_WARNING))
      << rc_.all();
  EXPECT_TRUE(read_file(temp_.file("none.bin")) == read_file(temp_.file("q.bin"))) << "the raw sectors differ";
  EXPECT_EQ(named("none"), without_line(text(temp_.file("q.cue")), "    INDEX 02 00:08:50\n"));

  // a reader without READ TRACK INFORMATION is planned from its full TOC: the same copy
  drive(r)->set_read_cd_subchannel(VirtualRecorder::ReadCdSubchannel::all);
  drive(r)->fault_refuse(0x52, vsense(5, 0x20, 0), 1000);
  ASSERT_EQ(JOB_OK, copy(r, temp_.file("toc.cue"))) << rc_.all();
  EXPECT_TRUE(read_file(temp_.file("toc.bin")) == read_file(temp_.file("q.bin"))) << "the raw sectors differ";
  EXPECT_EQ(named("toc"), text(temp_.file("q.cue")));
}

// An ATAPI reader behind libata (QEMU's on a real kernel answers so): any sub-channel accepted but
// none given, its sectors packed at 2352 bytes, the rest of the buffer zero and the whole length
// reported; then also no READ TRACK INFORMATION and READ TOC's format taken from the control byte
// (no CD-TEXT to ask for). The copy is read without sub-channel and planned from the full TOC:
// sector for sector the disc, never bytes taken from the wrong place; with neither Q nor track
// information the pregaps stay with the tracks before them.
TEST_F(CopyCdJob, AnAtapiReaderThatIgnoresTheSubchannelAskedForIsCopiedWithoutIt) {
  RecorderInfo r = add_recorder("cd-r");
  burn(r, mixed_image());
  ASSERT_EQ(JOB_OK, copy(r, temp_.file("q.cue"))) << rc_.all();
  std::string expected = without_line(text(temp_.file("q.cue")), "    INDEX 02 00:08:50\n");

  drive(r)->set_read_cd_subchannel(VirtualRecorder::ReadCdSubchannel::ignored);
  ASSERT_EQ(JOB_OK, copy(r, temp_.file("ignored.cue"))) << rc_.all();
  EXPECT_TRUE(rc_.logged(r.display_name + " gives no sub-channel with READ CD (its answer holds no Q naming the "
                         "sectors read); reading whole sectors without it. Pregaps come from the track information; "
                         "index points after index 1 cannot be learned and are left out.",
                         LOG_WARNING))
      << rc_.all();
  EXPECT_TRUE(read_file(temp_.file("ignored.bin")) == read_file(temp_.file("q.bin"))) << "the raw sectors differ";
  EXPECT_EQ(named("ignored"), expected);

  drive(r)->fault_refuse(0x52, vsense(5, 0x20, 0), 1000);
  drive(r)->set_toc_format_in_control_byte(true);
  ASSERT_EQ(JOB_OK, copy(r, temp_.file("atapi.cue"))) << rc_.all();
  EXPECT_TRUE(read_file(temp_.file("atapi.bin")) == read_file(temp_.file("q.bin"))) << "the raw sectors differ";
  EXPECT_EQ(named("atapi"), without_cd_text(without_line(without_line(expected, "    INDEX 00 00:04:00\n"),
                                                         "    INDEX 00 00:11:25\n")));
  EXPECT_FALSE(path_exists(temp_.file("atapi.cdt")));
  EXPECT_FALSE(rc_.logged_part("CD-TEXT cannot be read")) << "a TOC was taken for CD-TEXT packs\n" << rc_.all();
}

TEST_F(CopyCdJob, EachSectorThatStaysUnreadableIsReportedAndNothingIsSaved) {
  RecorderInfo r = add_recorder("cd-r");
  burn(r, mixed_image());
  // One fault in each track: LBA 120 lies in the 300-sector data track, the second bad sector in
  // track 3, and the C2 fault in track 2. at() throws if the burn left fewer tracks.
  const uint32_t bad[] = {120, disc(r).tracks.at(2).start + 7}, c2_bad = disc(r).tracks.at(1).start + 30;
  for (uint32_t lba : bad) drive(r)->fault_unreadable(lba);
  drive(r)->fault_c2_error(c2_bad);  // read without error but with every C2 pointer set
  EXPECT_EQ(JOB_FAILED, copy(r, temp_.file("bad.cue")));
  for (uint32_t lba : bad)
    EXPECT_TRUE(rc_.logged("Unreadable sector at LBA " + std::to_string(lba) + " (read 4 times; sense 03/11/00).",
                           LOG_ERROR))
        << rc_.all();
  // This read succeeds as a command, so only the C2 pointers reveal the damage. The count of 2352
  // is every byte of the raw sector.
  EXPECT_TRUE(rc_.logged("Unreadable sector at LBA " + std::to_string(c2_bad) +
                             " (read 4 times; C2 errors in 2352 bytes).",
                         LOG_ERROR))
      << rc_.all();
  // Two read errors and one C2 error make 3. Since all of them are reported, the job must go on
  // past the first bad sector to the end.
  EXPECT_TRUE(rc_.logged("3 sector(s) stayed unreadable; no copy was saved.", LOG_ERROR)) << rc_.all();
  EXPECT_FALSE(rc_.logged_part("Disc copied")) << rc_.all();
  for (const char* name : {"bad.cue", "bad.bin", "bad.cdt"}) EXPECT_FALSE(path_exists(temp_.file(name))) << name;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) left.push_back(entry.path().filename());
  // The folder still holds the source image, so it cannot be expected to be empty; leftovers are
  // recognised by .tmp in their names.
  for (const std::string& name : left) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(CopyCdJob, ABlankDiscIsRefused) {
  RecorderInfo r = add_recorder("cd-r");
  // A blank disc has its own result code, apart from the JOB_FAILED of a copy that could not be
  // completed.
  EXPECT_EQ(JOB_UNSUITABLE_DISC, copy(r, temp_.file("blank.cue")));
  EXPECT_TRUE(rc_.logged("There is no written CD in " + r.display_name + " to copy (the disc is blank).")) << rc_.all();
}

}  // namespace
