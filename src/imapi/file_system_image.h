// Data file-system images through the IMAPI2FS stand-in: a compilation of files and folders
// becomes an ISO 9660 / Joliet / UDF image stream, optionally bootable, optionally a new session
// appended to the disc's last one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/job_context.h"
#include "core/job_options.h"
#include "platform/com/com.h"
#include "platform/imapi2/imapi2.h"

constexpr uint64_t LARGE_FILE_BYTES = 0xFFFFFFFF;  // a largest file of this size or more is "4 GB or larger"
constexpr uint64_t BOOT_IMAGE_MAX_BYTES = 0xFFFFFFFF;  // the largest boot image an image takes

// Builds the image of paths[0..count) with options, each under its own name at the root, or, when
// options->tree is not empty, laid out as that tree (paths are then its sources, which are
// checked and scanned). With a recorder the image takes the defaults
// of its disc; with a data writer as well it is appended to the disc's last session (or, on a disc
// whose earlier sessions hold only audio, laid out alone for the new session's start). Sets *stream
// to null and *blocks (when given) to 0 first; on success *stream is the image (the caller
// releases it). E_ABORT when cancelled while importing or adding, E_INVALIDARG for a 4 GB file against an
// imported session without UDF or a boot image that is empty or too big, else the failing call's
// HRESULT (a source's own for a source that cannot be read, IMAPI_E_IMAGE_TOO_BIG with the sectors
// needed and free logged); every failure but the cancel is logged naming what it concerns.
[[nodiscard]] HRESULT build_file_system_image(std::span<const std::string> paths, const DataDiscOptions* options,
                                IDiscRecorder2* recorder, IDiscFormat2Data* data_writer, IStream** stream,
                                LONG* blocks, const JobContext* ctx);
