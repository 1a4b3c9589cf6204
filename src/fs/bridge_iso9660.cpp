// The ISO 9660 side of the bridge image: identifiers and their collisions, directory and path table
// layout, and the volume descriptors.
#include "fs/bridge_iso9660.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "formats/byte_order.h"
#include "formats/iso9660_records.h"

namespace {

constexpr uint32_t kSector = 2048;
constexpr size_t kFolderLimit = 31;
constexpr size_t kBaseLimit = 26;
constexpr size_t kExtensionLimit = 3;

std::string make_identifier(bool folder, const std::string& base, const std::string& extension) {
  return folder ? base : base + "." + extension + ";1";
}

// Calls emit(position, child, extent index) for every child record of folder, each record placed
// so that it never crosses a sector; returns the used length.
template <class Emit>
uint32_t walk_records(const BridgeNode& folder, Emit&& emit) {
  uint32_t pos = 68;
  for (auto& c : folder.children) {
    uint32_t r = iso_record_length(c->iso_name.size());
    uint32_t n = iso_record_count(*c);
    for (uint32_t k = 0; k < n; ++k) {
      if (pos % kSector + r > kSector) pos = (pos / kSector + 1) * kSector;
      emit(pos, *c, k);
      pos += r;
    }
  }
  return pos;
}

}  // namespace

void assign_iso_names(BridgeNode& folder) {
  // Identifiers never hold spaces, so equal under the ordering means equal bytes.
  std::unordered_set<std::string> taken[2];
  for (auto& c : folder.children) {
    std::string base, extension;
    size_t limit = kFolderLimit;
    if (c->is_folder) {
      base = iso_d_characters(c->name, kFolderLimit);
    } else {
      limit = kBaseLimit;
      size_t dot = c->name.rfind('.');
      base = iso_d_characters(std::string_view(c->name).substr(0, dot), kBaseLimit);
      if (dot != std::string::npos) extension = iso_d_characters(std::string_view(c->name).substr(dot + 1), kExtensionLimit);
    }
    if (base.empty()) base.push_back('_');
    std::string id = make_identifier(c->is_folder, base, extension);
    auto& same_kind = taken[c->is_folder ? 1 : 0];
    while (same_kind.count(id)) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "~%d", bridge_next_collision_number() % 1000);
      size_t keep = std::min(base.size(), limit - std::strlen(suffix));
      base = base.substr(0, keep) + suffix;
      id = make_identifier(c->is_folder, base, extension);
    }
    same_kind.insert(id);
    c->iso_name = std::move(id);
  }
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
    size_t n = f->parent ? f->iso_name.size() : 1;
    total += static_cast<uint32_t>(8 + n + (n & 1));
  }
  return total;
}

void write_iso_structures(BridgeImage& image, uint32_t path_table, uint32_t path_table_sectors) {
  const BridgeNode& root = *image.root;

  uint8_t* pvd = bridge_meta_sector(image, 16);
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  std::memset(pvd + 8, ' ', 32);
  std::memset(pvd + 40, ' ', 32);
  for (size_t i = 0; i < 32 && i < image.label.size(); ++i) {
    auto b = static_cast<uint8_t>(image.label[i]);
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
    bool keep = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || b == '_';
    pvd[40 + i] = keep ? b : '_';
  }
  put32both(pvd + 80, image.total_sectors);
  put16both(pvd + 120, 1);
  put16both(pvd + 124, 1);
  put16both(pvd + 128, kSector);
  uint32_t table_bytes = iso_path_table_bytes(image);
  put32both(pvd + 132, table_bytes);
  put32le(pvd + 140, path_table);
  put32be(pvd + 148, path_table + path_table_sectors);
  write_iso_record(pvd + 156, std::string_view("\0", 1), root.iso_extent, root.iso_bytes, root.time, 2);
  std::memset(pvd + 190, ' ', 384);
  std::memset(pvd + 574, ' ', 128);
  std::memcpy(pvd + 574, "KESTRILA", 8);
  std::memset(pvd + 702, ' ', 111);
  write_iso_date_text(pvd + 813, image.build_time);
  write_iso_date_text(pvd + 830, image.build_time);
  std::memset(pvd + 847, '0', 16);
  std::memset(pvd + 864, '0', 16);
  pvd[881] = 1;

  uint8_t* terminator = bridge_meta_sector(image, 17);
  terminator[0] = 255;
  std::memcpy(terminator + 1, "CD001", 5);
  terminator[6] = 1;

  // The path tables and directories lie after every File Entry: their sectors are contiguous in
  // the stored metadata.
  uint8_t* type_l = bridge_meta_sector(image, path_table);
  uint8_t* type_m = bridge_meta_sector(image, path_table + path_table_sectors);
  size_t pos = 0;
  for (const BridgeNode* f : image.folders) {
    std::string_view id = f->parent ? std::string_view(f->iso_name) : std::string_view("\0", 1);
    uint32_t parent_number = f->parent ? static_cast<uint32_t>(f->parent->folder_number) : 1;
    write_iso_path_table_entry(type_l + pos, type_m + pos, id, f->iso_extent, parent_number);
    pos += 8 + id.size() + (id.size() & 1);
  }

  for (const BridgeNode* f : image.folders) {
    uint8_t* dir = bridge_meta_sector(image, f->iso_extent);
    const BridgeNode* parent = f->parent ? f->parent : f;
    write_iso_record(dir, std::string_view("\0", 1), f->iso_extent, f->iso_bytes, f->time, 2);
    write_iso_record(dir + 34, std::string_view("\1", 1), parent->iso_extent, parent->iso_bytes, parent->time, 2);
    walk_records(*f, [&](uint32_t at, const BridgeNode& c, uint32_t k) {
      if (c.is_folder) {
        write_iso_record(dir + at, c.iso_name, c.iso_extent, c.iso_bytes, c.time, 2);
        return;
      }
      uint32_t n = iso_record_count(c);
      uint64_t offset = uint64_t{k} * ISO_MAX_EXTENT_BYTES;
      uint64_t length = c.size == 0 ? 0 : std::min<uint64_t>(c.size - offset, ISO_MAX_EXTENT_BYTES);
      uint32_t extent = c.size == 0 ? 0 : c.data_sector + k * 2097151;
      write_iso_record(dir + at, c.iso_name, extent, static_cast<uint32_t>(length), c.time, k + 1 < n ? 0x80 : 0);
    });
  }
}
