// Faults a test injects into a virtual recorder: refused commands, write errors, unreadable
// sectors, sectors with C2 errors, refused exclusive access and a write-protected disc.
#pragma once

#include <cstdint>
#include <map>
#include <set>

struct VirtualFaults {
  struct Refusal { uint32_t sense; int times; };
  std::map<uint8_t, Refusal> refusals;  // by opcode
  std::set<uint32_t> write_errors, unreadable;  // LBAs
  // LBAs of sectors a READ CD with C2 error pointers delivers with every pointer set (without
  // them the sector is unreadable).
  std::set<uint32_t> c2_errors;
  bool refuse_exclusive = false;
  bool write_protect = false;

  // The sense of an injected refusal of opcode (one of its times used up), or 0.
  [[nodiscard]] uint32_t take_refusal(uint8_t opcode);
  // True when an injected write error lies in [first, first + count); that one is used up.
  [[nodiscard]] bool take_write_error(int64_t first, uint32_t count);
  // Sectors from lba on that read before the first injected unreadable one (at most count); with
  // c2_unreadable, sectors with C2 errors count as unreadable.
  uint32_t readable_run(uint64_t lba, uint32_t count, bool c2_unreadable = false) const;
};
