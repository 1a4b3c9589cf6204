// Windowed-sinc sample-rate converter from any source rate to 44100 Hz, on stereo float frames.
// The read position advances by the exact ratio source_rate / 44100 in integers: one output frame
// moves it by whole frames plus a phase in 1/phases steps. When the reduced ratio has at most
// RESAMPLER_MAX_PHASES phases (48000 Hz: 147, 32000 Hz: 441, and every rate with a common factor
// of 100 with 44100), each phase has its own row of taps (Kaiser window, beta 8.6); otherwise a
// table of 256 phases is interpolated linearly. A row has 64 taps, times the whole factor by which
// the rate is reduced (96000 Hz: 128); as many frames of history are kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int RESAMPLER_PHASES = 256;      // phases of the interpolated table (it holds one more)
constexpr int RESAMPLER_MAX_PHASES = 441;  // most phases given their own taps
constexpr int RESAMPLER_TAPS = 64;         // taps a row when the rate is reduced by less than 2

struct Resampler {
  std::vector<float> table;  // phase-major, taps coefficients a phase (interpolated: one more phase)
  std::vector<float> delta;  // interpolated only: RESAMPLER_PHASES x taps, next phase minus this one
  std::vector<float> left, right;  // buffered input frames, the oldest first
  size_t count = 0;                // frames in the buffers
  int taps = RESAMPLER_TAPS;       // coefficients a row, a multiple of 8
  bool exact = false;              // the table has a row for each of the phases
  uint32_t phases = 1;             // the position's fraction is phase / phases
  uint32_t step_whole = 0;         // one output frame moves the position by step_whole frames
  uint32_t step_phase = 0;         // and step_phase phases
  size_t position = 0;             // read position in buffered input frames
  uint32_t phase = 0;              // and its fraction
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
