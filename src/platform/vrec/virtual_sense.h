// The sense a virtual recorder answers with, as a packed key/ASC/ASCQ (0 = good status), and the
// copy of an answer into the host's buffer.
#pragma once

#include <cstdint>
#include <vector>

// Fixed-format sense as a packed key/ASC/ASCQ (0 = good status). A write error (3/0C/00) caused by
// the host's storage carries the host's errno in the command-specific information (bytes 8-11).
constexpr uint32_t vsense(uint32_t key, uint32_t asc, uint32_t ascq) { return key << 16 | asc << 8 | ascq; }

namespace vrec {
constexpr uint32_t GOOD = 0;
constexpr uint32_t NO_DISC = vsense(2, 0x3A, 0);
constexpr uint32_t INVALID_OPCODE = vsense(5, 0x20, 0);
constexpr uint32_t INVALID_FIELD = vsense(5, 0x24, 0);
constexpr uint32_t INVALID_PARAMETER = vsense(5, 0x26, 0);
constexpr uint32_t PARAMETER_LENGTH = vsense(5, 0x1A, 0);
constexpr uint32_t SEQUENCE_ERROR = vsense(5, 0x2C, 0);
constexpr uint32_t OUT_OF_RANGE = vsense(5, 0x21, 0);
constexpr uint32_t INVALID_WRITE_ADDRESS = vsense(5, 0x21, 2);
constexpr uint32_t CANNOT_WRITE = vsense(5, 0x30, 5);
constexpr uint32_t NOT_FORMATTED = vsense(5, 0x30, 0x10);
constexpr uint32_t WRITE_PROTECTED = vsense(7, 0x27, 0);
constexpr uint32_t END_OF_USER_AREA = vsense(5, 0x63, 0);
constexpr uint32_t WRITE_ERROR = vsense(3, 0x0C, 0);
constexpr uint32_t READ_ERROR = vsense(3, 0x11, 0);
constexpr uint32_t REMOVAL_PREVENTED = vsense(5, 0x53, 2);
constexpr uint32_t ILLEGAL_MODE = vsense(5, 0x64, 0);

// Copies an answer into the caller's buffer, cut to its length.
void reply(const std::vector<uint8_t>& r, uint8_t* data, uint32_t length, uint32_t& transferred);
}  // namespace vrec
