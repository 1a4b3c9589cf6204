// Reading back a previous session with one big folder: lays out a session of N empty files in the
// root (ISO 9660 + Joliet + UDF 1.02, or the file systems given), keeps it in memory and times
// the import of it. With --seeds DIR it also writes inputs for the import fuzz target there: the
// big folder, a UDF session whose root claims 200 extents of almost 1 GB for 2,048 bytes, and two
// sessions of ISO 9660 + Joliet with Rock Ridge (long names, links, a chain of continuation areas),
// one of them with the chain turned into a loop.
//   bench_fsi_import [FILES] [FILE_SYSTEMS] [--seeds DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/byte_order.h"
#include "platform/imapi2fs/fsi_image.h"
#include "platform/imapi2fs/fsi_session.h"
#include "platform/imapi2fs/imapi2fs.h"
#include "platform/os/files.h"

namespace {

constexpr uint32_t kSector = 2048;

std::unique_ptr<FsiImage> lay_out(uint32_t files, uint32_t file_systems, std::vector<uint8_t>& disc) {
  auto root = std::make_shared<FsiNode>();
  root->is_folder = true;
  char name[32];
  for (uint32_t i = 0; i < files; ++i) {
    std::snprintf(name, sizeof name, "file%06u.txt", i);
    (void)fsi_add_child(*root, name, false, 0);  // names are unique by construction
  }
  FsiSettings settings;
  settings.file_systems = file_systems;
  std::unique_ptr<FsiImage> image;
  if (FAILED(fsi_build_image(root, settings, image))) return nullptr;
  disc.assign(size_t{image->total_sectors} * kSector, 0);
  FsiReader reader;
  if (!fsi_read_sectors(*image, reader, 0, image->total_sectors, disc.data()).ok()) return nullptr;
  return image;
}

// The fuzz target's input format: records of a 4-byte sector number and the sector, for every
// sector that is not zeros.
bool write_seed(const std::string& path, const std::vector<uint8_t>& disc) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at + kSector <= disc.size(); at += kSector) {
    const uint8_t* s = disc.data() + at;
    if (std::all_of(s, s + kSector, [](uint8_t b) { return b == 0; })) continue;
    uint8_t number[4];
    put32le(number, static_cast<uint32_t>(at / kSector));
    out.insert(out.end(), number, number + 4);
    out.insert(out.end(), s, s + kSector);
  }
  return SUCCEEDED(write_file_atomically(path, out.data(), out.size()));
}

bool write_hostile_udf_seed(const std::string& path) {
  std::vector<uint8_t> disc;
  auto image = lay_out(3, FsiFileSystemUDF, disc);
  if (!image) return false;
  uint8_t* entry = disc.data() + size_t{image->partition_start + image->root->udf_entry} * kSector;
  uint8_t* ads = entry + 176 + get32le(entry + 168);
  for (uint32_t i = 1; i < 200; ++i) {
    put32le(ads + i * 8, 0x3FFFF800);
    put32le(ads + i * 8 + 4, get32le(ads + 4));
  }
  put32le(entry + 172, 200 * 8);
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + entry[i]);
  entry[4] = sum;
  return write_seed(path, disc);
}

// The Rock Ridge entry with this signature in bytes, or null.
uint8_t* find_entry(uint8_t* p, size_t bytes, const char* signature) {
  for (size_t at = 0; at + 4 <= bytes && p[at + 2] >= 4; at += p[at + 2])
    if (p[at] == signature[0] && p[at + 1] == signature[1]) return p + at;
  return nullptr;
}

bool write_rock_ridge_seeds(const std::string& folder) {
  auto root = std::make_shared<FsiNode>();
  root->is_folder = true;
  root->mode = 040755;
  FsiNode* sub = fsi_add_child(*root, "a folder of a name longer than Joliet's sixty-four characters, kept whole", true);
  sub->mode = 040700;
  FsiNode* file = fsi_add_child(*sub, std::string(240, 'n'), false);
  file->mode = 0100644;
  FsiNode* link = fsi_add_child(*root, "far", false);
  link->is_link = true;
  while (link->link_target.size() < 3000) link->link_target += "/../part" + std::to_string(link->link_target.size());
  FsiSettings settings;
  settings.file_systems = FsiFileSystemISO9660 | FsiFileSystemJoliet;
  settings.rock_ridge = true;
  std::unique_ptr<FsiImage> image;
  if (FAILED(fsi_build_image(root, settings, image))) return false;
  std::vector<uint8_t> disc(size_t{image->total_sectors} * kSector, 0);
  FsiReader reader;
  if (!fsi_read_sectors(*image, reader, 0, image->total_sectors, disc.data()).ok()) return false;
  if (!write_seed(folder + "/seed-rock-ridge", disc)) return false;
  // The link's record: its CE, and the CE at the end of the first area turned back to that area.
  uint8_t* dir = disc.data() + size_t{image->root->iso_extent} * kSector;
  for (uint8_t* r = dir; r[0] && r < dir + kSector; r += r[0]) {
    if (r[32] != link->iso_name.size() || std::memcmp(r + 33, link->iso_name.data(), r[32]) != 0) continue;
    size_t use = 33 + r[32] + !(r[32] & 1);
    uint8_t* ce = find_entry(r + use, r[0] - use, "CE");
    if (!ce) return false;
    uint8_t* area = disc.data() + size_t{get32le(ce + 4)} * kSector + get32le(ce + 12);
    uint8_t* next = find_entry(area, get32le(ce + 20), "CE");
    if (!next) return false;
    std::memcpy(next + 4, ce + 4, 24);
    return write_seed(folder + "/seed-rock-ridge-loop", disc);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t files = 100000, file_systems = 7;
  std::string seeds;
  std::vector<std::string> numbers;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--seeds" && i + 1 < argc) seeds = argv[++i];
    else numbers.emplace_back(argv[i]);
  }
  if (!numbers.empty()) files = static_cast<uint32_t>(std::strtoul(numbers[0].c_str(), nullptr, 10));
  if (numbers.size() > 1) file_systems = static_cast<uint32_t>(std::strtoul(numbers[1].c_str(), nullptr, 0));
  std::vector<uint8_t> disc;
  auto image = lay_out(files, file_systems, disc);
  if (!image) {
    std::fprintf(stderr, "laying out %u files failed\n", files);
    return 1;
  }
  FsiSectorReader read = [&](uint32_t lba, uint32_t count, uint8_t* out) -> HRESULT {
    if (size_t{lba + count} * kSector > disc.size()) return E_FAIL;
    std::memcpy(out, disc.data() + size_t{lba} * kSector, size_t{count} * kSector);
    return S_OK;
  };
  auto t0 = std::chrono::steady_clock::now();
  FsiNode root;
  root.is_folder = true;
  uint32_t found = 0, revision = 0;
  HRESULT hr = fsi_read_last_session(read, 0, image->total_sectors, root, found, revision);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (FAILED(hr) || root.children.size() != files) {
    std::fprintf(stderr, "import failed: 0x%08X, %zu of %u entries\n", static_cast<unsigned>(hr), root.children.size(), files);
    return 1;
  }
  std::printf("kestrila: imported a folder of %u entries (file systems 0x%X, %u sectors) in %.3f s\n", files, found,
              image->total_sectors, seconds);
  if (!seeds.empty() && (!write_seed(seeds + "/seed-big-folder", disc) || !write_hostile_udf_seed(seeds + "/seed-hostile-udf") ||
                         !write_rock_ridge_seeds(seeds))) {
    std::fprintf(stderr, "writing the seeds into %s failed\n", seeds.c_str());
    return 1;
  }
  return 0;
}
