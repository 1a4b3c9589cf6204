/*
 * Converts between sector reads and byte streams in both directions, and lets several readers
 * share one pass over a source. SectorStream cuts byte requests into sector reads;
 * stream_source_read serves sector reads from a stream. In FanOutSource the first read starts a
 * thread that fills a ring, while readers copy out of it. Both work under lock_ on two marks,
 * kept_from_ and filled_end_, and release the lock for the slow reads and copies, because the
 * marks already keep the thread and the readers off each other's sectors. A reader that stops
 * early must call finish, or its low mark ends up blocking the rest.
 */
#include "core/sector_source.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/com/read_only_stream.h"
#include "platform/os/files.h"

namespace {

constexpr uint32_t kStagingSectors = 64;
constexpr uint64_t kStagingBytes = kStagingSectors * SECTOR_BYTES;

// The IStream over a SectorSource; whole sectors asked for from a sector's start are read straight
// into the caller's buffer, the rest through a page-aligned staging buffer of 64 sectors.
class SectorStream final : public ReadOnlyStream {
 public:
  SectorStream(const SectorSource& source, AlignedBuffer staging)
      : source_(source), size_(uint64_t{source.sector_count} * SECTOR_BYTES), staging_(std::move(staging)) {}

  // Each round takes the direct or the staged path, depending on where position_ stands. A request
  // that runs past the end gives the bytes there are and S_FALSE.
  [[nodiscard]] HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    uint64_t got = 0;
    auto* out = static_cast<uint8_t*>(pv);
    while (got < cb && position_ < size_) {
      uint64_t sector = position_ / SECTOR_BYTES;
      uint64_t offset = position_ % SECTOR_BYTES;
      if (offset == 0 && cb - got >= SECTOR_BYTES) {
        const uint64_t n = std::min<uint64_t>((cb - got) / SECTOR_BYTES, source_.sector_count - sector);
        if (source_.read(source_.context, static_cast<uint32_t>(sector), static_cast<uint32_t>(n), out + got) != 0)
          return STG_E_READFAULT;
        position_ += n * SECTOR_BYTES;
        got += n * SECTOR_BYTES;
        continue;
      }
      // Rounds up to the sectors the rest of the request touches, at most 64. For 5000 bytes at
      // position 3000 the sector is 1 and the offset 952, so span is 7999 and n is 3: sectors 1 to
      // 3 cover it in one read. After a full staging buffer the position is at a sector's start,
      // so a long request goes on by the direct path.
      uint64_t span = cb - got + offset + SECTOR_BYTES - 1;
      uint64_t n = span >= kStagingBytes + SECTOR_BYTES ? kStagingSectors : span / SECTOR_BYTES;
      if ((sector + n) * SECTOR_BYTES > size_) n = source_.sector_count - sector;
      if (source_.read(source_.context, static_cast<uint32_t>(sector), static_cast<uint32_t>(n), staging_.data()) != 0)
        return STG_E_READFAULT;
      uint64_t len = std::min<uint64_t>(cb - got, n * SECTOR_BYTES - offset);
      if (position_ + len > size_) len = size_ - position_;
      std::memcpy(out + got, staging_.data() + offset, len);
      position_ += len;
      got += len;
      if (got >= cb) break;
    }
    if (pcbRead) *pcbRead = static_cast<ULONG>(got);
    return got >= cb ? S_OK : S_FALSE;
  }
  // Any origin past STREAM_SEEK_CUR counts from the end.
  [[nodiscard]] HRESULT Seek(int64_t move, DWORD origin, uint64_t* new_position) override {
    return ReadOnlyStream::Seek(move, origin > STREAM_SEEK_CUR ? DWORD{STREAM_SEEK_END} : origin, new_position);
  }
  [[nodiscard]] HRESULT SetSize(uint64_t) override { return E_NOTIMPL; }

 private:
  ~SectorStream() override = default;
  [[nodiscard]] HRESULT stream_size(uint64_t& size) const override {
    size = size_;
    return S_OK;
  }
  // The clone gets a staging buffer of its own but shares the source's context; null when the
  // allocation fails.
  ReadOnlyStream* clone_at_start() const override { return static_cast<SectorStream*>(sector_stream_create(&source_)); }

  SectorSource source_;
  uint64_t size_;
  AlignedBuffer staging_;
};

int stream_source_read(void* context, uint32_t first, uint32_t count, void* buffer) {
  auto* record = static_cast<StreamSectorSource*>(context);
  // next_sector starts at 0, so a first read of sector 0 does not seek: the stream must stand at
  // its start when the record is set up.
  if (first != record->next_sector &&
      FAILED(record->stream->Seek(static_cast<int64_t>(uint64_t{first} * SECTOR_BYTES), STREAM_SEEK_SET, nullptr)))
    return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t total = uint64_t{count} * SECTOR_BYTES, done = 0;
  while (done < total) {
    // A sector count times 2048 can exceed the 32-bit ULONG of Read, so large requests go in
    // pieces of at most 1 GiB.
    ULONG want = static_cast<ULONG>(std::min<uint64_t>(total - done, 0x40000000));
    ULONG got = 0;
    if (FAILED(record->stream->Read(out + done, want, &got))) return -1;
    if (got == 0) {
      // A stream that ends early is padded with zeros and counts as success: 3 sectors from a
      // stream of 5000 bytes end in 1144 zero bytes.
      std::memset(out + done, 0, total - done);
      break;
    }
    done += got;
  }
  record->next_sector = first + count;
  return 0;
}

}  // namespace

IStream* sector_stream_create(const SectorSource* source) {
  if (!source || !source->read) return nullptr;
  AlignedBuffer staging(kStagingBytes);
  if (!staging) return nullptr;
  return new (std::nothrow) SectorStream(*source, std::move(staging));
}

void stream_sector_source_init(StreamSectorSource* record, IStream* stream, uint32_t sector_count) {
  *record = StreamSectorSource{};
  // The context is the record's own address, so the record must stay where it is while its source
  // is in use.
  record->source.context = record;
  record->source.sector_count = sector_count;
  record->source.read = stream_source_read;
  record->stream = stream;
}

namespace {
constexpr uint32_t kFanOutRunBytes = 1 << 20;  // what one upstream read brings into the ring, at most
}  // namespace

// The minimum of 1 keeps the divisions and remainders by these sizes valid. The ring's size uses
// the two members before it, so their order of declaration matters.
FanOutSource::FanOutSource(const SectorSource& upstream, uint32_t readers, uint32_t ring_sectors, uint32_t sector_bytes)
    : upstream_(upstream),
      sector_bytes_(std::max<uint32_t>(sector_bytes, 1)),
      ring_sectors_(std::max<uint32_t>(ring_sectors, 1)),
      ring_(size_t{ring_sectors_} * sector_bytes_),
      readers_(readers) {
  for (uint32_t i = 0; i < readers; ++i) {
    Reader& r = readers_[i];
    r.owner = this;
    r.index = i;
    // The sources point into readers_, which therefore must not be resized after this.
    r.source.context = &r;
    r.source.sector_count = upstream.sector_count;
    r.source.read = read_sectors;
  }
}

FanOutSource::~FanOutSource() {
  {
    // Set under the lock so that the filling thread cannot miss it between its test and its wait.
    // A read of the upstream in progress is finished before the join returns.
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  room_.notify_one();
  if (filler_.joinable()) filler_.join();
}

void FanOutSource::finish(uint32_t index) {
  std::lock_guard hold(lock_);
  readers_[index].active = false;
  advance_locked();
}

void FanOutSource::advance_locked() {
  // Starting from filled_end_ keeps a reader that skipped ahead from moving kept_from_ past what
  // has been read. With filled_end_ 100 and low marks 40 and 130, the result is 40.
  uint32_t lowest = filled_end_;
  for (const Reader& r : readers_)
    if (r.active) lowest = std::min(lowest, r.low);
  if (lowest <= kept_from_) return;
  kept_from_ = lowest;
  if (filler_waiting_) room_.notify_one();
}

bool FanOutSource::any_active_locked() const {
  return std::any_of(readers_.begin(), readers_.end(), [](const Reader& r) { return r.active; });
}

int FanOutSource::read_sectors(void* context, uint32_t first, uint32_t count, void* buffer) {
  auto* reader = static_cast<Reader*>(context);
  return reader->owner->read(*reader, first, count, static_cast<uint8_t*>(buffer));
}

void FanOutSource::fill() {
  std::unique_lock hold(lock_);
  while (!stopping_ && !failed_ && filled_end_ < upstream_.sector_count && any_active_locked()) {
    const uint32_t room = kept_from_ + ring_sectors_ - filled_end_;
    if (room == 0) {
      filler_waiting_ = true;
      // The loop tests everything again after a wake-up, so a spurious one, a stop or the last
      // finish is handled alike.
      room_.wait(hold);
      filler_waiting_ = false;
      continue;
    }
    // The next run, up to the ring's end so that it is contiguous. The sectors it lands on were
    // taken by every reader (kept_from_ only grows), so they are not read while it is written.
    const uint32_t slot = filled_end_ % ring_sectors_;
    // With a ring of 16384 sectors of 2048 bytes, kept_from_ 10000 and filled_end_ 16200, room is
    // 10184 and a full run 512, but only 184 slots remain before the ring's end, so run is 184.
    const uint32_t run = std::min({room, std::max<uint32_t>(kFanOutRunBytes / sector_bytes_, 1), ring_sectors_ - slot,
                                   upstream_.sector_count - filled_end_});
    const uint32_t start = filled_end_;
    hold.unlock();
    const int status = upstream_.read(upstream_.context, start, run, ring_.data() + size_t{slot} * sector_bytes_);
    hold.lock();
    if (status != 0) failed_ = true;
    else filled_end_ += run;
    if (readers_waiting_ > 0) filled_.notify_all();
  }
  filled_.notify_all();  // a failure, or the end: no reader waits for what will not come
}

int FanOutSource::read(Reader& reader, uint32_t first, uint32_t count, uint8_t* out) {
  // The sum is taken in 64 bits so that a large first plus count cannot wrap past the check.
  if (uint64_t{first} + count > upstream_.sector_count || !ok()) return -1;
  std::unique_lock hold(lock_);
  if (!reader.active || first < kept_from_) return -1;  // finished, or gone back past what the ring keeps
  if (count == 0) return 0;
  // A thread that has ended stays joinable until the destructor joins it, so a second one is never
  // started.
  if (!filler_.joinable() && !failed_) {
    try {
      filler_ = std::thread([this] { fill(); });
    } catch (const std::system_error&) {
      failed_ = true;  // no thread to read the source with
    }
  }
  while (count > 0) {
    if (failed_) return -1;
    // Must come before the wait below: with a full ring, the filling thread may be waiting for the
    // very sectors this reader gives up here.
    reader.low = first;
    advance_locked();
    if (first >= filled_end_) {
      ++readers_waiting_;
      filled_.wait(hold);
      --readers_waiting_;
      continue;
    }
    // Sectors from first on stay in the ring while this reader's low mark holds them.
    const uint32_t run = std::min(count, filled_end_ - first);
    hold.unlock();
    for (uint32_t done = 0; done < run;) {
      const uint32_t slot = (first + done) % ring_sectors_;
      // Splits the copy where the ring wraps: 10 sectors from slot 16380 of 16384 are copied as 4,
      // then 6 from slot 0.
      const uint32_t piece = std::min(run - done, ring_sectors_ - slot);
      std::memcpy(out + size_t{done} * sector_bytes_, ring_.data() + size_t{slot} * sector_bytes_,
                  size_t{piece} * sector_bytes_);
      done += piece;
    }
    hold.lock();
    out += size_t{run} * sector_bytes_;
    first += run;
    count -= run;
  }
  if (first > 0) reader.low = first - 1;  // the last sector asked for may be asked for again
  return 0;
}
