// A Linux optical drive as a ScsiUnit: commands through SG_IO on its device node (opened
// O_RDWR | O_NONBLOCK when first needed and kept open, which keeps no one else out; reopened after
// the drive went away), exclusive access by reopening it with O_EXCL after checking that its disc
// is not mounted, and its disc read with READ(10) through SG_IO, its length asked of the drive each
// time: the block device's size is what the kernel read when it last noticed a disc, and a drive
// that raises no media-change event after a burn leaves it stale (a blank disc's one sector).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sgio/optical_drives.h"
#include "platform/os/scsi_unit.h"
#include "platform/sgio/sg_device.h"

class SgDrive final : public ScsiUnit, public std::enable_shared_from_this<SgDrive> {
 public:
  explicit SgDrive(OpticalDrive drive) : drive_(std::move(drive)) {}
  ~SgDrive() override;
  SgDrive(const SgDrive&) = delete;
  SgDrive& operator=(const SgDrive&) = delete;

  std::string unique_id() const override { return fact(&OpticalDrive::device); }
  std::string volume_name() const override { return fact(&OpticalDrive::device); }
  std::string vendor() const override { return fact(&OpticalDrive::vendor); }
  std::string product() const override { return fact(&OpticalDrive::model); }
  std::string revision() const override { return fact(&OpticalDrive::revision); }
  Status execute(const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data, uint32_t length,
                 uint32_t timeout_s, uint8_t sense[SCSI_SENSE_BYTES], uint32_t& transferred) override;
  Status acquire_exclusive(const void* owner) override;
  void release_exclusive(const void* owner) override;
  // Needs the drive held by a shared_ptr (as sg_drives gives it).
  Status open_volume(std::unique_ptr<Volume>& out) override;

  // Takes newer sysfs facts of the same device (after a rescan).
  void update(const OpticalDrive& drive);

 private:
  // Opens the node with flags; failures carry a text naming the device (and the cdrom group).
  Status open_node(int flags, int& fd) const;
  void close_node(int fd) const;
  std::string fact(std::string OpticalDrive::*field) const {
    std::lock_guard<std::mutex> guard(lock_);
    return drive_.*field;
  }
  mutable std::mutex lock_;
  OpticalDrive drive_;
  int fd_ = -1;
  bool exclusive_fd_ = false;
  const void* owner_ = nullptr;
  unsigned generation_ = sg_environment_generation();  // descriptors belong to this environment
};

// The optical drives present now (sysfs is read again on each call), in /dev/sr order. A drive
// keeps its object while it stays present, so exclusive access survives a rescan.
std::vector<std::shared_ptr<SgDrive>> sg_drives();
// A failed open of device (permission, busy, missing) with the text that says what to do.
Status sg_open_failure(const std::string& device, int error);
