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

ImageReader* image_reader_open(const DiscImage* image, char* error, size_t error_capacity) {
  if (!image) return nullptr;
  auto* reader = new (std::nothrow) ImageReader{};
  if (!reader) return nullptr;
  reader->image = image;
  reader->buffer.reset(new (std::nothrow) uint8_t[IMAGE_READER_BUFFER_SIZE]);
  if (!reader->buffer) {
    delete reader;
    return nullptr;
  }
  int files = image->file_count < IMAGE_MAX_FILES ? image->file_count : IMAGE_MAX_FILES;
  for (int i = 0; i < files; ++i) {
    const ImageFile& f = image->files[i];
    const char* failure = nullptr;
    std::string message;
    if (f.needs_decoding) {
      failure = "internal: audio files must be decoded before reading";
    } else if (FAILED(reader->files[i].open_read(f.path))) {
      message = "cannot open " + std::string(utf8_prefix_bytes(f.path, 511));
      failure = message.c_str();
    }
    if (failure) {
      if (error && error_capacity) copy_text(error, error_capacity, failure);
      delete reader;
      return nullptr;
    }
  }
  return reader;
}

void image_reader_close(ImageReader* reader) { delete reader; }

namespace {

void swap_pairs(uint8_t* data, uint32_t bytes) {
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    uint8_t t = data[i];
    data[i] = data[i + 1];
    data[i + 1] = t;
  }
}

// Reads n sectors of one file segment starting at sector rel of the segment into out; the failed
// read's HRESULT when the file cannot be read (the end of the file is not a failure).
[[nodiscard]] HRESULT read_file_run(ImageReader* reader, const ImageSegment& seg, uint64_t rel, uint32_t n, uint32_t d, uint8_t* out) {
  const uint32_t stored = seg.file_sector_size;
  const bool valid = seg.file_index >= 0 && seg.file_index < IMAGE_MAX_FILES && stored > 0 &&
                     static_cast<uint64_t>(stored) * n <= IMAGE_READER_BUFFER_SIZE;
  if (!valid) {
    std::memset(out, 0, static_cast<size_t>(n) * d);
    return S_OK;
  }
  uint8_t* buffer = reader->buffer.get();
  const size_t want = static_cast<size_t>(stored) * n;
  size_t done = 0;
  const File& file = reader->files[seg.file_index];
  HRESULT hr = file.is_open() ? file.read_at(seg.file_offset + rel * stored, buffer, want, done) : E_UNEXPECTED;
  if (FAILED(hr)) return hr;
  if (done < want) std::memset(buffer + done, 0, want - done);
  const uint32_t usable = stored > seg.data_offset ? stored - seg.data_offset : 0;
  const uint32_t copy = usable < d ? usable : d;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* src = buffer + static_cast<size_t>(i) * stored + seg.data_offset;
    uint8_t* dst = out + static_cast<size_t>(i) * d;
    std::memcpy(dst, src, copy);
    if (copy < d) std::memset(dst + copy, 0, d - copy);
    if (seg.swap_bytes) swap_pairs(dst, d);
  }
  return S_OK;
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
  uint64_t p = first_sector;
  uint32_t m = count;
  int segment = 0;
  uint64_t s = 0;  // first sector of the current segment
  const int segments = track.segment_count < IMAGE_MAX_SEGMENTS ? track.segment_count : IMAGE_MAX_SEGMENTS;
  while (m > 0) {
    while (segment < segments && p >= s + track.segments[segment].sector_count) {
      s += track.segments[segment].sector_count;
      ++segment;
    }
    if (segment >= segments) {
      std::memset(out, 0, static_cast<size_t>(m) * d);
      return 0;
    }
    const ImageSegment& seg = track.segments[segment];
    uint64_t left = s + seg.sector_count - p;
    uint32_t n = m < IMAGE_READER_BATCH ? m : IMAGE_READER_BATCH;
    if (left < n) n = static_cast<uint32_t>(left);
    if (seg.from_file) {
      HRESULT hr = read_file_run(reader, seg, p - s, n, d, out);
      if (FAILED(hr)) {
        const ImageFile& f = image->files[seg.file_index];
        job_log(reader->ctx, LOG_ERROR, "Reading %s failed at LBA %lld: %s",
                std::string(utf8_prefix_bytes(f.path, 511)).c_str(),
                static_cast<long long>(track.lba) - track.pregap + static_cast<long long>(p), describe_hresult(hr).c_str());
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
