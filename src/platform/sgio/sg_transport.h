// One SCSI command through the SG_IO ioctl: the sg_io_hdr is filled from the command block, the
// direction, the data buffer and the command's timeout; the answer becomes a Status — GOOD,
// CHECK CONDITION with fixed-format sense, or a transport failure (host or driver status, a
// timeout, a short transfer) as 0x80070000 | errno with a text naming the device and the command.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com.h"
#include "platform/os/scsi_unit.h"
#include "platform/os/status.h"

// device names the node in messages ("/dev/sr0"). Contract as ScsiUnit::execute.
Status sg_send(int fd, const std::string& device, const uint8_t* cdb, size_t cdb_length, int direction,
                              uint8_t* data, uint32_t length, uint32_t timeout_s, uint8_t sense[SCSI_SENSE_BYTES],
                              uint32_t& transferred);
