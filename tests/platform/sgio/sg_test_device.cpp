/*
 * Puts emulated recorders where the drive code expects Linux sr devices. While an object lives,
 * the installed SgEnvironment points the code at a generated sysfs tree, a mount table and
 * replacements for open, close and SG_IO. A recorder added becomes the next /dev/srN; opening that
 * node gives a made-up descriptor, and each SG_IO request on it becomes a call on the recorder,
 * with the answer written back into the request header. Faults armed beforehand change one open or
 * one command. One mutex guards the tables of drives, descriptors and faults.
 */
#include "platform/sgio/sg_test_device.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Aborts on failure, so that no test runs against a half-written tree.
void write_text(const std::string& path, const std::string& text) {
  if (FAILED(write_file_atomically(path, text.data(), text.size()))) std::abort();
}

std::string inquiry_field(VirtualRecorder& r, size_t at, size_t n) {
  uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0}, data[36] = {}, sense[18];
  uint32_t moved = 0;
  // Yields an empty attribute when the command fails or the answer ends before the field. The
  // revision (32 + 4) needs all 36 bytes.
  if (r.execute(cdb, 6, 2, data, sizeof data, &moved, sense) || moved < at + n) return {};
  std::string s(reinterpret_cast<char*>(data + at), n);
  return s + "\n";  // sysfs pads and ends each attribute with a newline
}

}  // namespace

SgTestDevice::SgTestDevice() {
  if (FAILED(root_.create("kestrila-sysfs-"))) std::abort();
  std::filesystem::create_directories(root_.file("sys/class/block"));
  // The callbacks are static and find their object through this pointer, and the environment
  // points to ops_ itself, so the object must stay in place while it is installed.
  ops_ = {op_open, op_close, op_sg_io, this};
  SgEnvironment environment;
  environment.sysfs_root = root_.path();
  environment.mountinfo = root_.file("mountinfo");
  environment.ops = &ops_;
  set_mountinfo("");
  saved_ = sg_set_environment(environment);
}

// Runs before the members are destroyed, so the environment no longer refers to ops_ or the folder
// when they go.
SgTestDevice::~SgTestDevice() { sg_set_environment(saved_); }

std::string SgTestDevice::add(std::shared_ptr<VirtualRecorder> recorder) {
  std::lock_guard<std::mutex> guard(lock_);
  unsigned n = static_cast<unsigned>(drives_.size());
  std::string name = "sr" + std::to_string(n);
  std::string folder = root_.file("sys/class/block/" + name);
  std::filesystem::create_directories(folder + "/device");
  write_text(folder + "/dev", "11:" + std::to_string(n) + "\n");
  write_text(folder + "/device/vendor", inquiry_field(*recorder, 8, 8));
  write_text(folder + "/device/model", inquiry_field(*recorder, 16, 16));
  write_text(folder + "/device/rev", inquiry_field(*recorder, 32, 4));
  // A small request queue, so reads of a few dozen sectors take several commands.
  std::filesystem::create_directories(folder + "/queue");
  // 64 KiB is below the 128 pages (512 KiB) of the other limit, so it decides: 32 sectors of 2048
  // bytes per command.
  write_text(folder + "/queue/max_sectors_kb", "64\n");
  write_text(folder + "/queue/max_segments", "128\n");
  drives_["/dev/" + name] = std::move(recorder);
  return "/dev/" + name;
}

std::shared_ptr<VirtualRecorder> SgTestDevice::recorder(const std::string& device) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = drives_.find(device);
  return it == drives_.end() ? nullptr : it->second;
}

void SgTestDevice::fault(uint8_t opcode, Fault f) {
  std::lock_guard<std::mutex> guard(lock_);
  // One fault is kept per opcode; arming another before it is used replaces it.
  faults_[opcode] = f;
}

void SgTestDevice::set_mountinfo(const std::string& text) { write_text(root_.file("mountinfo"), text); }

int SgTestDevice::open_descriptors() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(open_.size());
}

int SgTestDevice::op_open(void* user, const std::string& path, int flags) {
  auto* self = static_cast<SgTestDevice*>(user);
  std::lock_guard<std::mutex> guard(self->lock_);
  // Taken before the path and flags are looked at, so any open uses up the armed errno.
  if (int e = std::exchange(self->open_errno_, 0)) return -e;
  auto it = self->drives_.find(path);
  if (it == self->drives_.end()) return -ENOENT;
  Node node{path, (flags & O_EXCL) != 0};
  if ((flags & O_ACCMODE) != O_RDWR || !(flags & O_NONBLOCK)) return -EINVAL;
  if (node.exclusive) {
    // The kernel refuses a second O_EXCL open of a block device.
    for (const auto& [fd, other] : self->open_)
      if (other.device == path && other.exclusive) return -EBUSY;
  }
  int fd = self->next_fd_++;
  // The address of the stored entry, not of the local node, identifies the owner to the recorder.
  // op_close has to release with the same address, and so before it erases the entry.
  Node& stored = self->open_[fd] = node;
  // The emulator's own exclusive access keeps other users from ejecting the disc meanwhile.
  if (node.exclusive && FAILED(it->second->acquire_exclusive(&stored))) {
    self->open_.erase(fd);
    return -EBUSY;
  }
  return fd;
}

int SgTestDevice::op_close(void* user, int fd) {
  auto* self = static_cast<SgTestDevice*>(user);
  std::lock_guard<std::mutex> guard(self->lock_);
  auto node = self->open_.find(fd);
  if (node == self->open_.end()) return -EBADF;
  if (node->second.exclusive) self->drives_[node->second.device]->release_exclusive(&node->second);
  self->open_.erase(node);
  return 0;
}

int SgTestDevice::op_sg_io(void* user, int fd, sg_io_hdr_t* h) {
  auto* self = static_cast<SgTestDevice*>(user);
  std::shared_ptr<VirtualRecorder> drive;
  Fault f;
  bool descriptor = false;
  const void* requester = nullptr;
  {
    std::lock_guard<std::mutex> guard(self->lock_);
    auto node = self->open_.find(fd);
    if (node == self->open_.end()) return -EBADF;
    if (h->interface_id != 'S' || !h->cmdp || h->cmd_len < 6 || h->cmd_len > 16 || !h->sbp) return -EINVAL;
    drive = self->drives_[node->second.device];
    requester = &node->second;  // one requester per open descriptor, as the kernel sees them
    // Removed once taken, so it lasts one command. A request refused above leaves it armed.
    if (auto it = self->faults_.find(h->cmdp[0]); it != self->faults_.end()) {
      f = it->second;
      self->faults_.erase(it);
    }
    descriptor = self->descriptor_sense_;
  }
  // This fault keeps the command from the recorder. The others alter only the reported result: a
  // write with short_by still stores all its data.
  if (f.ioctl_errno) return -f.ioctl_errno;
  int direction = h->dxfer_direction == SG_DXFER_TO_DEV ? 1 : h->dxfer_direction == SG_DXFER_FROM_DEV ? 2 : 0;
  if (direction && (!h->dxferp || !h->dxfer_len)) return -EINVAL;
  if (!direction && h->dxfer_len) return -EINVAL;
  uint8_t sense[18] = {};
  uint32_t moved = 0;
  uint32_t code = drive->execute(h->cmdp, h->cmd_len, direction, static_cast<uint8_t*>(h->dxferp), h->dxfer_len,
                                 &moved, sense, requester);
  h->status = h->masked_status = 0;
  h->host_status = f.host_status;
  h->driver_status = f.driver_status;
  h->sb_len_wr = 0;
  h->info = 0;
  h->duration = 1;
  if (code) {
    h->status = 0x02;
    h->masked_status = 0x01;
    // Added with OR to keep a driver status set by a fault.
    h->driver_status |= 0x08;
    h->info = 1;
    if (descriptor) {
      // Key, ASC and ASCQ move from bytes 2, 12 and 13 to bytes 1 to 3: no medium becomes 72 02 3A
      // 00.
      uint8_t d[8] = {0x72, static_cast<uint8_t>(sense[2] & 0x0F), sense[12], sense[13], 0, 0, 0, 0};
      h->sb_len_wr = static_cast<unsigned char>(std::min<size_t>(sizeof d, h->mx_sb_len));
      std::memcpy(h->sbp, d, h->sb_len_wr);
    } else {
      h->sb_len_wr = static_cast<unsigned char>(std::min<size_t>(sizeof sense, h->mx_sb_len));
      std::memcpy(h->sbp, sense, h->sb_len_wr);
    }
  }
  if (direction == 1 && !code) moved = h->dxfer_len;  // the drive took all it was sent
  if (f.short_by) moved = moved > f.short_by ? moved - f.short_by : 0;
  // The residual is what was asked for minus what moved: 4096 bytes with short_by 2048 leave 2048.
  // The min keeps the unsigned subtraction from wrapping.
  h->resid = static_cast<int>(direction ? h->dxfer_len - std::min(moved, h->dxfer_len) : 0);
  return 0;
}
