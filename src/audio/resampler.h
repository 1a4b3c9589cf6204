// Windowed-sinc sample-rate converter from any source rate to 44100 Hz, on stereo float frames.
// A table of 257 phases x 64 taps (Kaiser window, beta 8.6) is interpolated linearly between
// neighbouring phases; 64 frames of history are kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int RESAMPLER_PHASES = 256;  // the table holds one more, for interpolation
constexpr int RESAMPLER_TAPS = 64;

struct Resampler {
  std::vector<float> table;  // (RESAMPLER_PHASES + 1) x RESAMPLER_TAPS coefficients
  std::vector<float> delta;  // RESAMPLER_PHASES x RESAMPLER_TAPS: next phase minus this one
  std::vector<float> left, right;  // buffered input frames, the oldest first
  size_t count = 0;                // frames in the buffers
  double position = 0;             // read position in buffered input frames
  double step = 0;                 // input frames per output frame
};

// The modified Bessel function I0, summed as its power series.
double bessel_i0(double x);
// Fills the filter table for source_rate and resets the state. May throw std::bad_alloc.
void resampler_init(Resampler& r, uint32_t source_rate);
// Output frames one call may produce for up to AUDIO_BLOCK_FRAMES input frames.
size_t resampler_output_room(uint32_t source_rate);
// Appends frames interleaved stereo input frames and writes up to room interleaved stereo output
// frames to out; returns how many were written. May throw std::bad_alloc.
size_t resampler_process(Resampler& r, const float* in, size_t frames, float* out, size_t room);
