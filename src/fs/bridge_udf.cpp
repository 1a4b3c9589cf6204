// The UDF 1.02 descriptors of the bridge image: recognition sequence, anchors, volume descriptor
// sequences, integrity descriptor, file set descriptor, File Entries and file identifiers.
#include "fs/bridge_udf.h"

#include <cstdio>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/udf_descriptors.h"
#include "fs/bridge_image.h"

namespace {

// Writes the UDF descriptors once blocks, sizes and unique IDs are fixed in the image.
// Volume-level descriptors use absolute sectors, while everything inside the partition is numbered
// from UDF_PARTITION_START. Folders get their File Entry and identifiers in the stored metadata; a
// file's entry is made on request into the caller's buffer by the same code, so both kinds share
// one format. Files with too many extents are refused during the main pass, before any entry is
// requested.
constexpr size_t kSector = 2048;

const char kImplementation[] = "*Kestrila";

struct UdfWriter {
  BridgeImage& image;
  uint32_t C;  // first sector after the file data

  uint8_t* sector(uint32_t s) { return bridge_meta_sector(image, s); }

  void volume_sequence(uint32_t first) {
    UdfVolume v;
    v.label = image.label;
    v.time = image.build_time;
    v.volume_sectors = image.total_sectors;
    v.partition_start = UDF_PARTITION_START;
    // The partition ends just before the last anchor: with 1000 sectors in total, C is 999 and the
    // partition has 742 blocks, sectors 257 to 998.
    v.partition_length = C - UDF_PARTITION_START;
    v.implementation = kImplementation;
    uint8_t* const sectors[6] = {sector(first),     sector(first + 1), sector(first + 2),
                                 sector(first + 3), sector(first + 4), sector(first + 5)};
    write_udf_volume_sequence(sectors, first, v);
  }

  void integrity() {
    uint8_t* d = sector(64);
    write_udf_time(d + 16, image.build_time);
    put32le(d + 28, 1);
    put64le(d + 40, image.next_unique_id);
    put32le(d + 72, 1);
    put32le(d + 76, 46);
    put32le(d + 80, 0);
    put32le(d + 84, C - UDF_PARTITION_START);
    write_udf_entity(d + 88, kImplementation);
    put32le(d + 120, static_cast<uint32_t>(image.file_count));
    put32le(d + 124, static_cast<uint32_t>(image.folder_count));
    put16le(d + 128, 0x0102);
    put16le(d + 130, 0x0102);
    put16le(d + 132, 0x0102);
    // The tag comes last because its checksum covers the bytes already written. The length 118
    // runs from the end of the 16-byte tag to byte 134, where the last revision field ends.
    write_udf_tag(d, 9, 64, 118);
    write_udf_tag(sector(65), 8, 65, 496);
  }

  void file_set() {
    uint8_t* d = sector(UDF_PARTITION_START);
    write_udf_time(d + 16, image.build_time);
    put16le(d + 28, 3);
    put16le(d + 30, 3);
    put32le(d + 32, 1);
    put32le(d + 36, 1);
    write_udf_charspec(d + 48);
    write_udf_dstring(d + 112, 128, image.label);
    write_udf_charspec(d + 240);
    write_udf_dstring(d + 304, 32, image.label);
    write_udf_long_ad(d + 400, 2048, image.root->entry_block);
    write_udf_entity(d + 416, "*OSTA UDF Compliant", 0x0102);
    // Tags inside the partition carry partition-relative locations, so sectors 257 and 258 are
    // tagged 0 and 1, unlike sectors 64 and 65 above.
    write_udf_tag(d, 256, 0, 496);
    write_udf_tag(sector(UDF_PARTITION_START + 1), 8, 1, 496);
  }

  // Fills the File Entry of node into d (zeroed). Returns false when a file needs more allocation
  // descriptors than the entry holds.
  bool file_entry(const BridgeNode& node, uint8_t* d) {
    UdfFileEntryHead head;
    head.file_type = node.is_folder ? 4 : 5;
    if (node.is_folder)
      for (auto& c : node.children) head.links += c->is_folder ? 1 : 0;
    head.length = node.is_folder ? node.fid_bytes : node.size;
    head.time = node.time;
    head.unique_id = node.unique_id;
    head.implementation = kImplementation;
    write_udf_file_entry_head(d, head);
    uint32_t descriptors = 0;
    if (node.is_folder) {
      write_udf_short_ad(d + 176, node.fid_bytes, node.fid_block);
      descriptors = 1;
    } else {
      // Rounds up, giving no descriptors for an empty file. A file of 3000000000 bytes needs
      // three: two of 1073739776 bytes and one of 852520448, starting 0, 524287 and 1048574 blocks
      // after its first. The limit of 234 fills the sector exactly, as 176 + 8 × 234 = 2048.
      uint64_t pieces = (node.size + UDF_MAX_EXTENT_BYTES - 1) / UDF_MAX_EXTENT_BYTES;
      if (pieces > UDF_MAX_EXTENTS) return false;
      uint64_t remaining = node.size;
      for (uint32_t k = 0; k < pieces; ++k) {
        uint64_t piece = remaining < UDF_MAX_EXTENT_BYTES ? remaining : UDF_MAX_EXTENT_BYTES;
        write_udf_short_ad(d + 176 + 8 * k, static_cast<uint32_t>(piece),
                       node.data_sector - UDF_PARTITION_START + k * 524287);
        remaining -= piece;
      }
      descriptors = static_cast<uint32_t>(pieces);
    }
    put32le(d + 172, 8 * descriptors);
    write_udf_tag(d, 261, node.entry_block, static_cast<uint16_t>(160 + 8 * descriptors));
    return true;
  }

  // One identifier at byte offset pos of the folder's identifier area; returns its size.
  uint32_t file_identifier(uint32_t fid_block, uint32_t pos, uint8_t characteristics, uint32_t icb_block,
                           std::string_view name) {
    UdfFileIdentifier fid;
    fid.characteristics = characteristics;
    fid.icb_block = icb_block;
    fid.name = name;
    // The pointer runs on from the area's first sector, so the area must be contiguous in the
    // stored metadata. The tag names the block where the identifier starts: with fid_block 10 and
    // pos 2100 that is block 11.
    return write_udf_file_identifier(sector(UDF_PARTITION_START + fid_block) + pos, fid, fid_block + pos / kSector);
  }

  void file_identifiers(const BridgeNode& folder) {
    const BridgeNode* parent = folder.parent ? folder.parent : &folder;
    // The parent identifier comes first and has no name; the root points to itself. The sizes
    // added up from here must match fid_bytes, which the File Entry gives as the folder's length.
    uint32_t pos = file_identifier(folder.fid_block, 0, 0x0A, parent->entry_block, {});
    for (auto& c : folder.children)
      pos += file_identifier(folder.fid_block, pos, c->is_folder ? 0x02 : 0x00, c->entry_block, c->name);
  }
};

}  // namespace

int write_udf_structures(BridgeImage& image, const char** too_large) {
  UdfWriter w{image, image.total_sectors - 1};
  static const char* const kRecognition[] = {"BEA01", "NSR02", "TEA01"};
  for (int i = 0; i < 3; ++i) {
    uint8_t* d = w.sector(18 + i);
    std::memcpy(d + 1, kRecognition[i], 5);
    d[6] = 1;
  }
  write_udf_anchor(w.sector(256), 256, 32, 48);
  write_udf_anchor(image.last_anchor, image.total_sectors - 1, 32, 48);
  w.volume_sequence(32);
  w.volume_sequence(48);
  w.integrity();
  w.file_set();
  for (BridgeNode* folder : image.folders) {
    w.file_entry(*folder, w.sector(UDF_PARTITION_START + folder->entry_block));
    w.file_identifiers(*folder);
    for (auto& c : folder->children)
      if (!c->is_folder && (c->size + UDF_MAX_EXTENT_BYTES - 1) / UDF_MAX_EXTENT_BYTES > UDF_MAX_EXTENTS) {
        *too_large = c->name.c_str();
        return -1;
      }
  }
  return 0;
}

void write_udf_file_entry(BridgeImage& image, const BridgeNode& file, uint8_t* sector) {
  // The entry's fields do not cover the whole sector, so old buffer contents must be cleared
  // first.
  std::memset(sector, 0, kSector);
  UdfWriter{image, image.total_sectors - 1}.file_entry(file, sector);
}
