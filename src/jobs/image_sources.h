// Sector sources over disc images: one track of a loaded image as a run of 2048-byte sectors, and
// a one-track CD image over any sector source so the CD writer can put plain data onto a CD.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/disc_image.h"
#include "image/image_reader.h"
#include "core/sector_source.h"

// A SectorSource over one track of a DiscImage; source sector 0 is the first sector after the
// track's pregap. Built only for plain data images (one Mode 1 track of 2048-byte sectors).
struct ImageTrackSource {
  SectorSource source;
  ImageReader* reader = nullptr;  // owned
  int track = 0;
  uint32_t first_sector = 0;      // the track's pregap
};

// Clears the record and opens a reader over image (which must outlive the record); a failure is
// the reader's.
Status image_track_source_open(ImageTrackSource* record, const DiscImage* image, int track_index);
// Closes the reader; harmless on a record whose open failed.
void image_track_source_close(ImageTrackSource* record);

// Read callback of the CD writer: count sectors of a track, first counted from its pregap.
using TrackReadFn = int (*)(void* context, int track_index, uint32_t first_sector, uint32_t count, void* buffer);

// A one-track Mode 1 CD image over a borrowed SectorSource (at least 300 sectors long, zeros beyond
// the source). Large: allocate it on the heap.
struct SourceDiscImage {
  DiscImage image;
  const SectorSource* source;
  TrackReadFn read;
};

// Clears the record and lays out the single data track with its 150-sector pregap.
void source_disc_image_init(SourceDiscImage* record, const SectorSource* source);
// The read function of a SourceDiscImage: zeros for the pregap and past the source's end.
int source_disc_image_read(void* record, int track_index, uint32_t first_sector, uint32_t count, void* buffer);
