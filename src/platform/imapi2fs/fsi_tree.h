// The file-system image's item tree and its layout: every folder and file once, with the names
// each file system gives it and the sectors the layout assigns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/com_ptr.h"

struct FsiNode {
  std::string name;  // as added (UTF-8)
  bool is_folder = false;
  uint64_t size = 0;
  int64_t time = 0;          // seconds since 1970, UTC
  std::string source_path;   // files: reopened by path when the data is due
  ComPtr<IStream> stream;    // files without a path: read through the stream
  bool imported = false;     // files of an imported session: data already on the disc
  uint32_t old_sector = 0;   // imported files: absolute first sector of the data
  FsiNode* parent = nullptr;
  std::vector<std::unique_ptr<FsiNode>> children;  // in the order added
  std::unordered_map<std::string, FsiNode*> by_name;
  std::vector<FsiNode*> iso_order, joliet_order;  // folders: children in directory order

  // Names per file system (chosen by the layout).
  std::string iso_name;       // identifier bytes, ";1" included for files
  std::u16string joliet_name; // identifier in UCS-2, ";1" included for files
  std::string udf_name;       // UTF-8, cut to what CS0 holds
  // Layout (absolute sectors).
  uint32_t data_sector = 0;   // files: first sector of the data (0 for empty files)
  uint32_t iso_extent = 0, iso_bytes = 0;
  uint32_t joliet_extent = 0, joliet_bytes = 0;
  int iso_number = 0, joliet_number = 0;  // folders: path table numbers
  uint32_t udf_entry = 0;     // block of the File Entry in the partition holding the entries
  uint32_t fid_block = 0, fid_bytes = 0;  // folders: the file identifiers
  uint64_t unique_id = 0;
};

// Adds a child to folder; returns it, or null when the name is taken.
FsiNode* fsi_add_child(FsiNode& folder, const std::string& name, bool is_folder);
// The child of folder with this name, or null.
FsiNode* fsi_find_child(FsiNode& folder, const std::string& name);
