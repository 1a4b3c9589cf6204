// The ISO 9660 side of the bridge image: identifiers and their collisions, directory and path table
// layout, and the volume descriptors.
#include "fs/bridge_iso9660.h"

#include <algorithm>
#include <string>
#include <set>

#include "formats/byte_order.h"
#include "formats/iso9660_records.h"

namespace {

// Turns the node tree into ISO 9660 structures in stages that depend on each other. Identifiers
// come first, because their lengths decide the size of every directory record and path table
// entry. The sizes are then available for laying out sectors, and the descriptors, path tables and
// directories are written last from the extents and sizes held in the nodes. Measuring and writing
// a directory share one walk over its children, so the two agree on where each record lies.
constexpr uint32_t kSector = 2048;
constexpr size_t kFolderLimit = 31;
constexpr size_t kBaseLimit = 26;
constexpr size_t kExtensionLimit = 3;

// Calls emit(position, child, extent index) for every child record of folder, each record placed
// so that it never crosses a sector; returns the used length.
template <class Emit>
uint32_t walk_records(const BridgeNode& folder, Emit&& emit) {
  // The first 68 bytes belong to the two 34-byte records for the folder itself and its parent,
  // which write_iso_structures writes separately.
  uint32_t pos = 68;
  for (auto& c : folder.children) {
    uint32_t r = iso_record_length(c->iso_name.size());
    uint32_t n = iso_record_count(*c);
    for (uint32_t k = 0; k < n; ++k) {
      // A record that would straddle a sector moves to the next one and leaves a gap: at 2030 with
      // length 40, 2070 exceeds 2048, so it goes to 2048. A record ending exactly on the boundary
      // stays.
      if (pos % kSector + r > kSector) pos = (pos / kSector + 1) * kSector;
      emit(pos, *c, k);
      pos += r;
    }
  }
  return pos;
}

}  // namespace

void assign_iso_names(BridgeNode& folder) {
  // Identifiers never hold spaces, so equal under the ordering means equal bytes. Files and folders
  // are kept apart; clash numbers count from 1 in each folder.
  std::set<std::string> taken[2];
  int counter = 1;
  for (auto& c : folder.children) {
    std::string base, tail;
    size_t limit = kFolderLimit;
    if (c->is_folder) {
      base = iso_d_characters(c->name, kFolderLimit);
    } else {
      limit = kBaseLimit;
      size_t dot = c->name.rfind('.');
      // Without a dot, rfind gives npos and substr takes the whole name, so the tail becomes
      // ".;1". A name whose only dot comes first has an empty base, which becomes "_" below.
      base = iso_d_characters(std::string_view(c->name).substr(0, dot), kBaseLimit);
      std::string extension;
      if (dot != std::string::npos) extension = iso_d_characters(std::string_view(c->name).substr(dot + 1), kExtensionLimit);
      tail = "." + extension + ";1";
    }
    if (base.empty()) base.push_back('_');
    c->iso_name = iso_unique_identifier(base, tail, limit, taken[c->is_folder ? 1 : 0], &counter);
  }
  // Sorting follows naming, so clash numbers depend on the order the children came in. The sorted
  // order stays in the tree, and the UDF file identifiers follow it too.
  std::stable_sort(folder.children.begin(), folder.children.end(),
                   [](const auto& a, const auto& b) { return iso_compare_identifiers(a->iso_name, b->iso_name) < 0; });
  for (auto& c : folder.children)
    if (c->is_folder) assign_iso_names(*c);
}

uint32_t iso_record_count(const BridgeNode& child) {
  if (child.is_folder || child.size == 0) return 1;
  return static_cast<uint32_t>((child.size + ISO_MAX_EXTENT_BYTES - 1) / ISO_MAX_EXTENT_BYTES);
}

uint32_t iso_directory_bytes(const BridgeNode& folder) {
  uint32_t used = walk_records(folder, [](uint32_t, const BridgeNode&, uint32_t) {});
  return (used + kSector - 1) / kSector * kSector;
}

uint32_t iso_path_table_bytes(const BridgeImage& image) {
  uint32_t total = 0;
  for (const BridgeNode* f : image.folders) {
    // The root's identifier is one zero byte, and odd lengths get a pad byte: the root takes 8 + 1
    // + 1 = 10 bytes, VIDEO_TS takes 8 + 8 = 16.
    size_t n = f->parent ? f->iso_name.size() : 1;
    total += static_cast<uint32_t>(8 + n + (n & 1));
  }
  return total;
}

void write_iso_structures(BridgeImage& image, uint32_t path_table, uint32_t path_table_sectors) {
  const BridgeNode& root = *image.root;

  // The label as d-characters, byte for byte.
  std::string label = image.label.substr(0, 32);
  for (char& ch : label) {
    auto b = static_cast<uint8_t>(ch);
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
    bool keep = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || b == '_';
    ch = keep ? static_cast<char>(b) : '_';
  }
  IsoVolumeFields fields;
  fields.volume_identifier = label;
  fields.volume_space = image.total_sectors;
  fields.path_table_bytes = iso_path_table_bytes(image);
  fields.type_l_path_table = path_table;
  fields.type_m_path_table = path_table + path_table_sectors;
  fields.root_extent = root.iso_extent;
  fields.root_bytes = root.iso_bytes;
  fields.root_time = root.time;
  fields.build_time = image.build_time;
  write_iso_volume_descriptor(bridge_meta_sector(image, ISO_FIRST_DESCRIPTOR_SECTOR), fields);
  write_iso_terminator(bridge_meta_sector(image, ISO_FIRST_DESCRIPTOR_SECTOR + 1));

  // The path tables and directories lie after every File Entry: their sectors are contiguous in
  // the stored metadata.
  uint8_t* type_l = bridge_meta_sector(image, path_table);
  uint8_t* type_m = bridge_meta_sector(image, path_table + path_table_sectors);
  size_t pos = 0;
  for (const BridgeNode* f : image.folders) {
    std::string_view id = f->parent ? std::string_view(f->iso_name) : std::string_view("\0", 1);
    // The root counts as its own parent, number 1. Other entries refer to the parent's folder
    // number, so this loop must keep the order of those numbers.
    uint32_t parent_number = f->parent ? static_cast<uint32_t>(f->parent->folder_number) : 1;
    write_iso_path_table_entry(type_l + pos, type_m + pos, id, f->iso_extent, parent_number);
    pos += 8 + id.size() + (id.size() & 1);
  }

  for (const BridgeNode* f : image.folders) {
    uint8_t* dir = bridge_meta_sector(image, f->iso_extent);
    const BridgeNode* parent = f->parent ? f->parent : f;
    write_iso_record(dir, std::string_view("\0", 1), f->iso_extent, f->iso_bytes, f->time, ISO_FLAG_DIRECTORY);
    write_iso_record(dir + 34, std::string_view("\1", 1), parent->iso_extent, parent->iso_bytes, parent->time,
                     ISO_FLAG_DIRECTORY);
    walk_records(*f, [&](uint32_t at, const BridgeNode& c, uint32_t k) {
      if (c.is_folder) {
        write_iso_record(dir + at, c.iso_name, c.iso_extent, c.iso_bytes, c.time, ISO_FLAG_DIRECTORY);
        return;
      }
      uint32_t n = iso_record_count(c);
      uint64_t offset = uint64_t{k} * ISO_MAX_EXTENT_BYTES;
      uint64_t length = c.size == 0 ? 0 : std::min<uint64_t>(c.size - offset, ISO_MAX_EXTENT_BYTES);
      // The extents of a large file are contiguous, so the step of 2097151 sectors (4294965248
      // bytes) must stay equal to ISO_MAX_EXTENT_BYTES. An empty file owns no sector and gets
      // extent 0 with length 0.
      uint32_t extent = c.size == 0 ? 0 : c.data_sector + k * 2097151;
      write_iso_record(dir + at, c.iso_name, extent, static_cast<uint32_t>(length), c.time, k + 1 < n ? ISO_FLAG_MULTI_EXTENT : 0);
    });
  }
}
