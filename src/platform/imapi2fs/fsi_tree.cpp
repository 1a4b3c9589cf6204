// Children of the item tree, unique by name within their folder, and the names and paths kept
// only where they differ from what the node's name gives.
#include "platform/imapi2fs/fsi_tree.h"

#include <sys/stat.h>

#include <algorithm>

FsiAttributes fsi_attributes(const FsiNode& node, bool keep_owners) {
  FsiAttributes a;
  uint32_t type = node.is_folder ? S_IFDIR : node.is_link ? S_IFLNK : S_IFREG;
  uint32_t permissions = node.mode ? node.mode & 07777 : node.is_folder ? 0555 : 0444;
  if (node.is_link) {
    permissions = 0777;
  } else if (!keep_owners) {
    // Mode 04750 is masked to 0750, loses its write bits (0550) and gains read for all (0554); the
    // surviving execute bits then widen to everyone, giving 0555.
    permissions = (permissions & 0777 & ~0222u) | 0444;
    if (node.is_folder || (permissions & 0111)) permissions |= 0111;
  }
  a.mode = type | permissions;
  if (keep_owners) {
    a.uid = node.uid;
    a.gid = node.gid;
  }
  a.modified = node.time;
  a.accessed = node.accessed ? node.accessed : node.time;
  a.changed = node.changed ? node.changed : node.time;
  return a;
}

FsiNode* fsi_add_child(FsiNode& folder, const std::string& name, bool is_folder, size_t known) {
  // The default SIZE_MAX clamps to checking every child, while 0 checks none; the caller vouches
  // for names added after the first known ones.
  size_t check = std::min(known, folder.children.size());
  for (size_t i = 0; i < check; ++i)
    if (folder.children[i]->name == name) return nullptr;
  auto node = std::make_unique<FsiNode>();
  node->name = name;
  node->is_folder = is_folder;
  node->parent = &folder;
  folder.children.push_back(std::move(node));
  // The vector holds unique_ptrs, so this pointer stays valid when later additions make it grow.
  return folder.children.back().get();
}

FsiNode* fsi_find_child(FsiNode& folder, const std::string& name) {
  for (auto& c : folder.children)
    if (c->name == name) return c.get();
  return nullptr;
}

std::string fsi_image_path(const FsiNode& node) {
  std::string path;
  // The walk stops at the node without a parent, so the root's name never appears: b inside a
  // gives "/b", then "/a/b".
  for (const FsiNode* n = &node; n->parent; n = n->parent) path.insert(0, "/" + n->name);
  return path.empty() ? "/" : path;
}

std::string fsi_source_path(const FsiNode& file) {
  if (!file.in_tree) return file.source_path;
  // Needs a non-null parent whose source_path is set.
  return file.parent->source_path + "/" + file.name;
}

// The reference points into node and must not outlive it.
const std::string& fsi_udf_name(const FsiNode& node) { return node.udf_name.empty() ? node.name : node.udf_name; }
