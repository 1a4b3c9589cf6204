// Walking a source folder tree the way a data disc stores it.
#include "platform/os/source_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/os/files.h"

namespace {

// Walks a folder tree depth first and hands its entries to a visitor. within() records a folder,
// folder() lists it and fills a SourceItem per entry, read_link() may replace a link by what it
// leads to, and descend() puts enter and leave around a subfolder and recurses through within().
// The ancestors stack holds device and inode pairs, is filled only when links are followed, and
// must be pushed and popped in step with the recursion. The first failing status unwinds the whole
// walk. A path given directly as a source skips the walk and shares only the copying of its
// status.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

// Link can come out only for a mode taken without following links; a mode from stat() describes
// the target.
SourceKind kind_of(uint32_t mode) {
  if (S_ISREG(mode)) return SourceKind::File;
  if (S_ISDIR(mode)) return SourceKind::Folder;
  if (S_ISLNK(mode)) return SourceKind::Link;
  return SourceKind::Special;
}

// Leaves name, path and link_target alone, so a followed link keeps its own name while the rest
// describes its target.
void take_status(SourceItem& item, const struct stat& st) {
  item.kind = kind_of(st.st_mode);
  item.size = item.kind == SourceKind::File ? static_cast<uint64_t>(st.st_size) : 0;
  item.modified = st.st_mtim.tv_sec;
  item.accessed = st.st_atim.tv_sec;
  item.changed = st.st_ctim.tv_sec;
  item.mode = st.st_mode;
  item.uid = st.st_uid;
  item.gid = st.st_gid;
  item.links = static_cast<uint32_t>(st.st_nlink);
  item.device = st.st_dev;
  item.inode = st.st_ino;
}

struct Walk {
  bool follow_links;
  SourceVisitor& visitor;
  std::vector<FolderId> ancestors;  // with follow_links: the folders being walked

  Status folder(const std::string& path) {
    std::vector<DirEntry> entries;
    std::vector<std::pair<std::string, HRESULT>> unreadable;
    if (HRESULT hr = list_directory(path, entries, &unreadable); FAILED(hr))
      return status_from_hresult(hr, "cannot read the folder " + path);
    // One unreadable entry fails the folder before the visitor gets any of its entries; only the
    // first such entry is named.
    if (!unreadable.empty())
      return status_from_hresult(unreadable.front().second, "cannot read " + path_join(path, unreadable.front().first));
    for (const DirEntry& e : entries) {
      SourceItem item;
      item.name = e.name;
      item.path = path_join(path, e.name);
      item.kind = kind_of(e.mode);
      item.size = e.size;
      item.modified = e.modified;
      item.mode = e.mode;
      item.accessed = e.accessed;
      item.changed = e.changed;
      item.uid = e.uid;
      item.gid = e.gid;
      item.links = e.links;
      item.device = e.device;
      item.inode = e.inode;
      // This must come before the choice below, because read_link() can turn the item into a
      // folder that has to be descended into.
      if (item.kind == SourceKind::Link) {
        if (Status s = read_link(item); !s.ok()) return s;
      }
      Status s = item.kind == SourceKind::Folder ? descend(item) : visitor.item(item);
      if (!s.ok()) return s;
    }
    return {};
  }

  // A link's text; with follow_links, a file or folder it leads to takes its place.
  Status read_link(SourceItem& item) {
    std::string target(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(item.path.c_str(), target.data(), target.size());
      if (n < 0) return status_from_errno(errno, "cannot read the link " + item.path);
      // readlink() cuts a long text silently and adds no terminator, so a full buffer may mean a
      // cut one. A text of exactly 256 bytes is read again with 512.
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    item.link_target = std::move(target);
    struct stat st;
    if (!follow_links || ::stat(item.path.c_str(), &st) != 0) return {};  // kept, or dangling
    SourceKind kind = kind_of(st.st_mode);
    if (kind == SourceKind::Special) return {};
    // Only folders on the current path count as a loop. Two links to the same folder elsewhere are
    // both followed, and its contents are reported twice.
    if (kind == SourceKind::Folder)
      for (const FolderId& a : ancestors)
        if (a == FolderId{st.st_dev, st.st_ino}) return {};  // a loop: kept as a link
    take_status(item, st);
    return {};
  }

  Status descend(const SourceItem& item) {
    if (Status s = visitor.enter(item); !s.ok()) return s;
    Status s = within(item.path);
    // After a failure inside the folder leave() is not called, so a visitor can be left with
    // folders entered but not left.
    if (s.ok()) visitor.leave();
    return s;
  }

  // The contents of a folder, with it among the ancestors when links are followed.
  Status within(const std::string& path) {
    if (!follow_links) return folder(path);
    struct stat st;
    // stat() follows links, so a folder reached through a link is recorded under the identity that
    // read_link() compares with.
    if (::stat(path.c_str(), &st) != 0) return status_from_errno(errno, "cannot read the folder " + path);
    ancestors.push_back({st.st_dev, st.st_ino});
    Status s = folder(path);
    ancestors.pop_back();
    return s;
  }
};

}  // namespace

Status walk_source_tree(const std::string& folder, bool follow_links, SourceVisitor& visitor) {
  Walk walk{follow_links, visitor, {}};
  // Starting at within() puts the top folder among the ancestors too, so a link back to it is kept
  // as a link.
  return walk.within(folder);
}

Status source_path_item(const std::string& path, SourceItem& item) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return status_from_errno(errno, "cannot read " + path);
  // Reset only after stat() has succeeded: a path that cannot be read leaves the caller's item as
  // it was.
  item = SourceItem{};
  item.name = path_file_name(path);
  item.path = path;
  take_status(item, st);
  if (item.kind == SourceKind::Special)
    return status_fail(HRESULT_FROM_WIN32(EINVAL),
                       path + " is a FIFO, socket or device: only files and folders can be added");
  return {};
}
