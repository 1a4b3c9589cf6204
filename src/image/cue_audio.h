// Measuring the audio files a cue sheet names (WAVE, MP3, AIFF, FLAC, OGG).
#pragma once

#include <cstdint>
#include <string>

// Length of the file's audio in 44100 Hz frames. 0, or -1 with the decoder's message.
int probe_cue_audio(const char* path, uint64_t& frames, std::string& message);
