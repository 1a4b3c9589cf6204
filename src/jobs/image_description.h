// The one-line summary of a disc image shown on the "Write image" tab before burning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Loads the image at path and writes its summary into text (at most max_chars characters): the
// format, tracks and playing time of a CD layout, or the size of a data image and the smallest disc
// it fits on. Returns 0, or 1 when the image cannot be loaded ("Cannot use this image: ...").
int describe_image(const char* path, std::string& text, size_t max_chars = 1099);

// The smallest disc a data image of this many 2048-byte sectors fits on ("CD" ... "BDXL 128 GB"),
// or "no single disc".
const char* smallest_disc_for(uint64_t sectors);
