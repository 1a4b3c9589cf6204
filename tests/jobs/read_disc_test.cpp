// Read disc: a pressed virtual disc into an image file, with unreadable sectors zero-filled,
// cancellation that leaves nothing behind, empty drives and recorders without a volume.
#include <gtest/gtest.h>

#include "jobs/jobs.h"
#include "platform/os/fake_clock.h"
#include "platform/vrec/virtual_drive_support.h"
#ifdef KESTRILA_THROUGH_SGIO
#include "platform/sgio/sg_test_device.h"
#endif

namespace {

// Runs read_disc_job against a virtual drive and checks the image file, log lines and progress
// reports it leaves. A test calls recorder_with() to get a drive and its RecorderInfo, sets out_,
// may inject faults through drive_, and then starts the job with ctx_. SetUp takes ctx_ from
// capture_ once; hooks and the cancel flag set on capture_ afterwards still reach the job.
// Progress hooks advance clock_ by fixed steps, so elapsed and remaining times can be compared
// exactly.
class ReadDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, folder_.create());
    ctx_ = capture_.context();
  }
  void TearDown() override { virtual_recorders_clear(); }
  // With 0 sectors no image is loaded and the drive stays empty. The recorder is also kept in
  // drive_ so that a test can add faults later; another call replaces that pointer.
  RecorderInfo recorder_with(const char* type, uint32_t sectors) {
    std::shared_ptr<VirtualRecorder> r;
    EXPECT_EQ(virtual_recorder_add(type, folder_.file("rec"), false, &r), S_OK);
    if (sectors) {
      EXPECT_EQ(r->load_image(make_pattern_image(folder_, "source.iso", sectors)), S_OK);
    }
    drive_ = r;
    RecorderInfo info;
    info.unique_id = r->unique_id();
    info.volume = r->volume_name();
#ifdef KESTRILA_THROUGH_SGIO
    info.unique_id = info.volume = sg_.add(r);  // the same disc, read as /dev/srN with direct I/O
#endif
    info.display_name = "virtual0 [KESTRILA Virtual DVD-ROM 1.0]";
    return info;
  }
  // Gives an empty vector both for a file that cannot be opened and for an empty one, so tests of
  // absence use path_exists() instead.
  std::vector<uint8_t> output() {
    File f;
    std::vector<uint8_t> data;
    uint64_t size = 0;
    if (FAILED(f.open_read(out_)) || FAILED(f.size(size))) return data;
    data.resize(size);
    size_t done = 0;
    EXPECT_EQ(S_OK, f.read_at(0, data.data(), data.size(), done));
    return data;
  }
  TempFolder folder_;
  ContextCapture capture_;
  JobContext ctx_;
  FakeClock clock_;
  // Must stay declared after clock_: members are destroyed in reverse order, so the scope that
  // refers to the clock ends first.
  ScopedClock scoped_{clock_};
  std::shared_ptr<VirtualRecorder> drive_;
  std::string out_;
#ifdef KESTRILA_THROUGH_SGIO
  SgTestDevice sg_;
#endif
};

TEST_F(ReadDisc, CopiesTheDiscAndZeroFillsAnUnreadableSector) {
  RecorderInfo r = recorder_with("dvd-rom", 1100);  // three transfers, the last one short
  out_ = folder_.file("out.iso");
  drive_->fault_unreadable(700);
  // The reading reports fall at 0, 400 and 800 ms, all inside the first second, which is why
  // reports[2] still has 0 elapsed seconds.
  capture_.on_progress = [this](ContextCapture&) { clock_.advance(400); };
  ASSERT_EQ(read_disc_job(&r, out_.c_str(), &ctx_), JOB_OK);
  auto data = output();
  ASSERT_EQ(data.size(), 1100u * 2048);
  // Samples the first and last sectors and both sides of the transfer boundary at 512 and of bad
  // sector 700. Sector 511 expects 0xFF ^ 0x5A = 0xA5 and sector 512 expects 0x00 ^ 0x5A = 0x5A,
  // so data shifted by a sector is noticed.
  for (uint32_t sector : {0u, 511u, 512u, 699u, 701u, 1099u})
    EXPECT_EQ(data[size_t(sector) * 2048 + 7], uint8_t((sector & 0xFF) ^ 0x5A)) << sector;
  // Byte 7 of the pattern would be 0xBC ^ 0x5A = 0xE6 in this sector, so zeros there cannot be
  // source data.
  for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(data[700u * 2048 + i], 0) << i;
  EXPECT_EQ(capture_.lines.front().second, "Reading 1100 sectors (2.15 MB) from virtual0 [KESTRILA Virtual DVD-ROM 1.0]");
  EXPECT_EQ(capture_.count(LOG_WARNING, "Unreadable sector at LBA 700 (filled with zeros)."), 1);
  EXPECT_EQ(capture_.count(LOG_WARNING, "1 sector(s) could not be read and were zero-filled."), 1);
  EXPECT_EQ(capture_.lines.back().second, "Disc image saved: " + out_);

  // progress: no times during the first second, then both; 100 % reading before done
  ASSERT_EQ(capture_.reports.size(), 4u);
  EXPECT_EQ(capture_.reports[0].elapsed_s, 0);
  EXPECT_EQ(capture_.reports[0].remaining_s, -1);
  EXPECT_EQ(capture_.reports[0].text, "Sector 512 of 1100");
  EXPECT_EQ(capture_.reports[2].phase, PHASE_READING);
  EXPECT_EQ(capture_.reports[2].percent, 100.0);
  EXPECT_EQ(capture_.reports[2].elapsed_s, 0);
  EXPECT_EQ(capture_.reports[3].phase, PHASE_DONE);
  EXPECT_EQ(capture_.reports[3].text, "Read complete");
}

TEST_F(ReadDisc, ProgressShowsTimesAfterTheFirstSecond) {
  RecorderInfo r = recorder_with("dvd-rom", 2048);
  out_ = folder_.file("out.iso");
  capture_.on_progress = [this](ContextCapture&) { clock_.advance(1000); };
  ASSERT_EQ(read_disc_job(&r, out_.c_str(), &ctx_), JOB_OK);
  EXPECT_EQ(capture_.reports[0].remaining_s, -1);
  EXPECT_EQ(capture_.reports[1].elapsed_s, 1);
  EXPECT_EQ(capture_.reports[1].remaining_s, 1);  // half done after one second
}

TEST_F(ReadDisc, CancelDuringTheSectorPassDeletesThePartialImage) {
  RecorderInfo r = recorder_with("dvd-rom", 1100);
  out_ = folder_.file("out.iso");
  drive_->fault_unreadable(600);
  // Cancels from inside the job, at the warning for sector 600, so the stop comes in the middle of
  // the sector pass and not between transfers.
  capture_.on_log = [](ContextCapture& c, int level, const std::string&) {
    if (level == LOG_WARNING) c.cancel = 1;
  };
  EXPECT_EQ(read_disc_job(&r, out_.c_str(), &ctx_), JOB_CANCELLED);
  EXPECT_FALSE(path_exists(out_));
  EXPECT_EQ(capture_.count(LOG_WARNING, "Unreadable sector at LBA 600 (filled with zeros)."), 1);
  EXPECT_EQ(capture_.lines.size(), 2u);  // the start line and that one warning: it stopped at once
  // Listing the whole folder also catches a temporary file left under a name other than out_.
  std::vector<DirEntry> entries;
  ASSERT_EQ(list_directory(folder_.path(), entries), S_OK);
  for (const auto& e : entries) EXPECT_TRUE(e.name == "rec" || e.name == "source.iso") << e.name;

  // A file that was at the output path before stays as it was.
  {
    // The inner scope ends the File's life before the job works on the same path.
    File before;
    ASSERT_EQ(before.create(out_), S_OK);
    ASSERT_EQ(before.write_all("mine", 4), S_OK);
  }
  // The first run left the flag set. The log hook is still installed, so this run also gets as far
  // as sector 600 before it is cancelled.
  capture_.cancel = 0;
  EXPECT_EQ(read_disc_job(&r, out_.c_str(), &ctx_), JOB_CANCELLED);
  EXPECT_EQ(output(), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  capture_.lines.clear();
  capture_.cancel = 0;
  // Sector 600 is still unreadable, so with the hook in place its warning would cancel this run
  // too.
  capture_.on_log = nullptr;
  ASSERT_EQ(read_disc_job(&r, out_.c_str(), &ctx_), JOB_OK);  // success replaces it
  EXPECT_EQ(output().size(), 1100u * 2048);
  EXPECT_EQ(capture_.count(LOG_WARNING, "Unreadable sector at LBA 600 (filled with zeros)."), 1);
}

TEST_F(ReadDisc, UnsuitableDrivesFailBeforeAnythingIsWritten) {
  RecorderInfo empty = recorder_with("dvd-rom", 0);
  out_ = folder_.file("out.iso");
  EXPECT_EQ(read_disc_job(&empty, out_.c_str(), &ctx_), JOB_UNSUITABLE_DISC);
  EXPECT_EQ(capture_.count(LOG_ERROR, "Could not determine the size of the disc (is a disc inserted?)."), 1);
  // Both variants copy the empty drive's info and change only the volume, so the differing
  // messages come from that field.
  RecorderInfo no_letter = empty;
  no_letter.volume.clear();
  EXPECT_EQ(read_disc_job(&no_letter, out_.c_str(), &ctx_), JOB_UNSUITABLE_DISC);
  EXPECT_EQ(capture_.count(LOG_ERROR, "The drive has no volume device, so it cannot be read."), 1);
  RecorderInfo gone = empty;
  gone.volume = "virtual9";
  EXPECT_EQ(read_disc_job(&gone, out_.c_str(), &ctx_), JOB_UNSUITABLE_DISC);
  EXPECT_EQ(capture_.lines.back().second.rfind("Opening the disc for reading failed: ", 0), 0u);
  EXPECT_FALSE(path_exists(out_));
}

TEST_F(ReadDisc, UnwritableOutputFails) {
  RecorderInfo r = recorder_with("dvd-rom", 16);
  // The folder "missing" is never created, so the disc is readable and only creating the output
  // can fail.
  out_ = folder_.file("missing/out.iso");
  EXPECT_EQ(read_disc_job(&r, out_.c_str(), &ctx_), JOB_FAILED);
  EXPECT_EQ(capture_.lines.back().second.rfind("Creating \"" + out_ + "\" failed: No such file or directory", 0), 0u);
}

}  // namespace
