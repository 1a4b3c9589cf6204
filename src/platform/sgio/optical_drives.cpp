// sysfs discovery of optical drives.
#include "platform/sgio/optical_drives.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/os/files.h"
#include "platform/os/text.h"

namespace {

// The first line of a sysfs attribute, without trailing blanks ("" when unreadable).
std::string attribute(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return trim_right(line, " \t\r\n");
}

bool sr_number(const std::string& name, unsigned& number) {
  if (name.size() < 3 || name.compare(0, 2, "sr") != 0) return false;
  for (size_t i = 2; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  number = static_cast<unsigned>(std::strtoul(name.c_str() + 2, nullptr, 10));
  return true;
}

// The transfer limit of the queue under folder (see OpticalDrive::max_transfer).
uint32_t queue_max_transfer(const std::string& folder) {
  unsigned long kb = std::strtoul(attribute(path_join(folder, "queue/max_sectors_kb")).c_str(), nullptr, 10);
  unsigned long segments = std::strtoul(attribute(path_join(folder, "queue/max_segments")).c_str(), nullptr, 10);
  if (kb == 0 || segments == 0) return 64 * 1024;
  // An aligned user buffer is mapped page by page: each page may be a segment of its own.
  uint64_t bytes = std::min<uint64_t>({uint64_t{kb} * 1024, uint64_t{segments} * 4096, 1 << 20});
  return std::max<uint32_t>(2048, static_cast<uint32_t>(bytes / 2048 * 2048));
}

}  // namespace

std::vector<OpticalDrive> find_optical_drives(const std::string& root) {
  std::vector<OpticalDrive> drives;
  std::string block = path_join(path_join(root, "sys/class"), "block");
  std::vector<DirEntry> entries;
  if (FAILED(list_directory(block, entries))) return drives;
  for (const auto& entry : entries) {
    OpticalDrive d;
    if (!sr_number(entry.name, d.number)) continue;
    std::string folder = path_join(block, entry.name);
    d.name = entry.name;
    d.device = "/dev/" + entry.name;
    d.dev = attribute(path_join(folder, "dev"));
    d.vendor = attribute(path_join(folder, "device/vendor"));
    d.model = attribute(path_join(folder, "device/model"));
    d.revision = attribute(path_join(folder, "device/rev"));
    d.max_transfer = queue_max_transfer(folder);
    drives.push_back(std::move(d));
  }
  std::sort(drives.begin(), drives.end(), [](const OpticalDrive& a, const OpticalDrive& b) { return a.number < b.number; });
  return drives;
}
