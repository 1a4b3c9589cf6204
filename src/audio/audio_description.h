// The one-line summary of an audio file shown in the Audio CD list.
#pragma once

#include <cstddef>

// Probes path; with a text buffer writes "<format> <rate> Hz <channels>ch" into it (terminated,
// cut to capacity). Returns the duration in seconds, or -1 when the file cannot be probed (the
// text is then not written).
double describe_audio_file(const char* path, char* text, size_t capacity);
