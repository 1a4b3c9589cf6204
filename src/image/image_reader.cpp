/*
 * Turns a track's stored sectors into the bytes a writer expects. image_reader_open prepares one
 * handle per registered file, then image_reader_read walks the track's segments and passes file
 * runs of at most 64 sectors to read_file_run, which crops, pads and swaps each sector. Zero
 * segments and sectors past the last segment are filled in without touching a file. The handles
 * and the staging buffer belong to the reader, so it must stay open across reads.
 */
#include "image/image_reader.h"

#include <cstring>
#include <new>

#include "platform/os/text.h"

uint32_t track_data_size(TrackMode mode) {
  switch (mode) {
    case TRACK_MODE1: return 2048;
    case TRACK_MODE2: return 2336;
    default: return 2352;
  }
}

Status image_reader_open(const DiscImage* image, ImageReader** out) {
  *out = nullptr;
  if (!image) return status_fail(E_POINTER, "no image given");
  // The braces zero ctx, so read errors go unlogged until the caller sets it. The unique_ptr owns
  // the reader until release, so a failure part-way also closes the files already opened.
  std::unique_ptr<ImageReader> reader(new (std::nothrow) ImageReader{});
  if (reader) reader->buffer.reset(new (std::nothrow) uint8_t[IMAGE_READER_BUFFER_SIZE]);
  if (!reader || !reader->buffer) return status_fail(E_OUTOFMEMORY, "out of memory opening the image's files");
  reader->image = image;
  int files = image->file_count < IMAGE_MAX_FILES ? image->file_count : IMAGE_MAX_FILES;
  for (int i = 0; i < files; ++i) {
    const ImageFile& f = image->files[i];
    const std::string path(utf8_prefix_bytes(f.path, 511));
    // The recorded size of such an entry is that of its decoded audio, so it does not describe the
    // bytes in the file.
    if (f.needs_decoding) return status_fail(E_UNEXPECTED, path + ": audio files must be decoded before reading");
    if (HRESULT hr = reader->files[i].open_read(f.path); FAILED(hr)) return status_from_hresult(hr, "cannot open " + path);
  }
  *out = reader.release();
  return {};
}

void image_reader_close(ImageReader* reader) { delete reader; }

namespace {

void swap_pairs(uint8_t* data, uint32_t bytes) {
  // With an odd byte count the last byte stays where it is.
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    uint8_t t = data[i];
    data[i] = data[i + 1];
    data[i + 1] = t;
  }
}

// Reads n sectors of one file segment starting at sector rel of the segment into out. A failure
// when the file cannot be read, or ends before the size it had when the image was loaded (beyond
// that size the sectors are zeros).
Status read_file_run(ImageReader* reader, const ImageSegment& seg, uint64_t rel, uint32_t n, uint32_t d, uint8_t* out) {
  const uint32_t stored = seg.file_sector_size;
  // A full batch of 64 sectors at 2448 bytes exactly fills the buffer. A segment that fails this
  // test yields zeros and success, not an error.
  const bool valid = seg.file_index >= 0 && seg.file_index < IMAGE_MAX_FILES && stored > 0 &&
                     static_cast<uint64_t>(stored) * n <= IMAGE_READER_BUFFER_SIZE;
  if (!valid) {
    std::memset(out, 0, static_cast<size_t>(n) * d);
    return {};
  }
  // Sectors stored as they are read (2048-byte data, no header, no swap) go straight to out.
  const bool direct = stored == d && seg.data_offset == 0 && !seg.swap_bytes;
  uint8_t* buffer = direct ? out : reader->buffer.get();
  const size_t want = static_cast<size_t>(stored) * n;
  size_t done = 0;
  const File& file = reader->files[seg.file_index];
  const ImageFile& entry = reader->image->files[seg.file_index];
  const uint64_t offset = seg.file_offset + rel * stored;
  HRESULT hr = file.is_open() ? file.read_at(offset, buffer, want, done) : E_UNEXPECTED;
  if (FAILED(hr)) return status_from_hresult(hr, "reading " + std::string(utf8_prefix_bytes(entry.path, 511)) + " failed");
  // A short read is an error only inside the recorded size. If a read of 4096 bytes at offset 4096
  // returns 2048, it ends at 6144: with a size of 6144 the rest becomes zeros, with 8192 the read
  // fails.
  if (done < want && offset + done < entry.size)
    return status_fail(HRESULT_FROM_WIN32(EIO),
                       std::string(utf8_prefix_bytes(entry.path, 511)) +
                           format_text(200, " is shorter than expected: it ends at byte %llu of %llu (changed since "
                                            "the image was loaded?)",
                                       static_cast<unsigned long long>(offset + done),
                                       static_cast<unsigned long long>(entry.size)));
  if (done < want) std::memset(buffer + done, 0, want - done);
  if (direct) return {};
  // Raw 2352-byte Mode 1 sectors with data_offset 16 leave 2336 usable bytes, of which 2048 are
  // copied. A sector with fewer usable bytes than d is padded with zeros.
  const uint32_t usable = stored > seg.data_offset ? stored - seg.data_offset : 0;
  const uint32_t copy = usable < d ? usable : d;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* src = buffer + static_cast<size_t>(i) * stored + seg.data_offset;
    uint8_t* dst = out + static_cast<size_t>(i) * d;
    std::memcpy(dst, src, copy);
    if (copy < d) std::memset(dst + copy, 0, d - copy);
    if (seg.swap_bytes) swap_pairs(dst, d);
  }
  return {};
}

}  // namespace

int image_reader_read(ImageReader* reader, int track_index, uint32_t first_sector, uint32_t count, void* output) {
  if (!reader || !output || count == 0) return 0;
  const DiscImage* image = reader->image;
  auto* out = static_cast<uint8_t*>(output);
  if (track_index < 0 || track_index >= image->track_count || track_index >= IMAGE_MAX_TRACKS) {
    std::memset(out, 0, static_cast<size_t>(count) * 2352);  // no track: the widest sector size
    return 0;
  }
  const ImageTrack& track = image->tracks[track_index];
  const uint32_t d = track_data_size(track.mode);
  // Positions are 64-bit so that adding up 32-bit sector counts cannot wrap.
  uint64_t p = first_sector;
  uint32_t m = count;
  int segment = 0;
  uint64_t s = 0;  // first sector of the current segment
  const int segments = track.segment_count < IMAGE_MAX_SEGMENTS ? track.segment_count : IMAGE_MAX_SEGMENTS;
  while (m > 0) {
    // With segments of 150 and 1000 sectors, p = 150 moves on to the second one with s = 150.
    // Empty segments are skipped too. As p only grows, segment and s carry over from batch to
    // batch.
    while (segment < segments && p >= s + track.segments[segment].sector_count) {
      s += track.segments[segment].sector_count;
      ++segment;
    }
    if (segment >= segments) {
      std::memset(out, 0, static_cast<size_t>(m) * d);
      return 0;
    }
    const ImageSegment& seg = track.segments[segment];
    // The loop above guarantees p lies inside this segment, so left is at least 1 and every pass
    // makes progress.
    uint64_t left = s + seg.sector_count - p;
    uint32_t n = m < IMAGE_READER_BATCH ? m : IMAGE_READER_BATCH;
    if (left < n) n = static_cast<uint32_t>(left);
    if (seg.from_file) {
      Status read = read_file_run(reader, seg, p - s, n, d, out);
      if (!read.ok()) {
        // Sector 0 is the first pregap sector, so lba 0, pregap 150 and p = 160 give LBA 10. This
        // is the start of the failed run, not necessarily the exact bad sector.
        job_log(reader->ctx, LOG_ERROR, "At LBA %lld: %s",
                static_cast<long long>(track.lba) - track.pregap + static_cast<long long>(p), status_text(read).c_str());
        return -1;
      }
    } else
      std::memset(out, 0, static_cast<size_t>(n) * d);
    p += n;
    m -= n;
    out += static_cast<size_t>(n) * d;
  }
  return 0;
}
