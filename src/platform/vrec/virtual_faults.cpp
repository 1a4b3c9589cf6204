// Faults injected into a virtual recorder by tests.
#include "platform/vrec/virtual_faults.h"

#include <algorithm>

// A refusal whose times have run out stays in the map and counts as none.
uint32_t VirtualFaults::take_refusal(uint8_t opcode) {
  auto it = refusals.find(opcode);
  if (it == refusals.end() || it->second.times <= 0) return 0;
  --it->second.times;
  return it->second.sense;
}

bool VirtualFaults::take_write_error(int64_t first, uint32_t count) {
  // A negative first only clamps the search start, not the end: first -150 with count 150 ends at
  // 0, so an error at LBA 0 stays.
  auto it = write_errors.lower_bound(static_cast<uint32_t>(std::max<int64_t>(first, 0)));
  if (it == write_errors.end() || int64_t(*it) >= first + count) return false;
  write_errors.erase(it);
  return true;
}

uint32_t VirtualFaults::readable_run(uint64_t lba, uint32_t count, bool c2_unreadable) const {
  auto it = unreadable.lower_bound(static_cast<uint32_t>(lba));
  uint32_t run = it != unreadable.end() && *it < lba + count ? static_cast<uint32_t>(*it - lba) : count;
  auto c2 = c2_errors.lower_bound(static_cast<uint32_t>(lba));
  // The search ends at run, so the nearer fault wins: from 100, unreadable 107 gives 7, then C2 at
  // 103 gives 3.
  if (c2_unreadable && c2 != c2_errors.end() && *c2 < lba + run) run = static_cast<uint32_t>(*c2 - lba);
  return run;
}
