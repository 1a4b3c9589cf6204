// The system clock: CLOCK_MONOTONIC ticks, nanosleep and localtime_r.
#include "platform/os/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class SystemClock final : public Clock {
 public:
  uint32_t tick_count() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
  }
  void sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  std::tm local_time() override {
    std::time_t now = std::time(nullptr);
    std::tm out{};
    localtime_r(&now, &out);
    return out;
  }
};

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};

}  // namespace

Clock* set_clock(Clock* clock) { return g_clock.exchange(clock ? clock : &g_system_clock); }
Clock& current_clock() { return *g_clock.load(); }
uint32_t GetTickCount() { return current_clock().tick_count(); }
void Sleep(uint32_t ms) { current_clock().sleep(ms); }
std::tm local_time_now() { return current_clock().local_time(); }
