// Helpers for tests that drive virtual recorders: raw commands, pattern files and a folder.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/os/files.h"
#include "platform/vrec/virtual_recorder.h"

// Sends one CDB; direction 0 none, 1 out, 2 in. Returns the packed sense (0 good).
inline uint32_t send_cdb(VirtualRecorder& r, std::initializer_list<uint8_t> cdb, int direction = 0,
                         uint8_t* data = nullptr, uint32_t length = 0) {
  uint8_t bytes[16] = {}, sense[18];
  size_t n = 0;
  for (uint8_t b : cdb) bytes[n++] = b;
  return r.execute(bytes, n, direction, data, length, nullptr, sense);
}

// WRITE(10) of count sectors filled with the byte (lba & 0xFF) per sector.
inline uint32_t write_sectors(VirtualRecorder& r, uint32_t lba, uint16_t count) {
  std::vector<uint8_t> data(size_t(count) * 2048);
  for (uint32_t i = 0; i < count; ++i) std::fill_n(&data[size_t(i) * 2048], 2048, uint8_t((lba + i) & 0xFF));
  return send_cdb(r, {0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                      uint8_t(count >> 8), uint8_t(count), 0}, 1, data.data(), static_cast<uint32_t>(data.size()));
}

// A file of sectors whose every byte is (sector number & 0xFF) ^ 0x5A.
inline std::string make_pattern_image(const TempFolder& folder, const std::string& name, uint32_t sectors) {
  std::vector<uint8_t> data(size_t(sectors) * 2048);
  for (uint32_t i = 0; i < sectors; ++i) std::fill_n(&data[size_t(i) * 2048], 2048, uint8_t((i & 0xFF) ^ 0x5A));
  std::string path = folder.file(name);
  File f;
  EXPECT_EQ(S_OK, f.create(path));
  EXPECT_EQ(S_OK, f.write_all(data.data(), data.size()));
  return path;
}

constexpr uint32_t sense_of(uint32_t key, uint32_t asc, uint32_t ascq) { return key << 16 | asc << 8 | ascq; }

// Log lines and progress reports a job context received (tests of system code).
#include "core/job_context.h"

struct ContextCapture {
  struct Progress {
    int phase;
    double percent;
    int elapsed_s, remaining_s;
    std::string text;
  };
  std::vector<std::pair<int, std::string>> lines;
  std::vector<Progress> reports;
  std::function<void(ContextCapture&, int, const std::string&)> on_log;
  std::function<void(ContextCapture&)> on_progress;
  std::atomic<int> cancel{0};

  JobContext context() {
    JobContext c;
    c.user_data = this;
    c.log = [](void* u, int level, const char* text) {
      auto* self = static_cast<ContextCapture*>(u);
      self->lines.emplace_back(level, text);
      if (self->on_log) self->on_log(*self, level, text);
    };
    c.progress = [](void* u, int phase, double percent, int elapsed, int remaining, const char* text) {
      auto* self = static_cast<ContextCapture*>(u);
      self->reports.push_back({phase, percent, elapsed, remaining, text});
      if (self->on_progress) self->on_progress(*self);
    };
    c.cancel_flag = &cancel;
    return c;
  }
  int count(int level, const std::string& text) const {
    int n = 0;
    for (const auto& l : lines) n += l.first == level && l.second == text;
    return n;
  }
};

// A test with virtual recorders registered in this process (COM initialised, a fake clock), all
// removed afterwards.
#include <gtest/gtest.h>

#include "platform/os/fake_clock.h"

class VirtualRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(S_OK, folder_.create());
    ctx_ = capture_.context();
  }
  void TearDown() override {
    virtual_recorders_clear();
    CoUninitialize();
  }
  // A new recorder of type in its own folder, busy for 4 polls after each operation.
  std::shared_ptr<VirtualRecorder> add(const char* type, bool empty = false) {
    std::shared_ptr<VirtualRecorder> r;
    std::string name = std::to_string(count_++);
    EXPECT_EQ(virtual_recorder_add(type, folder_.file(name), empty, &r), S_OK);
    if (r) r->set_busy_polls_after_operation(4);
    return r;
  }
  TempFolder folder_;
  ContextCapture capture_;
  JobContext ctx_;
  FakeClock clock_;
  ScopedClock scoped_clock_{clock_};
  int count_ = 0;
};
