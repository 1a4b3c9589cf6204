/*
 * Lays the tracks of an image end to end as one run of bytes and passes it in 16-byte units
 * through a FanOutSource to several readers. The constructor records where each track starts, and
 * read_units uses that table to turn a run of units back into tracks and sectors for the one
 * ImageReader. On the other side, read_track and TrackStream turn a track and sector into units of
 * a given reader. ok() must be true before any reader is used.
 */
#include "jobs/cd_image_fan_out.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/com/read_only_stream.h"

namespace {

// The sizes are 147, 146 and 128 units, so every sector starts on a unit boundary even where
// tracks of different sizes meet.
constexpr uint32_t kUnitBytes = 16;              // every CD sector size (2352, 2336, 2048) is a multiple
constexpr uint32_t kRingUnits = (32u << 20) / kUnitBytes;  // 32 MiB, as for data

// A track's sectors as a reader of the fan-out reads them: forward, from the given unit.
class TrackStream final : public ReadOnlyStream {
 public:
  // Borrows source, which belongs to the fan-out, so the stream must be released before the
  // CdImageFanOut is destroyed.
  TrackStream(const SectorSource* source, uint64_t first_unit, uint64_t bytes)
      : source_(source), first_unit_(first_unit), size_(bytes) {}

  // Goes through the request in up to three kinds of step. From position 40, a request for 100
  // bytes takes 8 from the rest of unit 2, then 80 as five whole units, then 12 from the start of
  // unit 8; the next call asks for unit 8 again. At the end of the track it returns fewer bytes
  // with S_FALSE.
  [[nodiscard]] HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    auto* out = static_cast<uint8_t*>(pv);
    uint64_t got = 0;
    while (got < cb && position_ < size_) {
      const uint64_t want = std::min<uint64_t>(cb - got, size_ - position_);
      const uint64_t unit = first_unit_ + position_ / kUnitBytes, offset = position_ % kUnitBytes;
      uint64_t len;
      if (offset == 0 && want >= kUnitBytes) {  // whole units straight into the caller's buffer
        // At most 65,536 units, or 1 MiB, per call; the loop fetches the rest.
        const uint64_t n = std::min<uint64_t>(want / kUnitBytes, 1u << 16);
        if (source_->read(source_->context, static_cast<uint32_t>(unit), static_cast<uint32_t>(n), out + got) != 0)
          return STG_E_READFAULT;
        len = n * kUnitBytes;
      } else {  // part of a unit: the reader may ask for its last unit again
        uint8_t piece[kUnitBytes];
        if (source_->read(source_->context, static_cast<uint32_t>(unit), 1, piece) != 0) return STG_E_READFAULT;
        len = std::min<uint64_t>(want, kUnitBytes - offset);
        std::memcpy(out + got, piece + offset, len);
      }
      position_ += len;
      got += len;
    }
    if (pcbRead) *pcbRead = static_cast<ULONG>(got);
    return got >= cb ? S_OK : S_FALSE;
  }

 private:
  ~TrackStream() override = default;
  [[nodiscard]] HRESULT stream_size(uint64_t& size) const override {
    size = size_;
    return S_OK;
  }
  ReadOnlyStream* clone_at_start() const override {
    return new (std::nothrow) TrackStream(source_, first_unit_, size_);
  }

  const SectorSource* source_;
  uint64_t first_unit_;
  uint64_t size_;
};

}  // namespace

CdImageFanOut::CdImageFanOut(const DiscImage* image, uint32_t readers, const JobContext* ctx) : image_(image) {
  if (Status opened = image_reader_open(image, &image_reader_); !opened.ok()) {
    job_log(ctx, LOG_ERROR, "%s", status_text(opened).c_str());
    return;
  }
  image_reader_->ctx = ctx;
  uint64_t at = 0;
  for (int t = 0; t < image->track_count; ++t) {
    track_start_.push_back(at);
    const ImageTrack& track = image->tracks[t];
    // The pregap is part of the track's bytes: 150 + 1000 sectors of 2352 bytes put the next track
    // at byte 2,704,800.
    at += (uint64_t(track.pregap) + uint64_t(track.length)) * track_data_size(track.mode);
  }
  // The extra entry lets read_units look up the end of the last track like that of any other.
  track_start_.push_back(at);
  // Unit numbers travel as uint32_t, which covers just under 64 GiB; this check is what makes the
  // narrowing casts in the read functions lossless.
  if (at / kUnitBytes > UINT32_MAX) {
    job_log(ctx, LOG_ERROR, "The image is too large to be written to several recorders at once.");
    return;
  }
  upstream_.context = this;
  upstream_.sector_count = static_cast<uint32_t>(at / kUnitBytes);
  upstream_.read = read_units;
  fan_out_.reset(new (std::nothrow) FanOutSource(upstream_, readers, kRingUnits, kUnitBytes));
  // Covers both a failed allocation and a FanOutSource that reports itself unusable.
  if (!ok()) {
    fan_out_.reset();
    job_log(ctx, LOG_ERROR, "Out of memory.");
    return;
  }
  // All entries are added before read_context hands out their addresses, as a later push_back
  // could move them.
  for (uint32_t i = 0; i < readers; ++i) readers_.push_back(Reader{this, i});
}

CdImageFanOut::~CdImageFanOut() {
  fan_out_.reset();  // its filling thread reads through the image reader
  image_reader_close(image_reader_);
}

// Sector 0 is the track's first pregap sector. The division is exact: sector 10 of a 2048-byte
// track starting at byte 2,704,800 is unit 170,330.
uint64_t CdImageFanOut::unit_of(int track, uint32_t sector) const {
  return (track_start_[size_t(track)] + uint64_t{sector} * track_data_size(image_->tracks[track].mode)) / kUnitBytes;
}

// The upstream: units first .. first + count − 1 of the image's bytes, whole sectors read straight
// into the ring and a sector cut by the run's edges through the scratch sector.
int CdImageFanOut::read_units(void* context, uint32_t first, uint32_t count, void* buffer) {
  // With 2352-byte sectors, units 140 to 299 are bytes 2240 to 4799: 112 bytes come from the end
  // of sector 0, sector 1 is read whole, and 96 bytes come from sector 2.
  auto* self = static_cast<CdImageFanOut*>(context);
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t at = uint64_t{first} * kUnitBytes;
  const uint64_t end = at + uint64_t{count} * kUnitBytes;
  int track = 0;
  while (at < end) {
    while (at >= self->track_start_[size_t(track) + 1]) ++track;
    const uint32_t d = track_data_size(self->image_->tracks[track].mode);
    const uint64_t within = at - self->track_start_[size_t(track)];
    const uint32_t sector = static_cast<uint32_t>(within / d), offset = static_cast<uint32_t>(within % d);
    const uint64_t track_left = self->track_start_[size_t(track) + 1] - at;
    uint64_t len;
    if (offset == 0 && end - at >= d) {
      // Stops at the track's end, because the next track may have another sector size.
      const uint64_t n = std::min(end - at, track_left) / d;
      if (image_reader_read(self->image_reader_, track, sector, static_cast<uint32_t>(n), out) != 0) return -1;
      len = n * d;
    } else {
      // scratch_ and the image reader are used here without a lock, so two calls must not overlap.
      if (image_reader_read(self->image_reader_, track, sector, 1, self->scratch_) != 0) return -1;
      len = std::min<uint64_t>(end - at, d - offset);
      std::memcpy(out, self->scratch_ + offset, len);
    }
    out += len;
    at += len;
  }
  return 0;
}

int CdImageFanOut::read_track(void* context, int track, uint32_t first, uint32_t count, void* buffer) {
  auto* reader = static_cast<Reader*>(context);
  CdImageFanOut* self = reader->owner;
  const uint64_t unit = self->unit_of(track, first);
  // Exact for the same reason as in unit_of: 27 sectors of 2352 bytes are 3969 units.
  const uint64_t units = uint64_t{count} * track_data_size(self->image_->tracks[track].mode) / kUnitBytes;
  const SectorSource* source = self->fan_out_->reader(reader->index);
  return source->read(source->context, static_cast<uint32_t>(unit), static_cast<uint32_t>(units), buffer);
}

IStream* CdImageFanOut::track_stream(uint32_t index, int track, uint32_t first, uint32_t count) {
  const uint64_t bytes = uint64_t{count} * track_data_size(image_->tracks[track].mode);
  return new (std::nothrow) TrackStream(fan_out_->reader(index), unit_of(track, first), bytes);
}
