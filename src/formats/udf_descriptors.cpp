// UDF encodings: descriptor tag and CRC, CS0 text and d-strings, timestamps, character sets,
// entity identifiers and allocation descriptors.
#include "formats/udf_descriptors.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "formats/byte_order.h"

namespace {

// Encodes UDF structures as bytes: small encoders for text, times, identifiers and extents fill
// fields at fixed offsets, and the descriptor writers combine them. A finished descriptor gets its
// tag last, because the tag's CRC reads the body already in the buffer. The anchor and file
// identifier writers start from zeroed bytes themselves; the other descriptor writers set chosen
// fields and leave the gaps alone, so they need a zeroed buffer.
constexpr std::array<uint16_t, 256> make_crc_table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    // A set top bit is shifted out and the polynomial folded in. For i = 1, seven shifts turn
    // 0x0100 into 0x8000 and the eighth leaves 0x1021.
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = make_crc_table();

// Decodes UTF-8 into at most 255 characters: a four-byte sequence becomes '_', a stray continuation
// byte, a lead byte without its continuation bytes and any other invalid byte stand for themselves.
std::vector<uint32_t> decode_characters(std::string_view text) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < text.size() && out.size() < 255) {
    auto b = static_cast<uint8_t>(text[i]);
    size_t extra = b >= 0xF0 && b <= 0xF7 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC0 && b < 0xE0 ? 1 : 0;
    // The last continuation byte sits at i + extra, so that index must exist before the loop below
    // reads it.
    bool complete = extra > 0 && i + extra < text.size();
    for (size_t k = 1; complete && k <= extra; ++k)
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) complete = false;
    if (!complete) {
      out.push_back(b);
      ++i;
      continue;
    }
    if (extra == 3) {
      out.push_back('_');
    } else {
      // Keeps the payload bits of the lead byte; C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
      uint32_t c = extra == 1 ? b & 0x1F : b & 0x0F;
      for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
      out.push_back(c);
    }
    i += extra + 1;
  }
  return out;
}

}  // namespace

uint16_t udf_crc16(const uint8_t* bytes, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ bytes[i]) & 0xFF]);
  return crc;
}

// The bytes from d + 16 on must be final before this call, since a later change would make the
// stored CRC wrong. crc_length must stay within the buffer.
void write_udf_tag(uint8_t* d, uint16_t tag_identifier, uint32_t tag_location, uint16_t crc_length,
                   uint16_t descriptor_version) {
  put16le(d, tag_identifier);
  put16le(d + 2, descriptor_version);
  d[4] = 0;
  d[5] = 0;
  put16le(d + 6, 0);
  put16le(d + 8, udf_crc16(d + 16, crc_length));
  put16le(d + 10, crc_length);
  put32le(d + 12, tag_location);
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  d[4] = sum;
}

// One character of 256 or more turns the whole text into 16-bit units, high byte first. "Aé" takes
// three bytes (8, 0x41, 0xE9), "A€" five (16, 0x00, 0x41, 0x20, 0xAC). Text that is too long is
// cut at a whole character.
size_t encode_cs0(uint8_t* destination, size_t field_size, std::string_view text) {
  if (field_size == 0) return 0;
  std::vector<uint32_t> chars = decode_characters(text);
  bool wide = false;
  // Looks at the characters before the cut, so a wide one that no longer fits still selects 16-bit
  // units.
  for (uint32_t c : chars) wide |= c >= 256;
  size_t written = 0;
  if (wide) {
    destination[0] = 16;
    size_t limit = std::min(chars.size(), (field_size - 1) / 2);
    for (size_t i = 0; i < limit; ++i) {
      destination[1 + 2 * i] = static_cast<uint8_t>(chars[i] >> 8);
      destination[2 + 2 * i] = static_cast<uint8_t>(chars[i]);
    }
    written = 2 * limit;
  } else {
    destination[0] = 8;
    size_t limit = std::min(chars.size(), field_size - 1);
    for (size_t i = 0; i < limit; ++i) destination[1 + i] = static_cast<uint8_t>(chars[i]);
    written = limit;
  }
  return 1 + written;
}

// Runs the real encoder on a scratch buffer with the limit write_udf_file_identifier uses, so
// sizes planned from this match what is written later.
uint32_t udf_name_length(std::string_view name) {
  uint8_t buffer[255];
  return static_cast<uint32_t>(encode_cs0(buffer, sizeof buffer, name));
}

std::vector<uint8_t> udf_path_components(std::string_view target) {
  std::vector<uint8_t> out;
  auto component = [&](uint8_t type, std::string_view name) {
    // One byte more than the length field can record: 255 eight-bit characters and the compression
    // byte make 256, which the check below refuses.
    uint8_t identifier[256];
    size_t length = name.empty() ? 0 : encode_cs0(identifier, sizeof identifier, name);
    if (length > 255) return false;
    out.insert(out.end(), {type, static_cast<uint8_t>(length), 0, 0});
    out.insert(out.end(), identifier, identifier + length);
    return true;
  };
  // "/a/../b" yields 1,0,0,0 for the root, then 5,2,0,0,8,'a', then 3,0,0,0 and 5,2,0,0,8,'b'.
  if (target.starts_with('/')) component(1, {});
  for (size_t start = 0; start < target.size();) {
    size_t slash = std::min(target.find('/', start), target.size());
    std::string_view name = target.substr(start, slash - start);
    start = slash + 1;
    if (name.empty()) continue;
    bool ok = name == ".." ? component(3, {}) : name == "." ? component(4, {}) : component(5, name);
    if (!ok) return {};
  }
  return out;
}

void write_udf_time(uint8_t* d, int64_t time) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  // Splits the time in UTC, so the result does not depend on the machine's time zone. Time 0 gives
  // year 1970, month 1, day 1; tm counts years from 1900 and months from 0.
  gmtime_r(&t, &tm);
  put16le(d, 0x1000);
  put16le(d + 2, static_cast<uint32_t>(tm.tm_year + 1900));
  d[4] = static_cast<uint8_t>(tm.tm_mon + 1);
  d[5] = static_cast<uint8_t>(tm.tm_mday);
  d[6] = static_cast<uint8_t>(tm.tm_hour);
  d[7] = static_cast<uint8_t>(tm.tm_min);
  d[8] = static_cast<uint8_t>(tm.tm_sec);
  d[9] = d[10] = d[11] = 0;
}

void write_udf_charspec(uint8_t* d) {
  d[0] = 0;
  std::memcpy(d + 1, "OSTA Compressed Unicode", 23);
}

// Entity identifier; udf_suffix adds the UDF revision 1.02 in the suffix.
void write_udf_entity(uint8_t* d, const char* identifier, uint16_t udf_revision) {
  d[0] = 0;
  // The length is not checked: the identifier must fit bytes 1 to 23, or it runs into the suffix
  // at 24. "*UDF Metadata Partition" fills all 23.
  std::memcpy(d + 1, identifier, std::strlen(identifier));
  if (udf_revision) put16le(d + 24, udf_revision);
}

// n must be at least 1. "DISC" in a 32-byte field puts 8 and the four letters at the front and the
// length 5 in byte 31; the bytes between are untouched.
void write_udf_dstring(uint8_t* d, size_t n, std::string_view text) {
  d[n - 1] = static_cast<uint8_t>(encode_cs0(d, n - 1, text));
}

void write_udf_short_ad(uint8_t* d, uint32_t length, uint32_t block) {
  put32le(d, length);
  put32le(d + 4, block);
}

void write_udf_long_ad(uint8_t* d, uint32_t length, uint32_t block, uint16_t partition) {
  put32le(d, length);
  put32le(d + 4, block);
  put16le(d + 8, partition);
}

uint32_t write_udf_file_identifier(uint8_t* out, const UdfFileIdentifier& fid, uint32_t tag_location,
                                   uint16_t descriptor_version) {
  uint8_t d[16 + 2 + 1 + 1 + 16 + 2 + 255 + 4] = {};
  put16le(d + 16, 1);
  d[18] = fid.characteristics;
  uint32_t name_length = 0;
  if (fid.characteristics != 0x0A) name_length = static_cast<uint32_t>(encode_cs0(d + 38, 255, fid.name));
  d[19] = static_cast<uint8_t>(name_length);
  write_udf_long_ad(d + 20, 2048, fid.icb_block, fid.icb_partition);
  // write_udf_long_ad leaves bytes 10 to 15 of the extent alone, and the id takes the last four of
  // them.
  put32le(d + 20 + 12, fid.unique_id);
  uint32_t size = udf_fid_size(name_length);
  write_udf_tag(d, 257, tag_location, static_cast<uint16_t>(size - 16), descriptor_version);
  std::memcpy(out, d, size);
  return size;
}

uint32_t udf_permissions(uint32_t mode) {
  uint32_t out = 0;
  for (uint32_t c = 0; c < 3; ++c) {  // others, group, owner: five bits each in UDF, three in st_mode
    uint32_t rwx = (mode >> (3 * c)) & 7;
    // Write permission also grants the bits for changing attributes (8) and deleting (16). Mode
    // 0755 gives 5, 5 and 31 from others to owner, packed as 0x7CA5.
    uint32_t bits = (rwx & 4 ? 4u : 0u) | (rwx & 2 ? 2u | 8u | 16u : 0u) | (rwx & 1 ? 1u : 0u);
    out |= bits << (5 * c);
  }
  return out;
}

namespace {

// Where the fields after the link count sit in a File Entry and in an Extended File Entry.
struct EntryOffsets {
  size_t blocks, access, modification, attribute, checkpoint, implementation, unique_id;
};
constexpr EntryOffsets kFileEntry{64, 72, 84, 96, 108, 128, 160};
// The eight-byte object size at 64 shifts the fields after it by 8, and the 12-byte creation time
// at 104 helps move the attribute time from 96 to 116.
constexpr EntryOffsets kExtendedFileEntry{72, 80, 92, 116, 128, 168, 200};

void write_entry_head(uint8_t* d, const UdfFileEntryHead& head, const EntryOffsets& at) {
  put16le(d + 20, 4);
  put16le(d + 24, 1);
  d[27] = head.file_type;
  uint32_t mode = head.mode ? head.mode : head.file_type == 4 ? 0555 : 0444;
  uint16_t flags = head.descriptor_type;
  if (mode & 04000) flags |= 0x40;  // setuid
  if (mode & 02000) flags |= 0x80;  // setgid
  if (mode & 01000) flags |= 0x100; // sticky
  put16le(d + 34, flags);
  put32le(d + 36, head.uid);
  put32le(d + 40, head.gid);
  put32le(d + 44, udf_permissions(mode));
  put16le(d + 48, head.links);
  put64le(d + 56, head.length);
  put64le(d + at.blocks, (head.length + 2047) / 2048);
  write_udf_time(d + at.access, head.accessed ? head.accessed : head.time);
  write_udf_time(d + at.modification, head.time);
  write_udf_time(d + at.attribute, head.changed ? head.changed : head.time);
  put32le(d + at.checkpoint, 1);
  write_udf_entity(d + at.implementation, head.implementation);
  put64le(d + at.unique_id, head.unique_id);
}

}  // namespace

void write_udf_file_entry_head(uint8_t* d, const UdfFileEntryHead& head) { write_entry_head(d, head, kFileEntry); }

void write_udf_extended_file_entry_head(uint8_t* d, const UdfFileEntryHead& head) {
  write_entry_head(d, head, kExtendedFileEntry);
  put64le(d + 64, head.length);         // object size
  write_udf_time(d + 104, head.time);  // creation
}

void write_udf_anchor(uint8_t* d, uint32_t location, uint32_t main_sequence, uint32_t reserve_sequence,
                      uint16_t descriptor_version) {
  std::memset(d, 0, 2048);
  put32le(d + 16, 32768);
  put32le(d + 20, main_sequence);
  put32le(d + 24, 32768);
  put32le(d + 28, reserve_sequence);
  // 496 bytes after the 16-byte tag bring the CRC's reach to 512 bytes; the rest of the sector
  // stays zero.
  write_udf_tag(d, 2, location, 496, descriptor_version);
}

// The six sectors must come in zeroed: gaps and zero-valued fields, such as the primary's sequence
// number at byte 16, are not written. Each tag follows its sector's body.
void write_udf_volume_sequence(uint8_t* const sectors[6], uint32_t first, const UdfVolume& v) {
  const uint16_t version = v.revision >= 0x200 ? 3 : 2;
  uint8_t* d = sectors[0];  // primary volume descriptor
  write_udf_dstring(d + 24, 32, v.label);
  put16le(d + 56, 1);
  put16le(d + 58, 1);
  put16le(d + 60, 2);
  put16le(d + 62, 2);
  put32le(d + 64, 1);
  put32le(d + 68, 1);
  char set_id[128];
  std::snprintf(set_id, sizeof set_id, "%08X%08X %s", static_cast<unsigned>(v.time & 0xFFFFFFFF), v.volume_sectors,
                v.label.c_str());
  // Cuts the identifier to 95 bytes, which leaves 78 for the label after 16 hexadecimal digits and
  // a space.
  set_id[95] = 0;
  write_udf_dstring(d + 72, 128, set_id);
  write_udf_charspec(d + 200);
  write_udf_charspec(d + 264);
  write_udf_entity(d + 344, v.implementation);
  write_udf_time(d + 376, v.time);
  write_udf_entity(d + 388, v.implementation);
  write_udf_tag(d, 1, first, 496, version);

  d = sectors[1];  // implementation use volume descriptor
  put32le(d + 16, 1);
  write_udf_entity(d + 20, "*UDF LV Info", v.revision);
  write_udf_charspec(d + 52);
  write_udf_dstring(d + 116, 128, v.label);
  write_udf_entity(d + 352, v.implementation);
  write_udf_tag(d, 4, first + 1, 496, version);

  d = sectors[2];  // partition descriptor: read-only
  put32le(d + 16, 2);
  put16le(d + 20, 1);
  write_udf_entity(d + 24, version == 3 ? "+NSR03" : "+NSR02");
  put32le(d + 184, 1);
  put32le(d + 188, v.partition_start);
  put32le(d + 192, v.partition_length);
  write_udf_entity(d + 196, v.implementation);
  write_udf_tag(d, 5, first + 2, 496, version);

  d = sectors[3];  // logical volume descriptor
  put32le(d + 16, 3);
  write_udf_charspec(d + 20);
  write_udf_dstring(d + 84, 128, v.label);
  put32le(d + 212, 2048);
  write_udf_entity(d + 216, "*OSTA UDF Compliant", v.revision);
  write_udf_long_ad(d + 248, 4096, v.fsd_block, v.fsd_partition);
  write_udf_entity(d + 272, v.implementation);
  put32le(d + 432, 4096);
  put32le(d + 436, v.integrity);
  uint32_t map_bytes = 6;
  d[440] = 1;  // type 1 map: the physical partition
  d[441] = 6;
  put16le(d + 442, 1);
  if (v.metadata_partition) {
    uint8_t* m = d + 446;
    m[0] = 2;
    m[1] = 64;
    write_udf_entity(m + 4, "*UDF Metadata Partition", v.revision);
    put16le(m + 36, 1);
    put32le(m + 40, v.metadata_file);
    put32le(m + 44, v.mirror_file);
    put32le(m + 48, 0xFFFFFFFF);  // no bitmap: the medium is read-only
    put32le(m + 52, v.allocation_unit);
    put16le(m + 56, 1);
    m[58] = 1;  // the mirror holds its own copy
    map_bytes += 64;
  }
  put32le(d + 264, map_bytes);
  put32le(d + 268, v.metadata_partition ? 2 : 1);
  // 424 bytes lie between the tag and the maps at 440, so the CRC covers 430 bytes with one map
  // and 494 with both.
  write_udf_tag(d, 6, first + 3, static_cast<uint16_t>(424 + map_bytes), version);

  d = sectors[4];  // unallocated space descriptor
  put32le(d + 16, 4);
  // Bytes 20 to 23 stay zero for no free extents, so only 8 bytes follow the tag.
  write_udf_tag(d, 7, first + 4, 8, version);
  write_udf_tag(sectors[5], 8, first + 5, 496, version);
}
