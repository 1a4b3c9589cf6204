// Burning onto several recorders at once: identical discs from one read of the source, a recorder
// that fails leaves the others writing, copies on each.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/jobs.h"
#include "jobs/recorders_burn.h"
#include "support/writers_fixture.h"

namespace {

// A source over bytes in memory that counts the sectors read from it.
struct CountingSource {
  std::vector<uint8_t> bytes;
  SectorSource source;
  std::mutex lock;
  uint64_t sectors_read = 0;
  explicit CountingSource(uint32_t sectors) : bytes(size_t{sectors} * 2048) {
    for (uint32_t s = 0; s < sectors; ++s) PatternSource::fill(7, s, bytes.data() + size_t{s} * 2048);
    source.context = this;
    source.sector_count = sectors;
    source.read = [](void* context, uint32_t first, uint32_t count, void* buffer) {
      auto* self = static_cast<CountingSource*>(context);
      std::lock_guard hold(self->lock);
      self->sectors_read += count;
      std::memcpy(buffer, self->bytes.data() + size_t{first} * 2048, size_t{count} * 2048);
      return 0;
    };
  }
};

class RecordersBurnTest : public WriterTest {
 protected:
  // The burn entries for recorders, each with a recording context of its own.
  std::vector<RecorderBurn> entries(const std::vector<RecorderInfo>& recorders) {
    std::vector<RecorderBurn> list;
    for (const RecorderInfo& r : recorders) {
      RecordingContext& rc = contexts_.emplace_back();
      rc.answer = [this, r](const std::string& text) {  // the next blank disc, named after its copy
        insert_blank(r, text.find("copy 2") != std::string::npos ? "disc-0002" : "disc-0001");
        return 1;
      };
      list.push_back(RecorderBurn{r, rc.ctx, JOB_OK});
    }
    return list;
  }
  std::vector<uint8_t> disc_bytes(const RecorderInfo& r, const std::string& name) {
    return read_file(path_join(folder(r), name + ".iso"));
  }
  std::deque<RecordingContext> contexts_;
};

TEST_F(RecordersBurnTest, TwoRecordersGetIdenticalVerifiedDiscsFromOneRead) {
  // More sectors than the fan-out's ring holds, so the writers really wait for each other.
  CountingSource data(20000);
  RecorderInfo a = add_recorder("dvd+r"), b = add_recorder("dvd-r");
  std::vector<RecorderBurn> burns = entries({a, b});
  BurnOptions options;
  options.verify = VERIFY_FULL;
  options.eject_when_done = 0;
  ASSERT_EQ(JOB_OK, burn_to_recorders(burns, &data.source, nullptr, 0, &options, &rc_.ctx))
      << rc_.all() << contexts_[0].all() << contexts_[1].all();
  EXPECT_EQ(data.source.sector_count, data.sectors_read) << "the source is read once for both discs";
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(JOB_OK, burns[i].result);
    EXPECT_TRUE(contexts_[i].logged("Verify OK: the disc matches the source exactly.")) << contexts_[i].all();
    auto bytes = disc_bytes(burns[i].recorder, "disc-0001");
    ASSERT_GE(bytes.size(), data.bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), data.bytes.data(), data.bytes.size())) << i;
  }
  EXPECT_TRUE(rc_.logged("Burnt on 2 of 2 recorders."));
}

TEST_F(RecordersBurnTest, AFailingRecorderLeavesTheOthersWriting) {
  CountingSource data(20000);
  RecorderInfo good = add_recorder("dvd+r"), broken = add_recorder("dvd+r"), locked = add_recorder("dvd+r");
  drive(broken)->fault_write_error(100);  // fails mid-way, after its writer has read part of the source
  drive(locked)->fault_write_protect(true);  // fails before its writer reads anything
  std::vector<RecorderBurn> burns = entries({good, broken, locked});
  BurnOptions options;
  options.eject_when_done = 0;
  options.copies = 2;
  const JobResult result = burn_to_recorders(burns, &data.source, nullptr, 0, &options, &rc_.ctx);
  EXPECT_EQ(burns[1].result, result) << "the first failing recorder's result is the job's";
  EXPECT_EQ(JOB_OK, burns[0].result) << contexts_[0].all();
  EXPECT_NE(JOB_OK, burns[1].result);
  EXPECT_EQ(JOB_UNSUITABLE_DISC, burns[2].result) << contexts_[2].all();
  EXPECT_TRUE(rc_.logged("Burnt on 1 of 3 recorders.", LOG_ERROR)) << rc_.all();
  // Two copies on the good recorder, the source read once per copy.
  EXPECT_TRUE(contexts_[0].logged("=== Copy 2 of 2 ==="));
  EXPECT_EQ(2u * data.source.sector_count, data.sectors_read);
  for (const char* name : {"disc-0001", "disc-0002"}) {
    auto bytes = disc_bytes(good, name);
    ASSERT_GE(bytes.size(), data.bytes.size()) << name;
    EXPECT_EQ(0, std::memcmp(bytes.data(), data.bytes.data(), data.bytes.size())) << name;
  }
}

}  // namespace
