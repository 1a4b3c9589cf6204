// ISO 9660 layouts shared by every image builder and reader: the volume descriptors (primary,
// supplementary for Joliet, boot record, terminator) and the directory record as named layouts,
// their one writer and reader each, d-characters, identifier ordering and clash numbering, path table
// entries and dates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

constexpr uint32_t ISO_SECTOR_BYTES = 2048;
// The volume descriptors start at this sector of a session.
constexpr uint32_t ISO_FIRST_DESCRIPTOR_SECTOR = 16;

enum class IsoDescriptorType : uint8_t { boot_record = 0, primary = 1, supplementary = 2, terminator = 255 };

// A volume descriptor sector. Every field is bytes in disc order (both-endian fields: little-endian
// then big-endian), so the struct has no padding and any byte buffer may be copied into it.
struct IsoVolumeDescriptor {
  uint8_t type;
  char standard_identifier[5];  // "CD001"
  uint8_t version;
  uint8_t volume_flags;
  uint8_t system_identifier[32];
  uint8_t volume_identifier[32];
  uint8_t unused_72[8];
  uint8_t volume_space_size[8];
  uint8_t escape_sequences[32];  // supplementary: the Joliet level
  uint8_t volume_set_size[4];
  uint8_t volume_sequence_number[4];
  uint8_t logical_block_size[4];
  uint8_t path_table_size[8];
  uint8_t type_l_path_table[4];
  uint8_t optional_type_l_path_table[4];
  uint8_t type_m_path_table[4];
  uint8_t optional_type_m_path_table[4];
  uint8_t root_directory_record[34];
  uint8_t volume_set_identifier[128];
  uint8_t publisher_identifier[128];
  uint8_t data_preparer_identifier[128];
  uint8_t application_identifier[128];
  uint8_t copyright_file_identifier[37];
  uint8_t abstract_file_identifier[37];
  uint8_t bibliographic_file_identifier[37];
  uint8_t creation_time[17];
  uint8_t modification_time[17];
  uint8_t expiration_time[17];
  uint8_t effective_time[17];
  uint8_t file_structure_version;
  uint8_t reserved_882;
  uint8_t application_use[512];
  uint8_t reserved_1395[653];
};
static_assert(sizeof(IsoVolumeDescriptor) == ISO_SECTOR_BYTES);
static_assert(offsetof(IsoVolumeDescriptor, volume_space_size) == 80);
static_assert(offsetof(IsoVolumeDescriptor, escape_sequences) == 88);
static_assert(offsetof(IsoVolumeDescriptor, path_table_size) == 132);
static_assert(offsetof(IsoVolumeDescriptor, root_directory_record) == 156);
static_assert(offsetof(IsoVolumeDescriptor, application_identifier) == 574);
static_assert(offsetof(IsoVolumeDescriptor, creation_time) == 813);
static_assert(offsetof(IsoVolumeDescriptor, file_structure_version) == 881);

// The El Torito boot record: a volume descriptor of type 0 pointing at the boot catalog.
struct IsoBootRecord {
  uint8_t type;
  char standard_identifier[5];
  uint8_t version;
  char boot_system_identifier[32];  // "EL TORITO SPECIFICATION"
  uint8_t boot_identifier[32];
  uint8_t catalog_sector[4];  // little-endian
  uint8_t unused[1973];
};
static_assert(sizeof(IsoBootRecord) == ISO_SECTOR_BYTES);
static_assert(offsetof(IsoBootRecord, catalog_sector) == 71);

// The fixed part of a directory record; the identifier follows it, then a pad byte to an even length.
struct IsoDirectoryRecord {
  uint8_t length;
  uint8_t extended_attribute_length;
  uint8_t extent[8];
  uint8_t data_length[8];
  uint8_t recording_time[7];  // years since 1900, month, day, hour, minute, second, zone in 15 minutes
  uint8_t flags;
  uint8_t file_unit_size;
  uint8_t interleave_gap_size;
  uint8_t volume_sequence_number[4];
  uint8_t identifier_length;
};
static_assert(sizeof(IsoDirectoryRecord) == 33);
static_assert(offsetof(IsoDirectoryRecord, extent) == 2);
static_assert(offsetof(IsoDirectoryRecord, data_length) == 10);
static_assert(offsetof(IsoDirectoryRecord, recording_time) == 18);
static_assert(offsetof(IsoDirectoryRecord, flags) == 25);

constexpr uint8_t ISO_FLAG_DIRECTORY = 0x02;
constexpr uint8_t ISO_FLAG_MULTI_EXTENT = 0x80;  // more records of the same file follow

// The fields of a primary or supplementary (Joliet) volume descriptor that differ between images;
// the writer fills the rest the same for every image.
struct IsoVolumeFields {
  bool joliet = false;              // a supplementary descriptor, UCS-2 level 3
  std::string_view volume_identifier;  // encoded bytes (d-characters, or UCS-2 big-endian), at most 32
  uint32_t volume_space = 0;        // sectors
  uint32_t path_table_bytes = 0;
  uint32_t type_l_path_table = 0;   // sectors
  uint32_t type_m_path_table = 0;
  uint32_t root_extent = 0;
  uint32_t root_bytes = 0;
  int64_t root_time = 0;            // UTC seconds
  int64_t build_time = 0;           // creation and modification, UTC seconds
};

// What the readers take from a volume descriptor.
struct IsoVolumeInfo {
  IsoDescriptorType type = IsoDescriptorType::terminator;
  bool joliet = false;  // a supplementary descriptor with a Joliet UCS-2 escape (level 1, 2 or 3)
  uint32_t volume_space = 0;
  uint32_t root_extent = 0;
  uint32_t root_bytes = 0;
};

// A directory record as read.
struct IsoRecordInfo {
  uint32_t length = 0;  // of the whole record
  uint32_t extent = 0;
  uint32_t data_length = 0;
  uint8_t flags = 0;
  int64_t time = 0;     // UTC seconds
  std::string_view identifier;  // raw bytes ("\0" = this folder, "\1" = parent)
  std::string_view system_use;  // the bytes after the identifier (and its padding byte)
};

// Writes a primary or supplementary volume descriptor into the 2048-byte sector.
void write_iso_volume_descriptor(uint8_t* sector, const IsoVolumeFields& fields);
// Writes the boot record pointing at the El Torito catalog.
void write_iso_boot_record(uint8_t* sector, uint32_t catalog_sector);
// Writes the volume descriptor set terminator.
void write_iso_terminator(uint8_t* sector);
// Reads the 2048-byte sector as a volume descriptor; false when it is not one ("CD001" missing).
bool read_iso_volume_descriptor(const uint8_t* sector, IsoVolumeInfo& out);
// Reads the directory record at d with available bytes after d; false when its length is below 34
// or beyond available, or its identifier does not fit in it. (A length byte of 0 marks the end of
// the records in a sector: also false.)
bool read_iso_record(const uint8_t* d, size_t available, IsoRecordInfo& out);
// Writes the 7-byte recording time of UTC seconds (zone 0).
void write_iso_record_time(uint8_t* t, int64_t time);
// The UTC seconds of a 7-byte recording time.
int64_t iso_record_time(const uint8_t* t);

// Largest extent one directory record can describe; larger files take several records.
constexpr uint64_t ISO_MAX_EXTENT_BYTES = 0xFFFFF800;

// Upper-cases letters, keeps digits and '_', drops UTF-8 continuation bytes, turns every other byte
// into '_'; stops at limit output characters.
std::string iso_d_characters(std::string_view text, size_t limit);
// "~N", the mark of a name that clashed in its folder (Str: std::string or std::u16string).
template <class Str>
Str iso_clash_suffix(int n) {
  char text[16];
  int len = std::snprintf(text, sizeof text, "~%d", n);
  return Str(text, text + len);
}
// base + tail, base cut to base_limit. While that is taken in the folder, the base is cut further and
// gets "~N", N counting on from *counter (one counter per folder, starting at 1, so the same folder
// gets the same names on every build). The result is added to taken.
template <class Str>
Str iso_unique_identifier(Str base, const Str& tail, size_t base_limit, std::set<Str>& taken, int* counter) {
  if (base.size() > base_limit) base.resize(base_limit);
  Str id = base + tail;
  while (taken.count(id)) {
    Str suffix = iso_clash_suffix<Str>((*counter)++);
    Str cut = base.substr(0, std::min(base.size(), base_limit > suffix.size() ? base_limit - suffix.size() : 0));
    id = cut + suffix + tail;
  }
  taken.insert(id);
  return id;
}
// Orders identifiers by name part, then extension, a missing byte counting as a space.
int iso_compare_identifiers(std::string_view a, std::string_view b);
// Length of a directory record with an identifier of this many bytes (even, no system use area).
uint32_t iso_record_length(size_t identifier_length);
// Writes a directory record at d: extent, data length, recording time (UTC seconds), flags
// (ISO_FLAG_*) and identifier ("\0" = this folder, "\1" = parent).
void write_iso_record(uint8_t* d, std::string_view identifier, uint32_t extent, uint32_t length, int64_t time,
                      uint8_t flags);
// Writes the 17-byte "YYYYMMDDHHMMSScc" + zone date of a volume descriptor (UTC).
void write_iso_date_text(uint8_t* d, int64_t time);
// The UTC seconds of a 17-byte date text; 0 when its digits are not digits.
int64_t iso_date_text_time(const uint8_t* d);
// Writes one path table entry into the little-endian (L) and big-endian (M) tables.
void write_iso_path_table_entry(uint8_t* l_entry, uint8_t* m_entry, std::string_view identifier, uint32_t extent,
                                uint32_t parent_number);
