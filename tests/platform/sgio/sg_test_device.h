// Optical drives for tests on a machine without any: a generated sysfs tree lists /dev/sr<N> for
// each virtual recorder added, and the device calls answer every sg_io_hdr from that recorder's
// emulator — data copied in and out, sense filled, residual and status set — so commands pass
// through the real SG_IO marshalling. Faults of the transport itself can be injected per opcode.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/os/files.h"
#include "platform/sgio/sg_device.h"
#include "platform/vrec/virtual_recorder.h"

class SgTestDevice {
 public:
  // Creates the sysfs root and installs the test environment; the destructor restores the system's.
  SgTestDevice();
  ~SgTestDevice();
  SgTestDevice(const SgTestDevice&) = delete;
  SgTestDevice& operator=(const SgTestDevice&) = delete;

  // Lists recorder as the next /dev/sr<N> (device number 11:N, identity from its INQUIRY) and
  // returns the device node.
  std::string add(std::shared_ptr<VirtualRecorder> recorder);
  // The recorder behind a device node (null when none).
  std::shared_ptr<VirtualRecorder> recorder(const std::string& device);

  // What the next command with opcode gets instead of the emulator's answer.
  struct Fault {
    int ioctl_errno = 0;         // the ioctl itself fails
    uint16_t host_status = 0;
    uint16_t driver_status = 0;
    uint32_t short_by = 0;       // bytes the transfer falls short (the emulator still runs)
  };
  void fault(uint8_t opcode, Fault fault);
  // The next open of any node fails with this errno (0: none).
  void fault_open(int error) { open_errno_ = error; }
  // Sense answered in descriptor format (72h) instead of fixed format.
  void descriptor_sense(bool on) { descriptor_sense_ = on; }
  // The mount table the exclusive-access check reads.
  void set_mountinfo(const std::string& text);
  const std::string& root() const { return root_.path(); }
  // Descriptors open now.
  int open_descriptors();

 private:
  struct Node {
    std::string device;
    bool exclusive = false;
  };
  static int op_open(void* user, const std::string& path, int flags);
  static int op_close(void* user, int fd);
  static int op_sg_io(void* user, int fd, sg_io_hdr_t* header);

  std::mutex lock_;
  TempFolder root_;
  SgDeviceOps ops_;
  SgEnvironment saved_;
  std::map<std::string, std::shared_ptr<VirtualRecorder>> drives_;
  std::map<int, Node> open_;
  std::map<uint8_t, Fault> faults_;
  int next_fd_ = 1000;
  int open_errno_ = 0;
  bool descriptor_sense_ = false;
};
