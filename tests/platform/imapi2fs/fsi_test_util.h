// Helpers of the file-system image tests: an awkward source tree, images made through the
// stand-in's COM interface and written out sparsely, and what independent readers make of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/com.h"

constexpr uint64_t BIG_FILE_BYTES = 4294967296ull + 12345;  // 4 GiB and a bit

// Builds the awkward tree under folder (Unicode names, 200-character names, names that collide
// after mangling, empty folders, 9 levels of folders, an empty file; with big a sparse file of
// BIG_FILE_BYTES named big.bin with data near its end).
void make_awkward_tree(const std::string& folder, bool big);

struct ImageRequest {
  std::vector<std::string> trees;  // added with AddTree (contents at the root)
  uint32_t file_systems = 7;
  uint32_t udf_revision = 0;       // 0: not set
  std::string label = "AWKWARD";
  uint32_t free_blocks = 0;
  std::string boot_image;
  uint32_t boot_emulation = 0;
  bool boot_efi = false;
  bool rock_ridge = true;
  bool keep_owners = false;
};

// Builds the image and writes it to path (zero runs as holes). Returns the HRESULT of the first
// failing call; blocks receives the image's total blocks.
HRESULT make_image(const ImageRequest& request, const std::string& path, long* blocks = nullptr);

// Relative paths of every file and folder below root ("dir/" for folders), sorted.
std::vector<std::string> list_tree(const std::string& root);
// Relative path → SHA-256 of every file below root except those named skip.
std::vector<std::pair<std::string, std::string>> hash_tree(const std::string& root, const std::string& skip = "");
