// Sector sources: a run of 2048-byte sectors behind one read function, an IStream over any such
// source, a source over any IStream, and one source shared by several readers (FanOutSource).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/os/files.h"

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

// One source read once by several readers, each at its own pace. Sectors pass through a ring of
// ring_sectors, filled in order by a thread of its own from the first read on, so the upstream is
// read while the readers copy out what came before; the filling waits while the ring holds
// ring_sectors that the slowest reader has still to take, and a reader waits for sectors not yet
// read. Each reader reads forward: it may ask again for the last sector it asked for, but not for
// any before it, and may skip ahead. A reader that stops early calls finish so that it holds nobody
// back; once every reader has finished, nothing more is read. Thread-safe; the upstream is read on
// the filling thread only, and the destructor waits for that thread. The sectors of the upstream
// and of the readers are sector_bytes each: 2048 for data, smaller units for a stream of mixed
// sector sizes such as a CD image's.
class FanOutSource {
 public:
  FanOutSource(const SectorSource& upstream, uint32_t readers, uint32_t ring_sectors = 16384,
               uint32_t sector_bytes = SECTOR_BYTES);
  ~FanOutSource();
  FanOutSource(const FanOutSource&) = delete;
  FanOutSource& operator=(const FanOutSource&) = delete;
  // False when the ring could not be allocated.
  bool ok() const { return ring_.data() != nullptr; }
  // Reader index's source (index < readers): the upstream's sectors and count.
  const SectorSource* reader(uint32_t index) const { return &readers_[index].source; }
  // Reader index reads no more; what it still held may be dropped.
  void finish(uint32_t index);

 private:
  struct Reader {
    SectorSource source;
    FanOutSource* owner = nullptr;
    uint32_t index = 0;
    uint32_t low = 0;  // the first sector this reader may still ask for
    bool active = true;
  };
  static int read_sectors(void* context, uint32_t first, uint32_t count, void* buffer);
  int read(Reader& reader, uint32_t first, uint32_t count, uint8_t* out);
  void advance_locked();  // kept_from_ up to the lowest active reader; wakes the filling thread if it waits
  bool any_active_locked() const;
  void fill();  // the filling thread: the upstream into the ring, in order

  SectorSource upstream_;
  uint32_t sector_bytes_;
  uint32_t ring_sectors_;
  AlignedBuffer ring_;
  std::vector<Reader> readers_;
  std::mutex lock_;
  std::condition_variable room_;    // the filling thread waits here for the slowest reader
  std::condition_variable filled_;  // readers wait here for sectors
  bool filler_waiting_ = false;
  uint32_t readers_waiting_ = 0;
  uint32_t kept_from_ = 0;   // sectors kept_from_ .. filled_end_ - 1 are in the ring
  uint32_t filled_end_ = 0;
  bool failed_ = false;      // an upstream read failed: every reader fails from then on
  bool stopping_ = false;    // the destructor asks the filling thread to end
  std::thread filler_;       // started by the first read
};
