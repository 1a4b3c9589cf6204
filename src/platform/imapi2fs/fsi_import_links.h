// Symbolic links of an imported UDF session.
#pragma once

#include <string>
#include <string_view>

// The text of a link from the path components of its UDF entry; false when they are damaged
// (a component past the end, an unknown kind, an empty or unusable name) or give no text.
bool fsi_link_text(std::string_view components, std::string& text);
