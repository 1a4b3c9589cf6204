// Cell-boundary layer-break search and choice.
#include "fs/layer_break.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "formats/byte_order.h"
#include "formats/iso9660_records.h"

namespace {
constexpr uint32_t kSector = 2048;
// find_cell_boundaries skips an IFO larger than 8 MiB, which bounds the buffer it allocates for
// each title set.
constexpr uint32_t kMaxIfoBytes = 8388608;

// The length is tested first, so a short or empty buffer is not read.
bool is_vts_ifo(const uint8_t* ifo, uint64_t size) { return size >= 232 && std::memcmp(ifo, "DVDVIDEO-VTS", 12) == 0; }
}  // namespace

int find_dir_entry(SectorReadFn read, void* context, uint32_t extent, uint32_t size, std::string_view name,
                   uint32_t* out_extent, uint32_t* out_size, int* out_is_directory) {
  // The sum needs 64 bits, since a size near 4 GiB would wrap in 32; 2049 bytes give 2 sectors.
  uint32_t sectors = static_cast<uint32_t>((uint64_t{size} + kSector - 1) / kSector);
  if (sectors == 0) return -1;
  uint8_t sector[kSector];
  // Only the first 64 sectors (128 KiB) are searched; a name beyond them counts as absent.
  for (uint32_t s = 0; s < sectors && s < 64; ++s) {
    if (read(context, extent + s, 1, sector) != 0) return -1;
    IsoRecordInfo record;
    // A record that cannot be read ends this sector only; the search goes on with the next one.
    for (uint32_t pos = 0; pos < kSector && read_iso_record(sector + pos, kSector - pos, record); pos += record.length) {
      std::string_view id = record.identifier;
      if (id.size() >= name.size() && id.substr(0, name.size()) == name &&
          (id.size() == name.size() || id[name.size()] == ';' || id[name.size()] == '.')) {
        *out_extent = record.extent;
        *out_size = record.data_length;
        *out_is_directory = (record.flags & ISO_FLAG_DIRECTORY) ? 1 : 0;
        return 0;
      }
    }
  }
  return -1;
}

int collect_cell_starts(const uint8_t* ifo, uint64_t size, uint32_t ifo_first_sector, uint32_t* list, int capacity,
                        int count) {
  if (size < 232) return count;
  uint64_t a = uint64_t{get32be(ifo + 224)} * kSector;
  if (a == 0 || size < a + 8) return count;
  uint32_t e = get32be(ifo + a + 4);
  if (e <= 18 || size < a + 20 || count >= capacity) return count;
  // The field at 196 counts sectors from the start of the IFO, and the cell starts below count
  // from the sector it leads to.
  uint32_t base = ifo_first_sector + get32be(ifo + 196);
  // e is the offset of the table's last byte, and 12-byte entries follow an 8-byte header: e = 31
  // gives 24 / 12 = 2 entries.
  uint64_t entries = (uint64_t{e} - 7) / 12;
  for (uint64_t k = 0; k < entries && a + 20 + 12 * k <= size && count < capacity; ++k) {
    uint32_t s = get32be(ifo + a + 8 + 12 * k + 4);
    if (s == 0) continue;
    uint32_t p = base + s;
    if (p % 16 == 0 && std::find(list, list + count, p) == list + count) list[count++] = p;
  }
  return count;
}

int find_cell_boundaries(SectorReadFn read, void* context, uint32_t, uint32_t* list, int capacity) {
  uint8_t pvd[kSector];
  IsoVolumeInfo volume;
  if (read(context, ISO_FIRST_DESCRIPTOR_SECTOR, 1, pvd) != 0 || !read_iso_volume_descriptor(pvd, volume) ||
      volume.type != IsoDescriptorType::primary)
    return 0;
  uint32_t dir = 0, dir_size = 0;
  int is_dir = 0;
  if (find_dir_entry(read, context, volume.root_extent, volume.root_bytes, "VIDEO_TS", &dir, &dir_size, &is_dir) != 0 ||
      !is_dir)
    return 0;
  int count = 0;
  for (int n = 1; n <= 99; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", n);
    uint32_t extent = 0, size = 0;
    int folder = 0;
    if (find_dir_entry(read, context, dir, dir_size, name, &extent, &size, &folder) != 0 || size > kMaxIfoBytes)
      continue;
    std::vector<uint8_t> ifo;
    uint32_t sectors = (size + kSector - 1) / kSector;
    try {
      ifo.resize(size_t{sectors} * kSector);
    } catch (const std::bad_alloc&) {
      // Running out of memory ends the search, but the starts found so far are still sorted and
      // returned.
      break;
    }
    if (sectors > 0 && read(context, extent, sectors, ifo.data()) != 0) continue;
    if (is_vts_ifo(ifo.data(), size)) count = collect_cell_starts(ifo.data(), size, extent, list, capacity, count);
  }
  std::sort(list, list + count);
  return count;
}

uint32_t choose_layer_break(uint32_t total, uint32_t l0, const uint32_t* list, int count, int* at_cell) {
  *at_cell = 0;
  if (total <= 32 || l0 == 0) return 0;
  uint64_t half = (uint64_t{total} + 1) / 2;
  int best = -1;
  uint64_t best_distance = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t v = list[i];
    // v > total is tested before total - v can wrap. Layer 0 must be at least as long as the rest,
    // so v <= l0 also proves that the second layer fits.
    if (v % 16 != 0 || v > total || v < total - v || v > l0) continue;
    uint64_t distance = half > v ? half - v : v - half;
    if (best < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  if (best >= 0) {
    *at_cell = 1;
    return list[best];
  }
  // Rounds the middle up to a multiple of 16: total 1000 gives half 500 and b = 512, leaving 488
  // sectors for the second layer.
  uint64_t b = (half + 15) / 16 * 16;
  return b <= l0 && total - b <= l0 ? static_cast<uint32_t>(b) : 0;
}
