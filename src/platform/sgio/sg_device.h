// What the optical-drive code asks of the system, in one place so tests can stand in for it: the
// device node calls (open, the SG_IO ioctl, close), the sysfs root the
// drives are found under and the mount table consulted before exclusive access.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <string>
#include <sys/types.h>

struct SgDeviceOps {
  // Each returns 0 (open: a descriptor) or -errno.
  int (*open)(void* user, const std::string& path, int flags) = nullptr;
  int (*close)(void* user, int fd) = nullptr;
  int (*sg_io)(void* user, int fd, sg_io_hdr_t* header) = nullptr;
  void* user = nullptr;
};

struct SgEnvironment {
  std::string sysfs_root = "/";                      // drives under <root>/sys/class/block/sr*
  std::string mountinfo = "/proc/self/mountinfo";
  const SgDeviceOps* ops = nullptr;                  // null: the system's calls
};

// The environment in force (the system's by default).
SgEnvironment sg_environment();
// Replaces it (tests); the previous one is returned. Drives found before are forgotten.
SgEnvironment sg_set_environment(SgEnvironment environment);
// Counts the replacements, so objects made under an earlier environment can be told apart.
unsigned sg_environment_generation();

// The device calls through the environment's ops.
int sg_device_open(const std::string& path, int flags);  // descriptor or -errno
void sg_device_close(int fd);
int sg_device_io(int fd, sg_io_hdr_t* header);           // 0 or -errno
