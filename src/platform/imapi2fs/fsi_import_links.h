// Text of an imported session: UCS-2 and CS0 names, and the symbolic links of UDF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UCS-2 big-endian text (Joliet names, CS0's 16-bit form) as UTF-8; an odd last byte is dropped.
std::string fsi_ucs2_text(const uint8_t* p, size_t bytes);
// A CS0 d-character text (compression id 8 or 16, then the characters) as UTF-8; empty for any
// other compression id.
std::string fsi_cs0_text(const uint8_t* p, size_t bytes);

// The text of a link from the path components of its UDF entry; false when they are damaged
// (a component past the end, an unknown kind, an empty or unusable name) or give no text.
bool fsi_link_text(std::string_view components, std::string& text);
