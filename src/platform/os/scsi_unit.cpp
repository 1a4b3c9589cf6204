// Command timeouts, sense conversion and command names shared by the real-drive transports.
#include "platform/os/scsi_unit.h"

#include <cstring>

#include "platform/os/text.h"

uint32_t scsi_timeout_seconds(uint8_t opcode, uint32_t requested_s) {
  uint32_t seconds = requested_s ? requested_s : 60;
  uint32_t least = 0;
  switch (opcode) {
    case 0xA1: case 0x04: least = 7200; break;           // BLANK, FORMAT UNIT
    case 0x5B: case 0x35: least = 1800; break;           // CLOSE TRACK/SESSION, SYNCHRONIZE CACHE
    case 0x2A: case 0xAA: case 0x2E: least = 300; break;  // WRITE(10), WRITE(12), WRITE AND VERIFY
    default: break;
  }
  return seconds < least ? least : seconds;
}

bool scsi_short_transfer_is_failure(uint8_t opcode, int direction) {
  if (direction == SCSI_DATA_OUT) return true;
  return direction == SCSI_DATA_IN && (opcode == 0x28 || opcode == 0xA8 || opcode == 0xBE);
}

void scsi_make_sense(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t out[SCSI_SENSE_BYTES]) {
  std::memset(out, 0, SCSI_SENSE_BYTES);
  out[0] = 0x70;
  out[2] = key & 0x0F;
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
      if (type == 0x02 && at + 7 <= end) std::memcpy(out + 15, raw + at + 4, 3);
      at += size_t{2} + size;
    }
    return true;
  }
  return false;
}

std::string scsi_command_name(uint8_t opcode) {
  switch (opcode) {
    case 0x00: return "TEST UNIT READY";
    case 0x03: return "REQUEST SENSE";
    case 0x04: return "FORMAT UNIT";
    case 0x12: return "INQUIRY";
    case 0x1B: return "START STOP UNIT";
    case 0x1E: return "PREVENT ALLOW MEDIUM REMOVAL";
    case 0x23: return "READ FORMAT CAPACITIES";
    case 0x25: return "READ CAPACITY";
    case 0x28: return "READ(10)";
    case 0x2A: return "WRITE(10)";
    case 0x35: return "SYNCHRONIZE CACHE";
    case 0x43: return "READ TOC";
    case 0x46: return "GET CONFIGURATION";
    case 0x4A: return "GET EVENT STATUS NOTIFICATION";
    case 0x51: return "READ DISC INFORMATION";
    case 0x52: return "READ TRACK INFORMATION";
    case 0x53: return "RESERVE TRACK";
    case 0x55: return "MODE SELECT";
    case 0x5A: return "MODE SENSE";
    case 0x5B: return "CLOSE TRACK/SESSION";
    case 0x5C: return "READ BUFFER CAPACITY";
    case 0x5D: return "SEND CUE SHEET";
    case 0xA1: return "BLANK";
    case 0xA8: return "READ(12)";
    case 0xAA: return "WRITE(12)";
    case 0xAC: return "GET PERFORMANCE";
    case 0xAD: return "READ DVD STRUCTURE";
    case 0xB6: return "SET STREAMING";
    case 0xBB: return "SET CD SPEED";
    case 0xBE: return "READ CD";
    case 0xBF: return "SEND DVD STRUCTURE";
    default: return format_text(40, "command 0x%02X", opcode);
  }
}
