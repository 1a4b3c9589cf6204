// UDF encodings shared by every image builder: descriptor tags with CRC, CS0 text and d-strings,
// timestamps, character sets, entity identifiers and allocation descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// CRC-16 (polynomial 0x1021, initial 0, no inversion, MSB first) of bytes.
uint16_t udf_crc16(const uint8_t* bytes, size_t length);
// Fills the 16-byte tag at the start of descriptor: CRC over crc_length bytes after the tag first,
// the checksum last. Descriptor version 2 for UDF before 2.00, 3 from 2.00 on.
void write_udf_tag(uint8_t* descriptor, uint16_t tag_identifier, uint32_t tag_location, uint16_t crc_length,
                   uint16_t descriptor_version = 2);
// Encodes UTF-8 text as CS0 (compression 8 or 16) into at most field_size bytes; returns the bytes
// written (1 for an empty text).
size_t encode_cs0(uint8_t* destination, size_t field_size, std::string_view text);
// The 12-byte UDF timestamp of a time in seconds since 1970, UTC.
void write_udf_time(uint8_t* destination, int64_t time);
// The size of a file identifier whose CS0 name takes name_bytes bytes.
inline uint32_t udf_fid_size(uint32_t name_bytes) { return (name_bytes + 41) & ~3u; }
// The CS0 length of a name encoded into at most 255 bytes.
uint32_t udf_name_length(std::string_view name);
// The character set field "OSTA Compressed Unicode" (64 bytes).
void write_udf_charspec(uint8_t* d);
// An entity identifier; a non-zero udf_revision (0x102 … 0x250) goes into its suffix.
void write_udf_entity(uint8_t* d, const char* identifier, uint16_t udf_revision = 0);
// A d-string of n bytes: CS0 text, its length in the last byte.
void write_udf_dstring(uint8_t* d, size_t n, std::string_view text);
// Short and long allocation descriptors (length, block; the long one with its partition reference).
void write_udf_short_ad(uint8_t* d, uint32_t length, uint32_t block);
void write_udf_long_ad(uint8_t* d, uint32_t length, uint32_t block, uint16_t partition = 0);

// The facts of a File Identifier Descriptor.
struct UdfFileIdentifier {
  uint8_t characteristics = 0;  // 0x02 folder, 0x0A the parent entry (no name)
  uint32_t icb_block = 0;       // the item's File Entry
  uint16_t icb_partition = 0;
  uint32_t unique_id = 0;       // low 32 bits of the item's unique id (UDF 2.00 on; 0 before)
  std::string_view name;        // UTF-8, cut to what CS0 holds
};
// Writes the identifier tagged at tag_location to out and returns its size (udf_fid_size of its
// name): exactly that many bytes are written.
uint32_t write_udf_file_identifier(uint8_t* out, const UdfFileIdentifier& fid, uint32_t tag_location,
                                   uint16_t descriptor_version = 2);

// The path components of a symbolic link's text: a leading '/' as the root component, "." and
// ".." as their own kinds, other names in CS0; repeated and trailing '/' are dropped. Empty when a
// name takes more than 255 bytes of CS0.
std::vector<uint8_t> udf_path_components(std::string_view target);

// The facts of a File Entry's fixed part.
struct UdfFileEntryHead {
  uint8_t file_type = 5;         // 4 folder, 5 file, 12 symbolic link, 250/251 metadata and mirror files
  uint16_t descriptor_type = 0;  // allocation descriptors: 0 short, 1 long; 3 data in the entry
  uint16_t links = 1;
  uint64_t length = 0;           // information length in bytes
  int64_t time = 0;              // modification time (UTC seconds)
  int64_t accessed = 0, changed = 0;  // access and attribute time (0: the modification time)
  // st_mode's permission bits (set-id and sticky bits as ICB flags); 0: read for all, and search
  // for folders. No owner or group is 0xFFFFFFFF.
  uint32_t mode = 0;
  uint32_t uid = 0xFFFFFFFF, gid = 0xFFFFFFFF;
  uint64_t unique_id = 0;
  const char* implementation = "";
};
// The UDF permissions of st_mode's read, write and execute bits (a class that may write may also
// delete and change attributes).
uint32_t udf_permissions(uint32_t mode);
// Writes a File Entry's fields after its tag and before its allocation descriptors (bytes 16-171):
// ICB tag with strategy 4, the facts above, checkpoint 1. The caller adds the descriptors, their length at byte 172 and the tag (261).
void write_udf_file_entry_head(uint8_t* d, const UdfFileEntryHead& head);
// The same fields in an Extended File Entry (bytes 16-211, object size = information length,
// creation time = the time); the caller adds the descriptors, their length at byte 212 and the tag
// (266).
void write_udf_extended_file_entry_head(uint8_t* d, const UdfFileEntryHead& head);
constexpr uint32_t UDF_FILE_ENTRY_FIXED = 176;           // bytes before a File Entry's descriptors
constexpr uint32_t UDF_EXTENDED_FILE_ENTRY_FIXED = 216;  // the same for an Extended File Entry

// What a UDF volume descriptor sequence says.
struct UdfVolume {
  std::string label;
  int64_t time = 0;
  uint32_t volume_sectors = 0;   // end of the volume (in the volume set identifier)
  uint16_t revision = 0x102;     // tag version 3 and NSR03 from 2.00 on
  uint32_t partition_start = 0;  // absolute sector
  uint32_t partition_length = 0;
  uint32_t fsd_block = 0;        // the file set descriptor (4096-byte extent with its terminator)
  uint16_t fsd_partition = 0;
  uint32_t integrity = 64;       // absolute sector of the integrity sequence (2 sectors)
  // UDF 2.50's metadata partition map (partition reference 1): blocks of the metadata and mirror
  // File Entries in the physical partition.
  bool metadata_partition = false;
  uint32_t metadata_file = 0, mirror_file = 0, allocation_unit = 32;
  const char* implementation = "";
};
// Writes the six descriptors of a volume descriptor sequence (primary, implementation use,
// partition, logical volume, unallocated space, terminating) at sectors[0..5], whose absolute
// locations are first .. first + 5.
void write_udf_volume_sequence(uint8_t* const sectors[6], uint32_t first, const UdfVolume& volume);
// An anchor volume descriptor pointer at location naming the main and reserve sequences (16 sectors
// each).
void write_udf_anchor(uint8_t* d, uint32_t location, uint32_t main_sequence, uint32_t reserve_sequence,
                      uint16_t descriptor_version = 2);
