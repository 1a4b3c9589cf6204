// kestrila-cli burn-image, run as a user runs it, on virtual recorders.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "support/writers_fixture.h"

namespace {

class CliBurnImage : public WriterTest {
 protected:
  // On virtual time: the tray cycles before verification take no real seconds.
  CommandResult cli(const std::string& args) {
    return run_command("KESTRILA_VIRTUAL_TIME=1 '" KESTRILA_CLI "' burn-image " + args);
  }
};

TEST_F(CliBurnImage, BurnsVerifiesAndRefusesBadOptions) {
  std::vector<uint8_t> iso(size_t{100} * 2048);
  for (uint32_t s = 0; s < 100; ++s) PatternSource::fill(5, s, iso.data() + size_t{s} * 2048);
  std::string image = temp_.file("data.iso"), dvd = temp_.file("dvd"), cd = temp_.file("cd");
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(image, iso.data(), iso.size())));

  // Overburning asks for the own DVD writer; the disc is verified and stays in its folder as an ISO.
  CommandResult r = cli("--virtual-recorder dvd-r:" + dvd + " --overburn --verify --copies 2 '" + image + "'");
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("Verify OK: the disc matches the source exactly."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("=== Copy 2 of 2 ==="), std::string::npos) << r.out;
  for (const char* name : {"/disc-0001.iso", "/disc-0002.iso"}) {
    auto bytes = read_file(dvd + name);
    ASSERT_EQ(size_t{112} * 2048, bytes.size()) << name;
    EXPECT_EQ(0, std::memcmp(bytes.data(), iso.data(), iso.size())) << name;
  }

  r = cli("--virtual-recorder cd-rw:" + cd + " --simulate --speed 8 '" + image + "'");
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("Simulation succeeded - the real burn should work with these settings."), std::string::npos);

  struct Case { const char* args; int exit_code; const char* out; } cases[] = {
      {" --layer-break 17 x.iso", 64, "--layer-break takes auto or an LBA that is a multiple of 16"},
      {" --copies 0 x.iso", 64, "--copies takes a number from 1 to 99"},
      {" --speed fast x.iso", 64, "--speed takes a multiple"},
      {"", 64, "burn-image needs exactly one IMAGE"},
      {" -", 64, "burn-image - needs --size BYTES"},
      {" - --size 1000", 64, "--size takes the image's size in bytes, a multiple of 2048"},
      {" - --size 2048 --copies 2", 64, "--copies cannot be used with an image from standard input"},
      {" --size 2048 x.iso", 64, "--size is for an image read from standard input"},
      {" missing.iso", 1, "Image not found: missing.iso"},
  };
  for (const auto& c : cases) {
    r = cli("--virtual-recorder cd-r:" + cd + c.args);
    EXPECT_EQ(c.exit_code, r.exit_code) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << "\n" << r.out;
  }

  // A DVD+R DL layer break that leaves layer 1 larger than layer 0 is refused before writing.
  std::vector<uint8_t> small(size_t{329} * 2048, 0x5A);
  std::string odd = temp_.file("odd.iso"), dl = temp_.file("dl");
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(odd, small.data(), small.size())));
  r = cli("--virtual-recorder dvd+r-dl:" + dl + " --layer-break 16 '" + odd + "'");
  EXPECT_EQ(1, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("Layer break 16 is not valid for 329 sectors"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Layer break set"), std::string::npos) << r.out;
}

// The host's storage refusing the disc's data (here a file size limit) is a write error of the
// drive, and the job says why, on the own writer's route and on IMAPI2's; the disc that took
// sectors is not blank afterwards.
TEST_F(CliBurnImage, AStoreFailureIsAWriteErrorNamingTheHostsReason) {
  std::vector<uint8_t> iso(size_t{1000} * 2048, 0x5A);
  std::string image = temp_.file("big.iso"), rec = temp_.file("rec");
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(image, iso.data(), iso.size())));
  CommandResult r = run_command("trap '' XFSZ; ulimit -f 1000; '" KESTRILA_CLI "' burn-image --no-eject --overburn "
                                "--virtual-recorder dvd+r:'" + rec + "' '" + image + "'");
  EXPECT_EQ(1, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("failed: write error (sense 3/0C/00)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The recorder could not store the disc: File too large"), std::string::npos) << r.out;
  r = run_command("'" KESTRILA_CLI "' media --virtual-recorder dvd+r:'" + rec + "'");
  EXPECT_EQ(std::string::npos, r.out.find("blank")) << r.out;
  // Through the IMAPI2 data writer (a CD) the reason is the job's failure text, not a lost stream.
  std::string cd = temp_.file("cd");
  r = run_command("trap '' XFSZ; ulimit -f 1000; '" KESTRILA_CLI "' burn-image --no-eject --virtual-recorder cd-r:'" + cd +
                  "' '" + image + "'");
  EXPECT_EQ(1, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("Writing the disc failed: File too large"), std::string::npos) << r.out;
}

}  // namespace

namespace {

CommandResult kestrila(const std::string& args) { return run_command("KESTRILA_VIRTUAL_TIME=1 '" KESTRILA_CLI "' " + args); }

// A plain ISO with no option goes through the data writer on every writable medium; a used CD-RW
// is erased by the erase command and an audio CD is written by the audio-cd command.
TEST_F(CliBurnImage, DataWriterEraseAndAudioCd) {
  std::vector<uint8_t> iso(size_t{300} * 2048);
  for (uint32_t s = 0; s < 300; ++s) PatternSource::fill(6, s, iso.data() + size_t{s} * 2048);
  std::string image = temp_.file("plain.iso");
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(image, iso.data(), iso.size())));
  for (const char* type : {"dvd+r", "dvd+rw", "dvd-ram", "bd-re", "cd-rw"}) {
    std::string folder = temp_.file(std::string("drive-") + type);
    CommandResult r = kestrila("burn-image --no-eject --virtual-recorder " + std::string(type) + ":" + folder + " " +
                               shell_quote(image));
    ASSERT_EQ(0, r.exit_code) << type << "\n" << r.out;
    EXPECT_NE(r.out.find("Writing..."), std::string::npos) << r.out;
    auto bytes = read_file(folder + "/disc-0001.iso");
    ASSERT_GE(bytes.size(), iso.size()) << type;
    EXPECT_EQ(0, std::memcmp(bytes.data(), iso.data(), iso.size())) << type;
  }

  std::string rw = temp_.file("drive-cd-rw");
  CommandResult r = kestrila("erase --no-eject --virtual-recorder cd-rw:" + rw);
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("Quick erase started on "), std::string::npos) << r.out;
  r = kestrila("media --virtual-recorder cd-rw:" + rw);
  EXPECT_NE(r.out.find("blank"), std::string::npos) << r.out;
  r = kestrila("erase --virtual-recorder dvd+rw:" + temp_.file("drive-dvd+rw"));
  EXPECT_EQ(3, r.exit_code) << r.out;

  std::string wav = temp_.file("tone.wav");
  ASSERT_EQ(0, run_command("sox -n -b 16 -r 44100 -c 2 " + shell_quote(wav) + " synth 5 sine 440").exit_code);
  std::string cd = temp_.file("audio");
  r = kestrila("audio-cd --no-eject --virtual-recorder cd-r:" + cd + " " + shell_quote(wav) + " " + shell_quote(wav));
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("Audio CD successfully written."), std::string::npos) << r.out;
  EXPECT_EQ(64, kestrila("audio-cd --virtual-recorder cd-r:" + cd).exit_code);
  // An audio CD left open takes files as a data session of its own, and then reads as closed.
  const std::string extra = " --virtual-recorder cd-r:" + temp_.file("extra");
  ASSERT_EQ(0, kestrila("audio-cd --no-eject --no-finalize" + extra + " " + shell_quote(wav)).exit_code);
  r = kestrila("burn-files --no-eject" + extra + " " + shell_quote(image));
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("The disc holds no file system (audio only): the files go into a new data session."),
            std::string::npos)
      << r.out;
  r = kestrila("media" + extra);
  EXPECT_NE(r.out.find("\nCD-R  -  closed  -  free: 0 bytes\n"), std::string::npos) << r.out;

  // A used CD-RW takes an audio CD only with --overwrite, and is refused before anything is decoded.
  ASSERT_EQ(0, kestrila("burn-image --no-eject --virtual-recorder cd-rw:" + rw + " " + shell_quote(image)).exit_code);
  const std::string audio_on_rw = "audio-cd --no-eject --virtual-recorder cd-rw:" + rw + " " + shell_quote(wav);
  r = kestrila(audio_on_rw);
  EXPECT_EQ(3, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("The disc is not blank. Add --overwrite or erase it first."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Decoding"), std::string::npos) << r.out;
  r = kestrila(audio_on_rw + " --overwrite");
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("Disc is not blank - performing quick erase first."), std::string::npos) << r.out;
}

}  // namespace

namespace {

// burn-files --verify ends with the same result line as burn-image; the log gives the speed the drive
// writes at, the progress the amount written, and no internal name or made-up average.
TEST_F(CliBurnImage, BurnFilesVerifyLogsItsResultAndProgressTheAmountWritten) {
  std::vector<uint8_t> data(size_t{1500} * 2048);
  for (uint32_t s = 0; s < 1500; ++s) PatternSource::fill(9, s, data.data() + size_t{s} * 2048);
  std::string folder = temp_.file("files"), dvd = temp_.file("dvd");
  std::filesystem::create_directory(folder);
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(folder + "/a.bin", data.data(), data.size())));
  CommandResult r = run_command("KESTRILA_VIRTUAL_TIME=1 '" KESTRILA_CLI "' burn-files --verify --speed 100 --virtual-recorder dvd+r:'" +
                                dvd + "' '" + folder + "'");
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("Verify OK: the disc matches the source exactly."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SHA-256 of the data written, as read back: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Writing 100.0%  3."), std::string::npos) << r.out;  // 3.x MB written
  EXPECT_EQ(r.out.find("IMAPI"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Write speed used: 15.9x"), std::string::npos) << r.out;  // the drive's fastest
  EXPECT_EQ(r.out.find("average 0.00 MB/s"), std::string::npos) << r.out;
}

// image-info gives the label, the size and the checksum sha256sum gives; burn-image --verify-checksum
// holds the disc's data to a given MD5 or SHA-256, and one that differs is a verify failure.
TEST_F(CliBurnImage, ImageInfoChecksumAndVerifyChecksum) {
  std::string folder = temp_.file("files"), image = temp_.file("data.iso");
  std::filesystem::create_directory(folder);
  std::vector<uint8_t> data(size_t{200} * 2048);
  for (uint32_t s = 0; s < 200; ++s) PatternSource::fill(4, s, data.data() + size_t{s} * 2048);
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(folder + "/a.bin", data.data(), data.size())));
  const std::string cli_path = "KESTRILA_VIRTUAL_TIME=1 '" KESTRILA_CLI "' ";
  ASSERT_EQ(0, run_command(cli_path + "build-iso --label CHECKED --out " + shell_quote(image) + " " +
                           shell_quote(folder)).exit_code);
  const std::string sha256 = run_command("sha256sum " + shell_quote(image)).out.substr(0, 64);
  const std::string md5 = run_command("md5sum " + shell_quote(image)).out.substr(0, 32);
  uint64_t size = 0;
  ASSERT_TRUE(SUCCEEDED(file_size(image, size)));

  CommandResult r = run_command(cli_path + "image-info --checksum sha256 " + shell_quote(image));
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("Label: CHECKED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(" + std::to_string(size) + " bytes, " + std::to_string(size / 2048) + " sectors)"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SHA-256: " + sha256), std::string::npos) << r.out;
  r = run_command(cli_path + "image-info --json --checksum md5 " + shell_quote(image));
  EXPECT_NE(r.out.find("\"label\":\"CHECKED\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"checksum_algorithm\":\"md5\",\"checksum\":\"" + md5 + "\""), std::string::npos) << r.out;

  std::string wrong = sha256;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Case { std::string hex; int exit_code; std::string out; } cases[] = {
      {sha256, 0, "SHA-256 of the disc's data: " + sha256},
      {md5, 0, "MD5 of the disc's data: " + md5},
      {wrong, 5, "Verify FAILED: the disc's SHA-256 is not the expected " + wrong + "."},
  };
  int n = 0;
  for (const Case& c : cases) {
    r = cli("--json --virtual-recorder dvd+r:" + temp_.file("dvd" + std::to_string(++n)) + " --verify-checksum " +
            c.hex + " " + shell_quote(image));
    EXPECT_EQ(c.exit_code, r.exit_code) << c.hex << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.hex << "\n" << r.out;
    EXPECT_NE(r.out.find(c.exit_code ? "\"verify\":\"mismatch\"" : "\"verify\":\"ok\""), std::string::npos) << r.out;
  }

  // A checksum that is none, or one recorder named twice, are refused before anything is written.
  for (const char* args : {" --verify-checksum 12345 ", " --recorder 1 --recorder 1 "}) {
    r = cli("--virtual-recorder dvd+r:" + temp_.file("dvd9") + args + shell_quote(image));
    EXPECT_EQ(64, r.exit_code) << args << "\n" << r.out;
    EXPECT_NE(r.out.find(args[3] == 'v' ? "--verify-checksum takes an MD5 (32) or SHA-256 (64) hexadecimal checksum"
                                        : "names virtual0 [KESTRILA Virtual DVD+R 1.0] a second time"),
              std::string::npos) << args << "\n" << r.out;
  }
}

// burn-files --append leaves the disc open and in the drive, so the next run adds to it: a second
// --append run adds a session, a third without it closes the disc; on a DVD+RW the runs grow one file
// system that lists the files of all three.
TEST_F(CliBurnImage, BurnFilesAppendAddsToTheSameDisc) {
  for (std::string type : {"cd-r", "dvd+rw"}) {
    SCOPED_TRACE(type);
    const std::string recorder = " --virtual-recorder " + type + ":" + shell_quote(temp_.file(type));
    for (std::string run : {"first", "second", "third"}) {
      std::string tree = temp_.file(type + "-" + run);
      std::filesystem::create_directories(tree);
      std::ofstream(tree + "/" + run + ".txt") << run;
      CommandResult r = run_command("KESTRILA_VIRTUAL_TIME=1 '" KESTRILA_CLI "' burn-files --no-prompt" +
                                    std::string(run == "third" ? "" : " --append") + recorder + " " + shell_quote(tree));
      ASSERT_EQ(0, r.exit_code) << r.out;
      if (run != "first") {
        EXPECT_NE(r.out.find("Appending to existing disc"), std::string::npos) << r.out;
      }
      EXPECT_NE(r.out.find(run == "third" ? "Finalize disc: yes" : "Finalize disc: no (multisession)"), std::string::npos)
          << r.out;
    }
    if (type == "cd-r") continue;  // a grown DVD+RW reads as one file system from its start
    std::string disc;
    for (const auto& e : std::filesystem::directory_iterator(temp_.file(type)))
      if (e.path().extension() == ".iso") disc = e.path();
    CommandResult listing = run_command("7z l -tiso " + shell_quote(disc));
    for (const char* file : {"first.txt", "second.txt", "third.txt"})
      EXPECT_NE(listing.out.find(file), std::string::npos) << listing.out;
  }
}

// A session of ISO 9660 with Rock Ridge (no UDF, no Joliet) appended to: the second session shows
// the first one's long names, modes and links as they were.
TEST_F(CliBurnImage, AppendingKeepsTheRockRidgeOfTheSessionBefore) {
  const std::string recorder = " --virtual-recorder dvd+r:" + shell_quote(temp_.file("rr"));
  const std::string first = temp_.file("rr-first"), second = temp_.file("rr-second");
  const std::string long_name = "a file name longer than the sixty-four characters that Joliet would keep.txt";
  ASSERT_EQ(0, run_command("mkdir -p '" + first + "/bin' '" + second + "' && echo run >'" + first + "/bin/run.sh' && "
                           "chmod 0755 '" + first + "/bin/run.sh' && echo secret >'" + first + "/" + long_name +
                           "' && chmod 0600 '" + first + "/" + long_name + "' && ln -s bin/run.sh '" + first +
                           "/latest' && ln -s /nowhere/at/all '" + first + "/gone' && echo new >'" + second +
                           "/new.txt'").exit_code);
  for (const std::string& tree : {first, second}) {
    CommandResult r = run_command("KESTRILA_VIRTUAL_TIME=1 '" KESTRILA_CLI "' burn-files --no-prompt --append "
                                  "--fs iso9660,rockridge --keep-owners" + recorder + " '" + tree + "'");
    ASSERT_EQ(0, r.exit_code) << r.out;
  }
  std::string disc;
  for (const auto& e : std::filesystem::directory_iterator(temp_.file("rr")))
    if (e.path().extension() == ".iso") disc = e.path();
  auto bytes = read_file(disc);
  uint32_t last = 0;  // the second session's start: its primary volume descriptor is 16 sectors on
  for (uint32_t s = 17; size_t{s + 1} * 2048 <= bytes.size(); ++s)
    if (std::memcmp(bytes.data() + size_t{s} * 2048, "\x01" "CD001", 6) == 0) last = s - 16;
  ASSERT_GT(last, 0u);
  CommandResult listing = run_command("xorriso -load sbsector " + std::to_string(last) + " -indev " + shell_quote(disc) +
                                      " -find / -exec lsdl 2>/dev/null");
  ASSERT_EQ(0, listing.exit_code) << listing.out;
  for (const std::string& line : {"-rw-------    1 " + std::to_string(getuid()), "/" + long_name + "'",
                                  std::string("-rwxr-xr-x    1 "), std::string("/bin/run.sh'"),
                                  std::string("/latest' -> 'bin/run.sh'"), std::string("/gone' -> '/nowhere/at/all'"),
                                  std::string("/new.txt'")})
    EXPECT_NE(listing.out.find(line), std::string::npos) << line << "\n" << listing.out;
}

// A virtual recorder keeps the disc it ejected: a burn-files after a burn that ejected adds to the
// same disc; --copies takes a new blank disc for each further copy, and --new-disc puts one in.
TEST_F(CliBurnImage, EjectedDiscIsFoundAgainAndOnlyAskedForDiscsAreNew) {
  const std::string folder = temp_.file("changer");
  const std::string recorder = " --no-prompt --virtual-recorder dvd+r:" + shell_quote(folder) + " ";
  const auto run = [&](const std::string& args) {
    return run_command("KESTRILA_VIRTUAL_TIME=1 '" KESTRILA_CLI "'" + recorder + args);
  };
  for (std::string name : {"first", "second"}) {
    std::string tree = temp_.file(name);
    std::filesystem::create_directories(tree);
    std::ofstream(tree + "/" + name + ".txt") << name;
    CommandResult r = run("burn-files " + std::string(name == "first" ? "--no-finalize " : "") + shell_quote(tree));
    ASSERT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ(name == "second", r.out.find("Appending to existing disc") != std::string::npos) << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/disc-0002.state"));

  CommandResult media = run("--new-disc media");
  ASSERT_EQ(0, media.exit_code) << media.out;
  EXPECT_NE(media.out.find("  -  blank  -  "), std::string::npos) << media.out;

  std::vector<uint8_t> iso(size_t{64} * 2048);
  for (uint32_t s = 0; s < 64; ++s) PatternSource::fill(5, s, iso.data() + size_t{s} * 2048);
  const std::string image = temp_.file("copies.iso");
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(image, iso.data(), iso.size())));
  CommandResult copies = run("burn-image --copies 2 " + shell_quote(image));
  ASSERT_EQ(0, copies.exit_code) << copies.out;
  for (const char* disc : {"/disc-0002.iso", "/disc-0003.iso"}) {
    auto bytes = read_file(folder + disc);
    ASSERT_GE(bytes.size(), iso.size()) << disc;
    EXPECT_EQ(0, std::memcmp(bytes.data(), iso.data(), iso.size())) << disc;
  }
  // Refused: a disc for a pressed-disc recorder, two ways of putting one in at once.
  for (const char* args : {"--virtual-recorder dvd-rom:rom --recorder 2 --new-disc media",
                           "--virtual-recorder dvd-rom:rom --new-disc --load-image copies.iso media"}) {
    CommandResult r = run_command("cd " + shell_quote(temp_.path()) + " && '" KESTRILA_CLI "' " + args);
    EXPECT_EQ(64, r.exit_code) << args << "\n" << r.out;
  }
}

TEST_F(CliBurnImage, SeveralRecordersAtOnceEachWithItsResult) {
  std::vector<uint8_t> iso(size_t{300} * 2048);
  for (uint32_t s = 0; s < 300; ++s) PatternSource::fill(9, s, iso.data() + size_t{s} * 2048);
  std::string image = temp_.file("data.iso"), a = temp_.file("a"), b = temp_.file("b"), c = temp_.file("c");
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(image, iso.data(), iso.size())));
  // The third recorder's tray is empty and nobody may be asked: it fails, the other two write both copies.
  CommandResult r = cli("--virtual-recorder dvd+r:" + a + " --virtual-recorder dvd-r:" + b +
                        " --virtual-recorder dvd+r,empty:" + c +
                        " --recorder virtual0 --recorder virtual1 --recorder virtual2 --verify --copies 2 --no-prompt '" +
                        image + "'");
  EXPECT_EQ(2, r.exit_code) << "the failing recorder's result (cancelled: no answer) is the exit status\n" << r.out;
  EXPECT_NE(r.out.find("Burnt on 2 of 3 recorders."), std::string::npos) << r.out;
  for (const std::string& disc : {a + "/disc-0001.iso", a + "/disc-0002.iso", b + "/disc-0001.iso", b + "/disc-0002.iso"}) {
    auto bytes = read_file(disc);
    ASSERT_GE(bytes.size(), iso.size()) << disc;
    EXPECT_EQ(0, std::memcmp(bytes.data(), iso.data(), iso.size())) << disc;
  }
  EXPECT_NE(r.out.find(": cancelled"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Result on "), std::string::npos) << r.out;

  // One copy each: the two that can write succeed and say so.
  r = cli("--virtual-recorder dvd+r:" + temp_.file("d") + " --virtual-recorder dvd+r:" + temp_.file("e") +
          " --recorder 1 --recorder 2 --verify '" + image + "'");
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("Burnt on 2 of 2 recorders."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": Verify OK: the disc matches the source exactly."), std::string::npos) << r.out;

  // --new-disc puts a new blank disc into each recorder named, so the same burn runs again.
  r = cli("--virtual-recorder dvd+r:" + temp_.file("d") + " --virtual-recorder dvd+r:" + temp_.file("e") +
          " --recorder 1 --recorder 2 --new-disc --no-prompt '" + image + "'");
  EXPECT_EQ(0, r.exit_code) << r.out;
  for (const std::string& disc : {temp_.file("d") + "/disc-0002.iso", temp_.file("e") + "/disc-0002.iso"}) {
    auto bytes = read_file(disc);
    ASSERT_GE(bytes.size(), iso.size()) << disc;
    EXPECT_EQ(0, std::memcmp(bytes.data(), iso.data(), iso.size())) << disc;
  }
}

TEST_F(CliBurnImage, BuildIsoPipedIntoBurnImage) {
  std::string src = temp_.file("src");
  ASSERT_EQ(0, run_command("mkdir -p '" + src + "/docs' && head -c 300000 /dev/urandom >'" + src +
                           "/docs/a.bin' && echo hello >'" + src + "/b.txt'").exit_code);
  // The image's size first (the same sources always give the same size), then the pipe.
  std::string sized = temp_.file("sized.iso"), piped = temp_.file("piped.iso"), dvd = temp_.file("dvd");
  CommandResult r = run_command("'" KESTRILA_CLI "' build-iso --out '" + sized + "' '" + src + "'");
  ASSERT_EQ(0, r.exit_code) << r.out;
  const std::string size = std::to_string(std::filesystem::file_size(sized));
  r = run_command("KESTRILA_VIRTUAL_TIME=1 '" KESTRILA_CLI "' build-iso --out - '" + src + "' | tee '" +
                  piped + "' | KESTRILA_VIRTUAL_TIME=1 '" KESTRILA_CLI "' burn-image - --size " + size +
                  " --verify --virtual-recorder dvd+r:" + dvd);
  ASSERT_EQ(0, r.exit_code) << r.out;
  auto image = read_file(piped), disc = read_file(dvd + "/disc-0001.iso");
  ASSERT_EQ(std::to_string(image.size()), size);
  ASSERT_GE(disc.size(), image.size());
  EXPECT_EQ(0, std::memcmp(disc.data(), image.data(), image.size()));
  // The checksum of the disc the verification read is the image's.
  const CommandResult sum = run_command("sha256sum '" + piped + "' | cut -c1-64");
  EXPECT_NE(r.out.find("SHA-256 of the disc's data: " + sum.out.substr(0, 64)), std::string::npos) << r.out;

  // Standard input that ends early fails the burn, naming it.
  r = cli("- --size " + std::to_string(std::stoull(size) + 2048) + " --virtual-recorder dvd+r:" + temp_.file("short") +
          " <'" + piped + "'");
  EXPECT_EQ(1, r.exit_code) << r.out;
  EXPECT_NE(r.out.find("Standard input ended after " + size + " bytes"), std::string::npos) << r.out;
}

}  // namespace
