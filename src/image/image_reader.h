// Sector delivery from a loaded DiscImage: every track in the layout a CD writer sends for its mode
// (2352 audio, 2048 Mode 1, 2336 Mode 2), following the segments; and the MMC cue sheet of an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/disc_image.h"
#include "core/job_context.h"
#include "platform/os/files.h"

constexpr uint32_t IMAGE_READER_BATCH = 64;  // sectors per file read
constexpr uint32_t IMAGE_READER_BUFFER_SIZE = IMAGE_READER_BATCH * 2448;

// 2352 for audio, 2048 for Mode 1, 2336 for Mode 2.
uint32_t track_data_size(TrackMode mode);

// One open handle per ImageFile and a staging buffer; used by one thread at a time.
struct ImageReader {
  const DiscImage* image;  // not owned; must outlive the reader
  File files[IMAGE_MAX_FILES];
  std::unique_ptr<uint8_t[]> buffer;  // IMAGE_READER_BUFFER_SIZE bytes
  const JobContext* ctx;   // where a read error is logged (null: not logged)
};

// Opens every file of the image into a new reader in *out. A failure stores nothing and says
// "cannot open <path>: <reason>" (or that audio files must be decoded first).
Status image_reader_open(const DiscImage* image, ImageReader** out);
// Closes the handles and releases the reader; null is ignored.
void image_reader_close(ImageReader* reader);
// Writes count sectors of the track (sector 0 = first pregap sector) to output, track_data_size
// bytes each. Sectors after the last segment or beyond the size a file had when the image was
// loaded are zeros. 0, or -1 when a file cannot be read or has become shorter (logged at LOG_ERROR
// through ctx, naming the file and the disc LBA).
[[nodiscard]] int image_reader_read(ImageReader* reader, int track_index, uint32_t first_sector, uint32_t count, void* output);
// Writes the MMC cue sheet (8-byte entries) of one session (1, 2, ...) of a finished CD layout, at
// the disc's absolute addresses; returns the bytes written or -1 when capacity is too small or the
// session has no track.
int disc_image_build_cue_sheet(const DiscImage* image, int session, uint8_t* buffer, size_t capacity);
