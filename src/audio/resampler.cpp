// Polyphase windowed-sinc resampler with linear interpolation between phases.
#include "audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/audio_decoder.h"

namespace {

constexpr double kPi = 3.1415927410125732;  // pi as a float, widened
constexpr double kBeta = 8.6;
constexpr int kCentre = 31;          // tap index of the frame at the read position
constexpr size_t kHistory = 64;      // frames kept before the read position
constexpr size_t kInitialFrames = 16512;

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

double kaiser(double h) {
  double t = h / 32.0;
  if (std::fabs(t) >= 1.0) return 0.0;
  return bessel_i0(kBeta * std::sqrt(1.0 - t * t)) / bessel_i0(kBeta);
}

typedef float v8 __attribute__((vector_size(32)));

// Sum of the eight lanes of an accumulator, in a fixed order.
inline float lanes_sum(const float* v) {
  return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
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
  r.table.assign(static_cast<size_t>(RESAMPLER_PHASES + 1) * RESAMPLER_TAPS, 0.0f);
  r.delta.assign(static_cast<size_t>(RESAMPLER_PHASES) * RESAMPLER_TAPS, 0.0f);
  for (int i = 0; i <= RESAMPLER_PHASES; ++i)
    for (int j = 0; j < RESAMPLER_TAPS; ++j) {
      double h = j - kCentre - static_cast<double>(i) / RESAMPLER_PHASES;
      r.table[static_cast<size_t>(i) * RESAMPLER_TAPS + j] = static_cast<float>(cutoff * sinc(cutoff * h) * kaiser(h));
    }
  for (size_t k = 0; k < r.delta.size(); ++k) r.delta[k] = r.table[k + RESAMPLER_TAPS] - r.table[k];
  r.left.assign(kInitialFrames, 0.0f);
  r.right.assign(kInitialFrames, 0.0f);
  r.count = kCentre;  // silence before the first source frame
  r.position = kCentre;
  r.step = static_cast<double>(source_rate) / CD_SAMPLE_RATE;
}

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
  while (produced < room) {
    size_t n = static_cast<size_t>(r.position);
    if (n + 32 >= r.count) break;
    double scaled = RESAMPLER_PHASES * (r.position - static_cast<double>(n));
    int phase = static_cast<int>(scaled);
    float weight = static_cast<float>(scaled - phase);
    const float* base = &r.table[static_cast<size_t>(phase) * RESAMPLER_TAPS];
    const float* slope = &r.delta[static_cast<size_t>(phase) * RESAMPLER_TAPS];
    const float* left = &r.left[n - kCentre];
    const float* right = &r.right[n - kCentre];
    v8 sum_left = {}, sum_right = {};
    for (int j = 0; j < RESAMPLER_TAPS; j += 8) {
      v8 b, s, l, rr;
      std::memcpy(&b, base + j, sizeof b);
      std::memcpy(&s, slope + j, sizeof s);
      std::memcpy(&l, left + j, sizeof l);
      std::memcpy(&rr, right + j, sizeof rr);
      v8 c = b + s * weight;
      sum_left += c * l;
      sum_right += c * rr;
    }
    float lanes[8];
    std::memcpy(lanes, &sum_left, sizeof lanes);
    out[2 * produced] = lanes_sum(lanes);
    std::memcpy(lanes, &sum_right, sizeof lanes);
    out[2 * produced + 1] = lanes_sum(lanes);
    ++produced;
    r.position += r.step;
  }

  size_t whole = static_cast<size_t>(r.position);
  if (whole > kHistory) {
    size_t drop = whole - kHistory;
    size_t keep = r.count > drop ? r.count - drop : 0;
    std::memmove(r.left.data(), r.left.data() + drop, keep * sizeof(float));
    std::memmove(r.right.data(), r.right.data() + drop, keep * sizeof(float));
    r.count = keep;
    r.position -= static_cast<double>(drop);
  }
  return produced;
}
