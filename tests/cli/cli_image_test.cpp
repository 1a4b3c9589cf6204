// The image-info and extract commands of kestrila-cli, run as a user would run them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>

#include "support/shell_command.h"
#include "support/descriptor_builders.h"
#include "support/image_fixtures.h"

namespace {

// Checks image-info and extract on disc images and descriptors written into a temporary folder,
// with build-iso joining in for failed writes. Command lines pass through run_shell, which removes
// the changing time stamps so that whole outputs can be compared as text. image_info goes a step
// further and separates the description from the log lines. The tests go from correct output to
// failed writes, damaged descriptors and files that are not regular; exit code 1 stands for an
// image or output that cannot be used, 64 for a wrong command line.
struct CliRun {
  int exit_code;
  std::string out;  // log lines without their time stamps
};

// Runs a shell command line that calls the CLI; the log lines lose their time stamps.
CliRun run_shell(const std::string& command) {
  // The line break in front of a time stamp is part of the match, so it is put back with $1;
  // otherwise log lines would run together. "12:34:56  E  text" becomes "E  text".
  CommandResult r = run_command(command);
  return {r.exit_code, std::regex_replace(r.out, std::regex(R"((^|\n)\d\d:\d\d:\d\d  )"), "$1")};
}

CliRun run_cli(const std::vector<std::string>& args) { return run_shell(shell_line(KESTRILA_CLI, args)); }

// The description on standard output, the log lines (notes, errors) on standard error.
struct InfoRun {
  int exit_code;
  std::string out, err;
};
// The command runs twice, once for each stream, so it must give the same result both times; the
// exit codes are compared for that reason.
InfoRun image_info(const std::string& path) {
  std::string line = shell_line(KESTRILA_CLI, {"image-info", path});
  CliRun out = run_shell("{ " + line + " 2>/dev/null; }");
  // The order of the redirections matters: standard error is first pointed at the captured output,
  // then standard output is thrown away. The other way round both would be lost.
  CliRun err = run_shell("{ " + line + " 2>&1 >/dev/null; }");
  EXPECT_EQ(out.exit_code, err.exit_code);
  return {out.exit_code, out.out, err.out};
}

TEST(CliImage, ImageInfoPrintsTheBurnLogLinesAboutTheImage) {
  ImageFolder dir;
  write_bytes(dir("d.bin"), raw_data_sectors(300, 1));
  // At 75 sectors a second, INDEX 00 of track 2 is at file sector 150 and INDEX 01 at 200, in a
  // file of 300 sectors. Track 1 thus has 150 sectors and track 2 has 100. The file holds only 50
  // sectors of pregap; stretched to 150 it moves track 2 to LBA 150 + 150 = 300.
  write_text(dir("d.cue"),
             "CATALOG 0123456789012\nFILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
             "FLAGS PRE\nINDEX 00 00:02:00\nINDEX 01 00:02:50\n");
  InfoRun r = image_info(dir("d.cue"));
  EXPECT_EQ(r.exit_code, 0);
  // The size leaves out pregaps: 150 + 100 = 250 sectors of 2352 bytes are 588000 bytes, and
  // divided by 1024 that is 574.22 KB.
  EXPECT_EQ(r.out, "Image: " + dir("d.cue") +
                       " (CUE, 2 tracks)\n"
                       "  Track 01  Mode 1     00:02:00  (150 sectors, LBA 0)  pregap 0:02:00\n"
                       "  Track 02  Audio      00:01:25  (100 sectors, LBA 300)  pregap 0:02:00  pre-emphasis\n"
                       "  Media catalog number: 0123456789012\n"
                       "Size: 574.22 KB (588000 bytes, 250 sectors)\n");
  EXPECT_EQ(r.err, "W  Track 2 changes mode; its pregap was extended to 2 seconds as the CD standard requires.\n");

  write_bytes(dir("plain.iso"), Bytes(2048 * 20));
  r = image_info(dir("plain.iso"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Image: " + dir("plain.iso") + " (ISO, 1 track)\nSize: 40.00 KB (40960 bytes, 20 sectors)\n");
  EXPECT_EQ(r.err, "");

  r = image_info(dir("missing.iso"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "E  Cannot use this image: " + dir("missing.iso") + ": cannot read the image file\n");
  EXPECT_EQ(run_cli({"image-info"}).exit_code, 64);
}

TEST(CliImage, ExtractWritesTheDeliveredSectorsOfOneTrack) {
  ImageFolder dir;
  // The audio is appended after the 300 data sectors. In the cue sheet its pregap starts at
  // 00:04:00, sector 300, and its INDEX 01 at 00:04:20, sector 320, which leaves 80 of its 100
  // sectors as the track proper.
  Bytes bin = raw_data_sectors(300, 1);
  append(bin, pattern_sectors(100, 2352, 2));
  write_bytes(dir("d.bin"), bin);
  write_text(dir("d.cue"),
             "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:04:00\n"
             "INDEX 01 00:04:20\n");
  CliRun r = run_cli({"extract", dir("d.cue"), "--track", "1", "--out", dir("t1.iso")});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  Bytes iso;
  // A raw Mode 1 sector begins with 12 bytes of sync and 4 of header. The 2048 bytes of user data
  // after them are what the extracted ISO must contain.
  for (int k = 0; k < 300; ++k) append(iso, slice(bin, k * 2352 + 16, 2048));
  EXPECT_EQ(read_bytes(dir("t1.iso")), iso);
  r = run_cli({"extract", dir("d.cue"), "--track", "2", "--out", dir("t2.raw")});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_bytes(dir("t2.raw")), slice(bin, 320 * 2352, 80 * 2352));  // without the pregap

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // "" when only the exit code matters
  };
  // Two of the cases name the image's own data file or cue sheet as the output. They must be
  // refused before the output is opened for writing, or the source would be destroyed while it is
  // being read.
  const Case failures[] = {
      {{"extract", dir("d.cue"), "--track", "3", "--out", dir("none")}, 1, "E  The image has no track 3.\n"},
      {{"extract", dir("d.iso"), "--track", "1", "--out", dir("none")}, 1,
       "E  Cannot use this image: " + dir("d.iso") + ": cannot read the image file\n"},
      {{"extract", dir("d.cue"), "--track", "x", "--out", dir("none")}, 64, ""},
      {{"extract", dir("d.cue"), "--track", "1", "--out", dir("d.bin")}, 1, ""},
      {{"extract", dir("d.cue"), "--track", "1", "--out", dir("d.cue")}, 1, ""},
      {{"extract", dir("d.cue"), "--out", dir("none")}, 64, ""},
  };
  for (const auto& c : failures) {
    r = run_cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    // Checked after each case, so a failure that leaves an output behind is reported with the
    // arguments that caused it.
    EXPECT_FALSE(path_exists(dir("none")));
  }
  EXPECT_EQ(read_bytes(dir("d.bin")), bin);  // never overwritten by its own track
}

// A write that fails part of the way through (the file-size limit, 100 blocks of 512 bytes, which
// no longer kills the process) is an ordinary error with its reason: the output the user had is
// kept and no temporary file is left, for extract and build-iso alike.
TEST(CliImage, AFailedWriteKeepsTheOutputThatWasThere) {
  ImageFolder dir;
  // 2048000 bytes, far above the limit of 51200, so the write stops after about 25 of the 1000
  // sectors.
  write_bytes(dir("big.iso"), pattern_sectors(1000, 2048));
  const std::vector<std::vector<std::string>> commands = {
      {"extract", dir("big.iso"), "--track", "1", "--out", dir("kept.iso")},
      {"build-iso", dir("big.iso"), "--out", dir("kept.iso")}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    // Written anew for each command, so the second one does not depend on what the first left
    // behind.
    write_bytes(dir("kept.iso"), std::vector<uint8_t>(10, 'k'));
    // The limit is set in an inner shell that then becomes the CLI, so neither the test process
    // nor later commands are bound by it.
    CliRun r = run_shell("sh -c \"ulimit -f 100; exec " + shell_line(KESTRILA_CLI, args) + "\"");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir("kept.iso")), std::vector<uint8_t>(10, 'k'));
    // The option -A also lists names that begin with a dot, so a hidden temporary file would show
    // up here.
    CommandResult listing = run_command("ls -A " + shell_quote(dir("")));
    EXPECT_EQ(listing.out, "big.iso\nkept.iso\n") << "no temporary file left";
  }
}

// Descriptors that cannot describe a disc are refused at load, with the format's own message,
// instead of loading and burning zeros or failing only at the drive.
TEST(CliImage, DamagedDescriptorsAreRefusedWhenLoaded) {
  ImageFolder dir;
  write_bytes(dir("d.bin"), raw_data_sectors(400, 1));
  write_bytes(dir("short.img"), Bytes(2352 * 10));
  write_bytes(dir("empty.img"), Bytes());
  // Point 0xa2 is the lead-out, so track 1 should reach from sector 0 to 300. The text names no
  // data file: short.ccd and empty.ccd are paired with the .img of the same base name, which holds
  // 10 sectors or none.
  const char* ccd = "[Session 1]\n[Entry 0]\nSession=1\nPoint=0x01\nControl=0x04\nPLBA=0\n"
                    "[Entry 1]\nSession=1\nPoint=0xa2\nControl=0x04\nPLBA=300\n[TRACK 1]\nMODE=1\n";
  write_text(dir("short.ccd"), ccd);
  write_text(dir("empty.ccd"), ccd);
  write_bytes(dir("short.mdf"), Bytes(2352 * 10));
  // The .mds entries carry the sector size, 2352 here and 4000 in the huge one, where that value
  // itself is the error quoted in the message.
  write_bytes(dir("short.mds"), mds_file(0, 1, {{0xAA, 0, 0x40, 1, 2352, 0, 0, 300}}));
  write_bytes(dir("huge.mdf"), Bytes(4000 * 20));
  write_bytes(dir("huge.mds"), mds_file(0, 1, {{0xAA, 0, 0x40, 1, 4000, 0}}));
  // A correct beginning, shared by the sheets that go wrong only in the line added to it. The
  // later index 00:02:00 is sector 150, well inside the 400 sectors of d.bin, so the track number
  // is the only thing to object to.
  const std::string tracks = "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
  write_text(dir("zero.cue"), "FILE d.bin BINARY\nTRACK 00 MODE1/2352\nINDEX 01 00:00:00\n");
  write_text(dir("repeat.cue"), tracks + "TRACK 01 MODE1/2352\nINDEX 01 00:02:00\n");
  write_text(dir("down.cue"), "FILE d.bin BINARY\nTRACK 02 MODE1/2352\nINDEX 01 00:00:00\nTRACK 01 MODE1/2352\n"
                              "INDEX 01 00:02:00\n");
  // Seconds end at 59 and frames at 74, so this is not a time in minutes, seconds and frames.
  write_text(dir("pregap.cue"), tracks + "PREGAP 99:99:99\n");
  struct Case {
    const char* image;
    const char* message;
  } cases[] = {
      {"short.ccd", "track 1 runs past the end of the .img file (is the image file complete?)"},
      {"empty.ccd", "track 1 runs past the end of the .img file (is the image file complete?)"},
      {"short.mds", "track 1 runs past the end of the .mdf file (is the image file complete?)"},
      {"huge.mds", "track 1 has an unsupported sector size (4000 bytes)"},
      {"zero.cue", "bad TRACK line (track number 0)"},
      {"repeat.cue", "bad TRACK line: track 1 follows track 1"},
      {"down.cue", "bad TRACK line: track 1 follows track 2"},
      {"pregap.cue", "bad PREGAP line in track 1"},
  };
  for (const Case& c : cases) {
    CliRun r = run_cli({"image-info", dir(c.image)});
    EXPECT_EQ(r.exit_code, 1) << c.image;
    // The whole output is compared, so a damaged descriptor must give this one line, with no
    // description and no second error.
    EXPECT_EQ(r.out, "E  Cannot use this image: " + dir(c.image) + ": " + c.message + "\n") << c.image;
  }
}

// A pipe (or another file that is not a regular one) is refused before anything opens it, so
// nothing blocks; data files outside the descriptor's folder are read but named in a warning.
TEST(CliImage, PipesAreRefusedAndFarDataFilesNamed) {
  // The pipes stand in three places: as the image itself, as the file named in a cue sheet, and as
  // the .img that belongs to a .ccd by its name.
  ImageFolder dir;
  ASSERT_EQ(::mkfifo(dir("pipe.cue").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir("pipe.bin").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir("p.img").c_str(), 0600), 0);
  write_text(dir("p.ccd"), "[Entry 0]\nSession=1\nPoint=0x01\nControl=0x04\nPLBA=0\n");
  write_text(dir("reads-pipe.cue"), "FILE pipe.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
  struct Case {
    const char* image;
    const char* message;
  } cases[] = {
      {"pipe.cue", "the image is not a regular file (a pipe, socket or device)"},
      {"reads-pipe.cue", "the cue sheet refers to \"pipe.bin\", which is not a regular file"},
      {"p.ccd", "the .img file belonging to the .ccd is not a regular file"},
  };
  for (const Case& c : cases) {
    // With nobody writing to these pipes, opening one for reading would wait forever. After 20
    // seconds the run is ended with an exit code that is not 1.
    CliRun r = run_shell("timeout 20 " + shell_line(KESTRILA_CLI, {"image-info", dir(c.image)}));
    EXPECT_EQ(r.exit_code, 1) << c.image;
    EXPECT_EQ(r.out, "E  Cannot use this image: " + dir(c.image) + ": " + c.message + "\n") << c.image;
  }

  ASSERT_EQ(::mkdir(dir("sub").c_str(), 0700), 0);
  write_bytes(dir("far.bin"), raw_data_sectors(300, 1));
  // The path is relative to the cue sheet's folder, so it leads to far.bin one level up. The
  // warning shows it resolved, without the "..", and the exit code stays 0.
  write_text(dir("sub/far.cue"), "FILE ../far.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
  CliRun r = run_cli({"image-info", dir("sub/far.cue")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("W  Data file " + dir("far.bin") + " is outside the folder of the image descriptor.\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
