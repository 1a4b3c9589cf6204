// What the drive layer logs when a Linux optical drive fails below the sense level: transport
// faults of SG_IO and refused exclusive access, each naming the device, the command and the remedy.
#include <gtest/gtest.h>

#include <cerrno>

#include "mmc/scsi_transport.h"
#include "platform/os/fake_clock.h"
#include "platform/sgio/sg_test_device.h"
#include "platform/vrec/virtual_drive_support.h"

namespace {

// Puts a virtual DVD+R recorder behind a fake SG_IO device for each test. A test sets a fault,
// mount table or open error on sg_, calls the drive layer through node_, and then looks for the
// exact line in capture_. A fatal failure in SetUp skips the test body.
class SgTransportMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(folder_.create()));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ctx_ = capture_.context();
    std::shared_ptr<VirtualRecorder> r;
    ASSERT_EQ(virtual_recorder_add("dvd+r", folder_.file("rec"), false, &r), S_OK);
    node_ = sg_.add(r);
  }
  // The recorders are registered through free functions, outside the fixture, so they are cleared
  // here before the temporary folder goes.
  void TearDown() override { virtual_recorders_clear(); }
  // The whole text must be equal; the other half of each pair is not looked at.
  bool logged(const std::string& text) const {
    for (const auto& line : capture_.lines)
      if (line.second == text) return true;
    return false;
  }
  std::string all() const {
    std::string out;
    for (const auto& line : capture_.lines) out += line.second + "\n";
    return out;
  }
  TempFolder folder_;
  SgTestDevice sg_;
  ContextCapture capture_;
  JobContext ctx_;
  FakeClock clock_;
  // Built from clock_, so clock_ must stay declared above it: members are built in this order and
  // destroyed in reverse.
  ScopedClock scoped_{clock_};
  std::string node_;
};

TEST_F(SgTransportMessages, TransportFaultsAreLoggedWithDeviceCommandAndErrnoText) {
  MmcDevice device;
  ASSERT_EQ(mmc_open(node_, &device, &ctx_), JOB_OK) << all();
  // Keyed by operation code, 0x00 being TEST UNIT READY, and set only after the open so that the
  // open itself meets no fault.
  sg_.fault(0x00, {.host_status = 0x03});
  DriveResult r = drive_command(device.ex(), mmc_cdb_test_unit_ready(), DriveData::none, nullptr, 0, 10);
  EXPECT_FALSE(r.answered());
  mmc_log_failure(&ctx_, "Checking the drive", r);
  EXPECT_TRUE(logged("Checking the drive failed: /dev/sr0: TEST UNIT READY timed out after 10 s: Connection timed out "
                     "(0x8007006E)"))
      << all();
  sg_.fault(0x51, {.driver_status = 0x04});
  MmcDiscInformation info;
  r = drive_disc_info(device.ex(), info);
  EXPECT_FALSE(r.answered());
  // It also shows that the earlier fault on 0x00 struck one command only.
  EXPECT_TRUE(drive_command(device.ex(), mmc_cdb_test_unit_ready()).ok()) << "the next command is fine";
  mmc_log_failure(&ctx_, "Reading disc information", r);  // logged after another command: the result kept its text
  EXPECT_TRUE(logged("Reading disc information failed: /dev/sr0: READ DISC INFORMATION failed in the driver (status "
                     "0x04): Input/output error (0x8007045D)"))
      << all();
  mmc_close(&device);
}

TEST_F(SgTransportMessages, ExclusiveAccessRefusalsSayWhatToDo) {
  // Laid out like /proc/self/mountinfo: the fifth field is the mount point and the source follows
  // the dash. The message must quote both.
  sg_.set_mountinfo("40 22 11:0 / /media/ana/DISC ro - iso9660 /dev/sr0 ro\n");
  MmcDevice device;
  EXPECT_EQ(mmc_open(node_, &device, &ctx_), JOB_FAILED);
  EXPECT_TRUE(logged("Getting exclusive access to the drive (is another program using it?) failed: the disc in "
                     "/dev/sr0 is mounted on /media/ana/DISC: unmount it first (0x80070010)"))
      << all();
  mmc_close(&device);
  // The mount has to go first, or the open could be refused for that reason again.
  sg_.set_mountinfo("");
  sg_.fault_open(EACCES);
  capture_.lines.clear();
  EXPECT_EQ(mmc_open(node_, &device, &ctx_), JOB_FAILED);
  // EACCES is 13 on Linux, which shows as 0x0D at the end of the code.
  EXPECT_TRUE(logged("Getting exclusive access to the drive (is another program using it?) failed: cannot open "
                     "/dev/sr0: permission denied. Add your user to the cdrom group (sudo usermod -aG cdrom $USER) "
                     "and log in again (0x8007000D)"))
      << all();
  mmc_close(&device);
}

}  // namespace
