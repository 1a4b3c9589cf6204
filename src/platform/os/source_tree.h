// The files, folders and symbolic links of a folder tree as a data disc stores them. The one walk
// behind both counting a compilation and adding it to an image, so that what is counted is what
// is written: symbolic links are kept as links (or followed on request), special files (FIFOs,
// sockets, devices) are reported and never opened, and an entry that cannot be read fails the walk.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/status.h"

enum class SourceKind : uint8_t { File, Folder, Link, Special };

struct SourceItem {
  std::string name;         // the entry's name in its folder
  std::string path;         // folder path + "/" + name
  SourceKind kind = SourceKind::File;
  uint64_t size = 0;        // files: bytes
  int64_t modified = 0;     // seconds since 1970, UTC
  uint32_t mode = 0;        // st_mode of what is stored (the target's for a followed link)
  std::string link_target;  // links: the text of the link, as readlink gives it
  // The rest of what is stored's status: access and status change times, owner, group, the
  // number of names it has (st_nlink) and where it lives (a file's names share device and inode).
  int64_t accessed = 0, changed = 0;
  uint32_t uid = 0, gid = 0;
  uint32_t links = 1;
  uint64_t device = 0, inode = 0;
};

// What a walk reports. A failing enter or item stops the walk with that status.
class SourceVisitor {
 public:
  virtual ~SourceVisitor() = default;
  // A file, a kept link or a special file.
  virtual Status item(const SourceItem& item) = 0;
  // A folder, before its contents; leave() follows them.
  virtual Status enter(const SourceItem& folder) = 0;
  virtual void leave() = 0;
};

// Walks the contents of folder (not the folder itself) depth first in name order. Links are items
// of kind Link; with follow_links a link to a file or folder is that file or folder under the
// link's name, while a dangling link, a link to a special file's target and a link to a folder it
// sits in stay links. Fails naming the path (a folder that cannot be listed, an entry whose status
// cannot be read, a link that cannot be read).
Status walk_source_tree(const std::string& folder, bool follow_links, SourceVisitor& visitor);

// The status of a path given directly as a source (links followed): a file or folder, else a
// failure naming it ("is a FIFO, socket or device: only files and folders can be added").
Status source_path_item(const std::string& path, SourceItem& item);
