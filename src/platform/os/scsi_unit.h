// A real drive reached by SCSI command blocks — a Linux optical drive through the SG_IO ioctl or an
// iSCSI logical unit — as the IMAPI2 stand-in uses it, and the rules every transport shares:
// command timeouts, which short transfers fail, sense formats and command names for messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/os/status.h"
#include "platform/os/volume.h"

enum ScsiDirection { SCSI_DATA_NONE = 0, SCSI_DATA_OUT = 1, SCSI_DATA_IN = 2 };
constexpr size_t SCSI_SENSE_BYTES = 18;

class ScsiUnit {
 public:
  virtual ~ScsiUnit() = default;
  // The recorder's unique id ("/dev/sr0", or the iSCSI URL) and its volume name ("/dev/sr0",
  // "iscsi0"), and the identity the drive reports.
  virtual std::string unique_id() const = 0;
  virtual std::string volume_name() const = 0;
  virtual std::string vendor() const = 0;
  virtual std::string product() const = 0;
  virtual std::string revision() const = 0;

  // Sends one command. Code S_OK: GOOD status; S_IMAPI_COMMAND_HAS_SENSE_DATA: CHECK CONDITION with
  // 18 bytes of fixed-format sense in sense; a failure: the command did not complete, with a text
  // naming the device and the command. transferred = bytes moved. timeout_s is raised to what the
  // command needs.
  virtual Status execute(const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data,
                                        uint32_t length, uint32_t timeout_s, uint8_t sense[SCSI_SENSE_BYTES],
                                        uint32_t& transferred) = 0;
  // Exclusive access for one owner (a recorder object) for the length of a write; fails while
  // another owner or another program holds the drive, or while its disc is mounted (the text says
  // which, and how to free the drive).
  virtual Status acquire_exclusive(const void* owner) = 0;
  virtual void release_exclusive(const void* owner) = 0;
  // Opens the disc for reading as a volume.
  virtual Status open_volume(std::unique_ptr<Volume>& out) = 0;
};

// Seconds a command may take: the caller's timeout (60 s when 0), raised for the commands that can
// run for a long time without the immediate bit (BLANK and FORMAT UNIT 2 h, CLOSE TRACK/SESSION and
// SYNCHRONIZE CACHE 30 min, WRITE 5 min).
uint32_t scsi_timeout_seconds(uint8_t opcode, uint32_t requested_s);
// True when a command that moved fewer bytes than asked has failed: every data-out command, and
// the reads of user data (READ(10), READ(12), READ CD). Other data-in commands answer with what
// they have (allocation lengths).
bool scsi_short_transfer_is_failure(uint8_t opcode, int direction);
// Converts sense data as received (fixed 70h/71h or descriptor 72h/73h format) into 18 bytes of
// fixed-format sense; false when it holds no sense key.
bool scsi_fixed_sense(const uint8_t* raw, size_t length, uint8_t out[SCSI_SENSE_BYTES]);
// Builds fixed-format sense for key/ASC/ASCQ.
void scsi_make_sense(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t out[SCSI_SENSE_BYTES]);
// A short name for the command's operation code, for messages ("WRITE(10)", "opcode 0xAB").
std::string scsi_command_name(uint8_t opcode);
