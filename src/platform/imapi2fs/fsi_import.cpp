// Reading the last session of a disc back into the item tree: its ISO 9660, Joliet and UDF
// descriptors are found, and the richest namespace (UDF, else ISO 9660 with Rock Ridge, else
// Joliet, else ISO 9660) gives the folders and files, each file keeping the sectors its data already occupies. The disc is outside
// input: every length, count and location is checked before it is used.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/byte_order.h"
#include "formats/iso9660_records.h"
#include "formats/rock_ridge.h"
#include "platform/imapi2fs/fsi_import_links.h"
#include "platform/imapi2fs/fsi_session.h"
#include "platform/imapi2fs/imapi2fs.h"

namespace {

constexpr uint32_t kSector = 2048;
constexpr int kMaxDepth = 64;
constexpr uint32_t kMaxDirectoryBytes = 64u << 20;
constexpr uint64_t kMaxImportBytes = 256u << 20;  // all the metadata one import reads
constexpr uint32_t kReportBatch = 1024;            // records between two reports (and cancel checks)
const HRESULT kBroken = IMAPI_E_FILE_SYSTEM_READ_CONSISTENCY_ERROR;

int64_t udf_time(const uint8_t* t) {
  std::tm tm{};
  tm.tm_year = get16le(t + 2) - 1900;
  tm.tm_mon = t[4] ? t[4] - 1 : 0;
  tm.tm_mday = t[5] ? t[5] : 1;
  tm.tm_hour = t[6];
  tm.tm_min = t[7];
  tm.tm_sec = t[8];
  int64_t seconds = timegm(&tm);
  uint16_t type_zone = get16le(t);
  int offset = type_zone & 0xFFF;
  if ((type_zone >> 12) == 1 && offset != 0x801) seconds -= int64_t{offset >= 0x800 ? offset - 0x1000 : offset} * 60;
  return seconds;
}

// The session's reads: only sectors before end (where the new session goes), and no more than
// kMaxImportBytes in all, so that no length or count on the disc makes the import read without end.
// It also counts what was read and reports the counts.
struct Reader {
  const FsiSectorReader& read;
  uint32_t end;
  const FsiImportReport& report;
  uint64_t budget = kMaxImportBytes;
  FsiImportCount count;
  uint32_t unreported = 0;  // records since the last report
  // Counts a folder entered (reported at once) or a directory record; false when the report says stop.
  [[nodiscard]] bool counted(bool folder, bool file = false) {
    if (folder) ++count.folders;
    if (file) ++count.files;
    if (!folder && ++unreported < kReportBatch) return true;
    unreported = 0;
    return !report || report(count);
  }
  // True when bytes from sector lie on the disc before end.
  bool within(uint32_t sector, uint64_t bytes) const { return sector <= end && (bytes + kSector - 1) / kSector <= end - sector; }
  [[nodiscard]] HRESULT sectors(uint32_t lba, uint32_t count, std::vector<uint8_t>& out) {
    const uint64_t bytes = uint64_t{count} * kSector;
    if (!within(lba, bytes) || bytes > budget) return kBroken;
    budget -= bytes;
    out.assign(bytes, 0);
    return count ? read(lba, count, out.data()) : S_OK;
  }
};

// One folder of the session as it is read: its children's names are indexed, so that a listing of
// any length is taken in linear time. The folder starts empty (an import fills an empty root).
struct ImportedFolder {
  FsiNode& node;
  std::unordered_set<std::string_view> names;  // views of the children's names
  // The new child, or null when the folder already has one of that name.
  FsiNode* add(const std::string& name, bool is_folder) {
    if (names.count(name)) return nullptr;
    FsiNode* child = fsi_add_child(node, name, is_folder, 0);
    names.insert(child->name);
    return child;
  }
};

// --- ISO 9660 and Joliet, with Rock Ridge -------------------------------------------------------

constexpr uint32_t kMaxAreas = 64;               // continuation areas of one record
constexpr uint32_t kMaxAreaBytes = 64u << 10;    // bytes of them in all

// Rock Ridge's attributes onto an imported node: mode, owner and group from PX, times from TF.
void apply_rock_ridge(const RockRidgeRecord& rr, FsiNode& node) {
  const RockRidgeAttributes& a = rr.attributes;
  if (rr.has_px) {
    node.mode = a.mode;
    node.uid = a.uid;
    node.gid = a.gid;
  }
  if (a.modified) node.time = a.modified;
  if (a.accessed) node.accessed = a.accessed;
  if (a.changed) node.changed = a.changed;
}

struct IsoImport {
  explicit IsoImport(Reader& r) : reader(r) {}
  Reader& reader;
  bool joliet = false;
  std::set<uint32_t> seen;
  bool rock_ridge = false;
  uint8_t skip = 0;  // SP's: bytes before the entries of every record but the root's "."
  std::unordered_map<uint32_t, FsiNode*> serials;  // files whose PX counts several names
  std::vector<uint8_t> areas;  // the sectors of the last continuation area read
  uint32_t areas_first = 0, areas_count = 0;
  bool only_relocated = false;  // the folder just read held nothing but relocated folders

  // The bytes of a continuation area, read (or taken from the sectors read last) from the disc
  // before the new session.
  [[nodiscard]] HRESULT continuation(uint32_t block, uint32_t offset, uint32_t length, std::string_view& out) {
    out = {};
    if (length == 0) return S_OK;
    const uint64_t first = uint64_t{block} + offset / kSector;
    const uint32_t within = offset % kSector;
    const uint64_t count = (uint64_t{within} + length + kSector - 1) / kSector;
    if (first > UINT32_MAX || count > kMaxAreaBytes / kSector + 1) return kBroken;
    if (first < areas_first || first + count > uint64_t{areas_first} + areas_count) {
      areas_count = 0;
      if (HRESULT hr = reader.sectors(static_cast<uint32_t>(first), static_cast<uint32_t>(count), areas); FAILED(hr))
        return hr;
      areas_first = static_cast<uint32_t>(first);
      areas_count = static_cast<uint32_t>(count);
    }
    out = std::string_view(reinterpret_cast<const char*>(areas.data()) + size_t{first - areas_first} * kSector + within,
                           length);
    return S_OK;
  }

  // The Rock Ridge entries of a record and of its chain of continuation areas; a damaged entry, an
  // area off the disc, a chain that comes back to an area or runs past its limits is inconsistent.
  [[nodiscard]] HRESULT entries(const IsoRecordInfo& record, bool root_self, RockRidgeRecord& rr) {
    std::string_view use = record.system_use;
    const size_t skipped = root_self ? 0 : skip;
    if (use.size() <= skipped) return S_OK;
    if (!rr_read_entries(use.substr(skipped), rr)) return kBroken;
    std::set<std::pair<uint32_t, uint32_t>> visited;
    uint32_t total = 0;
    while (rr.has_ce) {
      rr.has_ce = false;
      if (visited.size() >= kMaxAreas || rr.ce_length > kMaxAreaBytes - total ||
          !visited.emplace(rr.ce_block, rr.ce_offset).second)
        return kBroken;
      total += rr.ce_length;
      std::string_view area;
      if (HRESULT hr = continuation(rr.ce_block, rr.ce_offset, rr.ce_length, area); FAILED(hr)) return hr;
      if (!rr_read_entries(area, rr)) return kBroken;
    }
    return S_OK;
  }

  // Rock Ridge is read when the root's "." record starts with SP and gives POSIX attributes.
  [[nodiscard]] HRESULT detect(uint32_t root_extent, uint32_t root_bytes) {
    if (root_bytes == 0) return S_OK;
    std::vector<uint8_t> first;
    if (HRESULT hr = reader.sectors(root_extent, 1, first); FAILED(hr)) return hr;
    IsoRecordInfo record;
    if (!read_iso_record(first.data(), kSector, record)) return S_OK;
    RockRidgeRecord rr;
    if (HRESULT hr = entries(record, true, rr); FAILED(hr)) return hr;
    rock_ridge = rr.sp && rr.has_px;
    skip = rr.sp_skip;
    return S_OK;
  }

  // The length of the folder at extent, from its "." record (a relocated folder's CL gives no length).
  [[nodiscard]] HRESULT folder_bytes(uint32_t extent, uint32_t& bytes) {
    std::vector<uint8_t> first;
    if (HRESULT hr = reader.sectors(extent, 1, first); FAILED(hr)) return hr;
    IsoRecordInfo record;
    if (!read_iso_record(first.data(), kSector, record) || record.identifier != std::string_view("\0", 1))
      return kBroken;
    bytes = record.data_length;
    return S_OK;
  }

  [[nodiscard]] HRESULT folder(uint32_t extent, uint32_t bytes, FsiNode& into, int depth) {
    if (depth > kMaxDepth || bytes > kMaxDirectoryBytes || !seen.insert(extent).second) return kBroken;
    if (!reader.counted(true)) return E_ABORT;
    std::vector<uint8_t> dir;
    if (HRESULT hr = reader.sectors(extent, (bytes + kSector - 1) / kSector, dir); FAILED(hr)) return hr;
    FsiNode* pending = nullptr;  // a file whose records say more extents follow
    uint32_t next_extent = 0;
    ImportedFolder listing{into, {}};
    uint32_t relocated = 0;
    for (uint32_t pos = 0; pos < bytes;) {
      if (dir[pos] == 0) {  // the rest of this sector is unused
        pos = (pos / kSector + 1) * kSector;
        continue;
      }
      IsoRecordInfo record;
      if (!read_iso_record(dir.data() + pos, bytes - pos, record)) return kBroken;
      pos += record.length;
      uint32_t at = record.extent, size = record.data_length;
      uint8_t flags = record.flags;
      if (!reader.counted(false, !(flags & ISO_FLAG_DIRECTORY))) return E_ABORT;
      std::string_view id = record.identifier;
      const bool self = id.size() == 1 && id[0] == 0;
      RockRidgeRecord rr;
      if (rock_ridge)
        if (HRESULT hr = entries(record, self && depth == 0, rr); FAILED(hr)) return hr;
      if (self) apply_rock_ridge(rr, into);
      if (id.size() == 1 && static_cast<uint8_t>(id[0]) <= 1) continue;  // this folder and its parent
      if (rr.relocated) {  // listed where its CL stands
        ++relocated;
        continue;
      }
      std::string name = rr.name;
      if (name.empty()) {
        name = joliet ? fsi_ucs2_text(reinterpret_cast<const uint8_t*>(id.data()), id.size()) : std::string(id);
        size_t semi = name.rfind(';');
        if (semi != std::string::npos) name.resize(semi);
        if (!joliet && !name.empty() && name.back() == '.') name.pop_back();
      }
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return kBroken;
      int64_t time = record.time;
      if ((flags & ISO_FLAG_DIRECTORY) || rr.has_cl) {
        pending = nullptr;
        if (rr.has_cl) {
          at = rr.child_location;
          if (HRESULT hr = folder_bytes(at, size); FAILED(hr)) return hr;
        }
        FsiNode* child = listing.add(name, true);
        if (!child) return IMAPI_E_IMPORT_TYPE_COLLISION_DIRECTORY_EXISTS_AS_FILE;
        child->time = time;
        if (HRESULT hr = folder(at, size, *child, depth + 1); FAILED(hr)) return hr;
        if (only_relocated) {  // the folder the deep ones were moved to: they are in place already
          listing.names.erase(name);
          into.children.pop_back();
        }
        continue;
      }
      if (rr.has_sl) {
        pending = nullptr;
        if (rr.link_target.empty()) return kBroken;
        FsiNode* link = listing.add(name, false);
        if (!link) return IMAPI_E_IMPORT_TYPE_COLLISION_FILE_EXISTS_AS_DIRECTORY;
        link->is_link = true;
        link->link_target = rr.link_target;
        link->time = time;
        apply_rock_ridge(rr, *link);
        continue;
      }
      if (!reader.within(at, size)) return kBroken;  // data past the end of the disc
      if (pending && pending->name == name) {
        if (at != next_extent) return IMAPI_E_FILE_SYSTEM_FEATURE_NOT_SUPPORTED;  // scattered extents
        pending->size += size;
      } else {
        pending = listing.add(name, false);
        if (!pending) return IMAPI_E_IMPORT_TYPE_COLLISION_FILE_EXISTS_AS_DIRECTORY;
        pending->imported = true;
        pending->old_sector = at;
        pending->size = size;
        pending->time = time;
        apply_rock_ridge(rr, *pending);
        if (rr.has_serial && rr.attributes.links > 1 && size > 0) link_names(rr.attributes.serial, *pending);
      }
      next_extent = at + (size + kSector - 1) / kSector;
      if (!(flags & ISO_FLAG_MULTI_EXTENT)) pending = nullptr;
    }
    only_relocated = relocated > 0 && into.children.empty();
    return S_OK;
  }

  // A file whose PX counts several names: a later name with the first's serial and data becomes
  // another name of it.
  void link_names(uint32_t serial, FsiNode& file) {
    auto [first, added] = serials.try_emplace(serial, &file);
    FsiNode& other = *first->second;
    if (added || other.old_sector != file.old_sector) return;
    file.hard_link = &other;
    other.links++;
  }
};

// --- UDF ---------------------------------------------------------------------------------------

struct Extent {
  uint32_t sector;  // absolute
  uint32_t bytes;
};

struct UdfImport {
  explicit UdfImport(Reader& r) : reader(r) {}
  Reader& reader;
  uint32_t partition_start = 0, partition_length = 0;
  bool metadata = false;     // partition reference 1 is the metadata partition
  uint16_t metadata_ref = 0xFFFF;
  std::vector<std::pair<uint32_t, uint32_t>> metadata_runs;  // (first metadata block, physical block), 1 block each run start
  std::vector<uint32_t> metadata_lengths;
  std::set<uint64_t> seen;
  std::unordered_map<uint64_t, FsiNode*> files;  // by partition reference and block of the entry

  // Absolute sector of a block in the partition with reference ref.
  bool locate(uint16_t ref, uint32_t block, uint32_t& sector) const {
    if (ref == metadata_ref) {
      for (size_t i = 0; i < metadata_runs.size(); ++i) {
        auto [first, physical] = metadata_runs[i];
        if (block >= first && block - first < metadata_lengths[i]) {
          sector = partition_start + physical + (block - first);
          return true;
        }
      }
      return false;
    }
    if (ref != 0 || block >= partition_length) return false;
    sector = partition_start + block;
    return true;
  }

  static bool tag_ok(const uint8_t* d, uint16_t id) {
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
      if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
    return sum == d[4] && get16le(d) == id;
  }

  // The data extents of the (extended) File Entry in d; inline data goes to inline_data.
  [[nodiscard]] HRESULT entry_extents(const uint8_t* d, uint16_t ref, std::vector<Extent>& out, std::string& inline_data,
                        uint64_t& length, int64_t& time, uint8_t& type) const {
    bool extended = get16le(d) == 266;
    uint32_t ea = get32le(d + (extended ? 208 : 168)), ads = get32le(d + (extended ? 212 : 172));
    uint32_t start = (extended ? 216 : 176) + ea;
    if (start > kSector || ads > kSector - start) return kBroken;
    type = d[27];
    length = uint64_t{get32le(d + 56)} | uint64_t{get32le(d + 60)} << 32;
    time = udf_time(d + (extended ? 92 : 84));
    uint16_t kind = get16le(d + 34) & 7;
    const uint8_t* p = d + start;
    if (kind == 3) {
      inline_data.assign(reinterpret_cast<const char*>(p), ads);
      return S_OK;
    }
    uint32_t size = kind == 0 ? 8 : kind == 1 ? 16 : 0;
    if (size == 0) return IMAPI_E_FILE_SYSTEM_FEATURE_NOT_SUPPORTED;
    for (uint32_t i = 0; i + size <= ads; i += size) {
      uint32_t bytes = get32le(p + i) & 0x3FFFFFFF;
      uint32_t kind_of_extent = get32le(p + i) >> 30;
      if (bytes == 0) break;
      if (kind_of_extent != 0) return IMAPI_E_FILE_SYSTEM_FEATURE_NOT_SUPPORTED;
      uint16_t extent_ref = size == 16 ? get16le(p + i + 8) : ref;
      Extent e{0, bytes};
      if (!locate(extent_ref, get32le(p + i + 4), e.sector)) return kBroken;
      out.push_back(e);
    }
    return S_OK;
  }

  // The mode (permissions and set-id bits), owner, group, access and attribute times of the
  // (extended) File Entry in d, onto node; an owner or group of 0xFFFFFFFF (none) is root's.
  static void entry_attributes(const uint8_t* d, FsiNode& node) {
    bool extended = get16le(d) == 266;
    uint32_t permissions = get32le(d + 44), mode = 0;
    for (uint32_t c = 0; c < 3; ++c) mode |= ((permissions >> (5 * c)) & 7) << (3 * c);
    uint16_t flags = get16le(d + 34);
    if (flags & 0x40) mode |= 04000;
    if (flags & 0x80) mode |= 02000;
    if (flags & 0x100) mode |= 01000;
    node.mode = mode;
    uint32_t uid = get32le(d + 36), gid = get32le(d + 40);
    node.uid = uid == 0xFFFFFFFF ? 0 : uid;
    node.gid = gid == 0xFFFFFFFF ? 0 : gid;
    node.accessed = udf_time(d + (extended ? 80 : 72));
    node.changed = udf_time(d + (extended ? 116 : 96));
  }

  [[nodiscard]] HRESULT read_entry(uint16_t ref, uint32_t block, std::vector<uint8_t>& d) {
    uint32_t sector = 0;
    if (!locate(ref, block, sector)) return kBroken;
    if (HRESULT hr = reader.sectors(sector, 1, d); FAILED(hr)) return hr;
    return tag_ok(d.data(), 261) || tag_ok(d.data(), 266) ? S_OK : kBroken;
  }

  [[nodiscard]] HRESULT folder(uint16_t ref, uint32_t block, FsiNode& into, int depth) {
    if (depth > kMaxDepth || !seen.insert(uint64_t{ref} << 32 | block).second) return kBroken;
    if (!reader.counted(true)) return E_ABORT;
    std::vector<uint8_t> d;
    if (HRESULT hr = read_entry(ref, block, d); FAILED(hr)) return hr;
    std::vector<Extent> extents;
    std::string data;
    uint64_t length = 0;
    int64_t time = 0;
    uint8_t type = 0;
    if (HRESULT hr = entry_extents(d.data(), ref, extents, data, length, time, type); FAILED(hr)) return hr;
    if (type != 4 || length > kMaxDirectoryBytes) return kBroken;
    entry_attributes(d.data(), into);
    for (const Extent& e : extents) {  // no more than the folder's length is read
      if (data.size() >= length) break;
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(e.bytes, length - data.size()));
      std::vector<uint8_t> part;
      if (HRESULT hr = reader.sectors(e.sector, (take + kSector - 1) / kSector, part); FAILED(hr)) return hr;
      data.append(reinterpret_cast<const char*>(part.data()), take);
    }
    if (data.size() > length) data.resize(static_cast<size_t>(length));
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    ImportedFolder listing{into, {}};
    for (size_t pos = 0; pos + 38 <= data.size();) {
      const uint8_t* f = p + pos;
      if (!tag_ok(f, 257)) return kBroken;
      uint8_t characteristics = f[18];
      size_t name_length = f[19], use_length = get16le(f + 36);
      size_t size = (38 + use_length + name_length + 3) & ~size_t{3};
      if (pos + 38 + use_length + name_length > data.size()) return kBroken;
      pos += size;
      if (!reader.counted(false, (characteristics & 0x0E) == 0)) return E_ABORT;
      if (characteristics & 0x0C) continue;  // parent, deleted
      std::string name = fsi_cs0_text(f + 38 + use_length, name_length);
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return kBroken;
      uint32_t child_block = get32le(f + 24);
      uint16_t child_ref = get16le(f + 28);
      if (characteristics & 0x02) {
        FsiNode* child = listing.add(name, true);
        if (!child) return IMAPI_E_IMPORT_TYPE_COLLISION_DIRECTORY_EXISTS_AS_FILE;
        if (HRESULT hr = folder(child_ref, child_block, *child, depth + 1); FAILED(hr)) return hr;
        continue;
      }
      FsiNode* file = listing.add(name, false);
      if (!file) return IMAPI_E_IMPORT_TYPE_COLLISION_FILE_EXISTS_AS_DIRECTORY;
      auto [first, new_entry] = files.try_emplace(uint64_t{child_ref} << 32 | child_block, file);
      if (!new_entry) {  // another name of a file already read
        FsiNode& other = *first->second;
        if (other.is_link) {  // a link of two names is two links
          file->is_link = true;
          file->link_target = other.link_target;
        } else {
          file->hard_link = &other;
          other.links++;
          file->imported = true;
          file->old_sector = other.old_sector;
          file->size = other.size;
        }
        file->time = other.time;
        file->accessed = other.accessed;
        file->changed = other.changed;
        file->mode = other.mode;
        file->uid = other.uid;
        file->gid = other.gid;
        continue;
      }
      if (HRESULT hr = import_file(child_ref, child_block, *file); FAILED(hr)) return hr;
    }
    into.time = time;
    return S_OK;
  }

  [[nodiscard]] HRESULT import_file(uint16_t ref, uint32_t block, FsiNode& file) {
    std::vector<uint8_t> d;
    if (HRESULT hr = read_entry(ref, block, d); FAILED(hr)) return hr;
    std::vector<Extent> extents;
    std::string inline_data;
    uint8_t type = 0;
    if (HRESULT hr = entry_extents(d.data(), ref, extents, inline_data, file.size, file.time, type); FAILED(hr))
      return hr;
    entry_attributes(d.data(), file);
    if (type == 12) {  // a symbolic link: its text from the path components
      if (!extents.empty()) return IMAPI_E_FILE_SYSTEM_FEATURE_NOT_SUPPORTED;  // only text inside the entry
      if (!fsi_link_text(inline_data, file.link_target)) return kBroken;
      file.is_link = true;
      file.size = 0;
      return S_OK;
    }
    if (!inline_data.empty()) return IMAPI_E_FILE_SYSTEM_FEATURE_NOT_SUPPORTED;
    file.imported = true;
    if (extents.empty()) return file.size == 0 ? S_OK : kBroken;
    file.old_sector = extents[0].sector;
    uint64_t covered = 0;
    for (const Extent& e : extents) {
      if (e.sector != file.old_sector + covered / kSector || covered % kSector) return IMAPI_E_FILE_SYSTEM_FEATURE_NOT_SUPPORTED;
      covered += e.bytes;
    }
    if (!reader.within(file.old_sector, file.size)) return kBroken;  // data past the end of the disc
    return covered >= file.size ? S_OK : kBroken;
  }

  // Reads the volume descriptors at the anchor; fills the root. revision receives the domain's.
  [[nodiscard]] HRESULT volume(uint32_t session_start, FsiNode& root, uint32_t& revision) {
    std::vector<uint8_t> s;
    if (HRESULT hr = reader.sectors(session_start + 256, 1, s); FAILED(hr)) return hr;
    if (!tag_ok(s.data(), 2)) return kBroken;
    uint32_t vds_bytes = get32le(s.data() + 16), vds = get32le(s.data() + 20);
    uint32_t count = std::min<uint32_t>(vds_bytes / kSector, 32);
    std::vector<uint8_t> v;
    if (HRESULT hr = reader.sectors(vds, count, v); FAILED(hr)) return hr;
    uint32_t fsd_block = 0;
    uint16_t fsd_ref = 0;
    uint32_t metadata_entry = 0;
    bool have_partition = false, have_volume = false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* d = v.data() + size_t{i} * kSector;
      if (tag_ok(d, 5)) {
        partition_start = get32le(d + 188);
        partition_length = get32le(d + 192);
        have_partition = true;
      } else if (tag_ok(d, 6)) {
        if (get32le(d + 212) != kSector) return IMAPI_E_FILE_SYSTEM_FEATURE_NOT_SUPPORTED;
        fsd_block = get32le(d + 252);
        fsd_ref = get16le(d + 256);
        revision = get16le(d + 216 + 24);
        uint32_t maps = get32le(d + 268), table = get32le(d + 264);
        if (table > kSector - 440) return kBroken;
        const uint8_t* m = d + 440;
        for (uint32_t k = 0, pos = 0; k < maps && pos + 2 <= table; ++k) {
          uint8_t map_type = m[pos], map_length = m[pos + 1];
          if (map_length < 2 || pos + map_length > table) return kBroken;
          if (map_type == 2 && map_length >= 64 && std::memcmp(m + pos + 5, "*UDF Metadata Partition", 23) == 0) {
            metadata_ref = static_cast<uint16_t>(k);
            metadata_entry = get32le(m + pos + 40);
          } else if (map_type != 1) {
            return IMAPI_E_FILE_SYSTEM_FEATURE_NOT_SUPPORTED;  // virtual or sparable partitions
          }
          pos += map_length;
        }
        have_volume = true;
      } else if (tag_ok(d, 8)) {
        break;
      }
    }
    if (!have_partition || !have_volume) return kBroken;
    if (metadata_ref != 0xFFFF) {
      std::vector<uint8_t> d;
      if (HRESULT hr = reader.sectors(partition_start + metadata_entry, 1, d); FAILED(hr)) return hr;
      if (!tag_ok(d.data(), 261) && !tag_ok(d.data(), 266)) return kBroken;
      std::vector<Extent> extents;
      std::string inline_data;
      uint64_t length = 0;
      int64_t time = 0;
      uint8_t type = 0;
      if (HRESULT hr = entry_extents(d.data(), 0, extents, inline_data, length, time, type); FAILED(hr)) return hr;
      uint32_t first = 0;
      for (const Extent& e : extents) {
        metadata_runs.emplace_back(first, e.sector - partition_start);
        metadata_lengths.push_back(e.bytes / kSector);
        first += e.bytes / kSector;
      }
    }
    std::vector<uint8_t> fsd;
    uint32_t sector = 0;
    if (!locate(fsd_ref, fsd_block, sector)) return kBroken;
    if (HRESULT hr = reader.sectors(sector, 1, fsd); FAILED(hr)) return hr;
    if (!tag_ok(fsd.data(), 256)) return kBroken;
    return folder(get16le(fsd.data() + 408), get32le(fsd.data() + 404), root, 0);
  }
};

}  // namespace

HRESULT fsi_read_last_session(const FsiSectorReader& read, uint32_t session_start, uint32_t end, FsiNode& root,
                              uint32_t& file_systems, uint32_t& udf_revision, const FsiImportReport& report) {
  file_systems = 0;
  udf_revision = 0;
  Reader reader{read, end, report, kMaxImportBytes, {}, 0};
  std::vector<uint8_t> vds;
  const uint32_t first = session_start + ISO_FIRST_DESCRIPTOR_SECTOR;
  const uint32_t count = first < end ? std::min<uint32_t>(16, end - first) : 0;  // a small session ends sooner
  if (count == 0) return IMAPI_E_NO_SUPPORTED_FILE_SYSTEM;
  if (HRESULT hr = reader.sectors(first, count, vds); FAILED(hr)) return IMAPI_E_IMPORT_READ_FAILURE;
  std::optional<IsoVolumeInfo> pvd, svd;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* d = vds.data() + size_t(i) * kSector;
    if (IsoVolumeInfo info; read_iso_volume_descriptor(d, info)) {
      if (info.type == IsoDescriptorType::primary && !pvd) pvd = info;
      if (info.joliet) svd = info;
    } else if (std::memcmp(d + 1, "NSR02", 5) == 0 || std::memcmp(d + 1, "NSR03", 5) == 0) {
      file_systems |= FsiFileSystemUDF;
    } else if (std::memcmp(d + 1, "BEA01", 5) != 0 && std::memcmp(d + 1, "TEA01", 5) != 0) {
      break;
    }
  }
  if (pvd) file_systems |= FsiFileSystemISO9660;
  if (svd) file_systems |= FsiFileSystemJoliet;
  if (file_systems == 0) return IMAPI_E_NO_SUPPORTED_FILE_SYSTEM;
  if (file_systems & FsiFileSystemUDF) {
    reader.count.file_system = FsiFileSystemUDF;
    UdfImport udf{reader};
    return udf.volume(session_start, root, udf_revision);
  }
  // Rock Ridge's names and attributes are richer than Joliet's names.
  IsoImport iso{reader};
  if (pvd)
    if (HRESULT hr = iso.detect(pvd->root_extent, pvd->root_bytes); FAILED(hr)) return hr;
  iso.joliet = svd && !iso.rock_ridge;
  reader.count.file_system = iso.joliet ? FsiFileSystemJoliet : FsiFileSystemISO9660;
  const IsoVolumeInfo& vd = iso.joliet ? *svd : *pvd;
  return iso.folder(vd.root_extent, vd.root_bytes, root, 0);
}
