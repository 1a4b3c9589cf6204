// Dithered quantisation, computed eight samples at a time, against its one-sample-at-a-time
// definition: the same values and the same generator state, however the samples are split.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "audio/sample_conversion.h"

namespace {

// The definition: one generator stepped twice a sample, round to nearest even, clamp; NaN is 0.
std::vector<int16_t> reference(const std::vector<float>& in, uint32_t& state) {
  std::vector<int16_t> out;
  for (float x : in) {
    uint32_t s1 = state * 1664525u + 1013904223u;
    uint32_t s2 = s1 * 1664525u + 1013904223u;
    state = s2;
    float noise = static_cast<float>(static_cast<int32_t>(s1 >> 8) - static_cast<int32_t>(s2 >> 8)) * 0x1p-24f;
    float value = std::nearbyint(x * 32767.0f + noise);
    if (std::isnan(value)) value = 0.0f;
    value = std::min(32767.0f, std::max(-32768.0f, value));
    out.push_back(static_cast<int16_t>(value));
  }
  return out;
}

TEST(Quantise, MatchesTheSampleBySampleDefinitionInPiecesOfAnySize) {
  // Ordinary levels, exact halves (ties), the clip points and beyond, infinities and NaN.
  std::vector<float> in;
  for (int i = 0; i < 4000; ++i) in.push_back(std::sin(static_cast<float>(i) * 0.37f) * 1.2f);
  for (float v : {0.5f / 32767, 1.5f / 32767, -2.5f / 32767, 1.0f, -1.0f, 1.00002f, -1.00004f, 3e9f, -3e9f,
                  std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f})
    for (int k = 0; k < 9; ++k) in.push_back(v);
  uint32_t state = 0x12345678u;
  const std::vector<int16_t> expected = reference(in, state);
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{13}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    Dither dither;
    std::vector<int16_t> out(in.size());
    for (size_t at = 0; at < in.size(); at += piece)
      quantise(dither, in.data() + at, std::min(piece, in.size() - at), out.data() + at);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(dither.state, state);
  }
}

}  // namespace
