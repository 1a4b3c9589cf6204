// The writers of each file system's structures over a laid-out image (used by fsi_layout.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/imapi2fs/fsi_image.h"

// Where the layout put the structures, in local sectors (0 = absent).
struct FsiPlan {
  bool iso = false, joliet = false, udf = false;
  uint32_t pvd = 0, boot_record = 0, svd = 0, terminator = 0, vrs = 0;
  uint32_t iso_tables = 0, iso_table_sectors = 0, joliet_tables = 0, joliet_table_sectors = 0;
  uint32_t catalog = 0, boot_image = 0;
  // UDF: blocks of the partition holding the entries (the physical one, or UDF 2.50's metadata
  // partition) and of the physical partition.
  uint32_t entry_count = 0;          // File Entries (one per item)
  uint32_t fsd_block = 0;            // file set descriptor, followed by its terminator and the entries
  uint32_t metadata_entry_block = 0; // UDF 2.50: physical blocks of the metadata and mirror File Entries
  uint32_t metadata_start = 0, metadata_blocks = 0, mirror_start = 0;  // UDF 2.50: physical blocks
  uint32_t anchor = 0;              // closing anchor
  std::vector<FsiNode*> iso_folders, joliet_folders, udf_folders;  // breadth first, root first
};

constexpr uint32_t FSI_UDF_PARTITION = 257;  // local sector of the UDF partition's first block
constexpr uint32_t FSI_UDF_ALLOCATION_UNIT = 32;
constexpr uint32_t FSI_UDF_ENTRY_DATA = 2048 - 176;  // bytes a File Entry holds after its fixed part

// Size in bytes (whole sectors, at least one) of a folder's ISO 9660 or Joliet directory; with
// rock_ridge, area_sectors is set to the sectors of its Rock Ridge continuation areas.
uint32_t fsi_directory_bytes(const FsiNode& folder, bool joliet, bool rock_ridge, uint32_t& area_sectors);
// Size in bytes of the ISO 9660 or Joliet path table over the folders.
uint32_t fsi_path_table_bytes(const std::vector<FsiNode*>& folders, bool joliet);
// Volume descriptors of ISO 9660 and Joliet and the El Torito boot record into head (sectors 0..),
// the path tables into tables (from local sector tables_first), the boot catalog into catalog.
void fsi_write_iso(FsiImage& image, const FsiPlan& plan, std::vector<uint8_t>& head, std::vector<uint8_t>& tables,
                   uint32_t tables_first, std::vector<uint8_t>& catalog);
// Recognition sequence, anchors, volume descriptor sequences and integrity descriptor into head
// (sectors 0..256) and last_anchor; the file set descriptor into fsd (2 blocks); UDF 2.50's
// metadata and mirror File Entries into metadata_entries (2 blocks).
void fsi_write_udf(FsiImage& image, const FsiPlan& plan, std::vector<uint8_t>& head, std::vector<uint8_t>& last_anchor,
                   std::vector<uint8_t>& fsd, std::vector<uint8_t>& metadata_entries);
