// The write and file-system options a job request carries, and the shared option values
// (verification levels, layer-break markers, disc layouts, file-system bits).
#pragma once

#include <cstdint>
#include <span>
#include <string>

enum VerifyLevel : uint32_t { VERIFY_NONE = 0, VERIFY_QUICK = 1, VERIFY_FULL = 2 };
constexpr int LAYER_BREAK_DEFAULT = 0;
constexpr int LAYER_BREAK_AUTO = -1;

enum DiscLayout : int {
  LAYOUT_AUTO = 0,
  LAYOUT_DATA = 1,
  LAYOUT_DVD_VIDEO = 2,
  LAYOUT_BLURAY_VIDEO = 3,
};

// File-system bits of DataDiscOptions::file_systems.
constexpr uint32_t FS_ISO9660 = 1;
constexpr uint32_t FS_JOLIET = 2;
constexpr uint32_t FS_UDF = 4;

struct BurnOptions {
  double speed = 0;                 // multiple of the medium's base speed; 0 = maximum
  uint32_t verify = VERIFY_NONE;
  bool finalize = true;
  bool eject_when_done = true;
  int copies = 1;                   // 1..99; below 1 counts as 1
  bool overwrite = false;
  bool no_underrun_protection = false;
  bool simulate = false;
  bool overburn = false;
  int layer_break = LAYER_BREAK_DEFAULT;  // LAYER_BREAK_AUTO, or an LBA (multiple of 16)
  bool gapless = false;
  std::string album_title;          // audio CD: the album's CD-TEXT; empty = from the files' tags
  std::string album_performer;
  std::string verify_checksum;      // with verify: the MD5 or SHA-256 (hexadecimal) the disc's data must have
  uint64_t image_bytes = 0;         // an image burnt from standard input ("-"): its size, a multiple of 2048
};

// One entry of a compilation laid out as a tree: a source file placed at disc_path, a source
// folder whose contents go into the folder at disc_path ("" is the root), or, with no source, an
// empty folder. disc_path is '/'-separated without a leading '/'; a folder comes before what is
// placed inside it.
struct DiscPlacement {
  std::string disc_path;
  std::string source;
};

// What a format does: the layout the disc gets, and whether the whole disc is formatted (slow) or
// only what a quick format needs.
enum FormatLayout : uint32_t {
  FORMAT_LAYOUT_DEFAULT = 0,           // the medium's usual layout (a DVD-RW: restricted overwrite)
  FORMAT_LAYOUT_SPARE_AREAS,           // BD-RE with spare areas for defect management
  FORMAT_LAYOUT_NO_SPARE_AREAS,        // BD-RE without: the full capacity
  FORMAT_LAYOUT_RESTRICTED_OVERWRITE,  // DVD-RW: random writes, grown in place
  FORMAT_LAYOUT_SEQUENTIAL,            // DVD-RW: back to sequential recording (blank, for sessions)
};
struct FormatOptions {
  bool full = false;
  uint32_t layout = FORMAT_LAYOUT_DEFAULT;
};

struct DataDiscOptions {
  const char* volume_label = nullptr;  // borrowed; null or empty = the layout's default label
  uint32_t file_systems = 0;           // FS_* bits; 0 = the image builder's choice for the medium
  uint32_t udf_revision = 0;           // 0x102, 0x150, 0x200, 0x201, 0x250; 0 = default
  const char* boot_image = nullptr;    // borrowed; null = not bootable
  uint32_t boot_emulation = 0;
  bool boot_efi = false;
  int target_sectors = 0;              // largest image in 2048-byte sectors; 0 = no limit
  int layout = LAYOUT_AUTO;
  bool contents_at_root = false;
  bool follow_links = false;           // symbolic links in source folders: store what they lead to
  bool rock_ridge = true;              // Rock Ridge on the ISO 9660 tree (modes, times, full names, links)
  bool keep_owners = false;            // Rock Ridge and UDF keep owners and modes (else root's, readable by all)
  std::span<const DiscPlacement> tree; // borrowed; empty = each source under its own name at the root
};
