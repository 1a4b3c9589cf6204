// Linux optical drives without a drive: discovery from a generated sysfs tree, the mount table,
// SG_IO marshalling against the emulator (sense, residuals, transport faults), exclusive access and
// the disc read as a volume through the drive's commands.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/os/imapi2_errors.h"
#include "platform/sgio/media_events.h"
#include "platform/sgio/mount_table.h"
#include "platform/sgio/optical_drives.h"
#include "platform/sgio/sg_drive.h"
#include "platform/sgio/sg_test_device.h"

namespace {

// Creates the parent folders first, so a test can write a deep sysfs path in one call. ASSERT_TRUE
// leaves only this helper: on failure the calling test goes on, with the failure recorded.
void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(path, text.data(), text.size())));
}

TEST(OpticalDrives, FoundInSysfsInDeviceOrderWithTheirIdentityAndTransferLimit) {
  TempFolder root;
  ASSERT_TRUE(SUCCEEDED(root.create()));
  // The order is neither numeric nor the one expected back. Sorting by name as text would put sr10
  // before sr2, so the order checks below need a comparison by number.
  struct {
    const char* name;
    const char* max_sectors_kb;  // null: the queue says nothing
    const char* max_segments;
  } queues[] = {{"sr10", "32767\n", "128\n"}, {"sr2", "120\n", "168\n"}, {"sr0", nullptr, nullptr}};
  for (const auto& q : queues) {
    std::string folder = root.file(std::string("sys/class/block/") + q.name);
    // Adding 2 to the name skips "sr", so sr10 gets the device number 11:10.
    write(folder + "/dev", std::string("11:") + (q.name + 2) + "\n");
    write(folder + "/device/vendor", "HL-DT-ST\n");
    write(folder + "/device/model", "DVDRAM GH24NSD1 \n");
    write(folder + "/device/rev", "LG00\n");
    if (q.max_sectors_kb) write(folder + "/queue/max_sectors_kb", q.max_sectors_kb);
    if (q.max_segments) write(folder + "/queue/max_segments", q.max_segments);
  }
  // Neither may be listed: sda is no sr disk, and srx has no number after the prefix.
  write(root.file("sys/class/block/sda/dev"), "8:0\n");
  write(root.file("sys/class/block/srx/dev"), "1:1\n");
  auto drives = find_optical_drives(root.path());
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].device, "/dev/sr0");
  EXPECT_EQ(drives[1].device, "/dev/sr2");
  EXPECT_EQ(drives[2].device, "/dev/sr10");
  EXPECT_EQ(drives[2].dev, "11:10");
  EXPECT_EQ(drives[0].vendor, "HL-DT-ST");
  EXPECT_EQ(drives[0].model, "DVDRAM GH24NSD1");
  EXPECT_EQ(drives[0].revision, "LG00");
  EXPECT_EQ(drives[0].max_transfer, 64u * 1024) << "no queue limits";
  // The smaller of the two limits counts. For sr2 that is 120 KiB against 168 pages of 4 KiB (672
  // KiB); for sr10 it is 128 pages (512 KiB) against 32767 KiB.
  EXPECT_EQ(drives[1].max_transfer, 120u * 1024) << "max_sectors_kb";
  EXPECT_EQ(drives[2].max_transfer, 128u * 4096) << "one page per segment";
  EXPECT_TRUE(find_optical_drives(root.file("nothing")).empty());
}

TEST(MountTable, FindsTheDeviceByNumberOrSourceAndUnescapesPaths) {
  TempFolder root;
  ASSERT_TRUE(SUCCEEDED(root.create()));
  // The doubled backslash puts the four characters \040 into the file, the way mountinfo writes a
  // space within a path. The expected mount point has the space back.
  write(root.file("mountinfo"),
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 11:0 / /media/ana/MY\\040DISC ro,nosuid shared:30 - iso9660 /dev/sr0 ro\n"
        "41 22 11:1 / /mnt/other ro - udf /dev/cdrom ro\n");
  std::string table = root.file("mountinfo");
  EXPECT_EQ(device_mount_points(table, "11:0", "/dev/sr0"), std::vector<std::string>{"/media/ana/MY DISC"});
  // This line names /dev/cdrom as its source, so only the device number 11:1 can match it. The
  // next check is the reverse: without a number, the source has to match.
  EXPECT_EQ(device_mount_points(table, "11:1", "/dev/sr1"), std::vector<std::string>{"/mnt/other"});
  EXPECT_EQ(device_mount_points(table, "", "/dev/sr0"), std::vector<std::string>{"/media/ana/MY DISC"});
  EXPECT_TRUE(device_mount_points(table, "11:2", "/dev/sr2").empty());
  EXPECT_TRUE(device_mount_points(root.file("missing"), "11:0", "/dev/sr0").empty());
}

TEST(OpticalMediaEvents, OnlyEventsOfSrDisksCount) {
  EXPECT_TRUE(is_optical_media_event("change", "sr0"));
  EXPECT_TRUE(is_optical_media_event("add", "sr12"));
  EXPECT_FALSE(is_optical_media_event("change", "sda"));
  EXPECT_FALSE(is_optical_media_event("change", "srx"));
  EXPECT_FALSE(is_optical_media_event("", "sr0"));
}

TEST(ScsiTimeouts, LongOperationsGetTheTimeTheyNeed) {
  EXPECT_EQ(scsi_timeout_seconds(0x00, 10), 10u);
  // A caller's timeout of 0 means the default of 60 seconds, not an endless wait or an immediate
  // failure.
  EXPECT_EQ(scsi_timeout_seconds(0x00, 0), 60u);
  EXPECT_EQ(scsi_timeout_seconds(0xA1, 10), 7200u);   // BLANK
  EXPECT_EQ(scsi_timeout_seconds(0x04, 10), 7200u);   // FORMAT UNIT
  // For long commands the table value is a minimum: 120 is raised to 1800 here, while the 9000
  // seconds asked for in the next line are kept because they are longer.
  EXPECT_EQ(scsi_timeout_seconds(0x5B, 120), 1800u);  // CLOSE TRACK/SESSION
  EXPECT_EQ(scsi_timeout_seconds(0x35, 9000), 9000u);
}

// Runs the real SgDrive code against emulated recorders. add() puts a recorder behind the fake
// device and finds the drive made for it; run() sends it one command and keeps the sense bytes and
// failure text for the checks that follow. The recorders are cleared before and after each test,
// so none carries over into the next.
class SgDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(folder_.create("kestrila-sg-")));
    virtual_recorders_clear();
  }
  void TearDown() override { virtual_recorders_clear(); }
  // Nodes are numbered in the order of the calls, so the first drive of a test is /dev/sr0. With
  // count_, each recorder gets its own path and number: rec1 with 91, rec2 with 92.
  std::shared_ptr<SgDrive> add(const std::string& type, bool empty = false) {
    std::shared_ptr<VirtualRecorder> r;
    ++count_;
    EXPECT_EQ(VirtualRecorder::open(type, folder_.file("rec" + std::to_string(count_)), empty, 90 + count_, r), S_OK);
    recorders_.push_back(r);
    std::string node = device_.add(r);
    for (auto& d : sg_drives())
      if (d->unique_id() == node) return d;
    // The ASSERT macros work only in functions returning void, so a missing drive is recorded here
    // and null is returned.
    ADD_FAILURE() << "drive not found";
    return nullptr;
  }
  // The size of data is the transfer length, so it must agree with the length in the cdb, and be
  // zero for a command without data. The fixed timeout of 10 seconds shows up in the text expected
  // for a timeout.
  HRESULT run(ScsiUnit& unit, std::vector<uint8_t> cdb, int direction, std::vector<uint8_t>& data, uint32_t& moved) {
    uint8_t sense_bytes[18];
    Status sent = unit.execute(cdb.data(), cdb.size(), direction, data.data(), static_cast<uint32_t>(data.size()), 10,
                               sense_bytes, moved);
    std::memcpy(sense_, sense_bytes, 18);
    text_ = sent.message;
    return sent.code;
  }
  // Packs sense key, ASC and ASCQ into one number from their places in fixed-format sense data.
  // Key 2 with 3A/00 (no medium present) gives 0x023A00.
  uint32_t sense() const { return uint32_t(sense_[2] & 0xF) << 16 | uint32_t(sense_[12]) << 8 | sense_[13]; }

  TempFolder folder_;
  SgTestDevice device_;
  std::vector<std::shared_ptr<VirtualRecorder>> recorders_;
  uint8_t sense_[18] = {};
  std::string text_;  // the failure text of the last run
  int count_ = 0;
};

TEST_F(SgDriveTest, DrivesAreListedWithTheIdentityTheyReport) {
  auto a = add("dvd+r");
  auto b = add("cd-rw");
  auto drives = sg_drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0]->unique_id(), "/dev/sr0");
  EXPECT_EQ(drives[1]->volume_name(), "/dev/sr1");
  EXPECT_EQ(drives[0]->vendor(), "KESTRILA");
  EXPECT_EQ(drives[0]->product(), recorders_[0]->product());
  EXPECT_EQ(drives[0]->revision(), "1.0");
  // add("cd-rw") and the call above have both listed the drives since a was returned, so this
  // compares pointers across rescans. Exclusive access taken through one pointer would otherwise
  // be unknown to the next.
  EXPECT_EQ(drives[0], a) << "a rescan keeps the drive's object";
}

TEST_F(SgDriveTest, DataSenseAndResidualsPassThroughTheMarshalling) {
  auto drive = add("dvd+r", true);
  std::vector<uint8_t> data(96);
  uint32_t moved = 0;
  EXPECT_EQ(run(*drive, {0x12, 0, 0, 0, 96, 0}, SCSI_DATA_IN, data, moved), S_OK);
  // The command allows 96 bytes but the drive may answer with fewer. 36 is the length of standard
  // INQUIRY data, whose vendor field is bytes 8 to 15.
  EXPECT_GE(moved, 36u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&data[8]), 8), "KESTRILA");
  // Descriptor-format sense keeps key, ASC and ASCQ in bytes 1 to 3. The same checks pass for both
  // formats only if execute() hands back fixed format (response code 0x70) either way.
  for (bool descriptor : {false, true}) {
    device_.descriptor_sense(descriptor);
    std::vector<uint8_t> none;
    EXPECT_EQ(run(*drive, {0, 0, 0, 0, 0, 0}, SCSI_DATA_NONE, none, moved), S_IMAPI_COMMAND_HAS_SENSE_DATA);
    EXPECT_EQ(sense(), 0x023A00u) << "no disc, descriptor format " << descriptor;
    EXPECT_EQ(sense_[0] & 0x7F, 0x70);
  }
  // A data-in command may answer with less than its allocation length.
  std::vector<uint8_t> config(4096);
  // Bytes 7 and 8 of the cdb below ask for 0x1000 = 4096 bytes. The fault adds 8 to the residual,
  // and the command must still succeed, unlike the short READ(10) in the next test.
  device_.fault(0x46, {.short_by = 8});
  EXPECT_EQ(run(*drive, {0x46, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, SCSI_DATA_IN, config, moved), S_OK);
  EXPECT_LT(moved, 4096u);
}

TEST_F(SgDriveTest, TransportFaultsBecomeErrnoResultsNamingDeviceAndCommand) {
  auto drive = add("dvd+rw");  // random write: WRITE(10) at LBA 0 and READ(10) of it both work
  // 16 blocks of 2048 bytes. The drive must hold this data before the cases start, as they read
  // from LBA 0.
  std::vector<uint8_t> written(32768, 0x5A);
  uint32_t moved = 0;
  ASSERT_EQ(run(*drive, {0x2A, 0, 0, 0, 0, 0, 0, 0, 16, 0}, SCSI_DATA_OUT, written, moved), S_OK);
  // Each case arms a fault for its own opcode, runs the command once and looks for text as a part
  // of the message. The short transfers count what did move: 4096 - 2048 = 2048 bytes read, and
  // 32768 - 2048 = 30720 written.
  struct Case {
    std::vector<uint8_t> cdb;
    int direction;
    uint32_t bytes;
    SgTestDevice::Fault fault;
    HRESULT hr;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, SCSI_DATA_NONE, 0, {.host_status = 0x03}, HRESULT_FROM_WIN32(ETIMEDOUT),
       "/dev/sr0: TEST UNIT READY timed out after 10 s: Connection timed out"},
      {{0, 0, 0, 0, 0, 0}, SCSI_DATA_NONE, 0, {.driver_status = 0x06}, HRESULT_FROM_WIN32(ETIMEDOUT), "timed out"},
      {{0, 0, 0, 0, 0, 0}, SCSI_DATA_NONE, 0, {.host_status = 0x01}, HRESULT_FROM_WIN32(ENODEV), "disconnected"},
      {{0, 0, 0, 0, 0, 0}, SCSI_DATA_NONE, 0, {.driver_status = 0x04}, HRESULT_FROM_WIN32(EIO), "failed in the driver"},
      {{0, 0, 0, 0, 0, 0}, SCSI_DATA_NONE, 0, {.ioctl_errno = EIO}, HRESULT_FROM_WIN32(EIO), "could not be sent"},
      {{0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, SCSI_DATA_IN, 4096, {.short_by = 2048}, HRESULT_FROM_WIN32(EIO),
       "/dev/sr0: READ(10) moved 2048 of 4096 bytes (short transfer)"},
      {{0x2A, 0, 0, 0, 0, 0, 0, 0, 16, 0}, SCSI_DATA_OUT, 32768, {.short_by = 2048}, HRESULT_FROM_WIN32(EIO),
       "WRITE(10) moved 30720 of 32768 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    device_.fault(c.cdb[0], c.fault);
    // The same fill byte as in the first write, so the WRITE(10) case leaves the disc's content as
    // it was and the read after the loop can expect 0x5A throughout.
    std::vector<uint8_t> data(c.bytes, 0x5A);
    HRESULT hr = run(*drive, c.cdb, c.direction, data, moved);
    EXPECT_EQ(hr, c.hr);
    EXPECT_NE(text_.find(c.text), std::string::npos) << text_;
  }
  std::vector<uint8_t> back(4096);
  EXPECT_EQ(run(*drive, {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, SCSI_DATA_IN, back, moved), S_OK);
  EXPECT_EQ(back, std::vector<uint8_t>(4096, 0x5A)) << "faults last one command";
}

TEST_F(SgDriveTest, ExclusiveAccessRefusesMountedDiscsOtherProgramsAndDeniedPermission) {
  auto drive = add("dvd+r");
  // Only the addresses matter: they identify two jobs of this program that want the drive.
  int a = 0, b = 0;
  device_.set_mountinfo("40 22 11:0 / /media/ana/MY\\040DISC ro - iso9660 /dev/sr0 ro\n");
  Status refused = drive->acquire_exclusive(&a);
  EXPECT_EQ(refused.code, HRESULT_FROM_WIN32(EBUSY));
  EXPECT_EQ(refused.message, "the disc in /dev/sr0 is mounted on /media/ana/MY DISC: unmount it first");
  device_.set_mountinfo("");

  // Opens the node past the SgDrive object, so the drive learns of the other user only from the
  // refused O_EXCL open.
  int other = sg_device_open("/dev/sr0", O_RDWR | O_NONBLOCK | O_EXCL);  // another program
  ASSERT_GE(other, 0);
  EXPECT_EQ(drive->acquire_exclusive(&a).message, "/dev/sr0 is in use by another program");
  sg_device_close(other);

  // The errno is used up by the next open, so the acquire further down succeeds without any reset.
  device_.fault_open(EACCES);
  refused = drive->acquire_exclusive(&a);
  EXPECT_EQ(refused.code, HRESULT_FROM_WIN32(EACCES));
  EXPECT_NE(refused.message.find("/dev/sr0"), std::string::npos);
  EXPECT_NE(refused.message.find("cdrom group"), std::string::npos);

  ASSERT_EQ(drive->acquire_exclusive(&a).code, S_OK);
  // A second owner within the process gets a message of its own, to tell it apart from another
  // program holding the device.
  refused = drive->acquire_exclusive(&b);
  EXPECT_EQ(refused.code, HRESULT_FROM_WIN32(EBUSY));
  EXPECT_EQ(refused.message, "/dev/sr0 is in use by another job of this program");
  EXPECT_LT(sg_device_open("/dev/sr0", O_RDWR | O_NONBLOCK | O_EXCL), 0) << "the kernel keeps others out";
  drive->release_exclusive(&a);
  EXPECT_EQ(drive->acquire_exclusive(&b).code, S_OK);
  drive->release_exclusive(&b);
  // After both releases no descriptor may be left, or the device would stay held and a later
  // exclusive open would fail.
  EXPECT_EQ(device_.open_descriptors(), 0);
}

TEST_F(SgDriveTest, AnEaccesOnTheFirstCommandOrOpeningTheDiscNamesTheCdromGroup) {
  auto drive = add("cd-r");
  device_.fault_open(EACCES);
  std::vector<uint8_t> none;
  uint32_t moved = 0;
  HRESULT hr = run(*drive, {0, 0, 0, 0, 0, 0}, SCSI_DATA_NONE, none, moved);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(EACCES));
  EXPECT_NE(text_.find("sudo usermod -aG cdrom"), std::string::npos);
  // Armed again because the open made for the command above used up the first fault.
  device_.fault_open(EACCES);
  std::unique_ptr<Volume> volume;
  Status opened = drive->open_volume(volume);
  EXPECT_EQ(opened.code, HRESULT_FROM_WIN32(EACCES));
  EXPECT_NE(opened.message.find("cannot open /dev/sr0: permission denied"), std::string::npos) << opened.message;
  EXPECT_FALSE(volume);
}

TEST_F(SgDriveTest, VolumeLengthIsReadAgainAfterAMediaChange) {
  auto drive = add("dvd-rom", true);
  std::string image = folder_.file("a.iso");
  std::vector<uint8_t> bytes(2048 * 20);
  // Sector i is filled with i + 1, so one byte tells which sector was read: the read from sector 3
  // starts with 4, and its fourth sector, number 6, holds 7.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 2048 + 1);
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(image, bytes.data(), bytes.size())));
  std::unique_ptr<Volume> volume;
  ASSERT_TRUE(drive->open_volume(volume).ok());
  // Starts at 1 so that the 0 expected for the empty drive must have been stored by length().
  uint64_t length = 1;
  ASSERT_EQ(volume->length(length), S_OK);
  EXPECT_EQ(length, 0u) << "empty drive";
  ASSERT_EQ(recorders_[0]->load_image(image), S_OK);
  // Asks the same volume object as before the disc was loaded, so a length remembered from the
  // empty drive would fail here.
  ASSERT_EQ(volume->length(length), S_OK);
  EXPECT_EQ(length, bytes.size());
  alignas(4096) static uint8_t buffer[2048 * 4];
  uint32_t done = 0;
  ASSERT_EQ(volume->read_at(2048 * 3, buffer, sizeof buffer, done), S_OK);
  EXPECT_EQ(done, sizeof buffer);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[2048 * 3], 7);
  // The volume goes first, so that a descriptor it might still hold is not counted.
  volume.reset();
  EXPECT_EQ(device_.open_descriptors(), 1) << "the drive's own descriptor only";
}

// The kernel's block device keeps the size it read while the disc was blank when the drive raises
// no media-change event after the burn: the size and the sectors must come from the drive.
TEST_F(SgDriveTest, AFreshlyBurntDiscIsReadToItsEndThroughTheDrive) {
  auto drive = add("dvd+r");
  std::unique_ptr<Volume> volume;
  ASSERT_TRUE(drive->open_volume(volume).ok());
  uint64_t length = 1;
  ASSERT_EQ(volume->length(length), S_OK);
  EXPECT_EQ(length, 0u) << "a blank disc holds nothing";
  constexpr uint32_t kSectors = 40;  // more than one 64 KiB transfer of the fake queue
  std::vector<uint8_t> written(kSectors * 2048);
  // Multiplying by 7 gives each of the 40 sectors a different byte even after the cut to 8 bits:
  // sector 39 gives 274, stored as 18. A sector read from the wrong place shows up in the
  // comparison.
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i / 2048 * 7 + 1);
  uint32_t moved = 0;
  ASSERT_EQ(run(*drive, {0x2A, 0, 0, 0, 0, 0, 0, 0, kSectors, 0}, SCSI_DATA_OUT, written, moved), S_OK) << text_;
  std::vector<uint8_t> none;
  // SYNCHRONIZE CACHE ends the burn before the length is asked for again.
  ASSERT_EQ(run(*drive, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SCSI_DATA_NONE, none, moved), S_OK) << text_;
  ASSERT_EQ(volume->length(length), S_OK);
  EXPECT_EQ(length, written.size());
  // Memory from aligned_alloc must go back through free, not delete. Its size has to be a multiple
  // of the alignment: 40 sectors are 81920 bytes, or 20 times 4096, so an odd kSectors would break
  // this.
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, written.size())));
  uint32_t done = 0;
  ASSERT_EQ(volume->read_at(0, buffer.get(), kSectors * 2048, done), S_OK);
  EXPECT_EQ(done, written.size());
  EXPECT_EQ(std::memcmp(buffer.get(), written.data(), written.size()), 0);

  // An unreadable sector ends the read after the transfers before it.
  recorders_[0]->fault_unreadable(35);
  EXPECT_EQ(volume->read_at(0, buffer.get(), kSectors * 2048, done), HRESULT_FROM_WIN32(EIO));
  // One transfer is 64 KiB, or 32 sectors. Sector 35 lies in the second one, so sectors 32 to 34
  // are not counted though they are readable.
  EXPECT_EQ(done, 32u * 2048);
}

}  // namespace
