// Children of the item tree, unique by name within their folder.
#include "platform/imapi2fs/fsi_tree.h"

FsiNode* fsi_add_child(FsiNode& folder, const std::string& name, bool is_folder) {
  if (folder.by_name.count(name)) return nullptr;
  auto node = std::make_unique<FsiNode>();
  node->name = name;
  node->is_folder = is_folder;
  node->parent = &folder;
  FsiNode* raw = node.get();
  folder.children.push_back(std::move(node));
  folder.by_name.emplace(name, raw);
  return raw;
}

FsiNode* fsi_find_child(FsiNode& folder, const std::string& name) {
  auto it = folder.by_name.find(name);
  return it == folder.by_name.end() ? nullptr : it->second;
}
