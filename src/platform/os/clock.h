// Monotonic millisecond ticks, sleeping and local time, behind one injectable clock so that tests
// never wait: every pause of the system goes through Sleep, every elapsed time through GetTickCount.
#pragma once

#include <cstdint>
#include <ctime>

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t tick_count() = 0;  // milliseconds, wraps at 2^32
  virtual void sleep(uint32_t ms) = 0;
  virtual std::tm local_time() = 0;
};

// The process clock: the system clock (or virtual time with KESTRILA_VIRTUAL_TIME=1) unless a test
// installed another. Returns the previous one.
Clock* set_clock(Clock* clock);
Clock& current_clock();

uint32_t GetTickCount();
void Sleep(uint32_t ms);
std::tm local_time_now();
