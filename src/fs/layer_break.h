// Cell-boundary layer breaks: cell starts of DVD-Video title sets as candidate layer-0 ends of a
// double-layer disc, and the choice among them.
#pragma once

#include <cstdint>
#include <string_view>

using SectorReadFn = int (*)(void* context, uint32_t first_sector, uint32_t count, void* buffer);

// Looks name up in an ISO 9660 directory (also matching name;… and name.…). 0 with the record's
// extent, size and directory flag; −1 when absent or a read failed.
int find_dir_entry(SectorReadFn read, void* context, uint32_t extent, uint32_t size, std::string_view name,
                   uint32_t* out_extent, uint32_t* out_size, int* out_is_directory);
// Adds to list every title cell of a VTS IFO (size bytes, first at ifo_first_sector) whose absolute
// first sector is a multiple of 16 and not yet listed; returns the new count.
int collect_cell_starts(const uint8_t* ifo, uint64_t size, uint32_t ifo_first_sector, uint32_t* list, int capacity,
                        int count);
// Candidate cell starts of every title set of an ISO 9660 image with a VIDEO_TS folder, sorted.
int find_cell_boundaries(SectorReadFn read, void* context, uint32_t sector_count, uint32_t* list, int capacity);
// The candidate nearest the middle that both layers can hold (*at_cell = 1), else a balanced break
// on a 16-sector boundary, else 0.
uint32_t choose_layer_break(uint32_t total, uint32_t layer0_capacity, const uint32_t* list, int count, int* at_cell);
