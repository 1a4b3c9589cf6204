// Volumes on block devices (and regular files standing in for them), read with direct I/O.
#include "platform/os/volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Reads a block device, or a regular file in its place, through a descriptor opened for direct
// I/O. open_device_volume() opens the descriptor and passes it to a DeviceVolume, which owns it,
// closes it when destroyed and therefore cannot be copied. Reads name their own offset with
// pread(), so the seek that length() uses to measure a regular file does not disturb them.
class DeviceVolume final : public Volume {
 public:
  explicit DeviceVolume(int fd) : fd_(fd) {}
  ~DeviceVolume() override { ::close(fd_); }
  DeviceVolume(const DeviceVolume&) = delete;
  DeviceVolume& operator=(const DeviceVolume&) = delete;

  [[nodiscard]] HRESULT length(uint64_t& bytes) const override {
    bytes = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) == 0) return S_OK;
    off_t end = ::lseek(fd_, 0, SEEK_END);  // a regular file standing in for a device
    if (end < 0) return hresult_from_errno();
    bytes = static_cast<uint64_t>(end);
    return S_OK;
  }

  [[nodiscard]] HRESULT read_at(uint64_t offset, void* buffer, uint32_t count, uint32_t& done) override {
    done = 0;
    if (offset % 2048 || count % 2048) return E_INVALIDARG;
    while (done < count) {
      ssize_t n = ::pread(fd_, static_cast<uint8_t*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return hresult_from_errno();
      // Zero means the end of the data: a request reaching past it fails, with done holding the
      // bytes read before the end.
      if (n == 0) return HRESULT_FROM_WIN32(EIO);
      done += static_cast<uint32_t>(n);
    }
    return S_OK;
  }

 private:
  int fd_;
};

}  // namespace

HRESULT open_device_volume(const std::string& path, std::unique_ptr<Volume>& out) {
  out.reset();
  if (path.empty() || path[0] != '/') return HRESULT_FROM_WIN32(ENOENT);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  if (fd < 0) return hresult_from_errno();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  out = std::make_unique<DeviceVolume>(fd);
  return S_OK;
}
