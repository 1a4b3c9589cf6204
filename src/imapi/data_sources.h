// Facts about the files and folders of a data compilation: sizes, leaf names, folder test and
// the names of file-system masks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/job_context.h"

// S_OK when every given path can be read (its status), else the first failure's HRESULT with
// *failed (when given) set to that path's index and "Reading "<path>" failed: ..." logged to ctx.
[[nodiscard]] HRESULT check_sources(std::span<const std::string> paths, size_t* failed, const JobContext* ctx);

// Adds up the given sources: files count with their size; folders are walked recursively (down to
// 64 levels below a source, symbolic links to folders not followed, unreadable folders skipped).
// Returns 0, or 1 when one of the given paths cannot be read. Each out pointer may be null.
int scan_sources(std::span<const std::string> paths, uint64_t* total_bytes, uint64_t* largest_file,
                 uint64_t* file_count);

// "ISO9660 " for bit 1, "Joliet " for bit 2, "UDF " for bit 4, in this order; "(none)" otherwise.
std::string file_system_names(uint32_t mask);

// The last component: the text after the last '/' that is followed by at least one more
// character, so a trailing separator stays part of the leaf ("/data/" gives "data/").
const char* path_leaf(const char* path);

// True when the path can be read and is a folder (a link to a folder counts as one).
bool path_is_folder(const char* path);
