// The ISO 9660 side of the bridge image: identifiers, directory and path table layout, and the
// volume descriptors.
#pragma once

#include <cstdint>

#include "fs/bridge_image.h"

// Gives every child of folder (recursively) its ISO 9660 identifier, resolving collisions with the
// process-wide counter, and sorts the children by identifier.
void assign_iso_names(BridgeNode& folder);
// Number of directory records of a child: one per extent of at most ISO_MAX_EXTENT_BYTES (one for
// folders and empty files).
uint32_t iso_record_count(const BridgeNode& child);
// Size in bytes (whole sectors, at least one) of the folder's ISO 9660 directory.
uint32_t iso_directory_bytes(const BridgeNode& folder);
// Size in bytes of one path table over the image's folders.
uint32_t iso_path_table_bytes(const BridgeImage& image);
// Writes the volume descriptors, both path tables (from sector path_table, P sectors each) and every
// directory into the image's metadata.
void write_iso_structures(BridgeImage& image, uint32_t path_table, uint32_t path_table_sectors);
