// kestrila-cli read-disc, run as a user runs it: the disc's own files are never an output, a
// recorder another program holds is reported as in use, an audio CD is refused and a multisession
// disc says what was read.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/writers_fixture.h"

namespace {

class CliReadDisc : public WriterTest {
 protected:
  CommandResult cli(const std::string& args) { return run_command("'" KESTRILA_CLI "' read-disc " + args); }
  CommandResult kestrila(const std::string& args) {
    return run_command("KESTRILA_VIRTUAL_TIME=1 '" KESTRILA_CLI "' " + args);
  }
};

TEST_F(CliReadDisc, RefusesToWriteOverWhatItReads) {
  std::vector<uint8_t> iso(size_t{40} * 2048);
  for (uint32_t s = 0; s < 40; ++s) PatternSource::fill(3, s, iso.data() + size_t{s} * 2048);
  std::string image = temp_.file("pressed.iso"), rec = temp_.file("rec");
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(image, iso.data(), iso.size())));
  ASSERT_EQ(::symlink(image.c_str(), temp_.file("link.iso").c_str()), 0);
  const std::string drive = " --no-eject --virtual-recorder dvd-rom:'" + rec + "' --load-image '" + image + "'";
  CommandResult r = cli("--out '" + temp_.file("copy.iso") + "'" + drive);
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_EQ(read_file(temp_.file("copy.iso")), iso);

  // The pressed image (also through a link), the disc's data and state files (also spelled with "..").
  for (const std::string& out : {image, temp_.file("link.iso"), rec + "/disc-0001.iso",
                                 rec + "/../rec/disc-0001.state"}) {
    r = cli("--out '" + out + "'" + drive);
    EXPECT_EQ(1, r.exit_code) << out << "\n" << r.out;
    EXPECT_NE(r.out.find("The output " + out + " is a file the disc is read from; choose another file."),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(read_file(image), iso);

  // Another program holds the recorder.
  int lock = ::open((rec + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  r = cli("--out '" + temp_.file("busy.iso") + "' --no-eject --virtual-recorder dvd-rom:'" + rec + "'");
  ::close(lock);
  EXPECT_EQ(3, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("The recorder is in use by another program; try again when it has finished."),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(path_exists(temp_.file("busy.iso")));
}

// An audio CD has no data track: nothing is written and the user is told what to do instead (the
// old read wrote an "image" of zeros and succeeded). Two data sessions are read and named.
TEST_F(CliReadDisc, RefusesAnAudioCdAndNamesTheSessionsItReads) {
  std::string wav = temp_.file("tone.wav");
  ASSERT_EQ(0, run_command("sox -n -b 16 -r 44100 -c 2 " + shell_quote(wav) + " synth 5 sine 440").exit_code);
  const std::string drive = " --virtual-recorder cd-r:" + temp_.file("audio"), audio = " --no-eject" + drive;
  ASSERT_EQ(0, kestrila("audio-cd --album-title 'Tone Album'" + audio + " " + shell_quote(wav) + " " + shell_quote(wav))
                   .exit_code);
  CommandResult r = kestrila("read-disc --out " + shell_quote(temp_.file("rip.iso")) + audio);
  EXPECT_EQ(3, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("is an audio CD (2 track(s)) with no data track; Read disc saves data tracks as an ISO image. "
                       "Copy the whole disc to BIN/CUE with the copy-cd command (kestrila-cli copy-cd --out "
                       "FILE.cue), or rip its tracks into audio files with the rip command (kestrila-cli rip --out "
                       "FOLDER)."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Reading "), std::string::npos) << r.out;
  EXPECT_FALSE(path_exists(temp_.file("rip.iso")));
  // the command it points to copies the disc; a name that is not a cue sheet is a usage error
  EXPECT_EQ(64, kestrila("copy-cd --out " + shell_quote(temp_.file("copy.bin")) + drive).exit_code);
  r = kestrila("copy-cd --out " + shell_quote(temp_.file("copy.cue")) + drive);
  ASSERT_EQ(0, r.exit_code) << r.out;
  const std::vector<uint8_t> bytes = read_file(temp_.file("copy.cue"));
  const std::string cue(bytes.begin(), bytes.end());
  EXPECT_NE(cue.find("CDTEXTFILE \"copy.cdt\"\nTITLE \"Tone Album\"\nFILE \"copy.bin\" BINARY\n  TRACK 01 AUDIO\n"),
            std::string::npos)
      << cue;
  EXPECT_NE(cue.find("    INDEX 00 00:05:00\n    INDEX 01 00:07:00\n"), std::string::npos) << cue;
  // the same drive refusing the formatted Q sub-channel gives the same copy through raw P-W
  const std::string raw_drive = " --virtual-recorder cd-r,subchannel=raw:" + temp_.file("audio");
  r = kestrila("copy-cd --out " + shell_quote(temp_.file("raw.cue")) + raw_drive);
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("refuses the formatted Q sub-channel (sense 05/24/00)"), std::string::npos) << r.out;
  EXPECT_TRUE(read_file(temp_.file("raw.bin")) == read_file(temp_.file("copy.bin")));
  EXPECT_EQ(64, kestrila("media --virtual-recorder cd-r,subchannel=formatted:" + temp_.file("audio")).exit_code);
  // media shows the disc's CD-TEXT
  r = kestrila("media" + drive);
  EXPECT_NE(r.out.find("\nCD-TEXT: TITLE \"Tone Album\"\n"), std::string::npos) << r.out;
  // rip takes a track named twice once
  ASSERT_TRUE(std::filesystem::create_directories(temp_.file("ripped")));
  r = kestrila("rip --tracks 2,1-2 --out " + shell_quote(temp_.file("ripped")) + drive);
  EXPECT_EQ(0, r.exit_code) << r.out;
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp_.file("ripped"))) ++files;
  EXPECT_EQ(2u, files) << r.out;

  const std::string data = " --no-eject --virtual-recorder cd-r:" + temp_.file("data");
  for (const char* run : {"first", "second"}) {
    std::string tree = temp_.file(run);
    ASSERT_TRUE(std::filesystem::create_directories(tree));
    std::ofstream(tree + "/" + run + ".txt") << run;
    r = kestrila("burn-files --no-finalize" + data + " " + shell_quote(tree));
    ASSERT_EQ(0, r.exit_code) << r.out;
  }
  r = kestrila("read-disc --out " + shell_quote(temp_.file("two.iso")) + data);
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("The disc has 2 sessions; the image holds them all, read through session 2, whose file "
                       "system is the disc's latest. It starts at sector "),
            std::string::npos)
      << r.out;
  // the start it names is where isoinfo finds both runs' files in the image
  const size_t at = r.out.find("(isoinfo -T ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string start = std::to_string(std::strtoul(r.out.c_str() + at + 12, nullptr, 10));
  CommandResult listing = run_command("isoinfo -T " + start + " -J -f -i " + shell_quote(temp_.file("two.iso")));
  EXPECT_NE(listing.out.find("/first/first.txt"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("/second/second.txt"), std::string::npos) << listing.out;
}

// The image's SHA-256 is computed as the disc is read: the log and the JSON result carry the same
// checksum sha256sum gives for the pressed disc's source.
TEST_F(CliReadDisc, PrintsTheSha256OfWhatItRead) {
  std::vector<uint8_t> iso(size_t{300} * 2048);
  for (uint32_t s = 0; s < 300; ++s) PatternSource::fill(7, s, iso.data() + size_t{s} * 2048);
  std::string image = temp_.file("source.iso");
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(image, iso.data(), iso.size())));
  CommandResult sum = run_command("sha256sum " + shell_quote(image));
  ASSERT_EQ(0, sum.exit_code);
  const std::string hex = sum.out.substr(0, 64);
  CommandResult r = kestrila("read-disc --json --no-eject --out " + shell_quote(temp_.file("copy.iso")) +
                             " --virtual-recorder dvd-rom:" + shell_quote(temp_.file("rec")) + " --load-image " +
                             shell_quote(image));
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("SHA-256 of the image: " + hex), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"checksum_algorithm\":\"sha256\",\"checksum\":\"" + hex + "\""), std::string::npos) << r.out;
}

}  // namespace
