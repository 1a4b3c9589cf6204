// UDF 1.02 structures of the bridge image: descriptor tags with CRC, CS0 text, timestamps, and the
// writers of every descriptor once the layout is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct BridgeImage;

// CRC-16 (polynomial 0x1021, initial 0, no inversion, MSB first) of bytes.
uint16_t udf_crc16(const uint8_t* bytes, size_t length);
// Fills the 16-byte tag at the start of descriptor: CRC over crc_length bytes after the tag first,
// the checksum last.
void write_udf_tag(uint8_t* descriptor, uint16_t tag_identifier, uint32_t tag_location, uint16_t crc_length);
// Encodes UTF-8 text as CS0 (compression 8 or 16) into at most field_size bytes; returns the bytes
// written (1 for an empty text).
size_t encode_cs0(uint8_t* destination, size_t field_size, std::string_view text);
// The 12-byte UDF timestamp of a time in seconds since 1970, UTC.
void write_udf_time(uint8_t* destination, int64_t time);
// The size of a file identifier whose CS0 name takes name_bytes bytes.
inline uint32_t udf_fid_size(uint32_t name_bytes) { return (name_bytes + 41) & ~3u; }
// The CS0 length of a name encoded into at most 255 bytes.
uint32_t udf_name_length(std::string_view name);

constexpr uint32_t UDF_PARTITION_START = 257;
constexpr uint64_t UDF_MAX_EXTENT_BYTES = 0x3FFFF800;
constexpr uint32_t UDF_MAX_EXTENTS = 234;

// Writes every UDF structure of the laid-out image into its metadata and last anchor. Returns 0,
// or −1 with the name of a file that needs more than 234 extents in too_large.
int write_udf_structures(BridgeImage& image, const char** too_large);
