// Drive commands: sense codes and texts, the command bytes of the operations, busy waits counted
// in polls on a fake clock, blanking checks and disc facts, against virtual recorders and a
// scripted command interface.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <functional>
#include <vector>

#include "mmc/mmc_commands.h"
#include "platform/os/fake_clock.h"
#include "platform/vrec/virtual_drive_support.h"

namespace {

// A command interface whose answers a test scripts; it keeps every CDB and data block sent.
class ScriptedDrive final : public IDiscRecorder2Ex {
 public:
  // Called for each command after it has been recorded. The data pointer is null for commands
  // without data. With no script set, a command succeeds and leaves sense and buffer as they were.
  std::function<HRESULT(const uint8_t* cdb, uint8_t* sense, uint8_t* data, ULONG size)> answer;
  std::vector<std::vector<uint8_t>> cdbs, data_out;
  int no_data_calls = 0;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs_; }
  // Only counts. The drive is an ordinary member of ScriptedDevice, so reaching zero must not
  // delete it.
  ULONG Release() override { return --refs_; }  // owned by the test
  HRESULT SendCommandNoData(BYTE* cdb, ULONG n, BYTE sense[18], ULONG) override {
    ++no_data_calls;
    return record(cdb, n, sense, nullptr, 0);
  }
  HRESULT SendCommandSendDataToDevice(BYTE* cdb, ULONG n, BYTE sense[18], ULONG, BYTE* b, ULONG size) override {
    // Copied before the script runs, so a test still sees the block when the command is answered
    // with an error.
    data_out.emplace_back(b, b + size);
    return record(cdb, n, sense, b, size);
  }
  ULONG short_by = 0;  // bytes each data-in answer falls short of the buffer
  HRESULT SendCommandGetDataFromDevice(BYTE* cdb, ULONG n, BYTE sense[18], ULONG, BYTE* b, ULONG size, ULONG* f) override {
    // The min keeps the count from wrapping when the buffer is smaller than short_by. The script
    // still gets the full size; only the reported count shrinks, for example from 4736 to 4704.
    if (f) *f = size - std::min(size, short_by);
    return record(cdb, n, sense, b, size);
  }

 private:
  HRESULT record(BYTE* cdb, ULONG n, BYTE* sense, BYTE* data, ULONG size) {
    cdbs.emplace_back(cdb, cdb + n);
    return answer ? answer(cdb, sense, data, size) : S_OK;
  }
  ULONG refs_ = 1;
};

// Fills fixed-format sense from a code written as key, ASC and ASCQ: 0x052400 becomes key 5, ASC
// 24, ASCQ 00. It clears all 18 bytes first, so a script that needs further sense bytes has to set
// them after this call.
HRESULT with_sense(uint8_t* sense, uint32_t code) {
  std::memset(sense, 0, 18);
  sense[0] = 0x70;
  sense[2] = uint8_t(code >> 16);
  sense[12] = uint8_t(code >> 8);
  sense[13] = uint8_t(code);
  return S_IMAPI_COMMAND_HAS_SENSE_DATA;
}

// An MmcDevice wired to a scripted drive and a log capture. The device points at the ctx and drive
// members, so the object must not be copied or moved. Both are declared before the device, so they
// are destroyed after it.
struct ScriptedDevice {
  ScriptedDrive drive;
  ContextCapture capture;
  JobContext ctx;
  MmcDevice device;
  ScriptedDevice() {
    ctx = capture.context();
    device.context = &ctx;
    // Takes a reference for the device's pointer, on top of the one the drive starts with, so that
    // releasing it does not bring the count of this member object to zero.
    drive.AddRef();
    device.recorder_ex = ComPtr<IDiscRecorder2Ex>(&drive);
  }
};

using VirtualDrives = VirtualRecorderTest;

TEST(MmcSense, TextsAndFailureLines) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0x052400, "invalid field in command (option not supported by this drive/disc)"},
      {0x020408, "long write in progress"},
      {0x020407, "operation in progress"},
      {0x020401, "drive error"},
      {0x031100, "medium error"},
      {0x044400, "hardware error"},
      {0x062800, "disc changed"},
      {0x052102, "invalid address for write"},
      {0x052100, "address out of range"},
      {0x053005, "cannot write: incompatible disc"},
      {0x057303, "power calibration area almost full"},
      {0x056300, "end of user area reached (disc full / overburn refused)"},
  };
  // The whole code matters, not just the key: 052102 and 052100 differ only in the last byte and
  // have different texts. A failed comparison prints its code in hex.
  for (const auto& c : cases) EXPECT_STREQ(mmc_sense_text(mmc_sense_of(c.code)), c.text) << std::hex << c.code;

  ContextCapture capture;
  JobContext ctx = capture.context();
  // A command that got no answer has an error but no sense, so its line names the command from the
  // opcode and describes the error.
  DriveResult lost;
  lost.error = E_FAIL;
  lost.opcode = 0x2A;
  mmc_log_failure(&ctx, "Writing", lost);
  DriveResult refused;
  refused.sense = mmc_sense_of(mmc_sense_codes::sequence_error);
  mmc_log_failure(&ctx, "Closing", refused);
  DriveResult unstored;
  unstored.sense = mmc_sense_of(mmc_sense_codes::write_error);
  // A host error number in the information field adds a second line with the host's reason. That
  // is why three failures give the four lines counted at the end.
  unstored.sense.information = ENOSPC;
  mmc_log_failure(&ctx, "Flushing", unstored);
  EXPECT_EQ(capture.count(LOG_ERROR, "Writing failed: WRITE(10): " + describe_hresult(E_FAIL, 600)), 1);
  EXPECT_EQ(capture.count(LOG_ERROR, "Closing failed: command sequence error (sense 5/2C/00)"), 1);
  EXPECT_EQ(capture.count(LOG_ERROR, "Flushing failed: write error (sense 3/0C/00)"), 1);
  EXPECT_EQ(capture.count(LOG_ERROR, "The recorder could not store the disc: " +
                                         describe_hresult(HRESULT_FROM_WIN32(ENOSPC), 600)),
            1);
  EXPECT_EQ(capture.lines.size(), 4u);
}

TEST(MmcCommand, ResultsCarrySenseTheHostsReasonAndTransportFailures) {
  ScriptedDevice s;
  s.drive.answer = [](const uint8_t*, uint8_t* sense, uint8_t*, ULONG) { return with_sense(sense, 0x052400); };
  DriveResult r = drive_command(s.device.ex(), mmc_cdb_test_unit_ready());
  // A refusal with sense still counts as an answer; only a transport failure, tested further down,
  // does not.
  EXPECT_TRUE(r.answered());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.sense.code(), 0x052400u);
  EXPECT_EQ(drive_failure(r), E_IMAPI_RECORDER_INVALID_RESPONSE_FROM_DEVICE);

  s.drive.answer = [](const uint8_t*, uint8_t* sense, uint8_t*, ULONG) {
    HRESULT hr = with_sense(sense, 0x030C00);
    // The last byte of a four-byte big-endian field, so a small error number fits here alone. It
    // has to follow with_sense, which clears the buffer.
    sense[11] = ENOSPC;  // the host's reason in the command-specific information
    return hr;
  };
  r = drive_command(s.device.ex(), mmc_cdb_synchronize_cache());
  EXPECT_EQ(r.host_errno(), ENOSPC);
  // The host's reason wins over the general code that a refusal without one gives above.
  EXPECT_EQ(drive_failure(r), HRESULT_FROM_WIN32(ENOSPC));
  r = drive_command(s.device.ex(), mmc_cdb_synchronize_cache());
  EXPECT_EQ(r.host_errno(), ENOSPC) << "each result keeps its own reason";

  uint8_t buffer[8];
  s.drive.answer = [](const uint8_t*, uint8_t*, uint8_t*, ULONG) { return E_FAIL; };
  // The buffer length is 0, so this goes out as a command without data although a direction and a
  // buffer are given.
  r = drive_command(s.device.ex(), mmc_cdb_write10(0, 1), DriveData::from_drive, buffer, 0);
  EXPECT_FALSE(r.answered());
  EXPECT_EQ(r.error, E_FAIL);
  EXPECT_EQ(r.opcode, 0x2A);
  EXPECT_EQ(drive_failure(r), E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE);
  // The four are the unit ready test, the two cache flushes and this write.
  EXPECT_EQ(s.drive.no_data_calls, 4);  // a data-in command with no buffer length goes without data
  EXPECT_TRUE(s.capture.lines.empty()) << "the command set logs nothing; the writers do";
}

// A READ CD answered with fewer bytes than its sectors take fails, saying how many came (their
// places in the buffer would be wrong); an answer to an allocation length may be shorter.
TEST(MmcCommand, AShortReadCdAnswerFailsWhereAShortAllocationAnswerDoesNot) {
  ScriptedDevice s;
  s.drive.short_by = 32;
  // Two sectors of 2352 bytes, each followed by 16 bytes of subchannel, make 4736. The 4704 that
  // arrive would be exactly two sectors without subchannel, so the count alone could pass for a
  // good answer.
  std::vector<uint8_t> buffer(2 * (2352 + 16));
  DriveResult r = drive_read_cd_raw(s.device.ex(), 0, 2, false, MmcSubchannel::formatted_q, buffer.data());
  EXPECT_FALSE(r.answered());
  EXPECT_EQ(r.error, E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE);
  EXPECT_EQ(r.transferred, 2 * 2368u - 32);
  EXPECT_EQ(r.text, "READ CD moved 4704 of 4736 bytes (short transfer)");

  MmcDiscInformation info;
  r = drive_disc_info(s.device.ex(), info);
  // The same shortfall of 32 bytes is accepted here, and the result still says how much came.
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, MMC_DISC_INFORMATION_BYTES - 32u);
}

TEST(MmcCommand, WaitReadyPollsThroughUnitAttentionAndStopsAtOtherAnswers) {
  FakeClock clock(1000);
  ScopedClock scoped(clock);
  struct Case {
    std::vector<uint32_t> answers;  // one per poll; the last repeats
    unsigned sleeps;
    uint32_t last;
  } cases[] = {
      {{0x062800, 0x020408, 0}, 2, 0},   // a changed-medium notice, busy, ready
      {{0x023A00}, 0, 0x023A00},         // no disc: nothing to wait for
      {{0x052400}, 0, 0x052400},
  };
  for (const auto& c : cases) {
    ScriptedDevice s;
    size_t poll = 0;
    s.drive.answer = [&](const uint8_t*, uint8_t* sense, uint8_t*, ULONG) {
      // Each poll takes the next answer and stays on the last one, so a script may be shorter than
      // the number of polls. Code 0 stands for a ready drive.
      uint32_t code = c.answers[std::min(poll++, c.answers.size() - 1)];
      return code ? with_sense(sense, code) : S_OK;
    };
    // The clock is shared by all cases, so only the difference belongs to this one. In the first
    // case three polls have two sleeps between them.
    unsigned before = clock.sleeps();
    DriveResult r = drive_wait_ready(s.device.ex(), 60);
    EXPECT_EQ(r.sense.code(), c.last);
    EXPECT_EQ(clock.sleeps() - before, c.sleeps);
  }
}

TEST(MmcCommand, SetSpeedSendsKilobytesPerSecond) {
  struct Case {
    double speed;
    int dvd;
    uint16_t kbps;
  } cases[] = {{8, 0, 0x0583}, {16, 1, 0x5690}, {48, 1, 0xFFFE}, {0, 1, 0xFFFF}};
  for (const auto& c : cases) {
    ScriptedDevice s;
    mmc_set_speed(&s.device, c.speed, c.dvd != 0);
    ASSERT_EQ(s.drive.cdbs.size(), 1u);
    const auto& cdb = s.drive.cdbs[0];
    EXPECT_EQ(cdb[0], 0xBB);
    // The read speed field is 0xFFFF in each case; only the write speed follows the request.
    EXPECT_EQ(cdb[2] << 8 | cdb[3], 0xFFFF);
    EXPECT_EQ(cdb[4] << 8 | cdb[5], c.kbps);
  }
  ScriptedDevice refused;
  refused.drive.answer = [](const uint8_t*, uint8_t* sense, uint8_t*, ULONG) { return with_sense(sense, 0x052400); };
  mmc_set_speed(&refused.device, 4, false);
  mmc_set_speed(&refused.device, 0, false);
  // Both calls were refused, but only the one that asked for a definite speed warns. With speed 0
  // there was no request to disappoint.
  EXPECT_EQ(refused.capture.lines.size(), 1u);
  EXPECT_EQ(refused.capture.count(LOG_WARNING, "The drive did not accept the requested speed; it will choose one itself."), 1);
}

TEST(MmcCommand, WriteParametersKeepTheDrivesBitsAndAreRestoredOnClose) {
  // Run without and with a block descriptor, because the page starts at byte 8 + bdl of the answer
  // and a fixed offset would work for only one of them.
  for (int bdl : {0, 8}) {
    SCOPED_TRACE(bdl);
    ScriptedDevice s;
    s.drive.answer = [&](const uint8_t* cdb, uint8_t*, uint8_t* data, ULONG size) {
      if (cdb[0] == 0x5A) {
        std::memset(data, 0, size);
        data[7] = uint8_t(bdl);
        data[8 + bdl] = 0x85;  // PS set
        data[9 + bdl] = 0x36;  // a longer page than the host knows
        data[10 + bdl] = 0x62;
        data[11 + bdl] = 0x04;
        // Marks the last byte of the 52 that the host handles, to show below that bytes it does
        // not set are sent back unchanged.
        data[8 + bdl + 51] = 0xEE;
      }
      return S_OK;
    };
    ASSERT_EQ(mmc_set_write_parameters(&s.device, true, true, 3, 0x20, true), JOB_OK);
    ASSERT_EQ(s.drive.data_out.size(), 1u);
    const auto& list = s.drive.data_out[0];
    // An 8-byte header and a 52-byte page whatever bdl was: the block descriptor is not sent back,
    // so the page starts at byte 8 here in both runs.
    ASSERT_EQ(list.size(), 8u + 52);
    EXPECT_EQ(list[8 + 51], 0xEE);  // the drive's sub-header bytes kept
    // The length is cut from the drive's 0x36 = 54 to 50, which with the two leading page bytes
    // matches the 52 bytes sent.
    EXPECT_EQ(list[9], 50);
    EXPECT_EQ(list[8], 0x05);  // PS cleared
    // The drive's 0x62 with the Test Write bit 0x10 added. Its other bits must survive.
    EXPECT_EQ(list[10], 0x72);
    EXPECT_EQ(list[11], 0xC5);
    EXPECT_EQ(list[12] & 0x0F, 8);
    EXPECT_EQ(list[16], 0x20);
    // Closing sends the saved page as a second block. Without it the drive would stay in
    // simulation mode after the job.
    mmc_close(&s.device);
    ASSERT_EQ(s.drive.data_out.size(), 2u);
    EXPECT_EQ(s.drive.data_out[1][10], 0x62);  // the drive's own page, Test Write off
  }

  ScriptedDevice odd;  // more block descriptors than a mode page answer of this size can hold
  odd.drive.answer = [](const uint8_t* cdb, uint8_t*, uint8_t* data, ULONG size) {
    if (cdb[0] == 0x5A) {
      std::memset(data, 0, size);
      // With this length the page would begin at byte 208.
      data[7] = 200;
    }
    return S_OK;
  };
  EXPECT_EQ(mmc_set_write_parameters(&odd.device, false, true, 0, 0, true), JOB_FAILED);
  // The failure comes before anything is sent, so the drive's settings stay as they were.
  EXPECT_TRUE(odd.drive.data_out.empty());
  EXPECT_EQ(odd.capture.count(LOG_ERROR, "Reading write parameters failed: MODE SENSE: " +
                                             describe_hresult(E_IMAPI_RECORDER_INVALID_MODE_PARAMETERS, 600)),
            1);
}

TEST(MmcCommand, ReportProgressThrottlesAndEstimatesTheRest) {
  // Starts well above zero so that the start times below, up to 30 seconds in the past, do not
  // wrap.
  FakeClock clock(50000);
  ScopedClock scoped(clock);
  ScriptedDevice s;
  s.drive.answer = [](const uint8_t* cdb, uint8_t*, uint8_t* data, ULONG) {
    if (cdb[0] == 0x5C) {
      std::memset(data, 0, 12);
      data[6] = 0x10;  // 4096 bytes of buffer
      data[10] = 0x04;  // 1024 blank
    }
    return S_OK;
  };
  WriteProgress p{GetTickCount(), 0, 0, 100};
  // A hundred calls 5 ms apart span less than half a second, so only the first one gets through.
  for (int i = 0; i < 100; ++i) {
    p.done = static_cast<uint64_t>(i);
    mmc_report_progress(&s.device, &p, 2048, "Writing");
    clock.advance(5);
  }
  EXPECT_EQ(s.capture.reports.size(), 1u);
  p.done = 100;
  mmc_report_progress(&s.device, &p, 2048, "Writing");
  ASSERT_EQ(s.capture.reports.size(), 2u);
  EXPECT_EQ(s.capture.reports[1].percent, 100.0);

  // 3000 of 10000 sectors in 30 seconds is 100 a second, which leaves 70 seconds for the other
  // 7000. The rate is 3000 * 2048 / 30 bytes a second, 0.20 MB/s.
  WriteProgress late{GetTickCount() - 30000, 0, 3000, 10000};
  mmc_report_progress(&s.device, &late, 2048, "Writing");
  const auto& r = s.capture.reports.back();
  EXPECT_EQ(r.elapsed_s, 30);
  EXPECT_EQ(r.remaining_s, 70);
  EXPECT_EQ(r.phase, PHASE_WRITING);
  EXPECT_EQ(r.text, "Writing  |  0.20 MB/s  |  buffer 75%");

  // The rate is the average over milliseconds: true in the first second and between whole seconds.
  struct Case { uint32_t elapsed_ms; uint64_t done; const char* text; } cases[] = {
      {700, 512, "Writing  |  1.43 MB/s  |  buffer 75%"},   // 1 MiB in 0.7 s
      {1999, 1024, "Writing  |  1.00 MB/s  |  buffer 75%"},  // 2 MiB in 2.0 s, not 2 MiB over 1 s
      {2500, 1280, "Writing  |  1.00 MB/s  |  buffer 75%"},
  };
  for (const auto& c : cases) {
    // A new progress record for each case, so an earlier report cannot hold this one back.
    WriteProgress q{GetTickCount() - c.elapsed_ms, 0, c.done, 100000};
    mmc_report_progress(&s.device, &q, 2048, "Writing");
    EXPECT_EQ(s.capture.reports.back().text, c.text) << c.elapsed_ms;
  }
}

TEST_F(VirtualDrives, WaitReadyPollsThroughABusyDriveWithoutRealTime) {
  auto r = add("dvd+r");
  MmcDevice device;
  ASSERT_EQ(mmc_open(r->unique_id(), &device, &ctx_), JOB_OK);
  r->fault_busy(50);  // five seconds of polls
  EXPECT_TRUE(drive_wait_ready(device.ex(), 900, mmc_wait_progress(&device, "Closing track")).ok());
  EXPECT_EQ(clock_.sleeps(), 50u);
  EXPECT_EQ(clock_.slept_ms(), 50u * DRIVE_POLL_MS);
  // The wait lasts five seconds, so the reports fall at 0, 2 and 4 seconds.
  EXPECT_EQ(capture_.reports.size(), 3u);  // at the first poll and every two seconds
  EXPECT_EQ(capture_.reports[0].phase, PHASE_FINALIZING);
  EXPECT_EQ(capture_.reports[0].text, "Closing track");
  EXPECT_TRUE(capture_.lines.empty());

  // Far more busy answers than 900 seconds of polling can use up, so the limit ends the wait and
  // not the drive.
  r->fault_busy(1000000);
  DriveResult still = drive_wait_ready(device.ex(), 900);
  EXPECT_TRUE(still.busy()) << "a drive still busy at the limit is a failure, not ready";
  EXPECT_EQ(drive_failure(still), E_IMAPI_RECORDER_MEDIA_BUSY);
  // The clock still holds the sleeps of the first wait; the second adds exactly its limit of 900
  // seconds.
  EXPECT_EQ(clock_.slept_ms(), 50u * DRIVE_POLL_MS + 900000u);
  mmc_close(&device);
}

TEST_F(VirtualDrives, WritesRetryWhileBusyAndClosingWaitsForTheDrive) {
  auto r = add("dvd+r");
  MmcDevice device;
  ASSERT_EQ(mmc_open(r->unique_id(), &device, &ctx_), JOB_OK);
  std::vector<uint8_t> data(16 * 2048, 0xAB);
  r->fault_busy(5, 8);
  EXPECT_TRUE(drive_write10(device.ex(), 0, 16, data.data(), static_cast<uint32_t>(data.size())).ok());
  // Five busy answers cost five retry pauses, and the caller sees only the final success.
  EXPECT_EQ(clock_.slept_ms(), 5u * DRIVE_RETRY_MS);
  // Sectors 0 to 15 are written, so 16 is the next address this disc takes. A write at 64 would
  // leave a gap and is refused.
  EXPECT_EQ(drive_write10(device.ex(), 64, 16, data.data(), static_cast<uint32_t>(data.size())).sense.code(),
            mmc_sense_codes::invalid_write_address);
  // The order matters: the cached sectors are flushed first, then the track is closed, and then
  // the session that contains it.
  EXPECT_TRUE(drive_synchronize_cache(device.ex()).ok());
  EXPECT_TRUE(drive_close_track_session(device.ex(), MMC_CLOSE_TRACK, 1).ok());
  EXPECT_TRUE(drive_close_track_session(device.ex(), MMC_CLOSE_SESSION, 0).ok());
  mmc_close(&device);
  VirtualDisc disc;
  ASSERT_TRUE(r->disc(disc));
  // Closing the session leaves the disc open for another one; it is not complete.
  EXPECT_EQ(disc.status, DiscState::appendable);
  EXPECT_EQ(disc.sessions, 1u);
  EXPECT_TRUE(capture_.lines.empty());
}

// The hint about the overwrite option appears only where it would help. DVD+R cannot be erased, so
// it is refused even with overwriting enabled, and by the shorter message.
TEST_F(VirtualDrives, EnsureBlankAsksForOverwriteOrQuickErases) {
  WriterOptions keep, overwrite;
  overwrite.overwrite = 1;
  struct Case {
    const char* type;
    bool written;
    const WriterOptions* options;
    int result;
    const char* line;
  } cases[] = {
      {"cd-rw", false, &keep, JOB_OK, nullptr},
      {"cd-rw", true, &keep, JOB_UNSUITABLE_DISC,
       "This operation needs a blank disc. Enable \"Overwrite / erase rewritable discs\" to erase this rewritable one."},
      {"dvd+r", true, &overwrite, JOB_UNSUITABLE_DISC, "This operation needs a blank disc."},
      {"dvd-rw", true, &overwrite, JOB_OK, "Disc is not blank - quick erasing it first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    capture_.lines.clear();
    auto r = add(c.type);
    if (c.written) {
      ASSERT_EQ(write_sectors(*r, 0, 300), 0u);  // a CD track holds at least 300 sectors
      ASSERT_EQ(send_cdb(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
    }
    MmcDevice device;
    ASSERT_EQ(mmc_open(r->unique_id(), &device, &ctx_), JOB_OK);
    EXPECT_EQ(mmc_ensure_blank(&device, c.options), c.result);
    if (c.line) {
      // Only the first line is compared, so that lines logged later, during an erase, do not
      // matter.
      EXPECT_EQ(capture_.lines.front().second, c.line);
    } else {
      EXPECT_TRUE(capture_.lines.empty());
    }
    mmc_close(&device);
    if (c.result == JOB_OK) {
      // For the DVD-RW that held 300 sectors this proves the erase really happened and was not
      // merely announced.
      EXPECT_EQ(r->readable_sectors(), 0u);
    }
  }
}

TEST_F(VirtualDrives, QueryDiscReadsProfileCapacityAndLayerBreak) {
  struct Case {
    const char* type;
    MmcProfile profile;
    uint32_t capacity;
    uint32_t layer0;
    bool changeable;
  } cases[] = {
      {"cd-r", MmcProfile::cd_r, 359849, 0, false},
      {"cd-r74", MmcProfile::cd_r, 332850, 0, false},
      {"dvd-r", MmcProfile::dvd_r, 2295104, 0, false},
      {"dvd+r-dl", MmcProfile::dvd_plus_r_dl, 4173824, 2086912, true},
      {"bd-re", MmcProfile::bd_re, 12219392, 0, false},
      {"bd-r-dl", MmcProfile::bd_r_sequential, 24438784, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto r = add(c.type);
    DiscInfo info;
    ASSERT_EQ(mmc_query_disc(r->unique_id(), &info, &ctx_), JOB_OK);
    EXPECT_EQ(info.profile, c.profile);
    EXPECT_TRUE(info.blank);
    EXPECT_EQ(info.capacity, c.capacity);
    EXPECT_EQ(info.layer0_capacity, c.layer0);
    EXPECT_EQ(info.layer_break_changeable, c.changeable);
  }
  auto dl = add("dvd+r-dl");
  // Sixteen sectors are enough to fix the layer break: it can be moved only while the disc is
  // blank.
  ASSERT_EQ(write_sectors(*dl, 0, 16), 0u);
  DiscInfo written;
  ASSERT_EQ(mmc_query_disc(dl->unique_id(), &written, &ctx_), JOB_OK);
  EXPECT_FALSE(written.layer_break_changeable);
  EXPECT_FALSE(written.blank);
}

TEST_F(VirtualDrives, OpenFailsWhenAnotherProgramHoldsTheDrive) {
  auto r = add("dvd+r");
  r->fault_refuse_exclusive(true);
  MmcDevice device;
  EXPECT_EQ(mmc_open(r->unique_id(), &device, &ctx_), JOB_FAILED);
  EXPECT_FALSE(device.recorder);
  // Closing must also work on a device whose opening failed. The count that follows shows that it
  // adds no line of its own.
  mmc_close(&device);
  ASSERT_EQ(capture_.lines.size(), 1u);
  // rfind with position 0 tests for a prefix. The rest of the line describes the error and is left
  // open.
  EXPECT_EQ(capture_.lines[0].second.rfind("Getting exclusive access to the drive (is another program using it?) failed: ", 0), 0u);
  // An id that no recorder has fails at an earlier step than the held drive, and the message names
  // that step.
  EXPECT_EQ(mmc_open("virtual:none", &device, &ctx_), JOB_FAILED);
  EXPECT_EQ(capture_.lines.back().second.rfind("Opening recorder failed: ", 0), 0u);
}

}  // namespace
