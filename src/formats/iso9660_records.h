// ISO 9660 encodings shared by every image builder: d-characters, identifier ordering, directory
// records, path table entries and volume descriptor dates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Largest extent one directory record can describe; larger files take several records.
constexpr uint64_t ISO_MAX_EXTENT_BYTES = 0xFFFFF800;

// Upper-cases letters, keeps digits and '_', drops UTF-8 continuation bytes, turns every other byte
// into '_'; stops at limit output characters.
std::string iso_d_characters(std::string_view text, size_t limit);
// Orders identifiers by name part, then extension, a missing byte counting as a space.
int iso_compare_identifiers(std::string_view a, std::string_view b);
// Length of a directory record with an identifier of this many bytes (even, no system use area).
uint32_t iso_record_length(size_t identifier_length);
// Writes a directory record at d: extent, data length, recording time (UTC seconds), flags
// (2 = folder, 0x80 = more extents follow) and identifier ("\0" = this folder, "\1" = parent).
void write_iso_record(uint8_t* d, std::string_view identifier, uint32_t extent, uint32_t length, int64_t time,
                      uint8_t flags);
// Writes the 17-byte "YYYYMMDDHHMMSScc" + zone date of a volume descriptor (UTC).
void write_iso_date_text(uint8_t* d, int64_t time);
// Writes one path table entry into the little-endian (L) and big-endian (M) tables.
void write_iso_path_table_entry(uint8_t* l_entry, uint8_t* m_entry, std::string_view identifier, uint32_t extent,
                                uint32_t parent_number);
