// SG_IO marshalling: sg_io_hdr in, HRESULT and sense out.
#include "platform/sgio/sg_transport.h"

#include <scsi/sg.h>

#include <cerrno>
#include <cstring>

#include "platform/os/imapi2_errors.h"
#include "platform/os/text.h"
#include "platform/sgio/sg_device.h"

namespace {

// Host adapter and driver status values of the Linux SCSI layer.
enum : uint16_t {
  DID_OK = 0x00, DID_NO_CONNECT = 0x01, DID_BUS_BUSY = 0x02, DID_TIME_OUT = 0x03, DID_BAD_TARGET = 0x04,
  DID_ABORT = 0x05, DID_RESET = 0x08, DID_SOFT_ERROR = 0x0B, DID_IMM_RETRY = 0x0C, DID_REQUEUE = 0x0D,
  DID_TRANSPORT_FAILFAST = 0x0F,
};
enum : uint16_t { DRIVER_OK = 0x00, DRIVER_BUSY = 0x01, DRIVER_TIMEOUT = 0x06, DRIVER_SENSE = 0x08 };
enum : uint8_t { STATUS_GOOD = 0x00, STATUS_CHECK_CONDITION = 0x02, STATUS_BUSY = 0x08,
                 STATUS_RESERVATION_CONFLICT = 0x18, STATUS_TASK_SET_FULL = 0x28 };

// errno of a host adapter status, and what it means.
int host_errno(uint16_t host, const char*& what) {
  switch (host) {
    case DID_TIME_OUT: what = "timed out"; return ETIMEDOUT;
    case DID_NO_CONNECT: case DID_BAD_TARGET: case DID_TRANSPORT_FAILFAST:
      // ENODEV also makes SgDrive::execute close a shared node, so the next command opens it
      // afresh.
      what = "was lost by the host adapter (drive disconnected?)"; return ENODEV;
    case DID_BUS_BUSY: case DID_SOFT_ERROR: case DID_IMM_RETRY: case DID_REQUEUE:
      what = "was refused by a busy host adapter"; return EBUSY;
    case DID_ABORT: case DID_RESET: what = "was aborted by a bus reset"; return EIO;
    default: what = "failed in the host adapter"; return EIO;
  }
}

Status failure(int error, const std::string& device, uint8_t opcode, const std::string& what) {
  return status_from_errno(error, device + ": " + scsi_command_name(opcode) + " " + what);
}

}  // namespace

// The answer is judged in a fixed order: the ioctl itself, sense data, host adapter, driver, SCSI
// status, then the length moved. The first one that shows a failure decides the Status.
Status sg_send(int fd, const std::string& device, const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data,
                uint32_t length, uint32_t timeout_s, uint8_t sense[SCSI_SENSE_BYTES], uint32_t& transferred) {
  transferred = 0;
  // Cleared before any check, so a caller never finds the sense of an earlier command after a
  // failure.
  std::memset(sense, 0, SCSI_SENSE_BYTES);
  // The upper bound also protects the 16-byte copy below. A length without a buffer is refused; a
  // buffer without a length is a command without data.
  if (!cdb || cdb_length < 6 || cdb_length > 16 || (length && !data)) return status_fail(E_INVALIDARG, device + ": " + "malformed command block");
  const uint8_t opcode = cdb[0];
  if (!length) direction = SCSI_DATA_NONE;
  uint8_t command[16] = {};
  std::memcpy(command, cdb, cdb_length);
  // The drive's own sense lands here, and scsi_fixed_sense fills the caller's buffer from it.
  uint8_t raw_sense[64] = {};
  const uint32_t timeout = scsi_timeout_seconds(opcode, timeout_s);

  sg_io_hdr_t h;
  std::memset(&h, 0, sizeof h);
  h.interface_id = 'S';
  h.dxfer_direction = direction == SCSI_DATA_OUT ? SG_DXFER_TO_DEV
                      : direction == SCSI_DATA_IN ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
  h.cmd_len = static_cast<unsigned char>(cdb_length);
  h.cmdp = command;
  h.mx_sb_len = sizeof raw_sense;
  h.sbp = raw_sense;
  h.dxfer_len = direction == SCSI_DATA_NONE ? 0 : length;
  h.dxferp = direction == SCSI_DATA_NONE ? nullptr : data;
  // The sg interface counts in milliseconds: 30 s becomes 30000. The product fits 32 bits up to
  // 4294967 s.
  h.timeout = timeout * 1000;

  // A negative result means that the ioctl itself failed, so the status fields of h are not looked
  // at; sense stays zero and transferred 0.
  if (int r = sg_device_io(fd, &h); r < 0) {
    int error = -r;
    if (error == EACCES || error == EPERM)
      return failure(error, device, opcode, "was refused (the drive is not opened for writing; is your user in the cdrom group?)");
    return failure(error, device, opcode, "could not be sent");
  }

  int resid = h.resid < 0 ? 0 : h.resid;
  // The residue is what did not move: of 2048 bytes with a residue of 512, 1536 arrived. Capping
  // it at dxfer_len keeps the unsigned subtraction from wrapping, and a negative residue counts as
  // 0.
  transferred = h.dxfer_len - std::min<uint32_t>(static_cast<uint32_t>(resid), h.dxfer_len);
  const uint8_t status = h.status & 0x3E;  // the status byte without its reserved bits
  // Sense counts when either the SCSI status or the driver flag announces it, and only if bytes
  // were really written.
  const bool has_sense = h.sb_len_wr > 0 && (status == STATUS_CHECK_CONDITION || (h.driver_status & DRIVER_SENSE));
  if (has_sense) {
    if (!scsi_fixed_sense(raw_sense, h.sb_len_wr, sense))
      return failure(EIO, device, opcode, "returned sense data without a sense key");
    // Key, ASC and ASCQ all zero is no error at all.
    if ((sense[2] & 0x0F) == 0 && sense[12] == 0 && sense[13] == 0) {
      std::memset(sense, 0, SCSI_SENSE_BYTES);
    } else {
      // Returned ahead of the host and driver checks, so the drive's own account of the error wins
      // over the transport's. transferred is already set and tells how much moved.
      return Status{S_IMAPI_COMMAND_HAS_SENSE_DATA, {}};
    }
  }
  if (h.host_status != DID_OK) {
    const char* what = "";
    int error = host_errno(h.host_status, what);
    // The timeout named is the one in force after scsi_timeout_seconds, which may differ from
    // timeout_s.
    if (error == ETIMEDOUT) return failure(error, device, opcode, format_text(120, "timed out after %u s", timeout));
    return failure(error, device, opcode, what);
  }
  // Only the low four bits select the case, so 0x16 counts as a timeout just as 0x06 does; the
  // default message shows the whole value.
  switch (h.driver_status & 0x0F) {
    case DRIVER_OK: break;
    case DRIVER_TIMEOUT: return failure(ETIMEDOUT, device, opcode, format_text(120, "timed out after %u s", timeout));
    case DRIVER_BUSY: return failure(EBUSY, device, opcode, "was refused by the busy driver");
    default: return failure(EIO, device, opcode, format_text(120, "failed in the driver (status 0x%02X)", h.driver_status));
  }
  switch (status) {
    case STATUS_GOOD: break;
    case STATUS_CHECK_CONDITION: return failure(EIO, device, opcode, "ended with CHECK CONDITION but no sense data");
    case STATUS_BUSY: case STATUS_TASK_SET_FULL: return failure(EBUSY, device, opcode, "was refused: the drive is busy");
    case STATUS_RESERVATION_CONFLICT:
      return failure(EBUSY, device, opcode, "was refused: another initiator has reserved the drive");
    default: return failure(EIO, device, opcode, format_text(120, "ended with SCSI status 0x%02X", status));
  }
  // Reached only when nothing else reported an error. For commands that may rightly return less
  // than asked, the call succeeds and the caller must go by transferred.
  if (transferred < h.dxfer_len && scsi_short_transfer_is_failure(opcode, direction))
    return failure(EIO, device, opcode,
                   format_text(160, "moved %u of %u bytes (short transfer)", transferred, h.dxfer_len));
  return {};
}
