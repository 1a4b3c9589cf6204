// One entry point per parser of outside input, shared by the libFuzzer targets and by the test
// that replays the inputs the fuzzers once found. Each writes the bytes where the parser expects a
// file (in a private folder made once per process), runs the parser and everything that reads
// what it produced, and returns normally on any outcome other than a crash or a hang.
#pragma once

#include <cstddef>
#include <cstdint>

void fuzz_cue_sheet(const uint8_t* data, size_t size);
void fuzz_clonecd(const uint8_t* data, size_t size);
void fuzz_nero(const uint8_t* data, size_t size);
void fuzz_alcohol(const uint8_t* data, size_t size);
void fuzz_ifo(const uint8_t* data, size_t size);
void fuzz_audio_probe(const uint8_t* data, size_t size);
// A disc as records of a 4-byte little-endian sector number and that sector's 2048 bytes (sectors no
// record names read as zeros), imported like the last session of an appendable disc.
void fuzz_fs_import(const uint8_t* data, size_t size);

// The target of a name ("cue", "clonecd", "nero", "alcohol", "ifo", "audio", "import"), or null.
using FuzzEntry = void (*)(const uint8_t* data, size_t size);
FuzzEntry fuzz_entry(const char* name);
