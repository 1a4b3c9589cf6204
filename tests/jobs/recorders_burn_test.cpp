// Burning onto several recorders at once: identical discs from one read of the source (data, CD
// images and audio CDs), a recorder that fails leaves the others writing, copies on each.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "formats/cd_sector.h"
#include "jobs/cd_image_burn.h"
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

// Bytes this process has read through read calls so far, as the kernel counts them.
uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// A 16-bit 44.1 kHz stereo WAV file of the given frames of noise.
std::vector<uint8_t> wav_bytes(uint32_t frames) {
  const uint32_t data = frames * 4;
  std::vector<uint8_t> out;
  auto put = [&](const char* text) { out.insert(out.end(), text, text + 4); };
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  put("RIFF"), u32(36 + data), put("WAVE"), put("fmt "), u32(16), u16(1), u16(2), u32(44100), u32(176400), u16(4),
      u16(16), put("data"), u32(data);
  for (uint32_t i = 0; i < data; ++i) out.push_back(static_cast<uint8_t>((i * 2654435761u) >> 13));
  return out;
}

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

// A CD image (a Mode 1 track stored at 2352 bytes and an audio track with a pregap, so the shared
// stream mixes sector sizes) and an audio CD written track at once: both recorders' discs equal one
// recorder's, and the second recorder adds no read of the image or the decoded tracks: a burn onto
// two reads what one reads, and the few bytes the second recorder reads of its own state files.
TEST_F(RecordersBurnTest, CdImagesAndAudioCdsAreReadOnceForAllRecorders) {
  constexpr int DATA = 300, PREGAP = 150, AUDIO = 1500;
  std::vector<uint8_t> bin(size_t{DATA + PREGAP + AUDIO} * 2352);
  uint8_t user[2048];
  for (int s = 0; s < DATA; ++s) {
    PatternSource::fill(5, static_cast<uint32_t>(s), user);
    cd_encode_mode1(s, user, bin.data() + size_t(s) * 2352);
  }
  for (size_t i = size_t{DATA} * 2352; i < bin.size(); ++i) bin[i] = static_cast<uint8_t>((i * 40503u) >> 7);
  const std::string cue = "FILE \"image.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n";
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(temp_.file("image.bin"), bin.data(), bin.size())));
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(temp_.file("image.cue"), cue.data(), cue.size())));
  const std::vector<uint8_t> wav = wav_bytes(588 * 1200);
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(temp_.file("track.wav"), wav.data(), wav.size())));
  const std::string tracks[] = {temp_.file("track.wav")};

  struct Case {
    const char* name;
    uint64_t sectors_bytes;  // what one read of the sectors takes
    std::function<JobResult(const RecorderInfo&, const JobContext*)> one;
    std::function<JobResult(std::span<RecorderBurn>)> several;
  };
  BurnOptions options;
  options.eject_when_done = 0;
  DiscImage* loaded = nullptr;
  ASSERT_TRUE(disc_image_load(temp_.file("image.cue").c_str(), &loaded).ok());
  DiscImagePtr image(loaded);
  const Case cases[] = {
      {"CD image", bin.size(), [&](const RecorderInfo& r, const JobContext* ctx) { return cd_image_burn(r, image.get(), &options, ctx); },
       [&](std::span<RecorderBurn> burns) { return cd_image_burn_to_recorders(burns, image.get(), &options, &rc_.ctx); }},
      {"audio CD", wav.size() - 44,
       [&](const RecorderInfo& r, const JobContext* ctx) { return audio_cd_job(&r, tracks, &options, ctx); },
       [&](std::span<RecorderBurn> burns) { return audio_cd_to_recorders(burns, tracks, &options, &rc_.ctx); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderInfo single = add_recorder("cd-r"), a = add_recorder("cd-r"), b = add_recorder("cd-r");
    uint64_t before = bytes_read_so_far();
    ASSERT_EQ(JOB_OK, c.one(single, &rc_.ctx)) << rc_.all();
    const uint64_t one_disc = bytes_read_so_far() - before;
    std::vector<RecorderBurn> burns = entries({a, b});
    before = bytes_read_so_far();
    ASSERT_EQ(JOB_OK, c.several(burns)) << rc_.all() << contexts_[contexts_.size() - 2].all() << contexts_.back().all();
    const uint64_t two_discs = bytes_read_so_far() - before;
    EXPECT_LT(two_discs, one_disc + c.sectors_bytes / 2)
        << "one disc: " << one_disc << " bytes read, two discs: " << two_discs << ", the sectors: " << c.sectors_bytes;
    const std::vector<uint8_t> expected = read_file(path_join(folder(single), "disc-0001.bin"));
    ASSERT_GE(expected.size(), c.sectors_bytes);
    for (const RecorderInfo& r : {a, b})
      EXPECT_TRUE(read_file(path_join(folder(r), "disc-0001.bin")) == expected) << "a disc differs from the single burn's";
  }
}

}  // namespace
