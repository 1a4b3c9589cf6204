// Facts about the files and folders of a data compilation: sizes, leaf names, folder test and
// the names of file-system masks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/job_context.h"
#include "platform/os/status.h"

// S_OK when every given path is a file or folder that can be read (links followed), else the first
// failure's HRESULT with *failed (when given) set to that path's index and "Reading "<path>"
// failed: ..." logged to ctx. A FIFO, socket or device is refused without being opened.
[[nodiscard]] HRESULT check_sources(std::span<const std::string> paths, size_t* failed, const JobContext* ctx);

// What an image of the sources stores, counted by the same walk that adds them to it.
struct SourceScan {
  uint64_t bytes = 0;    // of the files
  uint64_t largest = 0;  // the largest file
  uint64_t files = 0;
  std::vector<std::string> links;    // paths of the symbolic links stored as links
  std::vector<std::string> special;  // paths of the FIFOs, sockets and devices left out
};

// Scans the given sources: a path given is taken as what it leads to (links followed); folders are
// walked whole, their links kept as links unless follow_links. Fails naming the path when a given
// path, a folder below it or an entry of one cannot be read, or a given path is a special file.
Status scan_data_sources(std::span<const std::string> paths, bool follow_links, SourceScan& scan);

// scan_data_sources without following links, as counts: returns 0, or 1 when it fails. Each out
// pointer may be null.
int scan_sources(std::span<const std::string> paths, uint64_t* total_bytes, uint64_t* largest_file,
                 uint64_t* file_count);

// "ISO9660 " for bit 1, "Joliet " for bit 2, "UDF " for bit 4, in this order; "(none)" otherwise.
std::string file_system_names(uint32_t mask);

// The last component: the text after the last '/' that is followed by at least one more
// character, so a trailing separator stays part of the leaf ("/data/" gives "data/").
const char* path_leaf(const char* path);

// True when the path can be read and is a folder (a link to a folder counts as one).
bool path_is_folder(const char* path);
