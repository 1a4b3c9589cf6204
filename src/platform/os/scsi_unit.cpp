// Command timeouts, sense conversion and command names shared by the real-drive transports.
#include "platform/os/scsi_unit.h"

#include <cstring>

#include "formats/mmc_layouts.h"
#include "platform/os/text.h"

// Gives the rules applied around a SCSI command: how long it may run, whether a short transfer
// counts as a failure, and how its sense bytes reach one 18-byte layout. The functions keep no
// state, and the conversion of descriptor sense builds on the same function that makes sense from
// a bare key, ASC and ASCQ. The timeout is a floor and not a cap: WRITE(10) requested with 0
// becomes 60 and then 300, while a request of 900 stays 900.
uint32_t scsi_timeout_seconds(uint8_t opcode, uint32_t requested_s) {
  uint32_t seconds = requested_s ? requested_s : 60;
  uint32_t least = 0;
  switch (static_cast<MmcOpcode>(opcode)) {
    case MmcOpcode::blank: case MmcOpcode::format_unit: least = 7200; break;
    case MmcOpcode::close_track_session: case MmcOpcode::synchronize_cache: least = 1800; break;
    case MmcOpcode::write10: case MmcOpcode::write12: case MmcOpcode::write_and_verify10: least = 300; break;
    default: break;
  }
  return seconds < least ? least : seconds;
}

bool scsi_short_transfer_is_failure(uint8_t opcode, int direction) {
  if (direction == SCSI_DATA_OUT) return true;
  const auto op = static_cast<MmcOpcode>(opcode);
  return direction == SCSI_DATA_IN && (op == MmcOpcode::read10 || op == MmcOpcode::read12 || op == MmcOpcode::read_cd);
}

void scsi_make_sense(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t out[SCSI_SENSE_BYTES]) {
  std::memset(out, 0, SCSI_SENSE_BYTES);
  out[0] = 0x70;
  out[2] = key & 0x0F;
  // Additional sense length: bytes 0 to 7 plus these 10 make the 18.
  out[7] = 10;
  out[12] = asc;
  out[13] = ascq;
}

bool scsi_fixed_sense(const uint8_t* raw, size_t length, uint8_t out[SCSI_SENSE_BYTES]) {
  std::memset(out, 0, SCSI_SENSE_BYTES);
  if (!raw || length < 1) return false;
  uint8_t code = raw[0] & 0x7F;
  if (code == 0x70 || code == 0x71) {
    if (length < 3) return false;
    // Input shorter than 18 bytes leaves the tail zero from the memset, so 8 bytes of sense give
    // ASC and ASCQ 0.
    std::memcpy(out, raw, length < SCSI_SENSE_BYTES ? length : SCSI_SENSE_BYTES);
    out[0] = static_cast<uint8_t>(0x70 | (raw[0] & 0x80) | (code & 1));
    return true;
  }
  if (code == 0x72 || code == 0x73) {
    if (length < 4) return false;
    scsi_make_sense(raw[1] & 0x0F, raw[2], raw[3], out);
    // The sense-key-specific descriptor (type 02h) carries progress of a long operation.
    size_t at = 8, end = length < size_t{8} + raw[7] ? length : size_t{8} + raw[7];
    while (at + 2 <= end) {
      uint8_t type = raw[at], size = raw[at + 1];
      // Fixed format keeps the sense-key-specific field in bytes 15 to 17, the last three of out.
      if (type == 0x02 && at + 7 <= end) std::memcpy(out + 15, raw + at + 4, 3);
      at += size_t{2} + size;
    }
    return true;
  }
  return false;
}

std::string scsi_command_name(uint8_t opcode) {
  const char* name = mmc_opcode_name(opcode);
  return name ? name : format_text(40, "command 0x%02X", opcode);
}
