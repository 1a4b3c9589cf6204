// UDF structures of the file-system image, revisions 1.02 to 2.50: recognition sequence, anchors,
// volume descriptor sequences, integrity descriptor, file set descriptor, File Entries and file
// identifiers; for 2.50 the metadata partition with its metadata and mirror files.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/udf_descriptors.h"
#include "platform/imapi2fs/fsi_writers.h"

namespace {

// Serialises UDF structures into sector buffers supplied by the caller, using the addresses the
// layout has already chosen. fsi_write_udf writes the volume-level structures through Udf, which
// derives the values they share from the image and the plan. fsi_write_file_entry and
// fsi_write_file_identifiers handle one node or folder at a time. In each descriptor built here
// the tag is written last, because its CRC covers the fields after it.
constexpr size_t kSector = 2048;
// The largest whole number of sectors that fits the 30-bit length of a UDF extent: 2^30 - 2048
// bytes, or 524287 blocks. Staying a multiple of 2048 lets the next extent start on a block
// boundary.
constexpr uint64_t kMaxExtentBytes = 0x3FFFF800;
constexpr uint32_t kExtentBlocks = 0x3FFFF800 / 2048;
const char kImplementation[] = "*Kestrila";

// The switch at 0x200 must match the one from NSR02 to NSR03 in fsi_write_udf.
uint16_t tag_version(uint32_t revision) { return revision >= 0x200 ? 3 : 2; }

void tag(uint8_t* d, uint16_t id, uint32_t location, uint16_t crc_length, uint32_t revision) {
  write_udf_tag(d, id, location, crc_length, tag_version(revision));
}

// Built from image and plan alone; the other members take their initialisers in declaration order.
// entries_partition reads meta and partition_blocks reads base, so those must stay declared first.
struct Udf {
  FsiImage& image;
  const FsiPlan& plan;
  uint32_t rev = image.settings.udf_revision;
  uint32_t base = image.settings.base;
  bool meta = image.metadata_partition;
  uint16_t entries_partition = meta ? 1 : 0;
  // Counts the blocks from the partition's start up to, but not including, the closing anchor.
  // With base 0, anchor 1000 and start 257 that is 743 blocks, 257 to 999.
  uint32_t partition_blocks = base + plan.anchor - image.partition_start;

  // first is local to head, while the location stored on disc is base + first. Six consecutive
  // sectors are filled, so the calls with 32 and 48 do not overlap.
  void volume_sequence(uint8_t* head, uint32_t first) {
    UdfVolume v;
    v.label = image.settings.volume_name;
    v.time = image.settings.build_time;
    v.volume_sectors = base + image.total_sectors;
    v.revision = static_cast<uint16_t>(rev);
    v.partition_start = image.partition_start;
    v.partition_length = partition_blocks;
    v.fsd_block = plan.fsd_block;
    v.fsd_partition = entries_partition;
    // Must name the sector where integrity() places its descriptor.
    v.integrity = base + 64;
    if (meta) {
      v.metadata_partition = true;
      v.metadata_file = plan.metadata_entry_block;
      v.mirror_file = plan.metadata_entry_block + 1;
      v.allocation_unit = FSI_UDF_ALLOCATION_UNIT;
    }
    v.implementation = kImplementation;
    uint8_t* const sectors[6] = {head + size_t{first} * kSector,       head + size_t{first + 1} * kSector,
                                 head + size_t{first + 2} * kSector,   head + size_t{first + 3} * kSector,
                                 head + size_t{first + 4} * kSector,   head + size_t{first + 5} * kSector};
    write_udf_volume_sequence(sectors, base + first, v);
  }

  void integrity(uint8_t* d) {
    uint32_t partitions = meta ? 2 : 1;
    write_udf_time(d + 16, image.settings.build_time);
    put32le(d + 28, 1);
    uint64_t next_id = 16;
    // The stored value lies above each identifier in use and is at least 16: a highest identifier
    // of 20 gives 21.
    for (const FsiNode* n : image.entries) next_id = std::max(next_id, n->unique_id + 1);
    put64le(d + 40, next_id);
    put32le(d + 72, partitions);
    // The implementation use area: a 32-byte entity, two 32-bit counts and three 16-bit revisions
    // make 46 bytes.
    put32le(d + 76, 46);
    for (uint32_t p = 0; p < partitions; ++p) {
      put32le(d + 80 + 4 * p, 0);
      // The size table follows the free-space table, so its place depends on the number of
      // partitions. With two, free space is at 80 and 84, sizes at 88 and 92, and the
      // implementation use area starts at 96.
      uint32_t size = p == 0 ? partition_blocks : plan.metadata_blocks;
      put32le(d + 80 + 4 * partitions + 4 * p, size);
    }
    uint8_t* use = d + 80 + 8 * partitions;
    write_udf_entity(use, kImplementation);
    uint32_t files = 0, folders = 0;
    for (const FsiNode* n : image.entries) (n->is_folder ? folders : files)++;
    put32le(use + 32, files);
    put32le(use + 36, folders);
    put16le(use + 40, rev);
    put16le(use + 42, rev);
    put16le(use + 44, rev);
    // The CRC length leaves out the 16-byte tag: 118 bytes with one partition, 126 with two.
    tag(d, 9, base + 64, static_cast<uint16_t>(80 + 8 * partitions + 46 - 16), rev);
    tag(d + kSector, 8, base + 65, 496, rev);
  }

  void file_set(uint8_t* d) {
    write_udf_time(d + 16, image.settings.build_time);
    put16le(d + 28, 3);
    put16le(d + 30, 3);
    put32le(d + 32, 1);
    put32le(d + 36, 1);
    write_udf_charspec(d + 48);
    write_udf_dstring(d + 112, 128, image.settings.volume_name);
    write_udf_charspec(d + 240);
    write_udf_dstring(d + 304, 32, image.settings.volume_name);
    // The way into the tree: the root's entry block must be assigned before this runs.
    write_udf_long_ad(d + 400, 2048, image.root->udf_entry, entries_partition);
    write_udf_entity(d + 416, "*OSTA UDF Compliant", static_cast<uint16_t>(rev));
    // These tags carry block numbers within the partition, unlike the volume-level ones, which
    // carry absolute sectors.
    tag(d, 256, plan.fsd_block, 496, rev);
    tag(d + kSector, 8, plan.fsd_block + 1, 496, rev);
  }

  // Describes the metadata file or its mirror. Both have the same length and differ in file type,
  // own block and start of data; a single short descriptor covers the whole file.
  void metadata_entry(uint8_t* d, uint8_t file_type, uint32_t block, uint32_t start) {
    uint64_t length = uint64_t{plan.metadata_blocks} * kSector;
    UdfFileEntryHead head;
    head.file_type = file_type;
    head.length = length;
    head.time = image.settings.build_time;
    head.implementation = kImplementation;
    write_udf_extended_file_entry_head(d, head);  // readers of 2.50 take only these here
    put32le(d + 212, 8);
    write_udf_short_ad(d + UDF_EXTENDED_FILE_ENTRY_FIXED, static_cast<uint32_t>(length), start);
    tag(d, 266, block, UDF_EXTENDED_FILE_ENTRY_FIXED - 16 + 8, rev);
  }
};

// Returns the size of the record written, which the caller adds to pos. The tag names the block
// where the record begins, so pos 2100 gives fid_block + 1.
uint32_t file_identifier(const FsiImage& image, uint8_t* area, uint32_t fid_block, uint32_t pos,
                         uint8_t characteristics, const FsiNode& target, std::string_view name) {
  uint32_t rev = image.settings.udf_revision;
  UdfFileIdentifier fid;
  fid.characteristics = characteristics;
  fid.icb_block = target.udf_entry;
  fid.icb_partition = image.metadata_partition ? 1 : 0;
  // Only the low 32 bits fit this field; revisions below 2.00 get 0.
  fid.unique_id = rev >= 0x200 ? static_cast<uint32_t>(target.unique_id) : 0;
  fid.name = name;
  return write_udf_file_identifier(area + pos, fid, fid_block + pos / kSector, tag_version(rev));
}

}  // namespace

void fsi_write_file_identifiers(const FsiImage& image, const FsiNode& folder, uint8_t* area) {
  const FsiNode* parent = folder.parent ? folder.parent : &folder;
  // The nameless first record points to the parent folder, and the root points to itself. Children
  // follow in the order added, packed without gaps, so area must have room for all of them.
  uint32_t pos = file_identifier(image, area, folder.fid_block, 0, 0x0A, *parent, {});
  for (auto& c : folder.children)
    pos += file_identifier(image, area, folder.fid_block, pos, c->is_folder ? 0x02 : 0x00, *c, fsi_udf_name(*c));
}

void fsi_write_file_entry(const FsiImage& image, const FsiNode& node, uint8_t* d) {
  uint32_t rev = image.settings.udf_revision;
  // With a metadata partition, entries and folder contents lie in partition 1 but file data in
  // partition 0. Long descriptors name the partition; short ones cannot.
  bool long_ads = image.metadata_partition;
  std::memset(d, 0, kSector);
  UdfFileEntryHead head;
  head.file_type = node.is_folder ? 4 : 5;
  head.descriptor_type = long_ads ? 1 : 0;
  FsiAttributes a = fsi_attributes(node, image.settings.keep_owners);
  head.mode = a.mode;
  head.uid = a.uid;
  head.gid = a.gid;
  head.time = a.modified;
  head.accessed = a.accessed;
  head.changed = a.changed;
  // The field has 16 bits, so larger counts are capped instead of wrapping round.
  head.links = static_cast<uint16_t>(std::min<uint32_t>(node.links, 0xFFFF));
  head.unique_id = node.unique_id;
  head.implementation = kImplementation;
  if (node.is_link) {  // the path components inside the entry (the layout checked they fit)
    std::vector<uint8_t> components = udf_path_components(node.link_target);
    head.file_type = 12;
    // Type 3 marks the data as embedded in the entry itself: the components take the place of the
    // allocation descriptors at offset 176.
    head.descriptor_type = 3;
    head.length = components.size();
    write_udf_file_entry_head(d, head);
    put64le(d + 64, 0);  // no blocks recorded
    std::memcpy(d + 176, components.data(), components.size());
    put32le(d + 172, static_cast<uint32_t>(components.size()));
    tag(d, 261, node.udf_entry, static_cast<uint16_t>(160 + components.size()), rev);
    return;
  }
  if (node.is_folder) {
    // One link comes from the parent and one from each subfolder's parent record, so a folder with
    // three subfolders gets 4.
    head.links = 1;
    for (auto& c : node.children) head.links += c->is_folder ? 1 : 0;
  }
  head.length = node.is_folder ? node.fid_bytes : node.size;
  write_udf_file_entry_head(d, head);
  uint32_t ad_size = long_ads ? 16 : 8;
  uint32_t count = 0;
  // Appends one descriptor and advances count, which later gives the length of the descriptor area
  // and of the CRC.
  auto add = [&](uint32_t bytes, uint32_t block, uint16_t partition) {
    uint8_t* ad = d + 176 + ad_size * count++;
    put32le(ad, bytes);
    put32le(ad + 4, block);
    if (long_ads) put16le(ad + 8, partition);
  };
  if (node.is_folder) {
    // The partition number is written only with long descriptors; without a metadata partition the
    // 1 is ignored.
    add(node.fid_bytes, node.fid_block, 1);
  } else if (node.size > 0) {
    // The layout's sector is absolute, whereas descriptors count from the start of the partition.
    // An empty file skips this branch and gets no descriptor.
    uint32_t first = node.data_sector - image.partition_start;
    uint64_t remaining = node.size;
    // A file of 3 GiB takes three full extents and a last one of 6144 bytes, starting at first,
    // +524287, +1048574 and +1572861. The second condition keeps descriptors inside the entry's
    // single sector.
    for (uint32_t k = 0; remaining > 0 && 176 + ad_size * (count + 1) <= kSector; ++k) {
      uint64_t piece = std::min(remaining, kMaxExtentBytes);
      add(static_cast<uint32_t>(piece), first + k * kExtentBlocks, 0);
      remaining -= piece;
    }
  }
  put32le(d + 172, ad_size * count);
  tag(d, 261, node.udf_entry, static_cast<uint16_t>(160 + ad_size * count), rev);
}

void fsi_write_udf(FsiImage& image, const FsiPlan& plan, std::vector<uint8_t>& head, std::vector<uint8_t>& last_anchor,
                   std::vector<uint8_t>& fsd, std::vector<uint8_t>& metadata_entries) {
  Udf w{image, plan};
  static const char* const kRecognition[] = {"BEA01", "NSR02", "TEA01"};
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t* d = head.data() + size_t{plan.vrs + i} * kSector;
    // Only the middle identifier depends on the revision.
    std::memcpy(d + 1, i == 1 && w.rev >= 0x200 ? "NSR03" : kRecognition[i], 5);
    d[6] = 1;
  }
  // head must reach past sector 256. Both anchors name the same two sequences, so 32 and 48 here
  // must agree with the volume_sequence calls below.
  write_udf_anchor(head.data() + 256 * kSector, w.base + 256, w.base + 32, w.base + 48, tag_version(w.rev));
  write_udf_anchor(last_anchor.data(), w.base + plan.anchor, w.base + 32, w.base + 48, tag_version(w.rev));
  w.volume_sequence(head.data(), 32);
  w.volume_sequence(head.data(), 48);
  w.integrity(head.data() + 64 * kSector);
  w.file_set(fsd.data());
  if (w.meta) {
    // The two entries sit in adjacent blocks, as volume_sequence assumes when it gives the
    // mirror's block as the first plus 1.
    w.metadata_entry(metadata_entries.data(), 250, plan.metadata_entry_block, plan.metadata_start);
    w.metadata_entry(metadata_entries.data() + kSector, 251, plan.metadata_entry_block + 1, plan.mirror_start);
  }
}
