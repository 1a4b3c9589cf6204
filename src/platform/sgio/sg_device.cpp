// The system's device calls, or the ones a test installed.
#include "platform/sgio/sg_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

std::mutex environment_lock;
unsigned generation = 0;
// Callers hold environment_lock, as nothing is locked here.
SgEnvironment& current() {
  static SgEnvironment environment;
  return environment;
}
// Only the pointer is read under the lock. The device call runs after it is released, so a long
// command holds up no other caller, and an installed ops object must outlive the calls made
// through it.
const SgDeviceOps* ops() {
  std::lock_guard<std::mutex> guard(environment_lock);
  return current().ops;
}

}  // namespace

SgEnvironment sg_environment() {
  std::lock_guard<std::mutex> guard(environment_lock);
  return current();
}

SgEnvironment sg_set_environment(SgEnvironment environment) {
  std::lock_guard<std::mutex> guard(environment_lock);
  // After the swap the parameter holds the previous environment, which is what gets returned.
  std::swap(current(), environment);
  ++generation;
  return environment;
}

unsigned sg_environment_generation() {
  std::lock_guard<std::mutex> guard(environment_lock);
  return generation;
}

int sg_device_open(const std::string& path, int flags) {
  if (const SgDeviceOps* o = ops()) return o->open(o->user, path, flags);
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  // Failures share the return value with descriptors by being negative: EACCES (13) comes back as
  // -13.
  return fd < 0 ? -errno : fd;
}

void sg_device_close(int fd) {
  if (fd < 0) return;
  if (const SgDeviceOps* o = ops()) {
    o->close(o->user, fd);
    return;
  }
  ::close(fd);
}

int sg_device_io(int fd, sg_io_hdr_t* header) {
  if (const SgDeviceOps* o = ops()) return o->sg_io(o->user, fd, header);
  int r;
  do r = ::ioctl(fd, SG_IO, header);
  while (r < 0 && errno == EINTR);
  return r < 0 ? -errno : 0;
}
