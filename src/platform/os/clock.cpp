// The system clock: CLOCK_MONOTONIC ticks, nanosleep and localtime_r. With KESTRILA_VIRTUAL_TIME=1
// in the environment the process runs on virtual time instead: a pause moves the clock on at once,
// so scripted runs against virtual recorders (and the tests that run kestrila-cli) never wait.
#include "platform/os/clock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

// System time plus everything slept so far.
class VirtualTimeClock final : public Clock {
 public:
  uint32_t tick_count() override { return system_.tick_count() + static_cast<uint32_t>(slept_ms_.load()); }
  void sleep(uint32_t ms) override { slept_ms_ += ms; }
  std::tm local_time() override {
    std::time_t now = std::time(nullptr) + static_cast<std::time_t>(slept_ms_.load() / 1000);
    std::tm out{};
    localtime_r(&now, &out);
    return out;
  }

 private:
  SystemClock system_;
  std::atomic<uint64_t> slept_ms_{0};
};

Clock& process_clock() {
  static SystemClock system;
  static VirtualTimeClock virtual_time;
  static Clock& chosen = [] () -> Clock& {
    const char* setting = std::getenv("KESTRILA_VIRTUAL_TIME");
    return setting && std::strcmp(setting, "1") == 0 ? static_cast<Clock&>(virtual_time) : system;
  }();
  return chosen;
}

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock* set_clock(Clock* clock) {
  Clock* previous = g_clock.exchange(clock ? clock : &process_clock());
  return previous ? previous : &process_clock();
}
Clock& current_clock() {
  Clock* clock = g_clock.load();
  return clock ? *clock : process_clock();
}
uint32_t GetTickCount() { return current_clock().tick_count(); }
void Sleep(uint32_t ms) { current_clock().sleep(ms); }
std::tm local_time_now() { return current_clock().local_time(); }
