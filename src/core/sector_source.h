// Sector sources: a run of 2048-byte sectors behind one read function, an IStream over any such
// source, and a source over any IStream.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

constexpr uint32_t SECTOR_BYTES = 2048;

// A plain record copied by value; it owns nothing. read fills count × 2048 bytes with the sectors
// first_sector .. first_sector + count − 1 and returns 0, or nonzero on failure.
struct SectorSource {
  void* context = nullptr;
  uint32_t sector_count = 0;
  int (*read)(void* context, uint32_t first_sector, uint32_t count, void* buffer) = nullptr;
};

// A new read-only IStream (reference count 1, position 0, size sector_count × 2048) over a copy of
// *source, or null when it cannot be allocated. The producer behind the source must outlive it.
IStream* sector_stream_create(const SectorSource* source);

// A SectorSource over a borrowed IStream; consecutive reads never seek.
struct StreamSectorSource {
  SectorSource source;
  IStream* stream = nullptr;
  uint32_t next_sector = 0;
};

// Clears the record and fills it: context = the record, the given sector count, the stream read.
void stream_sector_source_init(StreamSectorSource* record, IStream* stream, uint32_t sector_count);
