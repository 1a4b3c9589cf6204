// Faults a test injects into a virtual recorder: refused commands, write errors, unreadable
// sectors, refused exclusive access and a write-protected disc.
#pragma once

#include <cstdint>
#include <map>
#include <set>

struct VirtualFaults {
  struct Refusal { uint32_t sense; int times; };
  std::map<uint8_t, Refusal> refusals;  // by opcode
  std::set<uint32_t> write_errors, unreadable;  // LBAs
  bool refuse_exclusive = false;
  bool write_protect = false;

  // The sense of an injected refusal of opcode (one of its times used up), or 0.
  [[nodiscard]] uint32_t take_refusal(uint8_t opcode);
  // True when an injected write error lies in [first, first + count); that one is used up.
  [[nodiscard]] bool take_write_error(int64_t first, uint32_t count);
  // Sectors from lba on that read before the first injected unreadable one (at most count).
  uint32_t readable_run(uint64_t lba, uint32_t count) const;
};
