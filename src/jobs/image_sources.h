// Sector sources over disc images: one track of a loaded image as a run of 2048-byte sectors, and
// a one-track CD image over any sector source so the CD writer can put plain data onto a CD.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/disc_image.h"
#include "image/image_reader.h"
#include "core/job_context.h"
#include "core/sector_source.h"
#include "platform/os/files.h"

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

// A SectorSource over an input read once and in order (standard input, a pipe) of a known size.
// A read that is not the next run, an input that ends early, holds more than its size or fails is
// a failure, logged to ctx naming the input.
struct PipeSectorSource {
  SectorSource source;
  File input;
  std::string name;      // as logged: "standard input"
  uint64_t bytes = 0;
  uint32_t next = 0;     // the next sector to read
  const JobContext* ctx = nullptr;
};

// Clears the record and reads a duplicate of fd (which stays open) holding bytes (a multiple of
// 2048); a failure names the input.
Status pipe_sector_source_open(PipeSectorSource* record, int fd, const std::string& name, uint64_t bytes,
                               const JobContext* ctx);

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
