// Linux optical drives: SG_IO commands, O_EXCL exclusive access with the mounted-disc refusal, and
// the disc read through the drive's own commands.
#include "platform/sgio/sg_drive.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/os/unit_volume.h"
#include "platform/sgio/mount_table.h"
#include "platform/sgio/sg_device.h"
#include "platform/sgio/sg_transport.h"

Status sg_open_failure(const std::string& device, int error) {
  switch (error) {
    case EACCES: case EPERM:
      return status_fail(HRESULT_FROM_WIN32(error), "cannot open " + device + ": permission denied. Add your user to "
                                                    "the cdrom group (sudo usermod -aG cdrom $USER) and log in again");
    case EBUSY: return status_fail(HRESULT_FROM_WIN32(error), device + " is in use by another program");
    case ENOENT: case ENXIO: case ENODEV:
      return status_fail(HRESULT_FROM_WIN32(error), device + " is not present (" + std::strerror(error) + ")");
    default: return status_from_errno(error, "cannot open " + device);
  }
}

SgDrive::~SgDrive() { close_node(fd_); }

void SgDrive::close_node(int fd) const {
  // A descriptor opened under an earlier environment is not passed on: to the present ops the same
  // number could mean something else.
  if (generation_ == sg_environment_generation()) sg_device_close(fd);
}

// Under exclusive access the descriptor stays open even when the device number changed, because
// closing it would give up the claim. The facts are replaced in either case.
void SgDrive::update(const OpticalDrive& drive) {
  std::lock_guard<std::mutex> guard(lock_);
  // Another device under the same name (a drive replaced): its node is opened afresh.
  if (drive.dev != drive_.dev && !exclusive_fd_) {
    close_node(fd_);
    fd_ = -1;
  }
  drive_ = drive;
}

Status SgDrive::open_node(int flags, int& fd) const {
  fd = sg_device_open(drive_.device, flags);
  if (fd >= 0) return {};
  int error = -fd;
  // A failed open leaves -1, never the negative errno, so a later command sees a closed node and
  // tries again.
  fd = -1;
  return sg_open_failure(drive_.device, error);
}

Status SgDrive::execute(const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data, uint32_t length,
                         uint32_t timeout_s, uint8_t sense[SCSI_SENSE_BYTES], uint32_t& transferred) {
  // Held for the whole command: commands to one drive run one after another, and the identity
  // getters, update() and release_exclusive() wait for a running one.
  std::lock_guard<std::mutex> guard(lock_);
  transferred = 0;
  if (fd_ < 0) {
    Status opened = open_node(O_RDWR | O_NONBLOCK, fd_);
    if (!opened.ok()) return opened;
  }
  Status sent = sg_send(fd_, drive_.device, cdb, cdb_length, direction, data, length, timeout_s, sense, transferred);
  // A drive unplugged (or replaced) is opened afresh by the next command.
  if (!exclusive_fd_ && (sent.code == HRESULT_FROM_WIN32(ENODEV) || sent.code == HRESULT_FROM_WIN32(ENXIO))) {
    // An exclusive descriptor is kept even then, since the next command would reopen the node
    // without O_EXCL while owner_ still claimed it.
    close_node(fd_);
    fd_ = -1;
  }
  return sent;
}

Status SgDrive::acquire_exclusive(const void* owner) {
  std::lock_guard<std::mutex> guard(lock_);
  // Repeated calls by the owner succeed but are not counted: a single release_exclusive ends the
  // access.
  if (owner_ == owner && exclusive_fd_) return {};
  if (owner_)
    return status_fail(HRESULT_FROM_WIN32(EBUSY), drive_.device + " is in use by another job of this program");
  // Looked up before the open, so that a mounted disc is reported with its mount point. O_EXCL
  // alone would fail with a bare EBUSY, which reads as use by another program.
  auto points = device_mount_points(sg_environment().mountinfo, drive_.dev, drive_.device);
  if (!points.empty())
    return status_fail(HRESULT_FROM_WIN32(EBUSY),
                       "the disc in " + drive_.device + " is mounted on " + points.front() + ": unmount it first");
  // Opened into a local first: if this fails, the shared descriptor in fd_ is untouched and
  // commands go on through it.
  int fd = -1;
  Status opened = open_node(O_RDWR | O_NONBLOCK | O_EXCL, fd);
  if (!opened.ok()) return opened;
  close_node(fd_);
  fd_ = fd;
  exclusive_fd_ = true;
  owner_ = owner;
  return {};
}

void SgDrive::release_exclusive(const void* owner) {
  std::lock_guard<std::mutex> guard(lock_);
  // A caller that does not own the drive changes nothing.
  if (owner_ != owner) return;
  owner_ = nullptr;
  if (exclusive_fd_) {
    close_node(fd_);
    // The next command opens the node again, this time without O_EXCL.
    fd_ = -1;
    exclusive_fd_ = false;
  }
}

Status SgDrive::open_volume(std::unique_ptr<Volume>& out) {
  out.reset();
  uint32_t max_transfer = 0;
  {
    // The block ends the lock before make_unit_volume is handed this drive: lock_ is not
    // recursive, so a call back into the drive from there would block.
    std::lock_guard<std::mutex> guard(lock_);
    // Opened now, so a drive the user may not open is named with the reason before any read.
    if (fd_ < 0) {
      Status opened = open_node(O_RDWR | O_NONBLOCK, fd_);
      if (!opened.ok()) return opened;
    }
    max_transfer = drive_.max_transfer;
  }
  out = make_unit_volume(shared_from_this(), max_transfer);
  return {};
}

std::vector<std::shared_ptr<SgDrive>> sg_drives() {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<SgDrive>> known;
  static unsigned known_generation = 0;
  std::vector<OpticalDrive> found = find_optical_drives(sg_environment().sysfs_root);
  std::lock_guard<std::mutex> guard(lock);
  // Objects of an earlier environment are dropped, as their descriptors and facts belong to it.
  if (known_generation != sg_environment_generation()) {
    known.clear();
    known_generation = sg_environment_generation();
  }
  std::map<std::string, std::shared_ptr<SgDrive>> now;
  std::vector<std::shared_ptr<SgDrive>> list;
  for (const auto& drive : found) {
    auto it = known.find(drive.device);
    // Objects are matched by device path, so a drive found again keeps its owner and its open
    // node, and only its facts are refreshed.
    std::shared_ptr<SgDrive> object = it != known.end() ? it->second : std::make_shared<SgDrive>(drive);
    if (it != known.end()) object->update(drive);
    now[drive.device] = object;
    list.push_back(object);
  }
  // Drives no longer found leave the map here. Their objects live on while a caller holds them,
  // but a drive that comes back after such a scan gets a new one.
  known = std::move(now);
  return list;
}
