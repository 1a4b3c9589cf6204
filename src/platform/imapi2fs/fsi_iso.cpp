// ISO 9660 and Joliet structures of the file-system image (volume descriptors, path tables,
// directories with multi-extent records for files of 4 GB and more) and El Torito.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/byte_order.h"
#include "formats/iso9660_records.h"
#include "platform/imapi2fs/fsi_writers.h"

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint64_t kMaxExtentBytes = ISO_MAX_EXTENT_BYTES;
constexpr uint32_t kExtentSectors = 0xFFFFF800 / kSector;

std::string identifier(const FsiNode& node, bool joliet) {
  if (!joliet) return node.iso_name;
  std::string out;
  for (char16_t c : fsi_joliet_identifier(node)) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

const std::vector<FsiNode*>& order(const FsiNode& folder, bool joliet) {
  return joliet ? folder.joliet_order : folder.iso_order;
}
uint32_t extent_of(const FsiNode& folder, bool joliet) { return joliet ? folder.joliet_extent : folder.iso_extent; }
uint32_t bytes_of(const FsiNode& folder, bool joliet) { return joliet ? folder.joliet_bytes : folder.iso_bytes; }
int number_of(const FsiNode& folder, bool joliet) { return joliet ? folder.joliet_number : folder.iso_number; }

uint32_t record_count(const FsiNode& child) {
  if (child.is_folder || child.size == 0) return 1;
  return static_cast<uint32_t>((child.size + kMaxExtentBytes - 1) / kMaxExtentBytes);
}

// Calls emit(position, child, identifier, record index) for each record of folder; records never
// cross a sector. Returns the used length.
template <class Emit>
uint32_t walk_records(const FsiNode& folder, bool joliet, Emit&& emit) {
  uint32_t pos = 68;
  for (const FsiNode* c : order(folder, joliet)) {
    std::string id = identifier(*c, joliet);
    uint32_t r = iso_record_length(id.size());
    uint32_t n = record_count(*c);
    for (uint32_t k = 0; k < n; ++k) {
      if (pos % kSector + r > kSector) pos = (pos / kSector + 1) * kSector;
      emit(pos, *c, id, k);
      pos += r;
    }
  }
  return pos;
}

// The volume identifier field: d-characters, or (Joliet) up to 16 UCS-2 characters of the basic
// plane, others as '_'.
std::string volume_identifier(const std::string& label, bool joliet) {
  if (!joliet) return iso_d_characters(label, 32);
  std::string out;
  size_t n = 0, i = 0;
  while (i < label.size() && n++ < 16) {
    auto b = static_cast<uint8_t>(label[i]);
    uint32_t c = b;
    size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (extra && i + extra < label.size() + 0) {
      c = extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : '_';
      for (size_t k = 1; k <= extra && extra < 3; ++k) c = (c << 6) | (static_cast<uint8_t>(label[i + k]) & 0x3F);
    }
    if (extra == 3 || c > 0xFFFF) c = '_';
    i += extra + 1;
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

void write_descriptor(FsiImage& image, const FsiPlan& plan, uint8_t* vd, bool joliet) {
  const FsiNode& root = *image.root;
  const FsiSettings& s = image.settings;
  std::string label = volume_identifier(s.volume_name, joliet);
  uint32_t tables = joliet ? plan.joliet_tables : plan.iso_tables;
  uint32_t table_sectors = joliet ? plan.joliet_table_sectors : plan.iso_table_sectors;
  IsoVolumeFields fields;
  fields.joliet = joliet;
  fields.volume_identifier = label;
  fields.volume_space = s.base + image.total_sectors;
  fields.path_table_bytes = fsi_path_table_bytes(joliet ? plan.joliet_folders : plan.iso_folders, joliet);
  fields.type_l_path_table = s.base + tables;
  fields.type_m_path_table = s.base + tables + table_sectors;
  fields.root_extent = extent_of(root, joliet);
  fields.root_bytes = bytes_of(root, joliet);
  fields.root_time = root.time;
  fields.build_time = s.build_time;
  write_iso_volume_descriptor(vd, fields);
}

void write_tables(const std::vector<FsiNode*>& folders, bool joliet, uint8_t* type_l, uint8_t* type_m) {
  size_t pos = 0;
  for (const FsiNode* f : folders) {
    std::string id = f->parent ? identifier(*f, joliet) : std::string(1, '\0');
    uint32_t parent_number = f->parent ? static_cast<uint32_t>(number_of(*f->parent, joliet)) : 1;
    write_iso_path_table_entry(type_l + pos, type_m + pos, id, extent_of(*f, joliet), parent_number);
    pos += 8 + id.size() + (id.size() & 1);
  }
}

void write_el_torito(FsiImage& image, const FsiPlan& plan, uint8_t* record, uint8_t* catalog) {
  const FsiBoot& boot = *image.settings.boot;
  uint32_t base = image.settings.base;
  write_iso_boot_record(record, base + plan.catalog);

  catalog[0] = 1;
  catalog[1] = static_cast<uint8_t>(boot.platform);
  std::memcpy(catalog + 4, "KESTRILA", 8);
  catalog[30] = 0x55;
  catalog[31] = 0xAA;
  uint16_t sum = 0;
  for (int i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + get16le(catalog + i));
  put16le(catalog + 28, static_cast<uint16_t>(-sum));

  uint8_t* entry = catalog + 32;
  entry[0] = 0x88;
  entry[1] = static_cast<uint8_t>(boot.emulation);
  uint64_t virtual_sectors = boot.emulation == 0 ? (boot.size + 511) / 512 : 1;
  put16le(entry + 6, static_cast<uint32_t>(std::min<uint64_t>(virtual_sectors, 0xFFFF)));
  put32le(entry + 8, base + plan.boot_image);
  if (boot.emulation == 4) {
    // The system type is the partition type of the hard-disk image's first partition.
    uint8_t mbr[512] = {};
    ULONG got = 0;
    if (SUCCEEDED(boot.stream->Seek(0, STREAM_SEEK_SET, nullptr)) && SUCCEEDED(boot.stream->Read(mbr, 512, &got)) &&
        got == 512)
      entry[4] = mbr[0x1C2];
  }
}

}  // namespace

uint32_t fsi_directory_bytes(const FsiNode& folder, bool joliet) {
  uint32_t used = walk_records(folder, joliet, [](uint32_t, const FsiNode&, const std::string&, uint32_t) {});
  return (used + kSector - 1) / kSector * kSector;
}

uint32_t fsi_path_table_bytes(const std::vector<FsiNode*>& folders, bool joliet) {
  uint32_t total = 0;
  for (const FsiNode* f : folders) {
    size_t n = f->parent ? (joliet ? 2 * fsi_joliet_identifier(*f).size() : f->iso_name.size()) : 1;
    total += static_cast<uint32_t>(8 + n + (n & 1));
  }
  return total;
}

void fsi_write_directory(const FsiNode& f, bool joliet, uint8_t* dir) {
  const FsiNode* parent = f.parent ? f.parent : &f;
  write_iso_record(dir, std::string_view("\0", 1), extent_of(f, joliet), bytes_of(f, joliet), f.time,
                   ISO_FLAG_DIRECTORY);
  write_iso_record(dir + 34, std::string_view("\1", 1), extent_of(*parent, joliet), bytes_of(*parent, joliet),
                   parent->time, ISO_FLAG_DIRECTORY);
  walk_records(f, joliet, [&](uint32_t at, const FsiNode& c, const std::string& id, uint32_t k) {
    if (c.is_folder) {
      write_iso_record(dir + at, id, extent_of(c, joliet), bytes_of(c, joliet), c.time, ISO_FLAG_DIRECTORY);
      return;
    }
    uint32_t n = record_count(c);
    uint64_t offset = uint64_t{k} * kMaxExtentBytes;
    uint64_t length = c.size == 0 ? 0 : std::min<uint64_t>(c.size - offset, kMaxExtentBytes);
    uint32_t extent = c.size == 0 ? 0 : c.data_sector + k * kExtentSectors;
    write_iso_record(dir + at, id, extent, static_cast<uint32_t>(length), c.time, k + 1 < n ? ISO_FLAG_MULTI_EXTENT : 0);
  });
}

void fsi_write_iso(FsiImage& image, const FsiPlan& plan, std::vector<uint8_t>& head, std::vector<uint8_t>& tables,
                   uint32_t tables_first, std::vector<uint8_t>& catalog) {
  write_descriptor(image, plan, head.data() + size_t{plan.pvd} * kSector, false);
  if (plan.joliet) write_descriptor(image, plan, head.data() + size_t{plan.svd} * kSector, true);
  write_iso_terminator(head.data() + size_t{plan.terminator} * kSector);
  auto at = [&](uint32_t local) { return tables.data() + size_t{local - tables_first} * kSector; };
  write_tables(plan.iso_folders, false, at(plan.iso_tables), at(plan.iso_tables + plan.iso_table_sectors));
  if (plan.joliet)
    write_tables(plan.joliet_folders, true, at(plan.joliet_tables), at(plan.joliet_tables + plan.joliet_table_sectors));
  if (image.settings.boot) write_el_torito(image, plan, head.data() + size_t{plan.boot_record} * kSector, catalog.data());
}
