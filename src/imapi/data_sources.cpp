#include "imapi/data_sources.h"

#include <sys/stat.h>

#include <vector>

#include "platform/os/files.h"

namespace {

constexpr int MAX_SCAN_DEPTH = 64;

struct ScanTotals {
  uint64_t bytes = 0;
  uint64_t largest = 0;
  uint64_t files = 0;
  void add_file(uint64_t size) {
    bytes += size;
    if (size > largest) largest = size;
    ++files;
  }
};

void walk_folder(const std::string& folder, int depth, ScanTotals& totals) {
  if (depth > MAX_SCAN_DEPTH) return;
  std::vector<DirEntry> entries;
  if (FAILED(list_directory(folder, entries))) return;
  for (const DirEntry& e : entries) {
    std::string child = path_join(folder, e.name);
    if (e.is_symlink) {
      struct stat st;
      if (stat(child.c_str(), &st) == 0 && S_ISREG(st.st_mode)) totals.add_file(static_cast<uint64_t>(st.st_size));
      continue;
    }
    if (e.is_directory)
      walk_folder(child, depth + 1, totals);
    else
      totals.add_file(e.size);
  }
}

}  // namespace

HRESULT check_sources(std::span<const std::string> paths, size_t* failed, const JobContext* ctx) {
  for (size_t i = 0; i < paths.size(); ++i) {
    uint64_t bytes = 0;
    HRESULT hr = file_size(paths[i], bytes);
    if (FAILED(hr)) {
      if (failed) *failed = i;
      job_log_hresult(ctx, hr, ("Reading \"" + paths[i] + "\"").c_str());
      return hr;
    }
  }
  return S_OK;
}

int scan_sources(std::span<const std::string> paths, uint64_t* total_bytes, uint64_t* largest_file,
                 uint64_t* file_count) {
  ScanTotals totals;
  int result = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat st;
    if (stat(paths[i].c_str(), &st) != 0) {
      result = 1;
      break;
    }
    if (S_ISDIR(st.st_mode))
      walk_folder(paths[i], 0, totals);
    else
      totals.add_file(static_cast<uint64_t>(st.st_size));
  }
  if (total_bytes) *total_bytes = totals.bytes;
  if (largest_file) *largest_file = totals.largest;
  if (file_count) *file_count = totals.files;
  return result;
}

std::string file_system_names(uint32_t mask) {
  std::string names;
  if (mask & 1) names += "ISO9660 ";
  if (mask & 2) names += "Joliet ";
  if (mask & 4) names += "UDF ";
  return names.empty() ? "(none)" : names;
}

const char* path_leaf(const char* path) {
  const char* leaf = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' && p[1] != '\0') leaf = p + 1;
  return leaf;
}

bool path_is_folder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
