// The one-line summary of a disc image shown on the "Write image" tab before burning, and the
// label and checksum of a data image's contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/job_context.h"
#include "platform/os/checksum.h"

struct DiscImage;

// Loads the image at path and writes its summary into text (at most max_chars characters): the
// format, tracks and playing time of a CD layout, or the size of a data image and the smallest disc
// it fits on. Returns 0, or 1 when the image cannot be loaded ("Cannot use this image: ...").
int describe_image(const char* path, std::string& text, size_t max_chars = 1099);

// The smallest disc a data image of this many 2048-byte sectors fits on ("CD" ... "BDXL 128 GB"),
// or "no single disc".
const char* smallest_disc_for(uint64_t sectors);

// The ISO 9660 volume label of a plain data image (trailing spaces dropped); empty when the image has
// no ISO 9660 volume descriptor or it cannot be read.
std::string image_volume_label(const DiscImage* image);
// The checksum of a plain data image's sectors as a disc written from it holds them (the same as
// read-disc and the verification of a burn report), read once with progress; JOB_OK with hex set,
// else the logged failure (JOB_FAILED for an image that is not plain data, JOB_CANCELLED).
JobResult image_data_checksum(const DiscImage* image, ChecksumKind kind, std::string& hex, const JobContext* ctx);
