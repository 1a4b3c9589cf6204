#include "core/sector_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/com/com_ptr.h"
#include "platform/os/files.h"

namespace {

constexpr uint32_t kStagingSectors = 64;
constexpr uint64_t kStagingBytes = kStagingSectors * SECTOR_BYTES;

// The IStream over a SectorSource; sectors are read into a page-aligned staging buffer of 64
// sectors and copied out from there.
class SectorStream final : public IStream {
 public:
  SectorStream(const SectorSource& source, AlignedBuffer staging)
      : source_(source), size_(uint64_t{source.sector_count} * SECTOR_BYTES), staging_(std::move(staging)) {}

  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override {
    ULONG n = refs_.drop();
    if (n == 0) delete this;
    return n;
  }

  [[nodiscard]] HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    uint64_t got = 0;
    auto* out = static_cast<uint8_t*>(pv);
    while (cb > 0 && position_ < size_) {
      uint64_t sector = position_ / SECTOR_BYTES;
      uint64_t offset = position_ % SECTOR_BYTES;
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
  [[nodiscard]] HRESULT Write(const void*, ULONG, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    return STG_E_ACCESSDENIED;
  }
  [[nodiscard]] HRESULT Seek(int64_t move, DWORD origin, uint64_t* new_position) override {
    uint64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? position_ : size_;
    // base is at most 2^63 in practice (64-bit sector counts × 2048 cannot exceed it).
    int64_t result = static_cast<int64_t>(base) + move;
    if (result < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(result);
    if (new_position) *new_position = position_;
    return S_OK;
  }
  [[nodiscard]] HRESULT SetSize(uint64_t) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT CopyTo(IStream*, uint64_t, uint64_t*, uint64_t*) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT Commit(DWORD) override { return S_OK; }
  [[nodiscard]] HRESULT Revert() override { return S_OK; }
  [[nodiscard]] HRESULT LockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  [[nodiscard]] HRESULT UnlockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  [[nodiscard]] HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return E_POINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize = size_;
    return S_OK;
  }
  [[nodiscard]] HRESULT Clone(IStream** out) override {
    if (!out) return E_POINTER;
    auto* copy = static_cast<SectorStream*>(sector_stream_create(&source_));
    *out = copy;
    if (!copy) return E_OUTOFMEMORY;
    copy->position_ = position_;
    return S_OK;
  }

 private:
  ~SectorStream() override = default;

  ComRefCount refs_;
  SectorSource source_;
  uint64_t position_ = 0;
  uint64_t size_;
  AlignedBuffer staging_;
};

int stream_source_read(void* context, uint32_t first, uint32_t count, void* buffer) {
  auto* record = static_cast<StreamSectorSource*>(context);
  if (first != record->next_sector &&
      FAILED(record->stream->Seek(static_cast<int64_t>(uint64_t{first} * SECTOR_BYTES), STREAM_SEEK_SET, nullptr)))
    return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t total = uint64_t{count} * SECTOR_BYTES, done = 0;
  while (done < total) {
    ULONG want = static_cast<ULONG>(std::min<uint64_t>(total - done, 0x40000000));
    ULONG got = 0;
    if (FAILED(record->stream->Read(out + done, want, &got))) return -1;
    if (got == 0) {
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
  record->source.context = record;
  record->source.sector_count = sector_count;
  record->source.read = stream_source_read;
  record->stream = stream;
}
