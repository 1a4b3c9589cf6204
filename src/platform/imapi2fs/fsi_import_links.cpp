// Reading back the symbolic links of an imported UDF session: the path components of a link's
// entry as the link's text.
#include "platform/imapi2fs/fsi_import_links.h"

#include "formats/byte_order.h"
#include "platform/os/text.h"

bool fsi_link_text(std::string_view components, std::string& text) {
  text.clear();
  const auto* p = reinterpret_cast<const uint8_t*>(components.data());
  for (size_t pos = 0; pos < components.size();) {
    if (components.size() - pos < 4) return false;
    uint8_t type = p[pos];
    size_t length = p[pos + 1];
    const uint8_t* name = p + pos + 4;
    pos += 4 + length;
    if (pos > components.size()) return false;
    std::string part;
    if (type == 1 || type == 2) {
      text.assign(1, '/');
      continue;
    }
    if (type == 3) part = "..";
    else if (type == 4) part = ".";
    else if (type != 5 || length < 2 || (name[0] != 8 && name[0] != 16)) return false;
    for (size_t i = 1; type == 5 && i < length; i += name[0] / 8)
      append_utf8(part, name[0] == 8 ? name[i] : i + 1 < length ? get16be(name + i) : 0xFFFD);
    if (part.empty() || part.find('/') != std::string::npos || part.find('\0') != std::string::npos) return false;
    if (!text.empty() && text.back() != '/') text += '/';
    text += part;
  }
  return !text.empty();
}
