// ISO 9660 and Joliet structures of the file-system image (volume descriptors, path tables,
// directories with multi-extent records for files of 4 GB and more) and El Torito.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "formats/byte_order.h"
#include "formats/iso9660_records.h"
#include "formats/rock_ridge.h"
#include "platform/imapi2fs/fsi_writers.h"

namespace {

// Lays out and writes the ISO 9660 and Joliet directories, path tables and volume descriptors,
// with optional Rock Ridge entries and an El Torito catalog. Sizing and writing share
// walk_records: fsi_directory_bytes runs it with an empty callback to measure a folder, and
// fsi_write_directory runs it again to fill the buffer, so both passes must meet the same names,
// order and attributes. Extents, sizes and folder numbers are read from the nodes and the plan, so
// they must be assigned before anything is written. A joliet flag selects which of the two
// parallel sets of node fields is used.
constexpr uint32_t kSector = 2048;
constexpr uint64_t kMaxExtentBytes = ISO_MAX_EXTENT_BYTES;
// Sectors in a full extent: 0xFFFFF800 / 2048 = 2097151. It must describe the same length as
// kMaxExtentBytes, because one advances the sector and the other the byte offset of a file's later
// records.
constexpr uint32_t kExtentSectors = 0xFFFFF800 / kSector;

// The ISO 9660 parent of a folder: where a deep folder was moved to, else its own.
const FsiNode* iso_parent(const FsiNode& folder) { return folder.iso_parent ? folder.iso_parent : folder.parent; }
// A moved folder's record in the folder it came from: a placeholder pointing at it.
bool is_placeholder(const FsiNode& child, const FsiNode& folder) {
  return child.iso_parent && child.iso_parent != &folder;
}

// The identifier of node's record in folder (a moved folder has its number where it was moved to).
std::string identifier(const FsiNode& node, const FsiNode& folder, bool joliet) {
  if (!joliet) return node.iso_moved && node.iso_parent == &folder ? std::to_string(node.iso_moved) : node.iso_name;
  std::string out;
  for (char16_t c : fsi_joliet_identifier(node)) {
    // Joliet stores UCS-2 big-endian, so the high byte goes first and the identifier has two bytes
    // per character.
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

// Records come out in exactly this order; nothing here sorts them.
const std::vector<FsiNode*>& order(const FsiNode& folder, bool joliet) {
  return joliet ? folder.joliet_order : folder.iso_order;
}
uint32_t extent_of(const FsiNode& folder, bool joliet) { return joliet ? folder.joliet_extent : folder.iso_extent; }
uint32_t bytes_of(const FsiNode& folder, bool joliet) { return joliet ? folder.joliet_bytes : folder.iso_bytes; }
int number_of(const FsiNode& folder, bool joliet) { return joliet ? folder.joliet_number : folder.iso_number; }

// Folders, links and empty files take one record. Other files take one per extent, rounded up: a
// file one byte longer than kMaxExtentBytes gets two.
uint32_t record_count(const FsiNode& child) {
  if (child.is_folder || child.is_link || child.size == 0) return 1;
  return static_cast<uint32_t>((child.size + kMaxExtentBytes - 1) / kMaxExtentBytes);
}

// Tells apart the uses of a node: a folder appears as "." in itself, as ".." in its children and
// by name in its parent, with different Rock Ridge entries.
enum class RecordRole { self, parent, child };

// Rock Ridge attributes of a node; every name of a file has the first one's link count and serial.
RockRidgeAttributes rock_ridge_attributes(const FsiNode& node, bool keep_owners) {
  FsiAttributes f = fsi_attributes(node, keep_owners);
  RockRidgeAttributes a;
  a.mode = f.mode;
  a.uid = f.uid;
  a.gid = f.gid;
  const FsiNode& first = node.hard_link ? *node.hard_link : node;
  a.links = first.links;
  if (node.is_folder) {
    a.links = 2;
    // A folder counts its own name and its ".", plus the ".." of each subfolder, so three
    // subfolders give 5.
    for (const FsiNode* c : node.iso_order) a.links += c->is_folder;
  }
  a.serial = first.rr_serial;
  a.modified = f.modified;
  a.accessed = f.accessed;
  a.changed = f.changed;
  return a;
}

std::vector<uint8_t> rock_ridge_entries(const FsiNode& node, const FsiNode& folder, RecordRole role, bool keep_owners) {
  std::vector<uint8_t> entries;
  // SP and ER describe the whole volume, so they go only into the "." record of the root, SP ahead
  // of the other entries.
  bool volume_root = !folder.parent && role == RecordRole::self;
  if (volume_root) rr_append_sp(entries);
  RockRidgeAttributes a = rock_ridge_attributes(node, keep_owners);
  rr_append_px(entries, a);
  rr_append_tf(entries, a);
  if (role == RecordRole::child) {
    rr_append_nm(entries, node.name);
    if (node.is_link) rr_append_sl(entries, node.link_target);
    // CL in the placeholder points to where the folder now lives, and RE marks the real record at
    // that place. Together with PL below they let a reader restore the original tree.
    if (is_placeholder(node, folder)) rr_append_cl(entries, node.iso_extent);
    if (node.iso_moved && node.iso_parent == &folder) rr_append_re(entries);
  }
  // The ".." record of a moved folder points to its ISO parent, so PL carries the extent of the
  // parent it came from.
  if (role == RecordRole::parent && folder.iso_parent) rr_append_pl(entries, folder.parent->iso_extent);
  if (volume_root) rr_append_er(entries);
  return entries;
}

// One directory record as placed: where it is, its length, and its Rock Ridge entries with their
// split and the offsets of their continuation areas (from the start of the areas).
struct RecordPlace {
  uint32_t position = 0, length = 0;
  const FsiNode* node = nullptr;
  RecordRole role = RecordRole::child;
  std::string identifier;
  uint32_t index = 0;  // the record's number among a file's records
  std::vector<uint8_t> entries;
  RockRidgeSplit split;
  std::vector<uint32_t> area_offsets;
};

// Size of a continuation area as stored, with room for the CE that leads to the next one. The last
// area has no successor and needs none.
uint32_t area_bytes(const RecordPlace& r, size_t i) {
  auto [begin, end] = r.split.areas[i];
  return static_cast<uint32_t>(end - begin + (i + 1 < r.split.areas.size() ? RR_CE_BYTES : 0));
}

// Calls emit(place) for each record of folder ("." and ".." first); records and continuation areas
// never cross a sector. Returns the bytes used by the records and sets areas_used to those of the
// continuation areas.
template <class Emit>
uint32_t walk_records(const FsiNode& folder, bool joliet, bool rock_ridge, bool keep_owners, uint32_t& areas_used,
                      Emit&& emit) {
  uint32_t pos = 0, areas = 0;
  // One object is reused for all records, so emit must copy whatever it wants to keep after it
  // returns.
  RecordPlace r;
  auto place = [&]() {
    uint32_t base = iso_record_length(r.identifier.size());
    r.entries.clear();
    r.split = {};
    r.area_offsets.clear();
    if (rock_ridge) {
      r.entries = rock_ridge_entries(*r.node, folder, r.role, keep_owners);
      // The record length is stored in one byte and is kept even, so 254 is the largest usable
      // value. The entries get what the fixed part and the identifier leave.
      r.split = rr_split(r.entries, 254 - base);
    }
    r.length = base + static_cast<uint32_t>(r.split.inline_bytes) + (r.split.areas.empty() ? 0 : RR_CE_BYTES);
    r.length += r.length & 1;
    // A record that would cross a sector starts at the next one: at position 2000 a 60-byte record
    // would end at 2060, so it moves to 2048.
    if (pos % kSector + r.length > kSector) pos = (pos / kSector + 1) * kSector;
    r.position = pos;
    for (size_t i = 0; i < r.split.areas.size(); ++i) {
      uint32_t bytes = area_bytes(r, i);
      // Areas follow the same rule with a counter of their own, since they lie in a block apart
      // from the records.
      if (areas % kSector + bytes > kSector) areas = (areas / kSector + 1) * kSector;
      r.area_offsets.push_back(areas);
      areas += bytes;
    }
    emit(static_cast<const RecordPlace&>(r));
    pos += r.length;
  };
  r.node = &folder;
  r.role = RecordRole::self;
  // The identifiers of "." and ".." are single bytes, 0 and 1. The count form of assign is needed
  // because a zero byte would end a literal.
  r.identifier.assign(1, '\0');
  place();
  const FsiNode* parent = joliet ? folder.parent : iso_parent(folder);
  // The root has no parent, so its ".." refers to the root itself.
  r.node = parent ? parent : &folder;
  r.role = RecordRole::parent;
  r.identifier.assign(1, '\1');
  place();
  r.role = RecordRole::child;
  for (const FsiNode* c : order(folder, joliet)) {
    r.node = c;
    r.identifier = identifier(*c, folder, joliet);
    uint32_t n = record_count(*c);
    // The records of a large file follow one another under the same identifier and differ by
    // index.
    for (uint32_t k = 0; k < n; ++k) {
      r.index = k;
      place();
    }
  }
  areas_used = areas;
  return pos;
}

// The volume identifier field: d-characters, or (Joliet) up to 16 UCS-2 characters of the basic
// plane, others as '_'.
std::string volume_identifier(const std::string& label, bool joliet) {
  if (!joliet) return iso_d_characters(label, 32);
  std::string out;
  size_t n = 0, i = 0;
  // n counts characters and i counts bytes, so the limit of 16 holds whatever the length of the
  // UTF-8 sequences.
  while (i < label.size() && n++ < 16) {
    auto b = static_cast<uint8_t>(label[i]);
    uint32_t c = b;
    size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // Continuation bytes are read only when they all lie inside label. For C3 A9, c starts as 3
    // and becomes (3 << 6) | 0x29 = 0xE9, stored as 00 E9.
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
  // Plan sectors and total_sectors count from the start of this image, so base is added to them.
  // Node extents are used as stored.
  fields.volume_space = s.base + image.total_sectors;
  fields.path_table_bytes = fsi_path_table_bytes(joliet ? plan.joliet_folders : plan.iso_folders, joliet);
  fields.type_l_path_table = s.base + tables;
  // The big-endian table follows directly after the sectors reserved for the little-endian one.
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
    const FsiNode* parent = joliet ? f->parent : iso_parent(*f);
    // The root's entry has a single zero byte as its name and gives number 1, itself, as parent.
    std::string id = parent ? identifier(*f, *parent, joliet) : std::string(1, '\0');
    uint32_t parent_number = parent ? static_cast<uint32_t>(number_of(*parent, joliet)) : 1;
    write_iso_path_table_entry(type_l + pos, type_m + pos, id, extent_of(*f, joliet), parent_number);
    // An entry is 8 bytes plus the name, padded to even: names of 3 and 4 bytes both take 12.
    // fsi_path_table_bytes must count the same way.
    pos += 8 + id.size() + (id.size() & 1);
  }
}

// Needs settings.boot to be set and catalog to arrive zeroed, since bytes not assigned here stay
// as they are and the first 32 enter the checksum.
void write_el_torito(FsiImage& image, const FsiPlan& plan, uint8_t* record, uint8_t* catalog) {
  const FsiBoot& boot = *image.settings.boot;
  uint32_t base = image.settings.base;
  write_iso_boot_record(record, base + plan.catalog);

  catalog[0] = 1;
  catalog[1] = static_cast<uint8_t>(boot.platform);
  std::memcpy(catalog + 4, "KESTRILA", 8);
  catalog[30] = 0x55;
  catalog[31] = 0xAA;
  // The sixteen words of the validation entry must add up to zero modulo 65536. The sum is taken
  // after the other fields are set and while the checksum field is still zero: a sum of 0xAA56
  // stores 0x55AA.
  uint16_t sum = 0;
  for (int i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + get16le(catalog + i));
  put16le(catalog + 28, static_cast<uint16_t>(-sum));

  uint8_t* entry = catalog + 32;
  entry[0] = 0x88;
  entry[1] = static_cast<uint8_t>(boot.emulation);
  // Without emulation the load size is the whole image in 512-byte sectors, rounded up, so 2049
  // bytes give 5. It is capped at 0xFFFF to fit the 16-bit field; emulated disks load one sector.
  uint64_t virtual_sectors = boot.emulation == 0 ? (boot.size + 511) / 512 : 1;
  put16le(entry + 6, static_cast<uint32_t>(std::min<uint64_t>(virtual_sectors, 0xFFFF)));
  put32le(entry + 8, base + plan.boot_image);
  if (boot.emulation == 4) {
    // The system type is the partition type of the hard-disk image's first partition.
    uint8_t mbr[512] = {};
    ULONG got = 0;
    // A failed or short read leaves the system type unchanged and does not stop the write. The
    // stream's position is moved by this read.
    if (SUCCEEDED(boot.stream->Seek(0, STREAM_SEEK_SET, nullptr)) && SUCCEEDED(boot.stream->Read(mbr, 512, &got)) &&
        got == 512)
      entry[4] = mbr[0x1C2];
  }
}

}  // namespace

// Returns the record bytes rounded up to whole sectors, so 2100 used bytes give 4096, and reports
// the continuation areas separately in area_sectors.
uint32_t fsi_directory_bytes(const FsiNode& folder, bool joliet, bool rock_ridge, uint32_t& area_sectors) {
  uint32_t areas = 0;
  uint32_t used = walk_records(folder, joliet, rock_ridge, false, areas, [](const RecordPlace&) {});  // owners take no room
  area_sectors = (areas + kSector - 1) / kSector;
  return (used + kSector - 1) / kSector * kSector;
}

uint32_t fsi_path_table_bytes(const std::vector<FsiNode*>& folders, bool joliet) {
  uint32_t total = 0;
  for (const FsiNode* f : folders) {
    const FsiNode* parent = joliet ? f->parent : iso_parent(*f);
    // The Joliet size comes from the character count, two bytes each, without building the byte
    // string.
    size_t n = parent ? (joliet ? 2 * fsi_joliet_identifier(*f).size() : identifier(*f, *parent, false).size()) : 1;
    total += static_cast<uint32_t>(8 + n + (n & 1));
  }
  return total;
}

// dir must hold the folder's record sectors followed by its continuation sectors. Gaps skipped at
// sector ends are not written here, so it should arrive zeroed.
void fsi_write_directory(const FsiNode& f, bool joliet, bool rock_ridge, bool keep_owners, uint8_t* dir) {
  const uint32_t own_bytes = bytes_of(f, joliet);
  // The areas start in the sector after the records, which relies on own_bytes being a whole
  // number of sectors.
  const uint32_t areas_block = extent_of(f, joliet) + own_bytes / kSector;
  uint8_t* areas = dir + own_bytes;
  auto ce_to = [&](std::vector<uint8_t>& out, const RecordPlace& r, size_t i) {
    rr_append_ce(out, areas_block + r.area_offsets[i] / kSector, r.area_offsets[i] % kSector, area_bytes(r, i));
  };
  uint32_t unused = 0;
  walk_records(f, joliet, rock_ridge, keep_owners, unused, [&](const RecordPlace& r) {
    const FsiNode& c = *r.node;
    uint8_t* d = dir + r.position;
    // The role test matters: in a moved folder's own ".", c and f are the same node and
    // is_placeholder would be true, turning "." into an empty file.
    if (c.is_folder && !joliet && r.role == RecordRole::child && is_placeholder(c, f)) {
      write_iso_record(d, r.identifier, 0, 0, c.time, 0);  // an empty file whose CL names the folder
    } else if (c.is_folder) {
      write_iso_record(d, r.identifier, extent_of(c, joliet), bytes_of(c, joliet), c.time, ISO_FLAG_DIRECTORY);
    } else if (c.is_link) {
      // A link has no data; with Rock Ridge its target is in the SL entry.
      write_iso_record(d, r.identifier, 0, 0, c.time, 0);
    } else {
      uint32_t n = record_count(c);
      uint64_t offset = uint64_t{r.index} * kMaxExtentBytes;
      uint64_t length = c.size == 0 ? 0 : std::min<uint64_t>(c.size - offset, kMaxExtentBytes);
      // Later records advance by full extents: a file of kMaxExtentBytes + 1 has a second record
      // of length 1 at data_sector + 2097151. An empty file gets extent 0.
      uint32_t extent = c.size == 0 ? 0 : c.data_sector + r.index * kExtentSectors;
      write_iso_record(d, r.identifier, extent, static_cast<uint32_t>(length), c.time,
                       r.index + 1 < n ? ISO_FLAG_MULTI_EXTENT : 0);
    }
    // Set after write_iso_record so that the stored length also covers the Rock Ridge entries and
    // padding.
    d[0] = static_cast<uint8_t>(r.length);
    if (r.entries.empty()) return;
    std::vector<uint8_t> tail(r.entries.begin(), r.entries.begin() + static_cast<std::ptrdiff_t>(r.split.inline_bytes));
    // The areas form a chain: the CE in the record leads to area 0, and area i ends with a CE to
    // area i + 1. The sizes must agree with area_bytes, which reserved the room.
    if (!r.split.areas.empty()) ce_to(tail, r, 0);
    std::memcpy(d + iso_record_length(r.identifier.size()), tail.data(), tail.size());
    for (size_t i = 0; i < r.split.areas.size(); ++i) {
      auto [begin, end] = r.split.areas[i];
      std::vector<uint8_t> area(r.entries.begin() + static_cast<std::ptrdiff_t>(begin),
                                r.entries.begin() + static_cast<std::ptrdiff_t>(end));
      if (i + 1 < r.split.areas.size()) ce_to(area, r, i + 1);
      std::memcpy(areas + r.area_offsets[i], area.data(), area.size());
    }
  });
}

void fsi_write_iso(FsiImage& image, const FsiPlan& plan, std::vector<uint8_t>& head, std::vector<uint8_t>& tables,
                   uint32_t tables_first, std::vector<uint8_t>& catalog) {
  write_descriptor(image, plan, head.data() + size_t{plan.pvd} * kSector, false);
  if (plan.joliet) write_descriptor(image, plan, head.data() + size_t{plan.svd} * kSector, true);
  write_iso_terminator(head.data() + size_t{plan.terminator} * kSector);
  // Turns an image-relative sector into a pointer into tables, whose first byte is sector
  // tables_first: sector 20 with tables_first 18 is at byte 4096.
  auto at = [&](uint32_t local) { return tables.data() + size_t{local - tables_first} * kSector; };
  write_tables(plan.iso_folders, false, at(plan.iso_tables), at(plan.iso_tables + plan.iso_table_sectors));
  if (plan.joliet)
    write_tables(plan.joliet_folders, true, at(plan.joliet_tables), at(plan.joliet_tables + plan.joliet_table_sectors));
  // Without a boot image neither the boot record nor catalog is touched.
  if (image.settings.boot) write_el_torito(image, plan, head.data() + size_t{plan.boot_record} * kSector, catalog.data());
}
