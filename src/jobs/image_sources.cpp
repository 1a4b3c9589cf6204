/*
 * Puts different origins of sectors behind one read callback that takes a context, a first sector
 * and a count, and returns 0 on success. An image track and a pipe become sector sources; a sector
 * source can in turn be presented as a one-track CD image. The contexts point back at the caller's
 * record, so a record must stay at its address while its source is in use.
 */
#include "jobs/image_sources.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace {

int image_track_read(void* context, uint32_t first, uint32_t count, void* buffer) {
  auto* record = static_cast<ImageTrackSource*>(context);
  // The caller counts from the start of the track's data, while the reader counts from its pregap;
  // first_sector bridges the two.
  return image_reader_read(record->reader, record->track, record->first_sector + first, count, buffer);
}

int pipe_read(void* context, uint32_t first, uint32_t count, void* buffer) {
  auto* record = static_cast<PipeSectorSource*>(context);
  // A pipe cannot seek, so a request has to start exactly where the last successful one ended. A
  // failed read does not move that position.
  if (first != record->next) {
    job_log(record->ctx, LOG_ERROR, "%s can only be read once, in order (sector %u asked for, %u next).",
            record->name.c_str(), first, record->next);
    return -1;
  }
  const size_t want = size_t{count} * SECTOR_BYTES;
  size_t done = 0;
  if (HRESULT hr = record->input.read_all(buffer, want, done); FAILED(hr)) {
    job_log_hresult(record->ctx, hr, ("Reading " + record->name).c_str());
    return -1;
  }
  // Bytes received so far, for the message: 1000 bytes into a read at sector 100 make 100 * 2048 +
  // 1000 = 205800.
  const uint64_t at = uint64_t{first} * SECTOR_BYTES + done;
  if (done < want) {
    job_log(record->ctx, LOG_ERROR, "%s ended after %llu bytes; the image was to have %llu.", record->name.c_str(),
            static_cast<unsigned long long>(at), static_cast<unsigned long long>(record->bytes));
    return -1;
  }
  record->next = first + count;
  // The end is checked by trying to read one more byte. On a pipe this can wait until the writer
  // sends something or closes its end.
  if (record->next == record->source.sector_count) {  // the whole image: nothing may follow it
    uint8_t extra = 0;
    if (record->input.read_all(&extra, 1, done) == S_OK && done == 1) {
      job_log(record->ctx, LOG_ERROR, "%s holds more than the %llu bytes the image was to have.", record->name.c_str(),
              static_cast<unsigned long long>(record->bytes));
      return -1;
    }
  }
  return 0;
}

}  // namespace

Status pipe_sector_source_open(PipeSectorSource* record, int fd, const std::string& name, uint64_t bytes,
                               const JobContext* ctx) {
  record->input.adopt(-1);
  record->name = name;
  record->bytes = bytes;
  record->next = 0;
  record->ctx = ctx;
  // The record reads from its own duplicate, so the caller keeps its descriptor and may close it.
  // Both share one read position, and the duplicate is not passed on to programs started with
  // exec.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return status_fail(hresult_from_errno(), "cannot read " + name + ": " + std::strerror(errno));
  record->input.adopt(copy);
  record->source.context = record;
  // Counts whole sectors only; a remainder in bytes is not part of the source.
  record->source.sector_count = static_cast<uint32_t>(bytes / SECTOR_BYTES);
  record->source.read = pipe_read;
  return {};
}

Status image_track_source_open(ImageTrackSource* record, const DiscImage* image, int track_index) {
  *record = ImageTrackSource();
  ImageReader* reader = nullptr;
  if (Status opened = image_reader_open(image, &reader); !opened.ok()) return opened;
  const ImageTrack& track = image->tracks[track_index];
  record->reader = reader;
  record->track = track_index;
  record->first_sector = static_cast<uint32_t>(track.pregap);
  record->source.context = record;
  record->source.sector_count = static_cast<uint32_t>(track.length);
  record->source.read = image_track_read;
  return {};
}

void image_track_source_close(ImageTrackSource* record) {
  if (record->reader) image_reader_close(record->reader);
  // Clearing the pointer makes a second close do nothing.
  record->reader = nullptr;
}

void source_disc_image_init(SourceDiscImage* record, const SectorSource* source) {
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  DiscImage& image = record->image;
  std::strcpy(image.format_tag, "DATA");
  image.track_count = 1;
  image.tracks[0].number = 1;
  image.tracks[0].mode = TRACK_MODE1;
  // 300 sectors are 4 seconds at 75 per second, the shortest track a CD allows. A source of 100
  // sectors is declared as 300, and source_disc_image_read supplies the other 200 as zeros.
  image.tracks[0].length = static_cast<int32_t>(source->sector_count < 300 ? 300 : source->sector_count);
  image.session_count = 1;
  record->source = source;
  record->read = source_disc_image_read;
  // Comes last because the layout is worked out from the track fields set above.
  disc_image_finish_cd_layout(&image);
}

// Serves a request that may span three zones: zeros for the pregap, the source's own sectors, then
// zeros up to the declared length. The track number is ignored because there is only one.
int source_disc_image_read(void* context, int, uint32_t first, uint32_t count, void* buffer) {
  auto* record = static_cast<SourceDiscImage*>(context);
  auto* out = static_cast<uint8_t*>(buffer);
  if (count == 0) return 0;
  const uint32_t pregap = static_cast<uint32_t>(record->image.tracks[0].pregap);
  while (first < pregap) {
    std::memset(out, 0, SECTOR_BYTES);
    out += SECTOR_BYTES;
    ++first;
    if (--count == 0) return 0;
  }
  const SectorSource* source = record->source;
  uint32_t rel = first - pregap;
  // Summed in 64 bits so that a large position plus count cannot wrap and pass as in range.
  if (uint64_t{rel} + count <= source->sector_count) return source->read(source->context, rel, count, out);
  if (rel < source->sector_count) {
    // With a pregap of 150 and 100 source sectors, a request for 20 at sector 240 gives rel 90: 10
    // sectors come from the source and 10 are zeros.
    uint32_t avail = source->sector_count - rel;
    if (source->read(source->context, rel, avail, out) != 0) return -1;
    out += size_t{avail} * SECTOR_BYTES;
    count -= avail;
  }
  std::memset(out, 0, size_t{count} * SECTOR_BYTES);
  return 0;
}
