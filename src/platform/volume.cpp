// Volume access: virtual recorders through their emulator, block devices through direct I/O.
#include "platform/volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

Volume::~Volume() {
  if (fd_ >= 0) ::close(fd_);
}

HRESULT Volume::open(const std::string& name, std::unique_ptr<Volume>& out) {
  out.reset();
  std::unique_ptr<Volume> v(new Volume());
  // Recorder names are looked up first, so the path check and the device open below see only names
  // that no virtual recorder has.
  if (auto r = virtual_recorder_by_volume(name)) {
    v->recorder_ = std::move(r);
  } else {
    if (name.empty() || name[0] != '/') return HRESULT_FROM_WIN32(ENOENT);
    // O_DIRECT goes past the page cache, and read_at hands the caller's buffer straight to pread,
    // so that buffer's address must meet the device's alignment as well as the offset and count.
    v->fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (v->fd_ < 0) return hresult_from_errno();
    ::posix_fadvise(v->fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  out = std::move(v);
  return S_OK;
}

HRESULT Volume::length(uint64_t& bytes) const {
  bytes = 0;
  if (recorder_) {
    bytes = recorder_->readable_sectors() * 2048;
    return S_OK;
  }
  if (::ioctl(fd_, BLKGETSIZE64, &bytes) == 0) return S_OK;
  off_t end = ::lseek(fd_, 0, SEEK_END);  // a regular file standing in for a device
  if (end < 0) return hresult_from_errno();
  bytes = static_cast<uint64_t>(end);
  return S_OK;
}

// A short pread is not an error: the loop asks again from offset + done, so done is right at
// whichever exit is taken.
HRESULT Volume::read_at(uint64_t offset, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (offset % 2048 || count % 2048) return E_INVALIDARG;
  if (recorder_) {
    uint32_t sectors = 0;
    HRESULT hr = recorder_->read_volume_sectors(offset / 2048, count / 2048, static_cast<uint8_t*>(buffer), sectors);
    done = sectors * 2048;
    return hr;
  }
  while (done < count) {
    ssize_t n = ::pread(fd_, static_cast<uint8_t*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return hresult_from_errno();
    // The end of the device before count bytes counts as a failure, so S_OK means a full buffer.
    if (n == 0) return HRESULT_FROM_WIN32(EIO);
    done += static_cast<uint32_t>(n);
  }
  return S_OK;
}
