// The shared stream members: Seek bounds, the refused write side, QueryInterface, Clone and the
// last Release, over a small stream of bytes held in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/read_only_stream.h"

namespace {

// Supplies what the base class leaves open, namely Read, the size and a fresh copy, so the tests
// exercise the base's Seek, Stat, Clone, QueryInterface and reference counting. The base keeps
// position_, which Read advances. With sized false the size query fails, and alive shows whether
// the last Release destroyed the object.
class BytesStream final : public ReadOnlyStream {
 public:
  static inline int alive = 0;
  explicit BytesStream(std::string bytes, bool sized = true) : bytes_(std::move(bytes)), sized_(sized) { ++alive; }

  HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    // The position may lie past the end, so it is compared first; the unsigned subtraction would
    // otherwise wrap. With 10 bytes, a read of 4 at position 8 gives 2 and S_FALSE, and at
    // position 30 it gives 0.
    ULONG n = position_ >= bytes_.size() ? 0 : static_cast<ULONG>(std::min<uint64_t>(cb, bytes_.size() - position_));
    std::memcpy(pv, bytes_.data() + position_, n);
    position_ += n;
    if (read) *read = n;
    return n == cb ? S_OK : S_FALSE;
  }

 private:
  // Private, so the stream cannot be put on the stack or deleted directly; it ends through
  // Release.
  ~BytesStream() override { --alive; }
  HRESULT stream_size(uint64_t& size) const override {
    if (!sized_) return STG_E_READFAULT;
    size = bytes_.size();
    return S_OK;
  }
  // The copy starts at position 0; moving it to the original's position is left to the base's
  // Clone.
  ReadOnlyStream* clone_at_start() const override { return new BytesStream(bytes_, sized_); }

  std::string bytes_;
  bool sized_;
};

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(ReadOnlyStream, SeekStaysWithinZeroAnd2To63) {
  // The last field is where the stream must stand afterwards, which for a refused seek is where it
  // began. From 5 in 10 bytes, -1 from the end gives 9, while -6 from the current position would
  // give -1 and is refused.
  struct Case { uint64_t from; int64_t move; DWORD origin; HRESULT hr; uint64_t to; } cases[] = {
      {5, 3, STREAM_SEEK_SET, S_OK, 3},
      {5, -2, STREAM_SEEK_CUR, S_OK, 3},
      {5, -1, STREAM_SEEK_END, S_OK, 9},
      {5, 20, STREAM_SEEK_END, S_OK, 30},  // past the end is a position; Read there gives nothing
      {5, -1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 5},
      {5, -6, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 5},
      {5, -11, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 5},
      {5, 0, 3, STG_E_INVALIDFUNCTION, 5},
      {uint64_t(kMax), 1, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, uint64_t(kMax)},
      {5, kMax, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << c.move << " origin " << c.origin);
    ComPtr<IStream> stream(new BytesStream("0123456789"));
    ASSERT_EQ(stream->Seek(static_cast<int64_t>(c.from), STREAM_SEEK_SET, nullptr), S_OK);
    // A refused seek must leave the output alone, so 77 has to survive.
    uint64_t reported = 77;
    EXPECT_EQ(stream->Seek(c.move, c.origin, &reported), c.hr);
    EXPECT_EQ(reported, c.hr == S_OK ? c.to : 77u);
    // Asks for the position separately, so a refused seek that moved the stream anyway is caught.
    uint64_t now = 0;
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &now), S_OK);
    EXPECT_EQ(now, c.to);
  }
  // A size that cannot be had fails the end-relative seek and Stat, not the others.
  ComPtr<IStream> unsized(new BytesStream("0123", false));
  // Seek replaces the size error with its own code, whereas Stat below passes STG_E_READFAULT
  // through.
  EXPECT_EQ(unsized->Seek(0, STREAM_SEEK_END, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(unsized->Seek(2, STREAM_SEEK_SET, nullptr), S_OK);
  STATSTG st{};
  EXPECT_EQ(unsized->Stat(&st, STATFLAG_NONAME), STG_E_READFAULT);
}

TEST(ReadOnlyStream, RefusesEveryWrite) {
  ComPtr<IStream> stream(new BytesStream("abc"));
  ULONG written = 9;
  EXPECT_EQ(stream->Write("x", 1, &written), STG_E_ACCESSDENIED);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(stream->SetSize(1), STG_E_ACCESSDENIED);
  EXPECT_EQ(stream->LockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
  char back[4] = {};
  ULONG read = 0;
  // Four bytes are asked for and three exist, so the refused write and SetSize changed nothing.
  EXPECT_EQ(stream->Read(back, 4, &read), S_FALSE);
  EXPECT_EQ(std::string(back, read), "abc");
  STATSTG st{};
  ASSERT_EQ(stream->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.type, STGTY_STREAM);
  EXPECT_EQ(st.cbSize, 3u);
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_EQ(stream->Stat(nullptr, STATFLAG_DEFAULT), E_POINTER);
}

TEST(ReadOnlyStream, InterfacesClonesAndLastRelease) {
  ASSERT_EQ(BytesStream::alive, 0);
  IStream* stream = new BytesStream("0123456789");
  for (const IID* iid : {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream}) {
    void* p = nullptr;
    ASSERT_EQ(stream->QueryInterface(*iid, &p), S_OK);
    // The three interfaces lie on one inheritance line and share one pointer.
    EXPECT_EQ(p, static_cast<IStream*>(stream));
    stream->Release();
  }
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(stream->QueryInterface(IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(stream->QueryInterface(IID_IStream, nullptr), E_POINTER);

  ASSERT_EQ(stream->Seek(4, STREAM_SEEK_SET, nullptr), S_OK);
  IStream* copy = nullptr;
  ASSERT_EQ(stream->Clone(&copy), S_OK);
  EXPECT_EQ(BytesStream::alive, 2);
  char a[2], b[2];
  // The copy starts at 4 like the original. Its two reads take "45" and then "67" into the same
  // buffer, leaving the copy at 8 and the original at 4.
  ASSERT_EQ(copy->Read(a, 2, nullptr), S_OK);
  ASSERT_EQ(copy->Read(a, 2, nullptr), S_OK);
  ASSERT_EQ(stream->Read(b, 2, nullptr), S_OK);  // the copy's reads do not move the original
  EXPECT_EQ(std::string(a, 2), "67");
  EXPECT_EQ(std::string(b, 2), "45");
  EXPECT_EQ(stream->Clone(nullptr), E_POINTER);

  stream->AddRef();
  // Not the last reference, so both objects must still be alive after it.
  EXPECT_EQ(stream->Release(), 1u);
  EXPECT_EQ(BytesStream::alive, 2);
  EXPECT_EQ(stream->Release(), 0u);
  EXPECT_EQ(copy->Release(), 0u);
  EXPECT_EQ(BytesStream::alive, 0);
}

}  // namespace
