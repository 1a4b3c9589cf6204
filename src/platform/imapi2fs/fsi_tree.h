// The file-system image's item tree and its layout: every folder and file once, with the names
// each file system gives it and the sectors the layout assigns.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"

struct FsiNode {
  std::string name;  // as added (UTF-8)
  bool is_folder = false;
  bool is_link = false;      // a symbolic link: link_target is its text, it has no data
  std::string link_target;
  uint32_t mode = 0;         // st_mode of the source (0 when it has none)
  uint32_t uid = 0, gid = 0; // owner and group of the source
  uint64_t size = 0;
  int64_t time = 0;          // modification, seconds since 1970, UTC
  int64_t accessed = 0, changed = 0;  // access and status change (0: the modification time)
  // Files with several names: a later name points to the first (which holds the data, the UDF
  // entry and the serial for all of them); the first counts the names in the image.
  FsiNode* hard_link = nullptr;
  uint32_t links = 1;
  // Files added alone: their path, reopened when the data is due. Folders added with a tree: their
  // path; the files of a tree leave it empty (their path is the folder's and their name).
  std::string source_path;
  bool in_tree = false;
  ComPtr<IStream> stream;    // files without a path: read through the stream
  bool imported = false;     // files of an imported session: data already on the disc
  uint32_t old_sector = 0;   // imported files: absolute first sector of the data
  FsiNode* parent = nullptr;
  // Folders deeper than ISO 9660's eight levels: the folder they are moved to in the ISO 9660 tree
  // (listed there as iso_moved, a number, and in parent as a placeholder pointing at them).
  FsiNode* iso_parent = nullptr;
  uint32_t iso_moved = 0;
  std::vector<std::unique_ptr<FsiNode>> children;  // in the order added
  std::vector<FsiNode*> iso_order, joliet_order;  // folders: children in directory order

  // Names per file system (chosen by the layout).
  std::string iso_name;       // identifier bytes, ";1" included for files
  std::u16string joliet_name; // identifier in UCS-2 (";1" on files); empty when it is the name's own
  std::string udf_name;       // UTF-8 cut to what CS0 holds; empty when it is the name
  // Layout (absolute sectors).
  uint32_t data_sector = 0;   // files: first sector of the data (0 for empty files)
  uint32_t iso_extent = 0, iso_bytes = 0;
  uint32_t joliet_extent = 0, joliet_bytes = 0;
  int iso_number = 0, joliet_number = 0;  // folders: path table numbers
  uint32_t iso_area_sectors = 0;  // folders: Rock Ridge continuation areas after the ISO 9660 directory
  uint32_t rr_serial = 0;     // Rock Ridge file serial number
  uint32_t udf_entry = 0;     // block of the File Entry in the partition holding the entries
  uint32_t fid_block = 0, fid_bytes = 0;  // folders: the file identifiers
  uint64_t unique_id = 0;
};

// The POSIX attributes an image stores for a node: its type and permission bits, owner, group and
// times. Unless owners are kept they are rationalised as on distribution discs: everything belongs
// to root, is readable by all, executable by all where anyone could execute it, and nothing is
// writable or set-id (the disc's reader is rarely the user who made it). A node without a source
// mode is a read-only file or folder.
struct FsiAttributes {
  uint32_t mode = 0;
  uint32_t uid = 0, gid = 0;
  int64_t modified = 0, accessed = 0, changed = 0;
};
FsiAttributes fsi_attributes(const FsiNode& node, bool keep_owners);

// Adds a child to folder; returns it, or null when the name is taken by one of the folder's first
// `known` children (a folder listing has no duplicates, so only what was there before is checked).
FsiNode* fsi_add_child(FsiNode& folder, const std::string& name, bool is_folder, size_t known = SIZE_MAX);
// The child of folder with this name, or null.
FsiNode* fsi_find_child(FsiNode& folder, const std::string& name);
// The path a file's data is read from.
std::string fsi_source_path(const FsiNode& file);
// The node's path in the image: "/" separated from the root, "/" for the root itself.
std::string fsi_image_path(const FsiNode& node);
// The Joliet identifier (UCS-2, ";1" on files) and the UDF name of a named node.
std::u16string fsi_joliet_identifier(const FsiNode& node);
const std::string& fsi_udf_name(const FsiNode& node);
