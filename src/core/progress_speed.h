// The amount a job has done in its running phase and its current speed, measured the same way by
// every front end, and the speed as text.
#pragma once

#include <cstdint>
#include <string>

// The amount done in the running phase and the current speed.
struct ProgressAmount {
  int64_t bytes = -1;             // bytes done; -1 unknown
  double bytes_per_second = -1;   // over the last second or more; -1 not measured yet
};

// Follows a phase's amounts on the process clock and gives the current speed.
class SpeedMeter {
 public:
  // Records bytes done at now_ms (a new phase starts over) and returns the amount with its speed.
  ProgressAmount update(uint32_t phase, uint64_t bytes, uint32_t now_ms);

 private:
  uint32_t phase_ = ~0u;
  uint64_t window_bytes_ = 0;
  uint32_t window_ms_ = 0;
  double speed_ = -1;
};

// "12.3 MB/s" (MB of 1,048,576 bytes, as the sizes shown).
std::string format_speed(double bytes_per_second);
