// Names per file system. ISO 9660: d-characters, 26.3 for files and 31 for folders. Joliet: UCS-2,
// 64 characters with ";1" on files. UDF: the CS0 d-string of at most 255 bytes. A name that is cut
// or mapped onto one already taken in its folder gets "~N" before its extension, N counting up from 1
// in the folder, so the same tree always gets the same names.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "formats/iso9660_records.h"
#include "formats/udf_descriptors.h"
#include "platform/imapi2fs/fsi_image.h"
#include "platform/os/text.h"

namespace {

constexpr size_t kIsoFolderLimit = 31;
constexpr size_t kIsoBaseLimit = 26;
constexpr size_t kIsoExtensionLimit = 3;
constexpr size_t kJolietLimit = 64;
constexpr size_t kJolietExtensionKeep = 16;

// UTF-8 to UCS-2; characters outside the basic plane, invalid bytes and the characters Joliet
// forbids (controls, * / : ; ? \) become '_'.
std::u16string joliet_characters(std::string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<uint8_t>(text[i]);
    size_t extra = b >= 0xF0 && b <= 0xF7 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC0 && b < 0xE0 ? 1 : 0;
    bool complete = (b < 0x80) || (extra > 0 && i + extra < text.size());
    for (size_t k = 1; complete && k <= extra; ++k)
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) complete = false;
    uint32_t c = '_';
    if (complete && extra == 0) c = b;
    if (complete && (extra == 1 || extra == 2)) {
      c = extra == 1 ? b & 0x1F : b & 0x0F;
      for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    }
    i += complete ? extra + 1 : 1;
    if (c < 0x20 || c == '*' || c == '/' || c == ':' || c == ';' || c == '?' || c == '\\' ||
        (c >= 0xD800 && c <= 0xDFFF))
      c = '_';
    out.push_back(static_cast<char16_t>(c));
  }
  return out;
}

void iso_names(FsiNode& folder, bool links) {
  std::set<std::string> taken;
  int counter = 1;
  for (auto& c : folder.children) {
    if (c->is_link && !links) continue;
    if (c->is_folder) {
      std::string base = iso_d_characters(c->name, c->name.size());
      if (base.empty()) base.push_back('_');
      c->iso_name = iso_unique_identifier<std::string>(base, "", kIsoFolderLimit, taken, &counter);
      continue;
    }
    size_t dot = c->name.rfind('.');
    std::string base = iso_d_characters(std::string_view(c->name).substr(0, dot), c->name.size());
    std::string extension;
    if (dot != std::string::npos) extension = iso_d_characters(std::string_view(c->name).substr(dot + 1), kIsoExtensionLimit);
    if (base.empty()) base.push_back('_');
    c->iso_name = iso_unique_identifier<std::string>(base, "." + extension + ";1", kIsoBaseLimit, taken, &counter);
  }
  folder.iso_order.clear();
  for (auto& c : folder.children)
    if (!c->is_link || links) folder.iso_order.push_back(c.get());
  std::stable_sort(folder.iso_order.begin(), folder.iso_order.end(), [](const FsiNode* a, const FsiNode* b) {
    return iso_compare_identifiers(a->iso_name, b->iso_name) < 0;
  });
}

// The identifier a node has when nothing is cut or renamed.
std::u16string plain_joliet_identifier(const FsiNode& node) {
  std::u16string id = joliet_characters(node.name);
  if (!node.is_folder) id += u";1";
  return id;
}

void joliet_names(FsiNode& folder) {
  std::set<std::u16string> taken;
  int counter = 1;
  std::vector<std::pair<std::u16string, FsiNode*>> order;
  for (auto& c : folder.children) {
    if (c->is_link) continue;  // Joliet holds no links
    std::u16string name = joliet_characters(c->name);
    if (name.empty()) name.push_back(u'_');
    std::u16string id;
    if (c->is_folder) {
      id = iso_unique_identifier<std::u16string>(name, u"", kJolietLimit, taken, &counter);
    } else {
      std::u16string extension;
      size_t dot = name.rfind(u'.');
      if (dot != std::u16string::npos && dot > 0 && name.size() - dot <= kJolietExtensionKeep) {
        extension = name.substr(dot);
        name.resize(dot);
      }
      id = iso_unique_identifier<std::u16string>(name, extension + u";1", kJolietLimit - 2 - extension.size(), taken,
                                             &counter);
    }
    c->joliet_name.clear();
    if (id != plain_joliet_identifier(*c)) c->joliet_name = id;
    order.emplace_back(std::move(id), c.get());
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  folder.joliet_order.clear();
  for (auto& [id, node] : order) folder.joliet_order.push_back(node);
}

// The size of the CS0 form of text when nothing is cut: 1 + one byte per character, or two when
// a character needs 16 bits (characters outside the basic plane are one '_').
size_t cs0_size(std::string_view text) {
  size_t chars = 0;
  bool wide = false;
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<uint8_t>(text[i]);
    if ((b & 0xC0) == 0x80) continue;
    ++chars;
    if (b >= 0xC4 && b < 0xF0) wide = true;
  }
  return 1 + (wide ? 2 * chars : chars);
}

std::string cs0_bytes(const std::string& text) {
  uint8_t buffer[256];
  size_t n = encode_cs0(buffer, 255, text);
  return std::string(reinterpret_cast<char*>(buffer), n);
}

void udf_names(FsiNode& folder) {
  std::set<std::string> taken;  // CS0 forms
  int counter = 1;
  for (auto& c : folder.children) {
    std::string name = c->name;
    std::string extension;
    size_t dot = name.rfind('.');
    if (!c->is_folder && dot != std::string::npos && dot > 0 && name.size() - dot <= 16) {
      extension = name.substr(dot);
      name.resize(dot);
    }
    for (int attempt = 0;; ++attempt) {
      std::string tail = (attempt == 0 ? std::string() : iso_clash_suffix<std::string>(counter++)) + extension;
      size_t end = name.size();
      while (end > 0 && cs0_size(name.substr(0, end) + tail) > 255) {
        --end;
        while (end > 0 && (static_cast<uint8_t>(name[end]) & 0xC0) == 0x80) --end;
      }
      std::string candidate = name.substr(0, end) + tail;
      std::string form = cs0_bytes(candidate);
      if (taken.insert(form).second) {
        c->udf_name = candidate == c->name ? std::string() : candidate;
        break;
      }
    }
  }
}

// The name as the ISO 9660 identifier shows it: without ";1" and a trailing '.'.
std::string iso_shown(const std::string& id) {
  std::string shown = id.substr(0, id.rfind(';'));
  if (!shown.empty() && shown.back() == '.') shown.pop_back();
  return shown;
}

std::string utf8_of(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The name a file system shows for node, when it differs from the name as added.
struct NameChange {
  const char* file_system = nullptr;
  std::string shown;
};

NameChange changed_name(const FsiNode& node, uint32_t fs, bool rock_ridge) {
  if ((fs & 4) && !node.udf_name.empty()) return {"UDF", node.udf_name};
  if (fs & 2 && !node.is_link) {
    std::u16string id = fsi_joliet_identifier(node);
    if (!node.is_folder && id.size() >= 2) id.resize(id.size() - 2);
    if (std::string shown = utf8_of(id); shown != node.name) return {"Joliet", shown};
  }
  if ((fs & 1) && !rock_ridge && !node.is_link)
    if (std::string shown = iso_shown(node.iso_name); shown != node.name) return {"ISO 9660", shown};
  return {};
}

constexpr size_t kExampleChars = 150;

// "name" is "shown" in FILE SYSTEM, each name shortened past kExampleChars characters.
std::string example_text(const std::string& name, const std::string& shown, const char* file_system) {
  return quoted_shortened(name, kExampleChars) + " is " + quoted_shortened(shown, kExampleChars) + " in " + file_system;
}

void count_changes(const FsiNode& folder, uint32_t fs, bool rock_ridge, FsiNameChanges& out) {
  for (auto& c : folder.children) {
    NameChange change = changed_name(*c, fs, rock_ridge);
    if (change.file_system) {
      if (out.count++ == 0) out.example = example_text(c->name, change.shown, change.file_system);
    }
    if (c->is_folder) count_changes(*c, fs, rock_ridge, out);
  }
}

// The label as a CS0 d-string of field bytes (its length byte included) holds it.
std::string udf_label(const std::string& label, size_t field) {
  uint8_t whole[512], kept[128];
  const size_t all = encode_cs0(whole, sizeof whole, label), used = encode_cs0(kept, field - 1, label);
  if (used == all) return label;
  return std::string(utf8_prefix(label, kept[0] == 16 ? (used - 1) / 2 : used - 1));
}

// The first label field of the file systems written that does not hold the label as given: UDF's
// logical volume identifier (126 bytes of CS0), Joliet's 16 characters, UDF's volume and file set
// identifiers (31 bytes); ISO 9660's 32 d-characters only when neither Joliet nor UDF gives
// readers a label of their own.
NameChange changed_label(const std::string& label, uint32_t fs) {
  if (fs & 4)
    if (std::string shown = udf_label(label, 128); shown != label) return {"UDF", shown};
  if (fs & 2) {
    std::u16string shown = joliet_characters(label);
    if (shown.size() > 16) shown.resize(16);
    if (utf8_of(shown) != label) return {"Joliet", utf8_of(shown)};
  }
  if (fs & 4)
    if (std::string shown = udf_label(label, 32); shown != label) return {"UDF's volume identifier", shown};
  if (!(fs & 6))
    if (std::string shown = iso_d_characters(label, 32); shown != label) return {"ISO 9660", shown};
  return {};
}

}  // namespace

FsiNameChanges fsi_name_changes(const FsiImage& image) {
  FsiNameChanges out;
  const FsiSettings& s = image.settings;
  NameChange label = changed_label(s.volume_name, s.file_systems);
  if (label.file_system) {
    out.count = 1;
    out.example = "the label " + example_text(s.volume_name, label.shown, label.file_system);
  }
  count_changes(*image.root, s.file_systems, s.rock_ridge, out);
  return out;
}

std::u16string fsi_joliet_identifier(const FsiNode& node) {
  return node.joliet_name.empty() ? plain_joliet_identifier(node) : node.joliet_name;
}

void fsi_assign_names(FsiNode& folder, bool iso_links) {
  iso_names(folder, iso_links);
  joliet_names(folder);
  udf_names(folder);
  for (auto& c : folder.children)
    if (c->is_folder) fsi_assign_names(*c, iso_links);
}
