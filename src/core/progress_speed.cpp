// The current speed of a phase over windows of at least a second.
#include "core/progress_speed.h"

#include <cstdio>

ProgressAmount SpeedMeter::update(uint32_t phase, uint64_t bytes, uint32_t now_ms) {
  if (phase != phase_ || bytes < window_bytes_) {
    phase_ = phase;
    window_bytes_ = bytes;
    window_ms_ = now_ms;
    speed_ = -1;
  } else if (now_ms - window_ms_ >= 1000) {
    speed_ = static_cast<double>(bytes - window_bytes_) * 1000.0 / (now_ms - window_ms_);
    window_bytes_ = bytes;
    window_ms_ = now_ms;
  }
  return {static_cast<int64_t>(bytes), speed_};
}

std::string format_speed(double bytes_per_second) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f MB/s", bytes_per_second / 1048576.0);
  return s;
}
