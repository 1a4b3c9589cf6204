// ISO 9660 identifiers, directories, path tables and volume descriptors of the bridge image.
#include "formats/iso9660_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>

#include "formats/byte_order.h"

namespace {

constexpr uint32_t kSector = 2048;
constexpr size_t kFolderLimit = 31;
constexpr size_t kBaseLimit = 26;
constexpr size_t kExtensionLimit = 3;

// Upper-cases letters, keeps digits and '_', drops UTF-8 continuation bytes, turns every other byte
// into '_'; stops at limit output characters.
std::string iso_characters(std::string_view text, size_t limit) {
  std::string out;
  for (char ch : text) {
    if (out.size() >= limit) break;
    auto b = static_cast<uint8_t>(ch);
    if ((b & 0xC0) == 0x80) continue;
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
    bool keep = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || b == '_';
    out.push_back(keep ? static_cast<char>(b) : '_');
  }
  return out;
}

std::string make_identifier(bool folder, const std::string& base, const std::string& extension) {
  return folder ? base : base + "." + extension + ";1";
}

void split_identifier(std::string_view id, std::string_view& name, std::string_view& extension) {
  size_t dot = id.find('.');
  size_t semi = id.find(';');
  if (dot == std::string_view::npos) {
    name = id.substr(0, semi);
    extension = {};
    return;
  }
  name = id.substr(0, dot);
  std::string_view rest = id.substr(dot + 1);
  extension = rest.substr(0, rest.find(';'));
}

int compare_padded(std::string_view a, std::string_view b) {
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = i < a.size() ? static_cast<uint8_t>(a[i]) : 0x20;
    int y = i < b.size() ? static_cast<uint8_t>(b[i]) : 0x20;
    if (x != y) return x - y;
  }
  return 0;
}

uint32_t record_length(size_t identifier_length) { return static_cast<uint32_t>((33 + identifier_length + 1) & ~size_t{1}); }

void write_record(uint8_t* d, std::string_view identifier, uint32_t extent, uint32_t length, int64_t time,
                  uint8_t flags) {
  uint32_t r = record_length(identifier.size());
  d[0] = static_cast<uint8_t>(r);
  put32both(d + 2, extent);
  put32both(d + 10, length);
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  d[18] = static_cast<uint8_t>(std::clamp(tm.tm_year, 0, 255));
  d[19] = static_cast<uint8_t>(tm.tm_mon + 1);
  d[20] = static_cast<uint8_t>(tm.tm_mday);
  d[21] = static_cast<uint8_t>(tm.tm_hour);
  d[22] = static_cast<uint8_t>(tm.tm_min);
  d[23] = static_cast<uint8_t>(tm.tm_sec);
  d[25] = flags;
  put16both(d + 28, 1);
  d[32] = static_cast<uint8_t>(identifier.size());
  std::memcpy(d + 33, identifier.data(), identifier.size());
}

// Calls emit(position, child, extent index) for every child record of folder, each record placed
// so that it never crosses a sector; returns the used length.
template <class Emit>
uint32_t walk_records(const BridgeNode& folder, Emit&& emit) {
  uint32_t pos = 68;
  for (auto& c : folder.children) {
    uint32_t r = record_length(c->iso_name.size());
    uint32_t n = iso_record_count(*c);
    for (uint32_t k = 0; k < n; ++k) {
      if (pos % kSector + r > kSector) pos = (pos / kSector + 1) * kSector;
      emit(pos, *c, k);
      pos += r;
    }
  }
  return pos;
}

void write_date_text(uint8_t* d, int64_t time) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::memcpy(d, text, 16);
  d[16] = 0;
}

}  // namespace

int iso_compare_identifiers(std::string_view a, std::string_view b) {
  std::string_view an, ae, bn, be;
  split_identifier(a, an, ae);
  split_identifier(b, bn, be);
  int r = compare_padded(an, bn);
  return r != 0 ? r : compare_padded(ae, be);
}

void assign_iso_names(BridgeNode& folder) {
  // Identifiers never hold spaces, so equal under the ordering means equal bytes.
  std::unordered_set<std::string> taken[2];
  for (auto& c : folder.children) {
    std::string base, extension;
    size_t limit = kFolderLimit;
    if (c->is_folder) {
      base = iso_characters(c->name, kFolderLimit);
    } else {
      limit = kBaseLimit;
      size_t dot = c->name.rfind('.');
      base = iso_characters(std::string_view(c->name).substr(0, dot), kBaseLimit);
      if (dot != std::string::npos) extension = iso_characters(std::string_view(c->name).substr(dot + 1), kExtensionLimit);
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
  uint8_t* meta = image.meta.data();
  const BridgeNode& root = *image.root;

  uint8_t* pvd = meta + 16 * kSector;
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
  write_record(pvd + 156, std::string_view("\0", 1), root.iso_extent, root.iso_bytes, root.time, 2);
  std::memset(pvd + 190, ' ', 384);
  std::memset(pvd + 574, ' ', 128);
  std::memcpy(pvd + 574, "KESTRILA", 8);
  std::memset(pvd + 702, ' ', 111);
  write_date_text(pvd + 813, image.build_time);
  write_date_text(pvd + 830, image.build_time);
  std::memset(pvd + 847, '0', 16);
  std::memset(pvd + 864, '0', 16);
  pvd[881] = 1;

  uint8_t* terminator = meta + 17 * kSector;
  terminator[0] = 255;
  std::memcpy(terminator + 1, "CD001", 5);
  terminator[6] = 1;

  uint8_t* type_l = meta + size_t{path_table} * kSector;
  uint8_t* type_m = meta + size_t{path_table + path_table_sectors} * kSector;
  size_t pos = 0;
  for (const BridgeNode* f : image.folders) {
    std::string_view id = f->parent ? std::string_view(f->iso_name) : std::string_view("\0", 1);
    uint32_t parent_number = f->parent ? static_cast<uint32_t>(f->parent->folder_number) : 1;
    for (uint8_t* t : {type_l + pos, type_m + pos}) {
      t[0] = static_cast<uint8_t>(id.size());
      std::memcpy(t + 8, id.data(), id.size());
    }
    put32le(type_l + pos + 2, f->iso_extent);
    put16le(type_l + pos + 6, parent_number);
    put32be(type_m + pos + 2, f->iso_extent);
    put16be(type_m + pos + 6, parent_number);
    pos += 8 + id.size() + (id.size() & 1);
  }

  for (const BridgeNode* f : image.folders) {
    uint8_t* dir = meta + size_t{f->iso_extent} * kSector;
    const BridgeNode* parent = f->parent ? f->parent : f;
    write_record(dir, std::string_view("\0", 1), f->iso_extent, f->iso_bytes, f->time, 2);
    write_record(dir + 34, std::string_view("\1", 1), parent->iso_extent, parent->iso_bytes, parent->time, 2);
    walk_records(*f, [&](uint32_t at, const BridgeNode& c, uint32_t k) {
      if (c.is_folder) {
        write_record(dir + at, c.iso_name, c.iso_extent, c.iso_bytes, c.time, 2);
        return;
      }
      uint32_t n = iso_record_count(c);
      uint64_t offset = uint64_t{k} * ISO_MAX_EXTENT_BYTES;
      uint64_t length = c.size == 0 ? 0 : std::min<uint64_t>(c.size - offset, ISO_MAX_EXTENT_BYTES);
      uint32_t extent = c.size == 0 ? 0 : c.data_sector + k * 2097151;
      write_record(dir + at, c.iso_name, extent, static_cast<uint32_t>(length), c.time, k + 1 < n ? 0x80 : 0);
    });
  }
}
