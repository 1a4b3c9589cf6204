// kestrila-cli and kestrila run as a user runs them: options before and after the command, help,
// usage errors and exit codes, what goes to which stream, progress on terminals, and signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/version.h"

namespace {

namespace fs = std::filesystem;

// Runs the command-line and window programs as separate processes and checks their exit codes,
// output text and leftover files. start forks a program with its output on pipes, collect gathers
// the text into an Outcome, and finish drains the rest and reaps the process; run chains these
// steps, while the signal test calls them one by one to act in between. Terminal behaviour goes
// through run_on_terminal, which uses a pseudo-terminal instead of pipes. Tests keep their files
// and virtual recorder folders in a TestFolder that is deleted when the test ends, so programs run
// one after another can share a recorder's state.
struct Outcome {
  int exit_code = -1;  // -1 when the program did not exit normally
  int signal = 0;      // the signal that ended it
  std::string out, err;
};

// A started program whose standard output and error are pipes; standard input is empty.
struct Child {
  pid_t pid = -1;
  // The read ends of the pipes. A value of -1 means closed, which is how collect knows when to
  // stop and how a later call carries on with whatever is still open.
  int out = -1, err = -1;
};

// execv does no PATH search, so args must not be empty and args[0] has to be a path to the
// program. Entries of env have the form NAME=value and are set in the child alone, leaving the
// test process's environment as it was.
Child start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    // The dup2 copies on 0, 1 and 2 stay open. The originals would otherwise be inherited through
    // execv, and the program would hold read ends of its own output pipes.
    for (int fd : {out[0], out[1], err[0], err[1], null}) close(fd);
    setenv("KESTRILA_VIRTUAL_TIME", "1", 1);  // the recorders' pauses pass without waiting
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, which must not run or be flushed a second time here.
    _exit(127);
  }
  // The parent has to drop its write ends: a pipe reports end of file only once every write end is
  // closed, so collect would otherwise wait forever after the program exits.
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

// Reads both streams until the program closes them (or, with until, until err holds that text).
void collect(Child& c, Outcome& r, const char* until = nullptr) {
  // Both pipes are served in one loop. Reading one to its end first could deadlock, with the
  // program blocked on writing to the other, full pipe.
  while (c.out >= 0 || c.err >= 0) {
    // Checked before each wait, so text that has already arrived returns at once instead of
    // blocking in poll. The descriptors stay open for a later call.
    if (until && r.err.find(until) != std::string::npos) return;
    // poll skips entries with a negative descriptor and reports no events for them, so a closed
    // stream needs no special case. The timeout of -1 waits without limit.
    pollfd fds[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up is reported as POLLHUP even though it was not
      // asked for, and the read below then returns 0 and closes the stream.
      if (!fds[i].revents) continue;
      // A reference into the Child, so that setting it to -1 below is seen by the loop condition
      // and by later calls.
      int& fd = i == 0 ? c.out : c.err;
      char buffer[4096];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fd);
        fd = -1;
      } else {
        (i == 0 ? r.out : r.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
}

// The streams are drained before waitpid, since a program stuck writing to a full pipe would never
// exit. When a signal ended the program, exit_code keeps its -1 and signal holds the number. Text
// collected into r earlier is kept and added to.
void finish(Child& c, Outcome& r) {
  collect(c, r);
  int status = 0;
  waitpid(c.pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  Child c = start(args, env);
  Outcome r;
  finish(c, r);
  return r;
}

// args is taken by value because the program's path is put in front of it, so callers pass only
// what a user would type after the program name.
Outcome cli(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), KESTRILA_CLI);
  return run(args, env);
}

// What a program printed on a pseudo-terminal of the given width, both streams together.
std::string run_on_terminal(const std::vector<std::string>& args, unsigned short columns, const char* term) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  int master = -1;
  // The child gets the pseudo-terminal as its controlling terminal and as standard input, output
  // and error, which is why the two streams arrive mixed in one text.
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    setenv("TERM", term, 1);
    setenv("KESTRILA_VIRTUAL_TIME", "1", 1);
    // An inherited COLUMNS could contradict the window size set above.
    unsetenv("COLUMNS");
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string text;
  char buffer[4096];
  // On Linux, reading the master fails with EIO once the last holder of the terminal side has
  // closed it, so an error ends the loop just as end of file would.
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(master);
  waitpid(pid, nullptr, 0);
  return text;
}

// Owns a fresh temporary folder and removes it with its contents at the end of the scope. Pass it
// by reference: a copy would delete the same folder when it goes out of scope.
class TestFolder {
 public:
  TestFolder() {
    std::string pattern = (fs::temp_directory_path() / "kestrila-front-ends-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of pattern;
    // path_ then copies the finished name.
    path_ = mkdtemp(pattern.data());
  }
  ~TestFolder() {
    std::error_code ec;
    // The overload with an error code is used so that a failed removal is not thrown out of the
    // destructor.
    fs::remove_all(path_, ec);
  }
  // Only builds the path and creates nothing, so it also serves for names that are meant not to
  // exist.
  std::string operator()(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Appends the low bytes of v, lowest first: 44100 is 0xAC44, so four bytes give 44 AC 00 00. bytes
// must not exceed 4, as a shift by 32 or more is undefined for this type.
void put_le(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// A 16-bit stereo WAV file of frames frames at rate; sparse when silent.
void write_wav(const std::string& path, uint32_t rate, uint32_t frames, bool silent) {
  // Two channels of two bytes make 4 bytes a frame. The longest file here, an hour at 48000, has
  // 172,800,000 frames or 691,200,000 bytes, which still fits 32 bits.
  const uint32_t data = frames * 4;
  std::string h = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes, so 36 of them count,
  // plus the samples.
  put_le(h, 36 + data, 4);
  h += "WAVEfmt ";
  put_le(h, 16, 4);
  put_le(h, 1, 2);
  put_le(h, 2, 2);
  put_le(h, rate, 4);
  put_le(h, rate * 4, 4);
  put_le(h, 4, 2);
  put_le(h, 16, 2);
  h += "data";
  put_le(h, data, 4);
  std::ofstream f(path, std::ios::binary);
  f << h;
  // Zero samples are silence, so extending the file past its header is enough, and on file systems
  // with sparse files the zeros take no space. The stream is closed first so that the header is
  // written out before the resize.
  if (silent) {
    f.close();
    fs::resize_file(path, h.size() + data);
    return;
  }
  std::string samples;
  for (uint32_t i = 0; i < frames; ++i) {
    // A step of 0.0627 radians a frame is about 440 Hz at 44100 frames a second. Going through
    // int16_t keeps the two's complement pattern of negative samples: -8000 becomes 0xE0C0, stored
    // as C0 E0. The same value is written for left and right.
    auto v = static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.0627)));
    put_le(samples, v, 2);
    put_le(samples, v, 2);
  }
  f << samples;
}

// A mixed-mode CD image: a data track and an audio track from a WAV file.
std::string write_mixed_cue(const TestFolder& dir) {
  // 300 sectors of 2048 bytes, the size the cue sheet's MODE1/2048 declares. The sheet names both
  // files without a folder, so all three must stay in the same one.
  std::ofstream(dir("data.iso"), std::ios::binary) << std::string(2048 * 300, '\x5a');
  write_wav(dir("tone.wav"), 44100, 44100 * 3, false);
  std::ofstream(dir("disc.cue")) << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                    "FILE \"tone.wav\" WAVE\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                    "    INDEX 01 00:00:00\n";
  return dir("disc.cue");
}

// rfind with position 0 can match only at the very start, so the rest of a long output is not
// searched.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(CliArguments, GlobalOptionsStandBeforeOrAfterTheCommand) {
  TestFolder dir;
  const std::string recorder = "cd-r:" + dir("drive");
  const std::string expected = "1  virtual0 [KESTRILA Virtual CD-R 1.0]\n";
  // The three forms name the same recorder folder and must give the same listing: option first,
  // option last, and the value joined with an equals sign.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--virtual-recorder", recorder, "recorders"},
           {"recorders", "--virtual-recorder", recorder},
           {"--virtual-recorder=" + recorder, "--no-prompt", "recorders"}}) {
    Outcome r = cli(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
  // --recorder 1 picks the drive by the number the listing above gave it. Options stand on both
  // sides of the command in this one call.
  Outcome r = cli({"--no-prompt", "media", "--virtual-recorder", recorder, "--recorder", "1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "virtual0 [KESTRILA Virtual CD-R 1.0]\nCD-R  -  blank  -  free: 702.83 MB\n"
                   "Speeds: Maximum, 48.0x, 32.0x, 24.0x, 16.0x, 8.0x, 4.0x\n");
}

TEST(CliArguments, HelpPerCommandAndVersion) {
  Outcome general = cli({"--help"});
  EXPECT_EQ(general.exit_code, 0);
  EXPECT_TRUE(starts_with(general.out, "Usage: kestrila-cli [OPTIONS] COMMAND")) << general.out;
  EXPECT_NE(general.out.find("\n  burn-image    Burn a disc image"), std::string::npos) << general.out;
  EXPECT_NE(general.out.find("\n  --virtual-recorder TYPE[,empty]:FOLDER\n"), std::string::npos) << general.out;

  Outcome help = cli({"help", "burn-image"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(starts_with(help.out, "Usage: kestrila-cli burn-image [OPTIONS] IMAGE\n")) << help.out;
  EXPECT_NE(help.out.find("\n  --layer-break auto|LBA      layer break"), std::string::npos) << help.out;
  // A command's help lists its own options and leaves the global ones to the general help.
  EXPECT_EQ(help.out.find("--virtual-recorder TYPE"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("are listed by 'kestrila-cli --help'."), std::string::npos) << help.out;
  // Help wins wherever it is asked for, even with an image argument beside it, and each form must
  // print exactly what the help command printed.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"burn-image", "-h"}, {"burn-image", "disc.cue", "--help"}, {"--help", "burn-image"}}) {
    Outcome r = cli(args);
    EXPECT_EQ(r.exit_code, 0) << args[1];
    EXPECT_EQ(r.out, help.out) << args[1];
  }
  Outcome version = cli({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(starts_with(version.out, "kestrila-cli " KESTRILA_VERSION "\n")) << version.out;
  EXPECT_NE(version.out.find("License GPL-3.0-or-later"), std::string::npos) << version.out;
}

TEST(CliArguments, UsageErrorsGoToStandardErrorWithExitCode64) {
  // message is the whole expected standard error text. A null message asks only that something is
  // printed there.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"frob"}, "kestrila-cli: unknown command 'frob' (see kestrila-cli --help)\n"},
      {{"burn-image", "--bogus", "x.iso"}, "kestrila-cli: unknown option --bogus (see kestrila-cli burn-image --help)\n"},
      {{"burn-image", "-x", "x.iso"}, "kestrila-cli: unknown option -x (see kestrila-cli burn-image --help)\n"},
      {{"--speed", "4", "burn-image", "x.iso"}, "kestrila-cli: unknown option --speed (see kestrila-cli --help)\n"},
      {{"burn-image", "x.iso", "--speed"}, "kestrila-cli: option --speed needs a value (see kestrila-cli burn-image --help)\n"},
      {{"read-disc", "--out", "--no-eject"}, "kestrila-cli: option --out needs a value (see kestrila-cli read-disc --help)\n"},
      {{"burn-image", "--verify=yes", "x.iso"}, "kestrila-cli: option --verify takes no value (see kestrila-cli burn-image --help)\n"},
      {{"read-disc", "--out", "a", "--out=b"}, "kestrila-cli: option --out given more than once (see kestrila-cli read-disc --help)\n"},
      {{"burn-image", "--simul", "x.iso"}, "kestrila-cli: unknown option --simul (did you mean --simulate?) (see kestrila-cli burn-image --help)\n"},
      {{"burn-image", "--verif", "x.iso"}, "kestrila-cli: unknown option --verif (see kestrila-cli burn-image --help)\n"},
      {{"help", "frob"}, "kestrila-cli: unknown command 'frob' (see kestrila-cli --help)\n"},
      {{"burn-image", "--copies", "0", "x.iso"}, "kestrila-cli: --copies takes a number from 1 to 99\n"},
      {{"recorders", "--virtual-recorder", "floppy:/tmp/x"}, nullptr},
      {{"media", "extra"}, "kestrila-cli: media takes no file arguments (not extra)\n"},
      {{"rip", "--out", "x", "extra"}, "kestrila-cli: rip takes no file arguments (not extra)\n"},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    Outcome r = cli(c.args);
    // The last case has no arguments at all, so args[0] may be read only after the empty check.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_EQ(r.out, "");
    if (c.message) EXPECT_EQ(r.err, c.message);
    else EXPECT_FALSE(r.err.empty());
  }
  // One folder, one virtual recorder.
  TestFolder dir;
  // The types differ on purpose: the folder alone decides whether two recorders collide.
  Outcome twice = cli({"recorders", "--virtual-recorder", "cd-r:" + dir("twice"), "--virtual-recorder", "dvd-r:" + dir("twice")});
  EXPECT_EQ(twice.exit_code, 64);
  EXPECT_EQ(twice.err, "kestrila-cli: --virtual-recorder " + dir("twice") +
                           ": that folder is already a virtual recorder (one recorder per folder)\n");
  // After "--" an argument that starts with "-" is a file name.
  Outcome r = cli({"image-info", "--", "-missing.iso"});
  // Exit code 1 instead of 64 shows that the name got past option parsing and was tried as an
  // image.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Cannot use this image"), std::string::npos) << r.err;
}

TEST(CliStreams, OutputCarriesWhatTheCommandPrintsAndErrorTheRest) {
  TestFolder dir;
  std::string cue = write_mixed_cue(dir);

  Outcome info = cli({"image-info", cue});
  EXPECT_EQ(info.exit_code, 0);
  EXPECT_TRUE(starts_with(info.out, "Image: " + cue + " (CUE, 2 tracks)\n  Track 01  Mode 1")) << info.out;
  EXPECT_EQ(info.err, "");

  Outcome missing = cli({"image-info", dir("none.iso")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("  E  Cannot use this image: " + dir("none.iso") + ": cannot read the image file\n"),
            std::string::npos);

  Outcome audio = cli({"audio-info", dir("tone.wav")});
  EXPECT_EQ(audio.exit_code, 0);
  EXPECT_TRUE(starts_with(audio.out, "tone.wav (")) << audio.out;

  // A burn prints nothing on standard output: log lines and progress lines, without escape codes,
  // go to standard error.
  Outcome burn = cli({"burn-image", cue, "--virtual-recorder", "cd-r:" + dir("drive"), "--no-eject"});
  EXPECT_EQ(burn.exit_code, 0) << burn.err;
  EXPECT_EQ(burn.out, "");
  EXPECT_NE(burn.err.find("  I  Decoding 1 audio file(s) to CD audio...\n"), std::string::npos) << burn.err;
  EXPECT_NE(burn.err.find("\nWriting "), std::string::npos) << burn.err;
  EXPECT_EQ(burn.err.find('\033'), std::string::npos);
  EXPECT_EQ(burn.err.find('\r'), std::string::npos);
}

// The progress draws of a live terminal: the text between a carriage return and the erase code.
std::vector<std::string> progress_draws(const std::string& screen) {
  std::vector<std::string> draws;
  // For example, "\r[== ] 40%\033[K" yields "[== ] 40%".
  for (size_t at = screen.find('\r'); at != std::string::npos; at = screen.find('\r', at + 1)) {
    size_t end = screen.find("\033[K", at);
    size_t next_line = screen.find('\n', at);
    // A line feed ahead of the erase code means this carriage return belongs to an ordinary line
    // end, and the erase code found belongs to a later draw.
    if (end == std::string::npos || (next_line != std::string::npos && next_line < end)) continue;
    // A carriage return directly followed by the erase code only clears the line, so it is not
    // counted as a draw.
    if (end > at + 1) draws.push_back(screen.substr(at + 1, end - at - 1));
  }
  return draws;
}

// A sparse file of the given size.
void write_sparse(const std::string& path, uint64_t bytes) {
  // resize_file needs an existing file. The temporary stream is destroyed at the end of this
  // statement, so the file is created and closed before it is extended.
  std::ofstream(path, std::ios::binary).put('\0');
  fs::resize_file(path, bytes);
}

// Every failure a user meets names what it concerns, is found before any work where it is a usage
// fault, and ends with the exit code of its kind.
TEST(CliMessages, FailuresNameWhatTheyConcernWithTheirExitCode) {
  TestFolder dir;
  write_wav(dir("a.wav"), 44100, 44100, false);
  write_sparse(dir("data.iso"), 2048 * 300);
  write_sparse(dir("big.bin"), uint64_t{4} << 20);          // 2,048 sectors
  write_sparse(dir("huge.bin"), uint64_t{800} << 20);       // more than a CD holds
  write_sparse(dir("boot.img"), uint64_t{5} << 30);         // beyond the 4 GB boot image limit
  std::ofstream(dir("empty.iso")).close();
  std::ofstream(dir("plain-file")).close();
  fs::create_directory(dir("folder"));
  // A used CD-RW and a BD-R, both left in their drive.
  const std::string cdrw = "cd-rw:" + dir("cdrw"), bdr = "bd-r:" + dir("bdr");
  // Leaves data on the CD-RW. The recorder's folder keeps the disc between runs, which the later
  // row expecting "The disc is not blank" depends on.
  ASSERT_EQ(cli({"--virtual-recorder", cdrw, "burn-image", dir("data.iso"), "--no-eject"}).exit_code, 0);

  // fragment is looked for in standard error, for rows that succeed with code 0 as well as for
  // failures.
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    std::string fragment;
  };
  const std::vector<Row> rows = {
      {{"build-iso", dir("missing-folder"), "--out", dir("x.iso")},
       64, "cannot read " + dir("missing-folder") + ": No such file or directory"},
      {{"--virtual-recorder", "cd-r:" + dir("cdr"), "audio-cd", dir("a.wav"), dir("nope.mp3")},
       64, "cannot read " + dir("nope.mp3") + ": No such file or directory"},
      {{"build-iso", dir("a.wav"), "--out", dir("folder")}, 64, "--out " + dir("folder") + " is a folder"},
      {{"build-iso", dir("a.wav"), "--out", dir("nowhere/x.iso")},
       64, "the folder " + dir("nowhere") + " does not exist"},
      {{"--virtual-recorder", "cd-rom:" + dir("rom"), "--load-image", dir("empty.iso"), "media"},
       1, "cannot load " + dir("empty.iso") + ": the file is empty"},
      {{"--virtual-recorder", "cd-r:" + dir("plain-file"), "recorders"}, 1, dir("plain-file") + " is not a folder"},
      {{"--virtual-recorder", "cd-rw,empty:" + dir("tray"), "erase", "--no-prompt"}, 3, "There is no disc in"},
      {{"--virtual-recorder", cdrw, "format"}, 3, "(CD-RW) cannot be formatted. Only DVD+RW, DVD-RAM, BD-RE and DVD-RW can"},
      {{"--virtual-recorder", "dvd-rw:" + dir("rw"), "format", "--spare", "--sequential"},
       64, "choose one of --spare, --no-spare, --restricted-overwrite and --sequential"},
      {{"--virtual-recorder", "bd-re:" + dir("bdre"), "format", "--no-spare", "--no-eject"},
       0, "Quick format without spare areas started on "},
      {{"--virtual-recorder", "dvd+rw:" + dir("dvdrw"), "format", "--full", "--no-eject"}, 0, "Format complete."},
      {{"--virtual-recorder", "dvd-rw:" + dir("rw"), "format", "--restricted-overwrite", "--no-eject"},
       0, "Format complete."},
      {{"--virtual-recorder", cdrw, "burn-image", dir("data.iso"), "--no-eject"},
       3, "The disc is not blank. Add --overwrite or erase it first."},
      {{"--virtual-recorder", bdr, "burn-image", dir("data.iso"), "--simulate"},
       3, "Leave out --simulate and --overburn to burn normally."},
      {{"build-iso", dir("big.bin"), "--out", dir("x.iso"), "--target-size", "1000"},
       4, "Not enough space in the image's target size ("},
      {{"--virtual-recorder", "cd-r:" + dir("full"), "burn-files", dir("huge.bin")},
       4, "Not enough space on the disc ("},
      {{"build-iso", dir("a.wav"), "--out", dir("x.iso"), "--boot", dir("boot.img")},
       1, "The boot image \"" + dir("boot.img") + "\" is 5.00 GB: it must hold 1 byte to 4.00 GB."},
  };
  // Rows run in order and some share a recorder folder, such as the CD-RW and the DVD-RW ones, so
  // moving or adding a row can change the disc a later one finds.
  for (const Row& row : rows) {
    Outcome r = cli(row.args);
    std::string line;
    for (const auto& a : row.args) line += a + " ";
    EXPECT_EQ(r.exit_code, row.exit_code) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(row.fragment), std::string::npos) << line << "\n" << r.err;
  }
  // Several rows name x.iso as their output and all of them must fail, so one check after the loop
  // covers them.
  EXPECT_FALSE(fs::exists(dir("x.iso")));

  // A decode that cannot store its output says why (here the file size limit of the process).
  Outcome r = run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"", KESTRILA_CLI, "decode",
                   dir("a.wav"), "--out", dir("a-cd.wav")});
  // The shell takes the first word after its script as $0, so exec runs the CLI with the remaining
  // words. With XFSZ ignored, a write past the limit fails with "File too large" instead of
  // killing the process, and the ignored signal carries over through exec. One second of CD audio,
  // 176,400 bytes, is well past 16 blocks.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write " + dir("a-cd.wav") + ": File too large"), std::string::npos) << r.err;
  // A failed decode must not leave its partly written file behind either.
  EXPECT_FALSE(fs::exists(dir("a-cd.wav.partial")));
}

TEST(CliTerminal, ProgressFitsTheTerminalAndPlainTerminalsGetNoEscapeCodes) {
  TestFolder dir;
  std::string cue = write_mixed_cue(dir);
  // A shared drive would hold a written disc from the second run on, and the burn would then take
  // another path.
  auto burn = [&](const std::string& drive) {  // each run on a drive of its own with a blank disc
    return std::vector<std::string>{KESTRILA_CLI, "burn-image", cue, "--virtual-recorder", "cd-r:" + dir(drive),
                                    "--no-prompt"};
  };
  for (unsigned short columns : {60, 30}) {
    std::string screen = run_on_terminal(burn("drive" + std::to_string(columns)), columns, "xterm");
    auto draws = progress_draws(screen);
    ASSERT_FALSE(draws.empty()) << screen;
    bool bar = false;
    for (const auto& d : draws) {
      // Strictly less than the width keeps the last column free, so a draw cannot wrap onto the
      // next line. size() counts bytes, which is never less than the number of characters.
      EXPECT_LT(d.size(), columns) << d;
      bar = bar || starts_with(d, "[");
    }
    EXPECT_EQ(bar, columns == 60);  // a bar only where it leaves room for the text
  }

  std::string plain = run_on_terminal(burn("drive-dumb"), 80, "dumb");
  EXPECT_NE(plain.find("Writing"), std::string::npos) << plain;
  EXPECT_EQ(plain.find('\033'), std::string::npos) << plain;
  // The terminal driver turns each line feed into a carriage return and line feed, so some
  // carriage returns are expected even from a program that writes none. If the text ended in one,
  // at + 1 would be the string's size, where indexing yields a null character and the check fails
  // cleanly.
  for (size_t at = plain.find('\r'); at != std::string::npos; at = plain.find('\r', at + 1))
    EXPECT_EQ(plain[at + 1], '\n');  // only the terminal's own line ends
}

TEST(CliSignals, SigtermDuringAudioDecodingCancelsAndLeavesNothing) {
  TestFolder dir;
  fs::create_directory(dir("tmp"));
  // The rate differs from the 44100 of CD audio, so every frame has to be converted, which leaves
  // time for the signal to arrive during decoding.
  write_wav(dir("long.wav"), 48000, 48000 * 60 * 60, true);  // an hour to resample
  std::ofstream(dir("long.cue")) << "FILE \"long.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  // A private TMPDIR makes leftovers easy to find: whatever the program leaves there is the only
  // thing in the folder.
  Child child = start({KESTRILA_CLI, "burn-image", dir("long.cue"), "--virtual-recorder", "cd-r:" + dir("drive")},
                      {"TMPDIR=" + dir("tmp")});
  Outcome r;
  // Waits for the log line that announces decoding, so the signal is not sent before the work has
  // begun. If the program ended early, this returns too, and the checks below fail with its
  // output.
  collect(child, r, "Decoding 1 audio file(s)");
  kill(child.pid, SIGTERM);
  // Continues with the same Outcome, so r.err holds the text from before and after the signal.
  finish(child, r);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("  W  Cancelled.\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Disc-at-once"), std::string::npos) << "the disc was touched after the cancel:\n" << r.err;
  EXPECT_TRUE(fs::is_empty(dir("tmp"))) << "decoded audio left in TMPDIR";
  EXPECT_EQ(r.out, "");
}

TEST(WindowArguments, HelpVersionAndUnknownOptionsNeedNoWindow) {
  Outcome help = run({KESTRILA_WINDOW, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(starts_with(help.out, "Usage: kestrila [options] [FILE...]\n")) << help.out;
  EXPECT_NE(help.out.find("--virtual-recorder <TYPE[,empty]:FOLDER>"), std::string::npos);
  EXPECT_NE(help.out.find("--screenshot <FILE>"), std::string::npos);
  // Compared whole, unlike the CLI's version text: the notice must follow the version line with
  // nothing before, between or after.
  EXPECT_EQ(run({KESTRILA_WINDOW, "--version"}).out, "kestrila " KESTRILA_VERSION "\n" KESTRILA_LICENSE_NOTICE);

  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "kestrila: Unknown option 'bogus'.\nTry 'kestrila --help'.\n"},
      {{"--screenshot"}, "kestrila: Missing value after '--screenshot'.\nTry 'kestrila --help'.\n"},
      {{"--virtual-recorder", "floppy:/tmp/x"}, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), KESTRILA_WINDOW);
    // Qt's offscreen platform needs no display, so these cases also run on a machine without one.
    Outcome r = run(args, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.exit_code, 64) << c.args[0];
    EXPECT_EQ(r.out, "");
    if (c.message) EXPECT_EQ(r.err, c.message);
    else EXPECT_TRUE(starts_with(r.err, "kestrila: unknown recorder type 'floppy'")) << r.err;
  }
}

}  // namespace
