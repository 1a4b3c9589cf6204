// ISO 9660 encodings: volume descriptors, directory records, d-characters, identifier ordering,
// path table entries and dates.
#include "formats/iso9660_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "formats/byte_order.h"

namespace {

// Converts between in-memory values and the byte layouts of ISO 9660 volume descriptors, directory
// records, path table entries and dates. Writers fill a zeroed structure and copy it to the
// caller's buffer, or store fields at fixed offsets; readers copy the bytes into a structure first
// and then pick fields out. The volume descriptor writer builds on the record and date writers, so
// the root directory is encoded like other records. Nothing is allocated for the output and no
// size is passed to the writers: the caller provides buffers that are large enough.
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

// A text field: a-characters padded with spaces, or (Joliet) UCS-2 padded with UCS-2 spaces; an odd
// last byte of a Joliet field stays 0.
void fill_text(uint8_t* d, size_t bytes, std::string_view text, bool joliet) {
  // Text longer than the field is cut, and no terminator is stored.
  if (!joliet) {
    std::memset(d, ' ', bytes);
    std::memcpy(d, text.data(), std::min(bytes, text.size()));
    return;
  }
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    d[i] = 0;
    d[i + 1] = ' ';
  }
  // Each byte of text becomes the low byte of a big-endian 16-bit character whose high byte is
  // already 0, so the text should be ASCII.
  for (size_t i = 0; i < text.size() && 2 * i + 1 < bytes; ++i) d[2 * i + 1] = static_cast<uint8_t>(text[i]);
}

template <size_t N>
void fill_text(uint8_t (&field)[N], std::string_view text, bool joliet) {
  // The size comes from the array type, so the fill covers exactly that field; a plain pointer
  // would not match this overload.
  fill_text(field, N, text, joliet);
}

void put_standard_identifier(char (&identifier)[5]) { std::memcpy(identifier, "CD001", 5); }

// The shorter string counts as padded with spaces, so "AB" and "AB " are equal, and "AB" sorts
// before "ABC" (0x20 - 0x43 is negative). The casts make bytes above 0x7F compare as unsigned.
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
    // Dropping continuation bytes leaves one '_' per multi-byte character. A dot is replaced as
    // well, so "é.txt" becomes "__TXT"; a name and its extension have to be converted separately
    // to keep the dot between them.
    if ((b & 0xC0) == 0x80) continue;
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
    bool keep = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || b == '_';
    out.push_back(keep ? static_cast<char>(b) : '_');
  }
  return out;
}

// 33 fixed bytes plus the identifier, rounded up to an even length: 1 byte gives 34, 12 bytes give
// 46.
uint32_t iso_record_length(size_t identifier_length) { return static_cast<uint32_t>((33 + identifier_length + 1) & ~size_t{1}); }

// The year is one byte counted from 1900, hence the clamp. The time is broken down in UTC, so the
// zone byte is 0.
void write_iso_record_time(uint8_t* t, int64_t time) {
  std::time_t seconds = static_cast<std::time_t>(time);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  t[0] = static_cast<uint8_t>(std::clamp(tm.tm_year, 0, 255));
  t[1] = static_cast<uint8_t>(tm.tm_mon + 1);
  t[2] = static_cast<uint8_t>(tm.tm_mday);
  t[3] = static_cast<uint8_t>(tm.tm_hour);
  t[4] = static_cast<uint8_t>(tm.tm_min);
  t[5] = static_cast<uint8_t>(tm.tm_sec);
  t[6] = 0;
}

// Identifiers may have at most 221 bytes, as the record length is a single byte: 221 gives 254,
// 222 would give 256. The pad byte after an identifier of even length is counted in the length but
// not written, so the caller should hand in zeroed memory.
void write_iso_record(uint8_t* d, std::string_view identifier, uint32_t extent, uint32_t length, int64_t time,
                      uint8_t flags) {
  IsoDirectoryRecord r{};
  r.length = static_cast<uint8_t>(iso_record_length(identifier.size()));
  put32both(r.extent, extent);
  put32both(r.data_length, length);
  write_iso_record_time(r.recording_time, time);
  r.flags = flags;
  put16both(r.volume_sequence_number, 1);
  r.identifier_length = static_cast<uint8_t>(identifier.size());
  std::memcpy(d, &r, sizeof r);
  std::memcpy(d + sizeof r, identifier.data(), identifier.size());
}

// A month or day of 0 is read as 1. The last byte is a signed zone offset in quarter hours,
// subtracted to reach UTC: 4 means one hour ahead and takes off 3600 seconds.
int64_t iso_record_time(const uint8_t* t) {
  std::tm tm{};
  tm.tm_year = t[0];
  tm.tm_mon = t[1] ? t[1] - 1 : 0;
  tm.tm_mday = t[2] ? t[2] : 1;
  tm.tm_hour = t[3];
  tm.tm_min = t[4];
  tm.tm_sec = t[5];
  return static_cast<int64_t>(timegm(&tm)) - int64_t{static_cast<int8_t>(t[6])} * 15 * 60;
}

// On false, out is untouched. The views put into out point into d, so they are valid only as long
// as that buffer is.
bool read_iso_record(const uint8_t* d, size_t available, IsoRecordInfo& out) {
  if (available < sizeof(IsoDirectoryRecord) + 1) return false;
  IsoDirectoryRecord r;
  std::memcpy(&r, d, sizeof r);
  // A length byte of 0, as in the unused end of a directory sector, fails the first test. The
  // others keep the record inside the available bytes and the identifier inside the record.
  if (r.length < sizeof r + 1 || r.length > available || sizeof r + r.identifier_length > r.length) return false;
  out.length = r.length;
  out.extent = get32le(r.extent);
  out.data_length = get32le(r.data_length);
  out.flags = r.flags;
  out.time = iso_record_time(r.recording_time);
  out.identifier = std::string_view(reinterpret_cast<const char*>(d + sizeof r), r.identifier_length);
  // System use data starts at an even offset: an identifier of 12 bytes ends at 45 and is followed
  // by a pad byte, so use is 46; one of 1 byte ends at 34 and has none.
  const size_t use = sizeof r + r.identifier_length + ((r.identifier_length & 1) == 0);
  out.system_use = use < r.length ? std::string_view(reinterpret_cast<const char*>(d + use), r.length - use)
                                  : std::string_view();
  return true;
}

void write_iso_volume_descriptor(uint8_t* sector, const IsoVolumeFields& f) {
  IsoVolumeDescriptor vd{};
  vd.type = static_cast<uint8_t>(f.joliet ? IsoDescriptorType::supplementary : IsoDescriptorType::primary);
  put_standard_identifier(vd.standard_identifier);
  vd.version = 1;
  fill_text(vd.system_identifier, "", f.joliet);
  fill_text(vd.volume_identifier, "", f.joliet);
  // Copied as raw bytes over the filled field, so the identifier must already be in the
  // descriptor's encoding, UCS-2 in a Joliet one. Anything beyond the field is cut.
  std::memcpy(vd.volume_identifier, f.volume_identifier.data(), std::min(f.volume_identifier.size(), sizeof vd.volume_identifier));
  put32both(vd.volume_space_size, f.volume_space);
  if (f.joliet) {
    vd.escape_sequences[0] = 0x25;  // %/E: UCS-2 level 3
    vd.escape_sequences[1] = 0x2F;
    vd.escape_sequences[2] = 0x45;
  }
  put16both(vd.volume_set_size, 1);
  put16both(vd.volume_sequence_number, 1);
  put16both(vd.logical_block_size, ISO_SECTOR_BYTES);
  put32both(vd.path_table_size, f.path_table_bytes);
  // The L table's location is stored little-endian and the M table's big-endian, matching the byte
  // order inside each table.
  put32le(vd.type_l_path_table, f.type_l_path_table);
  put32be(vd.type_m_path_table, f.type_m_path_table);
  // The root's identifier is a single zero byte. The explicit length is needed because a view made
  // from the literal alone would stop at that zero and be empty.
  write_iso_record(vd.root_directory_record, std::string_view("\0", 1), f.root_extent, f.root_bytes, f.root_time,
                   ISO_FLAG_DIRECTORY);
  fill_text(vd.volume_set_identifier, "", f.joliet);
  fill_text(vd.publisher_identifier, "", f.joliet);
  fill_text(vd.data_preparer_identifier, "", f.joliet);
  fill_text(vd.application_identifier, "KESTRILA", f.joliet);
  fill_text(vd.copyright_file_identifier, "", f.joliet);
  fill_text(vd.abstract_file_identifier, "", f.joliet);
  fill_text(vd.bibliographic_file_identifier, "", f.joliet);
  write_iso_date_text(vd.creation_time, f.build_time);
  write_iso_date_text(vd.modification_time, f.build_time);
  std::memset(vd.expiration_time, '0', 16);  // "not specified": sixteen '0' and zone 0
  std::memset(vd.effective_time, '0', 16);
  vd.file_structure_version = 1;
  std::memcpy(sector, &vd, sizeof vd);
}

void write_iso_boot_record(uint8_t* sector, uint32_t catalog_sector) {
  IsoBootRecord br{};
  br.type = static_cast<uint8_t>(IsoDescriptorType::boot_record);
  put_standard_identifier(br.standard_identifier);
  br.version = 1;
  // Copies the 23 characters without a terminator; the rest of the field stays zero from the
  // initialisation.
  std::memcpy(br.boot_system_identifier, "EL TORITO SPECIFICATION", 23);
  put32le(br.catalog_sector, catalog_sector);
  std::memcpy(sector, &br, sizeof br);
}

// Only type, identifier and version are set; the remaining bytes of the structure are zero. This
// descriptor marks the end of the set.
void write_iso_terminator(uint8_t* sector) {
  IsoVolumeDescriptor vd{};
  vd.type = static_cast<uint8_t>(IsoDescriptorType::terminator);
  put_standard_identifier(vd.standard_identifier);
  vd.version = 1;
  std::memcpy(sector, &vd, sizeof vd);
}

// Only the identifier is checked, so descriptors of other types also return true. The caller must
// look at type before using the volume and root fields.
bool read_iso_volume_descriptor(const uint8_t* sector, IsoVolumeInfo& out) {
  IsoVolumeDescriptor vd;
  std::memcpy(&vd, sector, sizeof vd);
  if (std::memcmp(vd.standard_identifier, "CD001", 5) != 0) return false;
  out.type = static_cast<IsoDescriptorType>(vd.type);
  const uint8_t* escape = vd.escape_sequences;
  // The third escape byte gives the UCS-2 level: 0x40, 0x43 and 0x45 stand for levels 1, 2 and 3.
  // All are accepted, though the writer here stores only 0x45.
  out.joliet = out.type == IsoDescriptorType::supplementary && escape[0] == 0x25 && escape[1] == 0x2F &&
               (escape[2] == 0x40 || escape[2] == 0x43 || escape[2] == 0x45);
  out.volume_space = get32le(vd.volume_space_size);
  IsoDirectoryRecord root;
  std::memcpy(&root, vd.root_directory_record, sizeof root);
  out.root_extent = get32le(root.extent);
  out.root_bytes = get32le(root.data_length);
  return true;
}

// Writes 17 bytes: 16 digits ending in hundredths of a second, always "00", and a zone byte of 0
// for UTC. Time 0 gives "1970010100000000".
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


// Writes the same entry into both tables, differing only in byte order. Byte 1 and the pad byte
// after an identifier of odd length are not written, so both buffers should be zeroed beforehand.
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

// Extensions decide only when the names are equal, so "AB.Z" sorts before "ABC.A". Versions are
// cut off first: "A.TXT;1" and "A.TXT;2" compare equal.
int iso_compare_identifiers(std::string_view a, std::string_view b) {
  std::string_view an, ae, bn, be;
  split_identifier(a, an, ae);
  split_identifier(b, bn, be);
  int r = compare_padded(an, bn);
  return r != 0 ? r : compare_padded(ae, be);
}

// Reads the 14 digits from year to second and skips the hundredths. A character that is not a
// digit makes the result 0, which is also the value of the start of 1970.
int64_t iso_date_text_time(const uint8_t* d) {
  int field[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0, at = 0; i < 6; ++i)
    for (int k = 0; k < widths[i]; ++k, ++at) {
      if (d[at] < '0' || d[at] > '9') return 0;
      field[i] = field[i] * 10 + (d[at] - '0');
    }
  std::tm tm{};
  tm.tm_year = field[0] - 1900;
  tm.tm_mon = field[1] ? field[1] - 1 : 0;
  tm.tm_mday = field[2] ? field[2] : 1;
  tm.tm_hour = field[3];
  tm.tm_min = field[4];
  tm.tm_sec = field[5];
  // The same signed quarter-hour offset as in directory records, here in byte 16.
  return static_cast<int64_t>(timegm(&tm)) - int64_t{static_cast<int8_t>(d[16])} * 15 * 60;
}
