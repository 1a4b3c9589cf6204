// Polyphase windowed-sinc resampler: a row of taps for each phase of the exact ratio, or linear
// interpolation between the rows of a 256-phase table for ratios with more phases.
#include "audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "audio/audio_decoder.h"

namespace {

constexpr double kPi = 3.1415927410125732;  // pi as a float, widened
constexpr double kBeta = 8.6;

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// The window over taps taps, at h taps from its centre.
double kaiser(double h, int taps) {
  double t = h / (taps / 2);
  if (std::fabs(t) >= 1.0) return 0.0;
  return bessel_i0(kBeta * std::sqrt(1.0 - t * t)) / bessel_i0(kBeta);
}

typedef float v8 __attribute__((vector_size(32)));
typedef float v4 __attribute__((vector_size(16)));

// The sums of the eight lanes of a and of b, as {a, b, -, -}: halves added, then pairs, in one
// fixed order, on vectors rather than lane by lane.
inline v4 lanes_sums(const v8& a, const v8& b) {
  v8 halves = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) +
              __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
  v4 quarters =
      __builtin_shufflevector(halves, halves, 0, 1, 4, 5) + __builtin_shufflevector(halves, halves, 2, 3, 6, 7);
  return __builtin_shufflevector(quarters, quarters, 0, 2, 0, 2) +
         __builtin_shufflevector(quarters, quarters, 1, 3, 1, 3);
}

}  // namespace

double bessel_i0(double x) {
  double sum = 1.0;
  double term = (x / 2.0) * (x / 2.0);
  sum += term;
  for (int k = 4; k <= 78; k += 2) {
    if (term < 1e-12 * sum) break;
    term *= (x / k) * (x / k);
    sum += term;
  }
  return sum;
}

size_t resampler_output_room(uint32_t source_rate) {
  return static_cast<size_t>(AUDIO_BLOCK_FRAMES) * CD_SAMPLE_RATE / source_rate + 64;
}

void resampler_init(Resampler& r, uint32_t source_rate) {
  const double cutoff = 0.94 * std::min(1.0, static_cast<double>(CD_SAMPLE_RATE) / source_rate);
  const uint32_t common = std::gcd(source_rate, CD_SAMPLE_RATE);
  r.phases = CD_SAMPLE_RATE / common;
  r.step_whole = (source_rate / common) / r.phases;
  r.step_phase = (source_rate / common) % r.phases;
  r.exact = r.phases <= RESAMPLER_MAX_PHASES;
  const int rows = r.exact ? static_cast<int>(r.phases) : RESAMPLER_PHASES + 1;
  const double row_step = 1.0 / (r.exact ? r.phases : RESAMPLER_PHASES);
  // Reducing the rate by a factor of two or more takes that many times the taps: the filter's
  // transition band then stays as narrow in hertz as from 48 kHz.
  r.taps = RESAMPLER_TAPS * static_cast<int>(std::max(1u, source_rate / CD_SAMPLE_RATE));
  const int centre = r.taps / 2 - 1;  // tap index of the frame at the read position
  r.table.assign(static_cast<size_t>(rows) * r.taps, 0.0f);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < r.taps; ++j) {
      double h = j - centre - i * row_step;
      r.table[static_cast<size_t>(i) * r.taps + j] =
          static_cast<float>(cutoff * sinc(cutoff * h) * kaiser(h, r.taps));
    }
  r.delta.clear();
  if (!r.exact) {
    r.delta.resize(static_cast<size_t>(RESAMPLER_PHASES) * r.taps);
    for (size_t k = 0; k < r.delta.size(); ++k) r.delta[k] = r.table[k + r.taps] - r.table[k];
  }
  r.left.assign(AUDIO_BLOCK_FRAMES + 2 * r.taps, 0.0f);
  r.right.assign(AUDIO_BLOCK_FRAMES + 2 * r.taps, 0.0f);
  r.count = centre;  // silence before the first source frame
  r.position = centre;
  r.phase = 0;
}

namespace {

// One output frame: taps coefficients (a multiple of 8: base, or base + slope x weight when slope
// is set) against the frames of both channels from left/right on.
__attribute__((always_inline)) inline void convolve(int taps, const float* base, const float* slope, float weight,
                                                    const float* left, const float* right, float* out) {
  v8 sum_left = {}, sum_right = {};
  for (int j = 0; j < taps; j += 8) {
    v8 c, l, rr;
    std::memcpy(&c, base + j, sizeof c);
    if (slope) {
      v8 s;
      std::memcpy(&s, slope + j, sizeof s);
      c = c + s * weight;
    }
    std::memcpy(&l, left + j, sizeof l);
    std::memcpy(&rr, right + j, sizeof rr);
    sum_left += c * l;
    sum_right += c * rr;
  }
  const v4 sums = lanes_sums(sum_left, sum_right);
  out[0] = sums[0];
  out[1] = sums[1];
}

}  // namespace

// Built for AVX2 as well; the lane-wise arithmetic gives the same results on either. (clang 14,
// used for the fuzz targets, does not link the clones of a C++ function: one build there.)
#if !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
size_t resampler_process(Resampler& r, const float* in, size_t frames, float* out, size_t room) {
  if (r.count + frames > r.left.size()) {
    r.left.resize(r.count + frames + AUDIO_BLOCK_FRAMES);
    r.right.resize(r.count + frames + AUDIO_BLOCK_FRAMES);
  }
  for (size_t f = 0; f < frames; ++f) {
    r.left[r.count + f] = in[2 * f];
    r.right[r.count + f] = in[2 * f + 1];
  }
  r.count += frames;

  size_t produced = 0;
  size_t position = r.position;
  uint32_t phase = r.phase;
  const uint32_t phases = r.phases, step_whole = r.step_whole, step_phase = r.step_phase;
  const float* table = r.table.data();
  const float* delta = r.delta.data();
  const float* left_frames = r.left.data();
  const float* right_frames = r.right.data();
  const size_t count = r.count;
  const bool exact = r.exact;
  const int taps = r.taps;
  const size_t centre = static_cast<size_t>(taps / 2 - 1), ahead = static_cast<size_t>(taps / 2);
  for (; produced < room && position + ahead < count; ++produced) {
    const float* left = left_frames + (position - centre);
    const float* right = right_frames + (position - centre);
    if (exact) {
      convolve(taps, table + size_t{phase} * taps, nullptr, 0.0f, left, right, out + 2 * produced);
    } else {
      const uint64_t scaled = uint64_t{phase} * RESAMPLER_PHASES;
      const size_t row = static_cast<size_t>(scaled / phases) * taps;
      const float weight = static_cast<float>(scaled % phases) / static_cast<float>(phases);
      convolve(taps, table + row, delta + row, weight, left, right, out + 2 * produced);
    }
    position += step_whole;
    phase += step_phase;
    if (phase >= phases) {
      phase -= phases;
      ++position;
    }
  }
  r.position = position;
  r.phase = phase;

  const size_t history = static_cast<size_t>(taps);  // frames kept before the read position
  if (r.position > history) {
    size_t drop = r.position - history;
    size_t keep = r.count > drop ? r.count - drop : 0;
    std::memmove(r.left.data(), r.left.data() + drop, keep * sizeof(float));
    std::memmove(r.right.data(), r.right.data() + drop, keep * sizeof(float));
    r.count = keep;
    r.position -= drop;
  }
  return produced;
}
