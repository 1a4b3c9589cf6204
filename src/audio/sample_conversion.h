// Channel mixing to stereo and dithered quantisation of float samples to 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

// Mixes frames frames of channels (1..8) interleaved source channels into interleaved stereo.
// Mono is duplicated; from three channels on, the third goes to both sides and channels 5, 7 to the
// left and 6, 8 to the right, each at 0.7071, the sum scaled by 0.6; the fourth is left out.
void mix_to_stereo(const float* in, uint32_t channels, size_t frames, float* out);

// Triangular dither from a fixed-seed linear congruential generator.
struct Dither {
  uint32_t state = 0x12345678u;
};

// Converts samples (nominally -1..+1) to 16 bits: round-to-nearest-even of sample x 32767 plus
// dither, clamped to -32768..32767. A NaN becomes silence.
void quantise(Dither& dither, const float* in, size_t samples, int16_t* out);
