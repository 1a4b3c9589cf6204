// mountinfo parsing: "ID PARENT MAJ:MIN ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS".
#include "platform/sgio/mount_table.h"

#include <fstream>
#include <sstream>

namespace {

// Undoes the octal escapes of mountinfo fields (\040 for a space, \011, \012, \134).
std::string unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash; a shorter tail is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char* d = field.c_str() + i + 1;
      // The first digit stops at 3 so that the value fits a byte: \377 is 255. For \040 the sum is
      // 0 * 64 + 4 * 8 + 0 = 32, a space.
      if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
        out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> device_mount_points(const std::string& mountinfo_path, const std::string& dev,
                                             const std::string& device) {
  std::vector<std::string> points;
  std::ifstream in(mountinfo_path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, number, root, point, field;
    if (!(fields >> id >> parent >> number >> root >> point)) continue;
    // The number of tags varies, so type and source can only be found by reading up to the lone
    // "-".
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    // Either match is enough; with an empty dev only the source decides.
    bool match = (!dev.empty() && number == dev) || unescape(source) == device;
    if (match) points.push_back(unescape(point));
  }
  return points;
}
