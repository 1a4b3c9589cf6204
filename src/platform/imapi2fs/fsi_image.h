// A laid-out file-system image: the settings it was made with, the sectors it keeps in memory
// (descriptors, directories, path tables) and the regions that are produced when read (UDF File
// Entries, the boot image, file data).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/os/files.h"
#include "platform/os/status.h"
#include "platform/imapi2fs/fsi_tree.h"

struct FsiBoot {
  ComPtr<IStream> stream;
  uint64_t size = 0;
  uint32_t platform = 0;
  uint32_t emulation = 0;
};

struct FsiSettings {
  uint32_t file_systems = 0;  // FsiFileSystems bits
  bool rock_ridge = false;    // Rock Ridge on the ISO 9660 tree (kept only when ISO 9660 is written)
  bool keep_owners = false;   // Rock Ridge and UDF keep owners, groups and modes as they are (see fsi_attributes)
  uint32_t udf_revision = 0x102;
  std::string volume_name;
  uint32_t base = 0;          // absolute sector of the image's first sector (session start)
  uint32_t free_blocks = 0;   // 0 = no limit
  int64_t build_time = 0;
  std::shared_ptr<FsiBoot> boot;
};

enum FsiRegionKind : uint8_t { FSI_BYTES, FSI_ENTRIES, FSI_BOOT, FSI_FILE, FSI_MIRROR, FSI_FOLDER };
// What an FSI_FOLDER region holds of its folder.
enum FsiFolderPart : uint32_t { FSI_ISO_DIRECTORY = 0, FSI_JOLIET_DIRECTORY = 1, FSI_FILE_IDENTIFIERS = 2 };

struct FsiRegion {
  uint32_t first = 0;  // local sector
  uint32_t count = 0;
  FsiRegionKind kind = FSI_BYTES;
  uint32_t index = 0;      // FSI_BYTES: blob; FSI_ENTRIES: first entry; FSI_MIRROR: mirrored local sector;
                           // FSI_FOLDER: an FsiFolderPart
  FsiNode* node = nullptr; // FSI_FILE, FSI_FOLDER
};

struct FsiImage {
  std::shared_ptr<FsiNode> root;
  FsiSettings settings;
  uint32_t total_sectors = 0;
  std::vector<std::vector<uint8_t>> blobs;
  std::vector<FsiRegion> regions;  // increasing first sector, never overlapping
  std::vector<FsiNode*> entries;   // UDF File Entries in block order
  std::unique_ptr<FsiNode> moved;  // the ISO 9660 root folder that deep folders are moved to, if any
  // Without Rock Ridge, the folders left below ISO 9660's eight levels and the path of the first.
  uint64_t deep_iso_folders = 0;
  std::string deep_iso_example;
  // UDF facts the entries need.
  uint32_t partition_start = 0;    // absolute sector of the physical partition
  bool metadata_partition = false;   // UDF 2.50: entries live in the metadata partition
};

// Names every item for the chosen file systems, lays the image out and writes its structures.
// IMAPI_E_IMAGE_TOO_BIG when it exceeds settings.free_blocks; IMAPI_E_TOO_MANY_FOLDERS with ISO 9660
// or Joliet and more folders than a path table numbers (65,535).
[[nodiscard]] HRESULT fsi_build_image(std::shared_ptr<FsiNode> root, const FsiSettings& settings, std::unique_ptr<FsiImage>& out);
// The source file a reader has open (one at a time, files are read in order).
struct FsiReader {
  const FsiNode* node = nullptr;
  File file;
  // The folder structure made last (directories and identifiers are made when read).
  const FsiNode* folder = nullptr;
  uint32_t part = 0;
  std::vector<uint8_t> folder_bytes;
};

// Fills count sectors from local sector first on; or fails naming the source that could not be
// read and why (a source that vanished or shrank fails, it never reads as zeros).
Status fsi_read_sectors(const FsiImage& image, FsiReader& reader, uint32_t first, uint32_t count, uint8_t* buffer);
// Gives every item its ISO 9660, Joliet and UDF names, unique within its folder and the same for
// the same tree on every run, and orders each folder's children for the ISO 9660 and Joliet
// directories. Symbolic links are in the ISO 9660 directories only with iso_links (Rock Ridge).
void fsi_assign_names(FsiNode& folder, bool iso_links);
// The names a file system written could not hold as given, the volume label included: each item
// counted once (Rock Ridge, when written, holds every name whole), the first as the example.
struct FsiNameChanges {
  uint64_t count = 0;
  // "name" is "changed" in FILE SYSTEM; a name of more than 150 characters keeps its first 150
  // and says how many it has ("start..." (N characters, shortened here)).
  std::string example;
};
FsiNameChanges fsi_name_changes(const FsiImage& image);
// The UDF File Entry of node (2048 bytes) at its block.
void fsi_write_file_entry(const FsiImage& image, const FsiNode& node, uint8_t* sector);
// A folder's UDF file identifiers (fid_bytes, into a zeroed area of whole blocks).
void fsi_write_file_identifiers(const FsiImage& image, const FsiNode& folder, uint8_t* area);
// A folder's ISO 9660 or Joliet directory (iso_bytes or joliet_bytes, into a zeroed area); with
// rock_ridge (ISO 9660 only) its records carry Rock Ridge entries (owners kept or rationalised as
// fsi_attributes says) and the area goes on with the iso_area_sectors of continuation areas.
void fsi_write_directory(const FsiNode& folder, bool joliet, bool rock_ridge, bool keep_owners, uint8_t* area);
