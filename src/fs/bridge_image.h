// The ISO 9660 + UDF 1.02 bridge image: one copy of the file data described by both file systems.
// The builder lays the image out and keeps only the metadata sectors (and patched IFO/BUP files) in
// memory, without the File Entries of files, which are made again when read; file data is read
// from the sources when its sectors are asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/sector_source.h"
#include "platform/os/files.h"
#include "platform/os/status.h"

struct BridgeNode {
  std::string name;      // as found on disk (UDF identifier, look-ups)
  std::string iso_name;  // ISO 9660 identifier
  bool is_folder = false;
  uint64_t size = 0;
  std::string source_path;  // files only
  int64_t time = 0;         // seconds since 1970, UTC
  BridgeNode* parent = nullptr;
  std::vector<std::unique_ptr<BridgeNode>> children;
  uint32_t entry_block = 0;  // partition-relative block of the UDF File Entry
  uint32_t fid_block = 0;    // folders: first block of the UDF file identifiers
  uint32_t fid_bytes = 0;    // folders: length of the UDF file identifiers
  uint32_t iso_extent = 0;   // folders: first sector of the ISO 9660 directory
  uint32_t iso_bytes = 0;    // folders: size of the ISO 9660 directory, whole sectors
  uint32_t data_sector = 0;  // files: first data sector, 0 for empty files
  uint64_t unique_id = 0;
  int folder_number = 0;     // folders: 1-based breadth-first number
  std::unique_ptr<std::vector<uint8_t>> patch;  // replacement contents (patched IFO/BUP)
  bool placed = false;
};

struct BridgeExtent {
  uint32_t first = 0;
  uint32_t count = 0;
  BridgeNode* node = nullptr;
};

constexpr size_t BRIDGE_PATCH_LOG_CHARS = 1023;
constexpr size_t BRIDGE_LAYER_BREAKS = 256;

struct BridgeImage {
  std::unique_ptr<BridgeNode> root;
  std::string label;
  int64_t build_time = 0;
  uint32_t total_sectors = 0;  // N
  uint32_t meta_sectors = 0;   // M, a multiple of 16
  std::vector<uint8_t> meta;   // sectors 0 .. M−1 but the File Entries of files (bridge_meta_sector)
  std::vector<BridgeNode*> file_entries;  // files in increasing order of their File Entry's block
  uint8_t last_anchor[2048] = {};
  std::vector<BridgeExtent> extents;  // increasing sector order
  std::vector<BridgeNode*> folders;   // breadth-first, root first
  int folder_count = 0;
  int file_count = 0;
  uint64_t next_unique_id = 16;  // first UDF unique ID not given to a node
  File open_file;
  BridgeNode* open_node = nullptr;
  std::string patch_log;
  std::vector<uint32_t> layer_breaks;
};

// Builds the image of the given files and folders. With dvd_video the DVD-Video rules apply
// (VIDEO_TS required, AUDIO_TS added, player order, IFO/BUP patches, layer-break positions).
// Sets *out, or fails with a text naming the path concerned (a source that cannot be read or
// listed, a name given twice in one folder, a file that does not fit).
[[nodiscard]] Status build_bridge_image(std::span<const std::string> paths, const char* label, bool dvd_video, BridgeImage** out);
// The stored metadata sector at an absolute sector below meta_sectors that is not a file's File Entry.
uint8_t* bridge_meta_sector(BridgeImage& image, uint32_t sector);
// Fills count × 2048 bytes of buffer from first_sector on; 0, or −1 when a source cannot be opened.
[[nodiscard]] int read_bridge_sectors(BridgeImage* image, uint32_t first_sector, uint32_t count, void* buffer);
uint32_t bridge_total_sectors(const BridgeImage* image);
const char* bridge_patch_log(const BridgeImage* image);
// Copies min(count, capacity) layer-break positions and returns that number.
int bridge_layer_breaks(const BridgeImage* image, uint32_t* buffer, int capacity);
void free_bridge_image(BridgeImage* image);  // accepts null
// A SectorSource over the image (read = read_bridge_sectors); returns its sector count.
uint32_t bridge_image_source_init(BridgeImage* image, SectorSource* source);

// Owning handle for a built image.
struct BridgeImageDeleter {
  void operator()(BridgeImage* image) const { free_bridge_image(image); }
};
using BridgeImagePtr = std::unique_ptr<BridgeImage, BridgeImageDeleter>;

// Gives a file its data sectors from *cursor on (once; empty files get sector 0 and no extent).
void bridge_place_file(BridgeImage& image, BridgeNode& node, uint32_t* cursor);
