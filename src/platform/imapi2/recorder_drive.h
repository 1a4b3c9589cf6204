// The drive behind a recorder object of the stand-in: a virtual recorder's emulator, or a real
// drive (a Linux optical drive through SG_IO, an iSCSI unit). All answer the same command blocks;
// the list shows real drives first, in /dev/sr order, then iSCSI units, then virtual recorders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com.h"
#include "platform/os/scsi_unit.h"

class RecorderDrive {
 public:
  virtual ~RecorderDrive() = default;
  virtual std::string unique_id() const = 0;
  virtual std::string volume_name() const = 0;
  // The identity the system reported without asking the drive (sysfs), or "" to ask INQUIRY.
  virtual std::string known_vendor() const { return {}; }
  virtual std::string known_product() const { return {}; }
  virtual std::string known_revision() const { return {}; }
  // One command: S_OK, S_IMAPI_COMMAND_HAS_SENSE_DATA with fixed-format sense, or a transport
  // failure with its text. requester is the recorder object sending it.
  virtual Status execute(const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data, uint32_t length,
                         uint32_t timeout_s, uint8_t sense[18], uint32_t& transferred, const void* requester) = 0;
  virtual Status acquire_exclusive(const void* owner) = 0;
  virtual void release_exclusive(const void* owner) = 0;
  // Media change notification of the drive on or off (only virtual recorders report their own).
  virtual void set_mcn(bool) {}
};

std::vector<std::shared_ptr<RecorderDrive>> recorder_drives();
std::shared_ptr<RecorderDrive> recorder_drive_by_id(std::string_view unique_id);
// The real drives (optical drives, then iSCSI units) in list order.
std::vector<std::shared_ptr<ScsiUnit>> real_drives();
