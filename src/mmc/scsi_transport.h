// One drive opened for raw MMC commands by an own writer: exclusive access as "Kestrila", the
// Write Parameters page restored on close, and the job's texts for a failed drive command.
#pragma once

#include <cstdint>
#include <string>

#include "core/job_context.h"
#include "platform/com/com_ptr.h"
#include "platform/imapi2/drive_commands.h"
#include "platform/imapi2/imapi2.h"

struct MmcDevice {
  ComPtr<IDiscRecorder2> recorder;
  ComPtr<IDiscRecorder2Ex> recorder_ex;
  bool exclusive = false;
  const JobContext* context = nullptr;
  uint8_t saved_page[MMC_WRITE_PARAMETERS_PAGE_BYTES] = {};  // Write Parameters as before the writer changed them
  bool page_saved = false;                                  // false: nothing to restore

  IDiscRecorder2Ex* ex() const { return recorder_ex.get(); }
};

// Opens the recorder by its unique id and takes it exclusively as "Kestrila". JOB_OK, or
// JOB_FAILED (logged).
[[nodiscard]] JobResult mmc_open(const std::string& unique_id, MmcDevice* device, const JobContext* context);
// Restores the saved write parameters, gives the drive back and releases it; safe after a failed open.
void mmc_close(MmcDevice* device);
// A short English text for the drive's sense.
const char* mmc_sense_text(const MmcSense& sense);
// "<sense text> (sense K/AA/QQ)", or the host's description when the drive did not answer.
std::string mmc_result_text(const DriveResult& result);
// Logs "<action> failed: <result text>" at LOG_ERROR and, after a write error of a drive that
// stores its discs on this machine, the host's reason: "The recorder could not store the disc: <text>".
void mmc_log_failure(const JobContext* context, const char* action, const DriveResult& result);
