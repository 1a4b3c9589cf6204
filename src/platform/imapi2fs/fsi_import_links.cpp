// Reading back the text of an imported session: UCS-2 and CS0 names, and the path components of a
// UDF link's entry as the link's text.
#include "platform/imapi2fs/fsi_import_links.h"

#include "formats/byte_order.h"
#include "platform/os/text.h"

// Turns name bytes read from a disc into UTF-8: the CS0 reader hands 16-bit text to the UCS-2 one,
// and the link reader passes each named path component through the CS0 one.
std::string fsi_ucs2_text(const uint8_t* p, size_t bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes; i += 2) append_utf8(out, get16be(p + i));
  return out;
}

std::string fsi_cs0_text(const uint8_t* p, size_t bytes) {
  if (bytes == 0) return {};
  if (p[0] == 16) return fsi_ucs2_text(p + 1, bytes - 1);
  std::string out;
  for (size_t i = 1; p[0] == 8 && i < bytes; ++i) append_utf8(out, p[i]);
  return out;
}

bool fsi_link_text(std::string_view components, std::string& text) {
  text.clear();
  const auto* p = reinterpret_cast<const uint8_t*>(components.data());
  for (size_t pos = 0; pos < components.size();) {
    if (components.size() - pos < 4) return false;
    uint8_t type = p[pos];
    size_t length = p[pos + 1];
    const uint8_t* name = p + pos + 4;
    // The position moves past the component before the check, so name may point outside the text
    // until the next line has passed.
    pos += 4 + length;
    if (pos > components.size()) return false;
    if (type == 1 || type == 2) {
      // A root component drops what was gathered before it. Root, "usr", "lib" gives "/usr/lib",
      // as no second slash follows the first.
      text.assign(1, '/');
      continue;
    }
    if (type != 3 && type != 4 && type != 5) return false;
    const std::string part = type == 3 ? ".." : type == 4 ? "." : fsi_cs0_text(name, length);
    if (part.empty() || part.find('/') != std::string::npos || part.find('\0') != std::string::npos) return false;
    if (!text.empty() && text.back() != '/') text += '/';
    text += part;
  }
  return !text.empty();
}
