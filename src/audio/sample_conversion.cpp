// Channel mixing and dithered 16-bit quantisation, all in single precision.
#include "audio/sample_conversion.h"

#include <cstring>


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

namespace {

// The dither's generator: state = state x kMultiplier + kIncrement, two steps a sample.
constexpr uint32_t kMultiplier = 1664525u, kIncrement = 1013904223u;
constexpr int kLanes = 8;

typedef float Floats __attribute__((vector_size(4 * kLanes)));
typedef int32_t Ints __attribute__((vector_size(4 * kLanes)));
typedef uint32_t States __attribute__((vector_size(4 * kLanes)));
typedef int16_t Samples __attribute__((vector_size(2 * kLanes)));

// Multiplier and increment of `steps` steps of the generator taken at once.
constexpr void generator_jump(int steps, uint32_t& multiplier, uint32_t& increment) {
  multiplier = 1;
  increment = 0;
  for (int i = 0; i < steps; ++i) {
    multiplier *= kMultiplier;
    increment = increment * kMultiplier + kIncrement;
  }
}

// Eight samples, each with its dither from the generator state before it, then rounded to the
// nearest integer (ties to even) by adding and taking away 1.5 x 2^23, which leaves no fraction
// bits for a magnitude below 2^22. Written on vectors so that it is vector code at any
// optimisation level (a loop of library rounding calls, or of scalar selects, is not vectorised).
inline Samples quantise_lanes(const Floats& sample, const States& state) {
  const States s1 = state * kMultiplier + kIncrement;
  const States s2 = s1 * kMultiplier + kIncrement;
  const Ints difference = reinterpret_cast<Ints>(s1 >> 8) - reinterpret_cast<Ints>(s2 >> 8);
  const Floats noise = __builtin_convertvector(difference, Floats) * 0x1p-24f;
  const Floats zero = {}, high = zero + 32767.0f, low = zero - 32768.0f, round = zero + 12582912.0f;
  Floats value = sample * 32767.0f + noise;
  value = value == value ? value : zero;  // NaN
  value = value < high ? value : high;
  value = value > low ? value : low;
  value = (value + round) - round;
  return __builtin_convertvector(__builtin_convertvector(value, Ints), Samples);
}

}  // namespace

// Built for AVX2 as well: the same arithmetic, lane for lane, so the same results.
#if !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void quantise(Dither& dither, const float* in, size_t samples, int16_t* out) {
  // Lane k's generator state is two steps after lane k-1's, and every lane jumps sixteen steps for
  // the next eight samples: the same sequence as one state stepped sample by sample.
  uint32_t pair_multiplier = 0, pair_increment = 0, block_multiplier = 0, block_increment = 0;
  generator_jump(2, pair_multiplier, pair_increment);
  generator_jump(2 * kLanes, block_multiplier, block_increment);
  States states;
  states[0] = dither.state;
  for (int k = 1; k < kLanes; ++k) states[k] = states[k - 1] * pair_multiplier + pair_increment;
  size_t i = 0;
  for (; i + kLanes <= samples; i += kLanes) {
    Floats block;
    std::memcpy(&block, in + i, sizeof block);
    const Samples quantised = quantise_lanes(block, states);
    std::memcpy(out + i, &quantised, sizeof quantised);
    states = states * block_multiplier + block_increment;
  }
  const size_t rest = samples - i;
  if (rest > 0) {
    Floats block = {};
    std::memcpy(&block, in + i, rest * sizeof(float));
    const Samples quantised = quantise_lanes(block, states);
    std::memcpy(out + i, &quantised, rest * sizeof(int16_t));
  }
  dither.state = states[rest];
}
