// The UDF 1.02 side of the bridge image: every descriptor written once the layout is known.
#pragma once

#include <cstdint>

struct BridgeImage;
struct BridgeNode;

constexpr uint32_t UDF_PARTITION_START = 257;
constexpr uint64_t UDF_MAX_EXTENT_BYTES = 0x3FFFF800;
constexpr uint32_t UDF_MAX_EXTENTS = 234;

// Writes every UDF structure of the laid-out image into its metadata and last anchor. Returns 0,
// or −1 with the name of a file that needs more than 234 extents in too_large.
int write_udf_structures(BridgeImage& image, const char** too_large);
// Fills sector with the File Entry of a file of the laid-out image (File Entries of files are not
// stored, only made when read).
void write_udf_file_entry(BridgeImage& image, const BridgeNode& file, uint8_t* sector);
