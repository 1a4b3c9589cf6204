// One read of a CD image shared by the writers of several recorders: the image's sectors, track
// after track (each from its first pregap sector, at its own sector size), pass as one stream of
// 16-byte units through a FanOutSource, and every recorder's writer reads them by track and sector
// as it would from the image itself. One CdImageFanOut serves one round of copies.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/job_context.h"
#include "core/sector_source.h"
#include "image/disc_image.h"
#include "image/image_reader.h"
#include "mmc/cd_dao_writer.h"
#include "platform/com/com.h"

class CdImageFanOut {
 public:
  // For readers recorders over image (its audio decoded; it must outlive this). When ok() is false
  // the failure was logged to ctx (a file that cannot be opened, no memory).
  CdImageFanOut(const DiscImage* image, uint32_t readers, const JobContext* ctx);
  ~CdImageFanOut();
  CdImageFanOut(const CdImageFanOut&) = delete;
  CdImageFanOut& operator=(const CdImageFanOut&) = delete;
  bool ok() const { return fan_out_ && fan_out_->ok(); }

  // The reader function for cd_dao_write and its context for reader index: reads forward, by track
  // and sector, what the image reader would give.
  static int read_track(void* context, int track, uint32_t first, uint32_t count, void* buffer);
  void* read_context(uint32_t index) { return &readers_[index]; }
  // A new IStream (one reference) over sectors first .. first + count − 1 of track as reader index
  // reads them, for writing a track at once; null when it cannot be allocated.
  IStream* track_stream(uint32_t index, int track, uint32_t first, uint32_t count);
  // Reader index reads no more (its writer is done or gave up).
  void finish(uint32_t index) { fan_out_->finish(index); }

 private:
  struct Reader {
    CdImageFanOut* owner;
    uint32_t index;
  };
  static int read_units(void* context, uint32_t first, uint32_t count, void* buffer);
  // The unit where sector `sector` of track starts.
  uint64_t unit_of(int track, uint32_t sector) const;

  const DiscImage* image_;
  ImageReader* image_reader_ = nullptr;
  std::vector<uint64_t> track_start_;  // the byte where each track starts; one more: the end
  uint8_t scratch_[2352];              // a sector read whole to hand out part of it
  SectorSource upstream_;
  std::unique_ptr<FanOutSource> fan_out_;
  std::vector<Reader> readers_;
};
