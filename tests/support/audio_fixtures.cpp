/*
 * Generates audio and raw byte files in one temporary folder, and decodes files back into memory
 * so that tests can compare samples. A gtest environment creates the folder before the first test
 * and drops it after the last. Every path is built through the global pointer that the environment
 * sets, so the writers work only while tests run, not during static initialization.
 */
#include "audio_fixtures.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "platform/os/files.h"

namespace {

TempFolder* g_folder = nullptr;

class FixtureEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    ASSERT_TRUE(SUCCEEDED(folder_->create("kestrila-audio-test-")));
    g_folder = folder_.get();
  }
  void TearDown() override {
    g_folder = nullptr;
    folder_.reset();
  }

 private:
  std::unique_ptr<TempFolder> folder_;
};

// Registration happens during static initialization, before the tests start. gtest takes ownership
// of the environment, so nothing here deletes it.
[[maybe_unused]] const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new FixtureEnvironment);

}  // namespace

std::string fixture_path(const std::string& name) { return g_folder->file(name); }

std::string write_audio_fixture(const std::string& name, int format, uint32_t rate, uint32_t channels,
                                uint64_t frames, const SampleFunction& sample) {
  std::string path = fixture_path(name);
  // A name already on disk is returned as it is, whatever the other arguments say. Different
  // content therefore needs a different name.
  if (path_exists(path)) return path;
  SF_INFO info = {};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(channels);
  info.format = format;
  if (!sf_format_check(&info)) return "";
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return "";
  // Float input must not be clipped or rescaled beyond the usual 1.0 = full scale.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  // 16-bit files take their samples as v x 32768 exactly.
  const bool pcm16 = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
  std::vector<double> block(4096 * channels);
  std::vector<short> shorts(block.size());
  for (uint64_t done = 0; done < frames;) {
    // The last block may be short: 10000 frames go out as 4096, 4096 and 1808.
    uint64_t n = std::min<uint64_t>(4096, frames - done);
    for (uint64_t i = 0; i < n; ++i)
      for (uint32_t c = 0; c < channels; ++c) block[i * channels + c] = sample(done + i, c);
    if (pcm16) {
      for (size_t i = 0; i < n * channels; ++i)
        shorts[i] = static_cast<short>(std::clamp(std::lround(block[i] * 32768), -32768L, 32767L));
      sf_writef_short(f, shorts.data(), static_cast<sf_count_t>(n));
    } else {
      sf_writef_double(f, block.data(), static_cast<sf_count_t>(n));
    }
    done += n;
  }
  sf_close(f);
  return path;
}

std::string write_bytes_fixture(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = fixture_path(name);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double noise16(uint64_t f, uint32_t c) {
  uint32_t x = static_cast<uint32_t>(f * 2 + c) * 2654435761u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  return static_cast<int16_t>(x & 0xFFFF) / 32768.0;
}

namespace {
int collect(void* context, const int16_t* samples, uint32_t frames) {
  auto* out = static_cast<std::vector<int16_t>*>(context);
  // frames counts left/right pairs, so 3 frames append 6 samples.
  out->insert(out->end(), samples, samples + frames * 2);
  return 0;
}
}  // namespace

Decoded decode_all(const std::string& path) {
  Decoded d;
  Status status = audio_decode_file(path.c_str(), collect, &d.samples);
  // Yields -1 for failure, 1 for a success that carries S_FALSE, and 0 for any other success.
  d.result = !status.ok() ? -1 : status.code == S_FALSE ? 1 : 0;
  d.error = status.message;
  return d;
}
