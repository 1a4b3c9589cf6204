// ISO 9660 encodings: d-characters, identifier ordering, directory records, path table entries
// and the dates of volume descriptors.
#include "formats/iso9660_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "formats/byte_order.h"

namespace {

void split_identifier(std::string_view id, std::string_view& name, std::string_view& extension) {
  size_t dot = id.find('.');
  size_t semi = id.find(';');
  if (dot == std::string_view::npos) {
    name = id.substr(0, semi);
    extension = {};
    return;
  }
  name = id.substr(0, dot);
  std::string_view rest = id.substr(dot + 1);
  extension = rest.substr(0, rest.find(';'));
}

int compare_padded(std::string_view a, std::string_view b) {
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = i < a.size() ? static_cast<uint8_t>(a[i]) : 0x20;
    int y = i < b.size() ? static_cast<uint8_t>(b[i]) : 0x20;
    if (x != y) return x - y;
  }
  return 0;
}

}  // namespace

// Upper-cases letters, keeps digits and '_', drops UTF-8 continuation bytes, turns every other byte
// into '_'; stops at limit output characters.
std::string iso_d_characters(std::string_view text, size_t limit) {
  std::string out;
  for (char ch : text) {
    if (out.size() >= limit) break;
    auto b = static_cast<uint8_t>(ch);
    if ((b & 0xC0) == 0x80) continue;
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
    bool keep = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || b == '_';
    out.push_back(keep ? static_cast<char>(b) : '_');
  }
  return out;
}

uint32_t iso_record_length(size_t identifier_length) { return static_cast<uint32_t>((33 + identifier_length + 1) & ~size_t{1}); }

void write_iso_record(uint8_t* d, std::string_view identifier, uint32_t extent, uint32_t length, int64_t time,
                  uint8_t flags) {
  uint32_t r = iso_record_length(identifier.size());
  d[0] = static_cast<uint8_t>(r);
  put32both(d + 2, extent);
  put32both(d + 10, length);
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  d[18] = static_cast<uint8_t>(std::clamp(tm.tm_year, 0, 255));
  d[19] = static_cast<uint8_t>(tm.tm_mon + 1);
  d[20] = static_cast<uint8_t>(tm.tm_mday);
  d[21] = static_cast<uint8_t>(tm.tm_hour);
  d[22] = static_cast<uint8_t>(tm.tm_min);
  d[23] = static_cast<uint8_t>(tm.tm_sec);
  d[25] = flags;
  put16both(d + 28, 1);
  d[32] = static_cast<uint8_t>(identifier.size());
  std::memcpy(d + 33, identifier.data(), identifier.size());
}

void write_iso_date_text(uint8_t* d, int64_t time) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::memcpy(d, text, 16);
  d[16] = 0;
}


void write_iso_path_table_entry(uint8_t* l_entry, uint8_t* m_entry, std::string_view identifier, uint32_t extent,
                                uint32_t parent_number) {
  for (uint8_t* t : {l_entry, m_entry}) {
    t[0] = static_cast<uint8_t>(identifier.size());
    std::memcpy(t + 8, identifier.data(), identifier.size());
  }
  put32le(l_entry + 2, extent);
  put16le(l_entry + 6, parent_number);
  put32be(m_entry + 2, extent);
  put16be(m_entry + 6, parent_number);
}

int iso_compare_identifiers(std::string_view a, std::string_view b) {
  std::string_view an, ae, bn, be;
  split_identifier(a, an, ae);
  split_identifier(b, bn, be);
  int r = compare_padded(an, bn);
  return r != 0 ? r : compare_padded(ae, be);
}
