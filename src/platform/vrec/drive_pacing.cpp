// A virtual drive's buffer and busy periods, counted in commands and polls.
#include "platform/vrec/drive_pacing.h"

#include <algorithm>
#include <initializer_list>

#include "platform/vrec/virtual_sense.h"

// Turns a disc type into its list of write speeds, which sets how many bytes the buffer loses per
// command, and counts busy answers down by polls, so no clock is read.
std::vector<uint32_t> write_speeds_kbps(const VirtualMediaType& t) {
  auto times = [](std::initializer_list<double> xs, double base) {
    std::vector<uint32_t> v;
    // Adding 0.5 rounds to the nearest whole kB/s: 4 x 176.4 = 705.6 becomes 706.
    for (double x : xs) v.push_back(static_cast<uint32_t>(x * base + 0.5));
    std::reverse(v.begin(), v.end());  // fastest first
    return v;
  };
  if (t.pressed) return {};
  if (t.cd) return t.erasable ? times({4, 10, 16, 24}, 176.4) : times({4, 8, 16, 24, 32, 48}, 176.4);
  switch (t.profile) {
    using enum MmcProfile;
    case dvd_r_dl_sequential: case dvd_plus_r_dl: return times({2.4, 4, 8}, 1385);
    case dvd_ram: return times({2, 3, 5}, 1385);
    case dvd_rw_sequential: case dvd_rw_restricted: case dvd_plus_rw: return times({2, 4, 6, 8}, 1385);
    case bd_r_sequential: case bd_re: return times({2, 4, 6}, 4495);
    default: return times({2, 4, 8, 16}, 1385);
  }
}

void DriveBuffer::drain(const VirtualMediaType& t) {
  if (!fill) return;
  auto speeds = write_speeds_kbps(t);  // fastest first
  uint32_t kbps = speeds.empty() ? 0 : speeds.front();
  // Zero, 0xFFFF or a request above the whole list keeps the fastest speed; with 2770, 5540, 8310
  // and 11080, asking 6000 gives 8310.
  if (write_speed_kbps && write_speed_kbps != 0xFFFF) {
    for (auto s = speeds.rbegin(); s != speeds.rend(); ++s)  // the slowest one at or above the one asked
      if (*s >= write_speed_kbps) {
        kbps = *s;
        break;
      }
  }
  // One kB/s over 10 ms is 10 bytes, so 11080 kB/s drains 110800; the min keeps the unsigned fill
  // from wrapping below zero.
  fill -= std::min<uint64_t>(fill, uint64_t{kbps} * 10);
}

void DriveBusy::start(int n, uint8_t ascq_code, bool with_progress) {
  // A shorter period never cuts down one still running, though its code and progress mode take
  // over.
  polls = std::max(polls, n);
  ascq = ascq_code;
  total = with_progress ? polls : 0;
}

uint32_t DriveBusy::answer(int& progress) {
  // Computed before the decrement, so four polls report 0, 16384, 32768 and 49152.
  progress = total > 0 ? static_cast<int>(int64_t(total - polls) * 65536 / total) : -1;
  --polls;
  return vsense(2, 0x04, ascq);
}
