// The length of an MP3: from its LAME/Info header without a scan, counted while decoding when it
// has none, and a stream shorter than its header states is an error naming both counts.
#include <sndfile.h>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "audio/audio_decoder.h"
#include "support/audio_fixtures.h"

namespace {

constexpr uint64_t kFrames = 2 * 44100;

std::vector<uint8_t> tagged_mp3() {
  std::string path = write_audio_fixture("tagged_2s.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2,
                                         kFrames, [](uint64_t f, uint32_t c) {
                                           return 0.3 * std::sin(2 * M_PI * 440.0 * static_cast<double>(f) / 44100 + c);
                                         });
  return read_bytes(path);
}

// The bytes of the first MPEG-1 layer III frame at the start of bytes (0 when there is none).
size_t first_frame_bytes(const std::vector<uint8_t>& bytes) {
  static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kRates[4] = {44100, 48000, 32000, 0};
  if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xFE) != 0xFA) return 0;
  int kbps = kKbps[bytes[2] >> 4], rate = kRates[(bytes[2] >> 2) & 3], padding = (bytes[2] >> 1) & 1;
  return kbps && rate ? static_cast<size_t>(144000 * kbps / rate + padding) : 0;
}

std::string cut_message(const std::string& path, uint64_t read, uint64_t stated) {
  return path + ": the stream ends early (" + std::to_string(read) + " of " + std::to_string(stated) +
         " frames could be decoded); the file is cut short or damaged";
}

TEST(Mp3Length, AStreamCutShortOfItsHeaderIsAnErrorNamingBothCounts) {
  std::vector<uint8_t> bytes = tagged_mp3();
  bytes.resize(bytes.size() / 2);
  std::string path = write_bytes_fixture("tagged_cut.mp3", bytes);
  AudioInfo info{};
  ASSERT_TRUE(audio_probe(path.c_str(), &info, nullptr).ok());
  EXPECT_EQ(info.frames, kFrames);  // what the header states

  Decoded d = decode_all(path);
  EXPECT_EQ(d.result, -1);
  ASSERT_GT(d.frames(), 0u);
  ASSERT_LT(d.frames(), kFrames);
  EXPECT_EQ(d.error, cut_message(path, d.frames(), kFrames));
  Status checked = audio_check_stream(path.c_str());
  EXPECT_EQ(checked.message, cut_message(path, d.frames(), kFrames));
}

TEST(Mp3Length, WithoutAHeaderTheDecodedLengthIsTheScannedOne) {
  // The same stream without its first frame, the one carrying the Info/LAME header.
  std::vector<uint8_t> bytes = tagged_mp3();
  size_t info_frame = first_frame_bytes(bytes);
  ASSERT_GT(info_frame, 0u);
  auto in_frame = [&](const char* tag) {
    return std::search(bytes.begin(), bytes.begin() + info_frame, tag, tag + 4) != bytes.begin() + info_frame;
  };
  ASSERT_TRUE(in_frame("Info") || in_frame("Xing"));
  std::vector<uint8_t> untagged(bytes.begin() + info_frame, bytes.end());
  std::vector<uint8_t> cut(untagged.begin(), untagged.begin() + untagged.size() / 2);
  for (const auto& [name, content] : {std::pair{"untagged.mp3", &untagged}, std::pair{"untagged_cut.mp3", &cut}}) {
    SCOPED_TRACE(name);
    std::string path = write_bytes_fixture(name, *content);
    AudioInfo info{};
    ASSERT_TRUE(audio_probe(path.c_str(), &info, nullptr).ok());
    EXPECT_GT(info.frames, 0u);
    Decoded d = decode_all(path);
    ASSERT_EQ(d.result, 0) << d.error;
    EXPECT_EQ(d.frames(), info.frames);
    EXPECT_TRUE(audio_check_stream(path.c_str()).ok());
  }
}

}  // namespace
