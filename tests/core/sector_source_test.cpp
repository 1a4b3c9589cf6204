#include "core/sector_source.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/com/com_ptr.h"

namespace {

// A source whose sector s holds the byte (s + offset) % 251 everywhere, recording every call.
struct PatternSource {
  SectorSource source;
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  std::atomic<bool> fail = false;  // set while another thread may be reading

  explicit PatternSource(uint32_t sectors) {
    // The context is this object's own address, so a PatternSource must stay where it was built: a
    // copy would still record into the first one.
    source.context = this;
    source.sector_count = sectors;
    source.read = [](void* c, uint32_t first, uint32_t count, void* buffer) {
      auto* self = static_cast<PatternSource*>(c);
      // Recorded before the failure check, so refused reads are in the list too.
      self->calls.emplace_back(first, count);
      if (self->fail) return -1;
      // 251 is prime and below 256, so sectors a power of two apart hold different bytes and a
      // block taken from the wrong place shows. Sector 511, for example, holds 511 - 2 * 251 = 9.
      for (uint32_t i = 0; i < count; ++i)
        std::memset(static_cast<uint8_t*>(buffer) + size_t{i} * SECTOR_BYTES, (first + i) % 251, SECTOR_BYTES);
      return 0;
    };
  }
};

TEST(SectorStream, ReadsWholeAndPartialSectors) {
  PatternSource src(4);
  ComPtr<IStream> s(sector_stream_create(&src.source));
  ASSERT_TRUE(s);
  uint8_t buf[16];
  // Starts at a value no read here returns, so the zero below must have been stored by the call.
  ULONG got = 99;
  EXPECT_EQ(s->Read(buf, 0, &got), S_OK);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(src.calls.empty());

  // Sector 2 begins at byte 4096, so ten bytes from 4090 are six of sector 1 and four of sector 2.
  // Both sectors must be fetched in a single call.
  ASSERT_EQ(s->Seek(4090, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(s->Read(buf, 10, &got), S_OK);
  EXPECT_EQ(got, 10u);
  ASSERT_EQ(src.calls.size(), 1u);
  EXPECT_EQ(src.calls[0], std::make_pair(1u, 2u));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(buf[i], 1);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(buf[i], 2);

  // Across the end: the bytes up to the end and S_FALSE; at the end nothing and S_FALSE.
  ASSERT_EQ(s->Seek(-5, STREAM_SEEK_END, nullptr), S_OK);
  // The stream is 4 * 2048 = 8192 bytes long and the position is 8187, which leaves five bytes,
  // all of sector 3.
  EXPECT_EQ(s->Read(buf, 16, &got), S_FALSE);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(buf[4], 3);
  EXPECT_EQ(s->Read(buf, 16, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
}

// Whole sectors from a sector's start go to the caller's buffer in one call; the bytes before the
// next sector's start and a last part sector go through the staging buffer, 64 sectors a call.
TEST(SectorStream, WholeSectorsInOneCallTheRestThroughStaging) {
  PatternSource src(1000);
  ComPtr<IStream> s(sector_stream_create(&src.source));
  std::vector<uint8_t> buf(1 << 20);
  ULONG got = 0;
  ASSERT_EQ(s->Read(buf.data(), static_cast<ULONG>(buf.size()), &got), S_OK);
  EXPECT_EQ(got, buf.size());
  ASSERT_EQ(src.calls.size(), 1u);
  EXPECT_EQ(src.calls[0], std::make_pair(0u, 512u));
  EXPECT_EQ(buf[(1 << 20) - 1], 511 % 251);
  src.calls.clear();
  ASSERT_EQ(s->Seek(100, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(s->Read(buf.data(), 200 * 2048, &got), S_OK);
  EXPECT_EQ(got, 200u * 2048);
  // Sectors 0-63 staged, 64-199 straight, the last 100 bytes (of sector 200) staged.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 64}, {64, 136}, {200, 1}};
  EXPECT_EQ(src.calls, expected);
  EXPECT_EQ(buf[0], 0);                 // byte 100 of sector 0
  EXPECT_EQ(buf[2048 - 100], 1);        // sector 1 starts where sector 0's bytes end
  EXPECT_EQ(buf[200 * 2048 - 1], 200 % 251);
}

TEST(SectorStream, SeekStatAndRefusals) {
  // Large enough that byte positions pass 32 bits: 3000000 * 2048 = 6144000000. The pattern is
  // made on demand, so the size costs no memory.
  PatternSource src(3000000);
  ComPtr<IStream> s(sector_stream_create(&src.source));
  uint64_t pos = 7;
  struct Case { int64_t move; DWORD origin; HRESULT hr; uint64_t pos; };
  // The rows run in order on one stream, each starting where the last ended. A refused seek leaves
  // the caller's value at 7, a position past the end is accepted, and an origin of 7 counts from
  // the current position. The last row leaves the stream at 100 for the clone below.
  const Case cases[] = {
      {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 7},
      {0, STREAM_SEEK_END, S_OK, 6144000000ull},
      {5, 7, S_OK, 6144000005ull},
      {-6144000005ll, STREAM_SEEK_CUR, S_OK, 0},
      {100, STREAM_SEEK_CUR, S_OK, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s->Seek(c.move, c.origin, &pos), c.hr);
    EXPECT_EQ(pos, c.pos);
  }
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.cbSize, 6144000000ull);
  EXPECT_EQ(st.type, STGTY_STREAM);
  // STATFLAG_DEFAULT asks for a name, but the stream has none, so the caller has no string to
  // free.
  EXPECT_EQ(st.pwcsName, nullptr);

  // Starts non-null so that the refusal is seen to clear it.
  void* p = &pos;
  EXPECT_EQ(s->QueryInterface(IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  ULONG written = 5;
  EXPECT_EQ(s->Write("x", 1, &written), STG_E_ACCESSDENIED);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(s->SetSize(0), E_NOTIMPL);
  EXPECT_EQ(s->LockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);

  // A clone keeps the position and reads on its own.
  ComPtr<IStream> c;
  ASSERT_EQ(s->Clone(c.put()), S_OK);
  uint8_t b[1];
  ULONG got = 0;
  ASSERT_EQ(c->Read(b, 1, &got), S_OK);
  EXPECT_EQ(src.calls.back().first, 0u);  // position 100 lies in sector 0
  src.fail = true;
  // The callback's plain non-zero result reaches the stream's caller as a storage error code.
  EXPECT_EQ(s->Read(b, 1, &got), STG_E_READFAULT);
}

// Forwards to another stream and counts the seeks.
struct CountingStream final : IStream {
  // Borrowed without a reference: the test's ComPtr keeps it alive.
  IStream* inner;
  int seeks = 0;
  explicit CountingStream(IStream* s) : inner(s) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constants because the object lives on the stack, and Release must not delete
  // it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void* pv, ULONG cb, ULONG* got) override { return inner->Read(pv, cb, got); }
  HRESULT Write(const void* pv, ULONG cb, ULONG* done) override { return inner->Write(pv, cb, done); }
  HRESULT Seek(int64_t move, DWORD origin, uint64_t* pos) override {
    ++seeks;
    return inner->Seek(move, origin, pos);
  }
  HRESULT SetSize(uint64_t) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, uint64_t, uint64_t*, uint64_t*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(uint64_t, uint64_t, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(uint64_t, uint64_t, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* st, DWORD flag) override { return inner->Stat(st, flag); }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

TEST(StreamSectorSource, SeeksOnlyOnAJumpAndPadsAShortStream) {
  PatternSource inner(20);
  ComPtr<IStream> stream(sector_stream_create(&inner.source));
  CountingStream counting(stream.get());
  StreamSectorSource rec;
  // The source claims 24 sectors although the stream has 20, so sectors 20 to 23 can only come
  // from padding.
  stream_sector_source_init(&rec, &counting, 24);
  std::vector<uint8_t> buf(4 * SECTOR_BYTES);
  ASSERT_EQ(rec.source.read(rec.source.context, 10, 4, buf.data()), 0);
  EXPECT_EQ(buf[0], 10);
  // Carries on at sector 14, where the first read ended, so the seek count stays at 1.
  ASSERT_EQ(rec.source.read(rec.source.context, 14, 4, buf.data()), 0);
  EXPECT_EQ(buf[3 * SECTOR_BYTES], 17);
  EXPECT_EQ(counting.seeks, 1);
  uint64_t pos = 0;
  // Asked of the inner stream directly, so that this query does not add to the count. A move of 0
  // from the current position only reports it.
  ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_CUR, &pos));
  EXPECT_EQ(pos, 18u * SECTOR_BYTES);
  ASSERT_EQ(rec.source.read(rec.source.context, 0, 4, buf.data()), 0);
  EXPECT_EQ(buf[SECTOR_BYTES], 1);
  EXPECT_EQ(counting.seeks, 2);
  // Past the end of the 20-sector stream: zeros.
  ASSERT_EQ(rec.source.read(rec.source.context, 18, 4, buf.data()), 0);
  EXPECT_EQ(buf[SECTOR_BYTES], 19);
  EXPECT_EQ(buf[2 * SECTOR_BYTES], 0);
  // Counts the sectors delivered, padding included: 18 + 4 = 22, although the stream's data ended
  // at 20.
  EXPECT_EQ(rec.next_sector, 22u);
  inner.fail = true;
  EXPECT_NE(rec.source.read(rec.source.context, 0, 1, buf.data()), 0);
  EXPECT_EQ(rec.next_sector, 22u);
}

// Reads the whole source in runs of chunk sectors; stops (and finishes) after stop_after sectors.
// The sectors' first bytes in order, or empty on a failed read.
std::vector<uint8_t> read_through(FanOutSource& fan_out, uint32_t index, uint32_t chunk, uint32_t stop_after = ~0u) {
  const SectorSource* source = fan_out.reader(index);
  std::vector<uint8_t> firsts, buf(size_t{chunk} * SECTOR_BYTES);
  // The stop is tested only between runs, so the last run is still read whole: with chunk 3 and
  // stop_after 20 the runs start at 0, 3, ... 18 and give 21 sectors.
  for (uint32_t at = 0; at < source->sector_count && at < stop_after; at += chunk) {
    const uint32_t n = std::min(chunk, source->sector_count - at);
    if (source->read(source->context, at, n, buf.data()) != 0) {
      // Needed on this way out as well: a reader that left without finishing would hold back the
      // others, and their threads would never be joined.
      fan_out.finish(index);
      return {};
    }
    for (uint32_t i = 0; i < n; ++i) firsts.push_back(buf[size_t{i} * SECTOR_BYTES]);
  }
  fan_out.finish(index);
  return firsts;
}

TEST(FanOutSource, ReadersAtTheirOwnPaceShareOneReadOfTheSource) {
  PatternSource src(300);
  FanOutSource fan_out(src.source, 3, 8);  // a ring far smaller than the source
  ASSERT_TRUE(fan_out.ok());
  // Each thread writes only its own element, and these and the call list are read after all three
  // joins, so no lock is needed.
  std::vector<uint8_t> got[3];
  std::thread a([&] { got[0] = read_through(fan_out, 0, 1); });
  std::thread b([&] { got[1] = read_through(fan_out, 1, 5); });
  std::thread c([&] { got[2] = read_through(fan_out, 2, 3, 20); });  // stops early: holds nobody back
  a.join();
  b.join();
  c.join();
  std::vector<uint8_t> expected;
  for (uint32_t s = 0; s < 300; ++s) expected.push_back(static_cast<uint8_t>(s % 251));
  EXPECT_EQ(got[0], expected);
  EXPECT_EQ(got[1], expected);
  EXPECT_EQ(got[2], std::vector<uint8_t>(expected.begin(), expected.begin() + 21));
  // Every sector came from the source once, in order.
  uint32_t next = 0;
  // The readers together receive 300 + 300 + 21 sectors, yet the calls must join up without gap or
  // repeat and end at 300.
  for (const auto& [first, count] : src.calls) {
    EXPECT_EQ(first, next);
    next = first + count;
  }
  EXPECT_EQ(next, 300u);
}

// The source is read ahead of the readers by at most the ring, and not at all once they all stopped.
TEST(FanOutSource, ReadsNoFurtherThanTheRingAheadOfItsReaders) {
  PatternSource src(300);
  {
    FanOutSource fan_out(src.source, 2, 8);
    std::thread a([&] { read_through(fan_out, 0, 3, 9); });
    std::thread b([&] { read_through(fan_out, 1, 2, 5); });
    a.join();
    b.join();
  }  // the filling thread has ended here
  uint32_t read_end = 0;
  for (const auto& [first, count] : src.calls) read_end = std::max(read_end, first + count);
  EXPECT_GE(read_end, 9u);       // what reader 0 took
  EXPECT_LE(read_end, 9u + 8);   // and one ring beyond it at most
}

TEST(FanOutSource, ASourceFailureOrAStepBackFailsTheReader) {
  PatternSource src(64);
  // Both readers run on this one thread, so their positions must stay within the 16-sector ring: a
  // read that had to wait for the other reader would never return.
  FanOutSource fan_out(src.source, 2, 16);
  std::vector<uint8_t> buf(4 * SECTOR_BYTES);
  const SectorSource* first = fan_out.reader(0);
  const SectorSource* second = fan_out.reader(1);
  ASSERT_EQ(0, first->read(first->context, 0, 4, buf.data()));
  ASSERT_EQ(0, second->read(second->context, 0, 4, buf.data()));
  ASSERT_EQ(0, first->read(first->context, 3, 4, buf.data())) << "the last sector asked for may be asked again";
  ASSERT_EQ(0, second->read(second->context, 8, 2, buf.data()));
  EXPECT_EQ(buf[0], 8);
  ASSERT_EQ(0, first->read(first->context, 10, 1, buf.data()));
  EXPECT_NE(0, first->read(first->context, 2, 1, buf.data())) << "gone by";
  EXPECT_NE(0, first->read(first->context, 60, 8, buf.data())) << "past the end";
  src.fail = true;
  // Reader 0 stands near sector 10, and with a ring of 16 it would hold reader 1 back from sector
  // 40. Finishing it first leaves the source's failure as what reader 1 meets.
  fan_out.finish(0);
  EXPECT_NE(0, second->read(second->context, 40, 1, buf.data()));
  EXPECT_NE(0, first->read(first->context, 11, 1, buf.data())) << "finished";
}

}  // namespace
