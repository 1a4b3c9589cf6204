// Channel mixing and dithered 16-bit quantisation, all in single precision.
#include "audio/sample_conversion.h"

#include <cmath>

void mix_to_stereo(const float* in, uint32_t channels, size_t frames, float* out) {
  const float side = 0.7071f, scale = 0.6f;
  for (size_t f = 0; f < frames; ++f, in += channels, out += 2) {
    if (channels == 1) {
      out[0] = out[1] = in[0];
    } else if (channels == 2) {
      out[0] = in[0];
      out[1] = in[1];
    } else {
      float left = in[0] + side * in[2];
      float right = in[1] + side * in[2];
      for (uint32_t c = 4; c < channels; ++c) {
        if (c % 2 == 0) left += side * in[c];
        else right += side * in[c];
      }
      out[0] = scale * left;
      out[1] = scale * right;
    }
  }
}

void quantise(Dither& dither, const float* in, size_t samples, int16_t* out) {
  uint32_t s = dither.state;
  for (size_t i = 0; i < samples; ++i) {
    uint32_t s1 = s * 1664525u + 1013904223u;
    uint32_t s2 = s1 * 1664525u + 1013904223u;
    s = s2;
    float noise = static_cast<float>(static_cast<int32_t>(s1 >> 8) - static_cast<int32_t>(s2 >> 8)) * 0x1p-24f;
    float value = std::nearbyint(in[i] * 32767.0f + noise);
    if (std::isnan(value)) value = 0.0f;
    if (value > 32767.0f) value = 32767.0f;
    if (value < -32768.0f) value = -32768.0f;
    out[i] = static_cast<int16_t>(value);
  }
  dither.state = s;
}
