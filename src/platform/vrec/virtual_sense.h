// The sense a virtual recorder answers with, as a packed key/ASC/ASCQ (0 = good status), and the
// copy of an answer into the host's buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/mmc_layouts.h"

// Fixed-format sense as a packed key/ASC/ASCQ (0 = good status). A write error (3/0C/00) caused by
// the host's storage carries the host's errno in the command-specific information (bytes 8-11).
constexpr uint32_t vsense(uint32_t key, uint32_t asc, uint32_t ascq) { return key << 16 | asc << 8 | ascq; }

namespace vrec {
using namespace mmc_sense_codes;
constexpr uint32_t GOOD = 0;

// Copies an answer into the caller's buffer, cut to its length.
void reply(const std::vector<uint8_t>& r, uint8_t* data, uint32_t length, uint32_t& transferred);
}  // namespace vrec
