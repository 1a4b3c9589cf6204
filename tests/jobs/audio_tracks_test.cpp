/*
 * Checks the step that turns the audio files of a disc image into raw CD audio. Most tests add
 * files to an image, run decode_image_audio with a context that records logs and progress, and
 * then inspect the image's file entries and what is left in a private TMPDIR. After a success the
 * entries point at temporary files until disc_image_remove_temp_files deletes them, while a cancel
 * or a failure must leave the folder empty. Two tests go below that step, to the decoder itself
 * and to its progress function.
 */
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "support/audio_fixtures.h"
#include "jobs/audio_tracks.h"
#include "image/disc_image.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

namespace {

// Receives everything a job reports. The context made from it keeps pointers to it, so it has to
// outlive every call that uses that context.
struct Recorded {
  std::vector<std::string> logs;
  std::vector<double> percents;
  std::vector<std::string> texts;
  std::atomic<int> cancel{0};
  int cancel_at_progress = -1;  // sets cancel when this many progress reports were made
};

JobContext recording_context(Recorded& r) {
  JobContext ctx;
  ctx.user_data = &r;
  ctx.log = [](void* u, int level, const char* text) {
    // The level goes in front of the text, so one string comparison checks both, as in "2 Audio
    // decoding failed: ...".
    static_cast<Recorded*>(u)->logs.push_back(std::to_string(level) + " " + text);
  };
  ctx.progress = [](void* u, int phase, double percent, int, int, const char* text) {
    auto* r = static_cast<Recorded*>(u);
    EXPECT_EQ(phase, PHASE_PREPARING);
    r->percents.push_back(percent);
    r->texts.push_back(text);
    // The report is stored before the comparison, so a value of 1 cancels during the first report.
    // The default of -1 never matches a size.
    if (static_cast<int>(r->percents.size()) == r->cancel_at_progress) r->cancel = 1;
  };
  ctx.cancel_flag = &r.cancel;
  return ctx;
}

// Already in CD format, 4 bytes per frame, so decoding must reproduce the samples exactly.
std::string cd_wav(const std::string& name, uint64_t frames) {
  return write_audio_fixture(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, frames, noise16);
}

// A tenth of a second at 48 kHz, which is not the CD rate, so these files cannot simply be copied
// through.
std::string flac48(const std::string& name) {
  return write_audio_fixture(name, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, 4800,
                             [](uint64_t f, uint32_t) { return (f % 100) / 200.0; });
}

// A private TMPDIR for each test, so that what the step leaves behind can be listed.
class DecodeImageAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(tmp_.create("kestrila-tmpdir-")));
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer from getenv. had_tmpdir_ tells a
    // variable that was unset from one that was empty, so TearDown can restore either state.
    old_tmpdir_ = old ? old : "";
    had_tmpdir_ = old != nullptr;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    image_.reset(disc_image_new("CUE"));
  }
  void TearDown() override {
    if (had_tmpdir_) setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  // Walks subfolders too, so an empty result means that neither decoded files nor the folder made
  // for them remain.
  std::vector<std::string> left_in_tmp() {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::recursive_directory_iterator(tmp_.path())) names.push_back(e.path().string());
    return names;
  }
  int add(const std::string& path, int needs_decoding) {
    return disc_image_add_file(image_.get(), path.c_str(), needs_decoding);
  }

  // Members are destroyed in reverse order, so the image goes before the folder that its temporary
  // files may lie in.
  TempFolder tmp_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
  DiscImagePtr image_;
};

TEST_F(DecodeImageAudio, DecodesOnlyAudioFilesIntoIndexNamedSectorPaddedFiles) {
  std::string bin = write_bytes_fixture("data.bin", std::vector<uint8_t>(2352 * 2, 7));
  std::string exact = cd_wav("frames44100.wav", 44100);
  std::string one_more = cd_wav("frames44101.wav", 44101);
  ASSERT_EQ(add(bin, 0), 0);
  ASSERT_EQ(add(exact, 1), 1);
  ASSERT_EQ(add(one_more, 1), 2);
  Recorded r;
  JobContext ctx = recording_context(r);
  ASSERT_EQ(decode_image_audio(image_.get(), &ctx), JOB_OK);
  EXPECT_EQ(r.logs, std::vector<std::string>{"0 Decoding 2 audio file(s) to CD audio..."});
  // The percentage is the number of audio files already done out of the 2 to decode; data.bin does
  // not count.
  EXPECT_EQ(r.percents, (std::vector<double>{0.0, 50.0}));
  EXPECT_EQ(r.texts, (std::vector<std::string>{"Decoding " + exact, "Decoding " + one_more}));

  const ImageFile* f = image_->files;
  EXPECT_EQ(std::string(f[0].path), bin);
  EXPECT_EQ(f[0].temporary, 0);
  std::string folder = path_folder(f[1].path);
  // The number is the file's index in the image, so the first audio file gets 01 because data.bin
  // holds index 0.
  EXPECT_EQ(path_file_name(f[1].path), "kstrack01.pcm");
  EXPECT_EQ(std::string(f[2].path), path_join(folder, "kstrack02.pcm"));
  // Only the owner may enter the folder with the decoded audio.
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
  // 44100 frames of 4 bytes are 176400 bytes, exactly 75 sectors of 2352. One frame more makes
  // 176404, which is padded to 76 sectors.
  const uint64_t sizes[] = {176400, 76 * 2352};
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f[i].needs_decoding, 0);
    EXPECT_EQ(f[i].temporary, 1);
    EXPECT_EQ(f[i].big_endian, 0);
    EXPECT_EQ(f[i].size, sizes[i - 1]);
    std::vector<uint8_t> bytes = read_bytes(f[i].path);
    ASSERT_EQ(bytes.size(), sizes[i - 1]);
    uint64_t frames = i == 1 ? 44100 : 44101;
    // Two bytes, low one first, form each sample; s / 2 is the frame and s % 2 the channel.
    for (uint64_t s = 0; s < frames * 2; ++s)
      ASSERT_EQ(static_cast<int16_t>(bytes[2 * s] | bytes[2 * s + 1] << 8), std::lround(noise16(s / 2, s % 2) * 32768));
    // Whatever follows the last frame must be silence. For the first file this loop has nothing to
    // check.
    for (size_t b = frames * 4; b < bytes.size(); ++b) ASSERT_EQ(bytes[b], 0);
  }

  disc_image_remove_temp_files(image_.get());
  EXPECT_TRUE(left_in_tmp().empty());
  // f still points into the image, so it shows the cleared mark, which is what makes the second
  // removal below harmless.
  EXPECT_EQ(f[1].temporary, 0);
  EXPECT_EQ(std::string(f[0].path), bin);
  EXPECT_TRUE(path_exists(bin));
  disc_image_remove_temp_files(image_.get());  // a second call finds nothing to do
  EXPECT_TRUE(path_exists(bin));
}

// The decoded audio a killed process left (its folder names a process that no longer runs) is
// removed when the next decode starts; a running process's folder is kept.
TEST_F(DecodeImageAudio, FoldersOfKilledProcessesAreRemovedAtTheNextStart) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Until it is waited for, an exited child remains as a zombie and its process id still exists.
  // Reaping it makes the id in the folder name one that no longer runs.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = tmp_.file("kestrila-audio-" + std::to_string(child) + "-AbC123");
  // The parent process serves as the running one, because it is a different process from the test
  // itself.
  const std::string alive = tmp_.file("kestrila-audio-" + std::to_string(::getppid()) + "-XyZ789");
  for (const std::string& folder : {dead, alive}) {
    std::filesystem::create_directories(folder);
    const std::vector<uint8_t> pcm(2352, 1);
    ASSERT_EQ(write_file_atomically(folder + "/kstrack01.pcm", pcm.data(), pcm.size()), S_OK);
  }
  ASSERT_EQ(add(cd_wav("frames44100.wav", 44100), 1), 0);
  Recorded r;
  JobContext ctx = recording_context(r);
  ASSERT_EQ(decode_image_audio(image_.get(), &ctx), JOB_OK);
  EXPECT_FALSE(path_exists(dead));
  EXPECT_TRUE(path_exists(alive + "/kstrack01.pcm"));
  disc_image_remove_temp_files(image_.get());
}

TEST_F(DecodeImageAudio, ImageWithoutAudioFilesNeedsNothing) {
  add(write_bytes_fixture("data.bin", std::vector<uint8_t>(2352, 1)), 0);
  Recorded r;
  JobContext ctx = recording_context(r);
  EXPECT_EQ(decode_image_audio(image_.get(), &ctx), JOB_OK);
  EXPECT_TRUE(r.logs.empty());
  EXPECT_TRUE(r.percents.empty());
  // Not even the folder for decoded files is created when there is nothing to decode.
  EXPECT_TRUE(left_in_tmp().empty());
}

TEST_F(DecodeImageAudio, CancelBetweenFilesLeavesNothingBehind) {
  std::string a = flac48("cancel_a.flac"), b = flac48("cancel_b.flac"), c = flac48("cancel_c.flac");
  add(a, 1);
  add(b, 1);
  add(c, 1);
  // Each report comes before its file is decoded, so a cancel during report 3 arrives with two
  // files finished and the last one not begun. It must still stop the step and remove both
  // results.
  for (int cancel_at : {1, 2, 3}) {
    SCOPED_TRACE(cancel_at);
    // A new object for each round also clears the cancel flag that the round before raised.
    Recorded r;
    r.cancel_at_progress = cancel_at;
    JobContext ctx = recording_context(r);
    EXPECT_EQ(decode_image_audio(image_.get(), &ctx), JOB_CANCELLED);
    ASSERT_EQ(static_cast<int>(r.percents.size()), cancel_at);
    const double expected[] = {0.0, 100.0 / 3, 200.0 / 3};
    for (int i = 0; i < cancel_at; ++i) EXPECT_DOUBLE_EQ(r.percents[i], expected[i]);
    EXPECT_EQ(r.logs.size(), 1u);  // only the opening line
    EXPECT_TRUE(left_in_tmp().empty());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(image_->files[i].temporary, 0);
    // Files not reached keep their paths and still need decoding.
    EXPECT_EQ(std::string(image_->files[2].path), c);
    EXPECT_EQ(image_->files[2].needs_decoding, 1);
    // Put back the entries the step already redirected, for the next round.
    const std::string originals[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
      copy_text(image_->files[i].path, sizeof image_->files[i].path, originals[i]);
      image_->files[i].needs_decoding = 1;
    }
  }
}

// The good file is decoded first, so the cleanup has a finished result to remove when the second
// file fails.
TEST_F(DecodeImageAudio, DecoderFailureIsLoggedAndCleanedUp) {
  std::string good = flac48("good.flac");
  std::string bad = write_bytes_fixture("bad.flac", std::vector<uint8_t>(5000, 0x33));
  add(good, 1);
  add(bad, 1);
  Recorded r;
  JobContext ctx = recording_context(r);
  EXPECT_EQ(decode_image_audio(image_.get(), &ctx), JOB_FAILED);
  ASSERT_EQ(r.logs.size(), 2u);
  EXPECT_EQ(r.logs[1], "2 Audio decoding failed: " + bad + ": the file could not be opened or is damaged");
  EXPECT_TRUE(left_in_tmp().empty());
  EXPECT_EQ(std::string(image_->files[1].path), bad);
}

TEST_F(DecodeImageAudio, DirectCallReportsCancelAndUncreatableFiles) {
  add(flac48("direct.flac"), 1);
  // A callback that returns nonzero stops the decoder; the second call shows that a null callback
  // is accepted.
  auto stop = [](void*, int, int, const char*) { return 1; };
  EXPECT_EQ(disc_image_decode_audio_files(image_.get(), tmp_.path().c_str(), stop, nullptr).code, E_ABORT);
  std::string missing = tmp_.file("no-such-folder");
  Status decoded = disc_image_decode_audio_files(image_.get(), missing.c_str(), nullptr, nullptr);
  EXPECT_EQ(decoded.code, HRESULT_FROM_WIN32(ENOENT));
  EXPECT_EQ(decoded.message,
            "cannot create the temporary file " + missing + "/kstrack00.pcm: No such file or directory");
  // The failed call must leave the entry undecoded, so that a later attempt still picks it up.
  EXPECT_EQ(image_->files[0].needs_decoding, 1);
}

// 50 of 200 gives 25 percent, and a total of 0 gives -1 for unknown instead of dividing by zero.
// With the cancel flag set the function returns 1, but it still reports its 50 percent first.
TEST(DecodeProgress, ReportsPercentOrUnknown) {
  Recorded r;
  JobContext ctx = recording_context(r);
  EXPECT_EQ(decode_progress(&ctx, 50, 200, "a.flac"), 0);
  EXPECT_EQ(decode_progress(&ctx, 0, 0, "b.flac"), 0);
  r.cancel = 1;
  EXPECT_EQ(decode_progress(&ctx, 1, 2, "c.flac"), 1);
  EXPECT_EQ(r.percents, (std::vector<double>{25.0, -1.0, 50.0}));
  EXPECT_EQ(r.texts[0], "Decoding a.flac");
}

}  // namespace
