/*
 * Checks the source paths of a data compilation and adds up what they hold. Folders are walked
 * with a ScanVisitor that writes into the caller's SourceScan, while a file given directly goes to
 * the same add_file without a walk. scan_sources wraps this for callers that need only the counts.
 */
#include "imapi/data_sources.h"

#include <sys/stat.h>

#include <set>
#include <utility>

#include "platform/os/source_tree.h"

namespace {

class ScanVisitor final : public SourceVisitor {
 public:
  explicit ScanVisitor(SourceScan& scan) : scan_(scan) {}
  Status item(const SourceItem& item) override {
    // Only files with several links enter the set, which keeps it small. Two names of one 100-byte
    // file count as 2 files but 100 bytes.
    if (item.kind == SourceKind::File) add_file(item.links > 1 && !named_.insert({item.device, item.inode}).second ? 0 : item.size);
    else if (item.kind == SourceKind::Link) scan_.links.push_back(item.path);
    else scan_.special.push_back(item.path);
    return {};
  }
  Status enter(const SourceItem&) override { return {}; }
  void leave() override {}
  // A file's size; 0 for a further name of a file already counted, whose data the image holds once.
  void add_file(uint64_t size) {
    scan_.bytes += size;
    if (size > scan_.largest) scan_.largest = size;
    ++scan_.files;
  }

 private:
  SourceScan& scan_;
  std::set<std::pair<uint64_t, uint64_t>> named_;  // device and inode of the files of several names seen
};

}  // namespace

HRESULT check_sources(std::span<const std::string> paths, size_t* failed, const JobContext* ctx) {
  for (size_t i = 0; i < paths.size(); ++i) {
    SourceItem item;
    if (Status s = source_path_item(paths[i], item); !s.ok()) {
      if (failed) *failed = i;
      // The item's kind is consulted although the call failed: a special file is logged with the
      // status itself, other failures by their code alone.
      if (item.kind == SourceKind::Special)
        job_log_status(ctx, s, ("Adding \"" + paths[i] + "\"").c_str());
      else
        job_log_hresult(ctx, s.code, ("Reading \"" + paths[i] + "\"").c_str());
      return s.code;
    }
  }
  return S_OK;
}

Status scan_data_sources(std::span<const std::string> paths, bool follow_links, SourceScan& scan) {
  scan = SourceScan{};
  // One visitor serves all paths, so hard links shared between two given folders are still
  // recognised.
  ScanVisitor visitor(scan);
  for (const std::string& path : paths) {
    SourceItem item;
    if (Status s = source_path_item(path, item); !s.ok()) return s;
    if (item.kind != SourceKind::Folder) {
      visitor.add_file(item.size);
      continue;
    }
    if (Status s = walk_source_tree(path, follow_links, visitor); !s.ok()) return s;
  }
  return {};
}

int scan_sources(std::span<const std::string> paths, uint64_t* total_bytes, uint64_t* largest_file,
                 uint64_t* file_count) {
  SourceScan scan;
  // After a failure the outputs hold what was counted up to that point.
  bool ok = scan_data_sources(paths, false, scan).ok();
  if (total_bytes) *total_bytes = scan.bytes;
  if (largest_file) *largest_file = scan.largest;
  if (file_count) *file_count = scan.files;
  return ok ? 0 : 1;
}

std::string file_system_names(uint32_t mask) {
  std::string names;
  // Each name keeps its trailing space, so mask 5 gives "ISO9660 UDF ".
  if (mask & 1) names += "ISO9660 ";
  if (mask & 2) names += "Joliet ";
  if (mask & 4) names += "UDF ";
  return names.empty() ? "(none)" : names;
}

const char* path_leaf(const char* path) {
  // Starting at the whole path means a name without a slash, or "/" alone, is returned unchanged.
  const char* leaf = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' && p[1] != '\0') leaf = p + 1;
  return leaf;
}

bool path_is_folder(const char* path) {
  struct stat st;
  // A path that stat cannot reach also yields false, so false does not prove that a file exists.
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
