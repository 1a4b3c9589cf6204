// Test clocks: a clock that only moves when told to, and a scope that installs one.
#pragma once

#include <atomic>

#include "platform/os/clock.h"

// A clock that only moves when told to, or when something sleeps on it (from any thread).
class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint32_t start = 1000) : now_(start) {}
  uint32_t tick_count() override { return now_; }
  void sleep(uint32_t ms) override { now_ += ms; slept_ += ms; ++sleeps_; }
  std::tm local_time() override { return time_; }
  void advance(uint32_t ms) { now_ += ms; }
  void set_local_time(int h, int m, int s) { time_.tm_hour = h; time_.tm_min = m; time_.tm_sec = s; }
  uint64_t slept_ms() const { return slept_; }
  unsigned sleeps() const { return sleeps_; }

 private:
  std::atomic<uint32_t> now_;
  std::atomic<uint64_t> slept_ = 0;
  std::atomic<unsigned> sleeps_ = 0;
  std::tm time_{};
};

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) : previous_(set_clock(&c)) {}
  ~ScopedClock() { set_clock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};
