// Audio files generated with libsndfile once per test binary, in a private temporary folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"

// Sample value of channel c at frame f, nominally -1..+1.
using SampleFunction = std::function<double(uint64_t f, uint32_t c)>;

// Writes an audio file with libsndfile (format = SF_FORMAT_* major | subtype); empty string when
// the library cannot write that format. The file lives in the fixture folder under name.
std::string write_audio_fixture(const std::string& name, int format, uint32_t rate, uint32_t channels,
                                uint64_t frames, const SampleFunction& sample);
// Writes raw bytes into the fixture folder under name; returns the path.
std::string write_bytes_fixture(const std::string& name, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_bytes(const std::string& path);
// A path in the fixture folder (the file is not created).
std::string fixture_path(const std::string& name);

// Deterministic full-range 16-bit noise, as a value that converts back exactly.
double noise16(uint64_t f, uint32_t c);

struct Decoded {
  int result = 0;
  std::string error;
  std::vector<int16_t> samples;  // interleaved left/right
  uint64_t frames() const { return samples.size() / 2; }
};
Decoded decode_all(const std::string& path);
