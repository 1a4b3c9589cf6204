// Measuring the audio files a cue sheet names (WAVE, MP3, AIFF, FLAC, OGG).
#pragma once

#include <cstdint>

#include "platform/os/status.h"

// Length of the file's audio in 44100 Hz frames (0 on failure); a failure is the decoder's, naming
// the file.
Status probe_cue_audio(const char* path, uint64_t& frames);
