// Children of the item tree, unique by name within their folder, and the names and paths kept
// only where they differ from what the node's name gives.
#include "platform/imapi2fs/fsi_tree.h"

#include <algorithm>

FsiNode* fsi_add_child(FsiNode& folder, const std::string& name, bool is_folder, size_t known) {
  size_t check = std::min(known, folder.children.size());
  for (size_t i = 0; i < check; ++i)
    if (folder.children[i]->name == name) return nullptr;
  auto node = std::make_unique<FsiNode>();
  node->name = name;
  node->is_folder = is_folder;
  node->parent = &folder;
  folder.children.push_back(std::move(node));
  return folder.children.back().get();
}

FsiNode* fsi_find_child(FsiNode& folder, const std::string& name) {
  for (auto& c : folder.children)
    if (c->name == name) return c.get();
  return nullptr;
}

std::string fsi_source_path(const FsiNode& file) {
  if (!file.in_tree) return file.source_path;
  return file.parent->source_path + "/" + file.name;
}

const std::string& fsi_udf_name(const FsiNode& node) { return node.udf_name.empty() ? node.name : node.udf_name; }
