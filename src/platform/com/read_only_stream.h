// The IStream members the streams of this system share: reference counting, QueryInterface
// (IUnknown, ISequentialStream, IStream), a read position with Seek and Clone over it, Stat of the
// size, and every write-side member refused. A subclass supplies Read, its size and a fresh copy of
// itself; a stream that also writes overrides the write-side members it takes.
#pragma once

#include "platform/com/com_object.h"

class ReadOnlyStream : public ComObject<IStream> {
 public:
  // Nothing is written: *written 0, STG_E_ACCESSDENIED.
  [[nodiscard]] HRESULT Write(const void* pv, ULONG cb, ULONG* written) override;
  // Moves to origin + move: any position from 0 on, past the end too. STG_E_INVALIDFUNCTION for a
  // position before 0 or beyond 2^63, an unknown origin, or an end whose size cannot be had.
  [[nodiscard]] HRESULT Seek(int64_t move, DWORD origin, uint64_t* new_position) override;
  [[nodiscard]] HRESULT SetSize(uint64_t size) override;  // STG_E_ACCESSDENIED
  [[nodiscard]] HRESULT CopyTo(IStream* to, uint64_t cb, uint64_t* read, uint64_t* written) override;  // E_NOTIMPL
  [[nodiscard]] HRESULT Commit(DWORD flags) override;  // S_OK: nothing is pending
  [[nodiscard]] HRESULT Revert() override;             // S_OK
  [[nodiscard]] HRESULT LockRegion(uint64_t offset, uint64_t cb, DWORD type) override;    // STG_E_INVALIDFUNCTION
  [[nodiscard]] HRESULT UnlockRegion(uint64_t offset, uint64_t cb, DWORD type) override;  // STG_E_INVALIDFUNCTION
  // A stream record with the size and no name; E_POINTER for a null record, the size's failure.
  [[nodiscard]] HRESULT Stat(STATSTG* stat, DWORD flags) override;
  // A second stream over the same data at the same position; E_OUTOFMEMORY when none could be made.
  [[nodiscard]] HRESULT Clone(IStream** out) override;

 protected:
  ~ReadOnlyStream() override = default;
  // The stream's size in bytes now.
  [[nodiscard]] virtual HRESULT stream_size(uint64_t& size) const = 0;
  // A new stream over the same data at position 0 with one reference, or null.
  virtual ReadOnlyStream* clone_at_start() const = 0;
  bool implements(REFIID riid) const override;

  uint64_t position_ = 0;  // the byte Read takes next; Read moves it on
};
