// Helpers shared by the decoder's files: reading from an open AudioDecoder and length arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/audio_decoder.h"

// The streams the decoder takes: what probe and decode both refuse beyond these is "unsupported".
constexpr uint32_t AUDIO_MIN_RATE = 1000;
constexpr uint32_t AUDIO_MAX_RATE = 768000;
constexpr uint32_t AUDIO_MAX_CHANNELS = 8;

// True when the source already is 16-bit 44100 Hz stereo PCM from WAV/AIFF or FLAC.
bool audio_is_bit_perfect(const AudioDecoder* decoder);
// source_frames at sample_rate as 44100 Hz frames, rounded up (0 when the rate is 0).
uint64_t audio_cd_frames(uint64_t source_frames, uint32_t sample_rate);
// The error the library reading a WAV/AIFF or FLAC stream reported (a damaged or cut stream), or
// null when there was none.
const char* audio_read_error(const AudioDecoder* decoder);
// Reads up to frames frames of interleaved 16-bit samples (WAV/AIFF and FLAC only); 0 at the end
// or on a read error.
size_t audio_read_s16(AudioDecoder* decoder, int16_t* samples, size_t frames);
// Reads up to frames frames of interleaved float samples (nominally -1..+1) in the source's channel
// layout; 0 at the end or on a read error.
size_t audio_read_float(AudioDecoder* decoder, float* samples, size_t frames);
// Moves a FLAC stream to source frame frame, so that the next read starts there exactly; false when
// the stream is not FLAC or cannot be moved there.
bool audio_seek_flac(AudioDecoder* decoder, uint64_t frame);
