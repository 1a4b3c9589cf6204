// Seek, Stat, Clone and the refused write side shared by the streams.
#include "platform/com/read_only_stream.h"

#include <cstdint>
#include <limits>

// IUnknown is missing here because ComObject::QueryInterface answers it before asking.
bool ReadOnlyStream::implements(REFIID riid) const { return riid == IID_ISequentialStream || riid == IID_IStream; }

HRESULT ReadOnlyStream::Write(const void*, ULONG, ULONG* written) {
  if (written) *written = 0;
  return STG_E_ACCESSDENIED;
}

HRESULT ReadOnlyStream::Seek(int64_t move, DWORD origin, uint64_t* new_position) {
  uint64_t base = 0;
  if (origin == STREAM_SEEK_CUR) {
    base = position_;
  } else if (origin == STREAM_SEEK_END) {
    // Each failure returns before position_ is assigned, so a refused seek leaves the position as
    // it was.
    if (FAILED(stream_size(base))) return STG_E_INVALIDFUNCTION;
  } else if (origin != STREAM_SEEK_SET) {
    return STG_E_INVALIDFUNCTION;
  }
  int64_t result = 0;
  // The range test must come first, since it makes the cast to int64_t exact. From base 100, a
  // move of -101 gives -1 and is refused, while -100 gives 0 and is accepted.
  if (base > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      __builtin_add_overflow(static_cast<int64_t>(base), move, &result) || result < 0)
    return STG_E_INVALIDFUNCTION;
  position_ = static_cast<uint64_t>(result);
  if (new_position) *new_position = position_;
  return S_OK;
}

HRESULT ReadOnlyStream::SetSize(uint64_t) { return STG_E_ACCESSDENIED; }
HRESULT ReadOnlyStream::CopyTo(IStream*, uint64_t, uint64_t*, uint64_t*) { return E_NOTIMPL; }
HRESULT ReadOnlyStream::Commit(DWORD) { return S_OK; }
HRESULT ReadOnlyStream::Revert() { return S_OK; }
HRESULT ReadOnlyStream::LockRegion(uint64_t, uint64_t, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT ReadOnlyStream::UnlockRegion(uint64_t, uint64_t, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT ReadOnlyStream::Stat(STATSTG* stat, DWORD) {
  if (!stat) return E_POINTER;
  uint64_t size = 0;
  // The size is fetched first, so a failure leaves the caller's record untouched. On success the
  // name is null whatever the flags, and the caller has nothing to free.
  if (HRESULT hr = stream_size(size); FAILED(hr)) return hr;
  *stat = STATSTG{};
  stat->type = STGTY_STREAM;
  stat->cbSize = size;
  return S_OK;
}

HRESULT ReadOnlyStream::Clone(IStream** out) {
  if (!out) return E_POINTER;
  // The copy's initial reference passes to the caller.
  ReadOnlyStream* copy = clone_at_start();
  *out = copy;
  if (!copy) return E_OUTOFMEMORY;
  // The copy starts at 0 and takes over the current position here; afterwards the two move
  // independently.
  copy->position_ = position_;
  return S_OK;
}
