// One drive opened for raw MMC commands: exclusive access, sending command descriptor blocks,
// sense codes and their texts, and waiting for a drive busy with a background operation.
#pragma once

#include <cstdint>
#include <string>

#include "core/job_context.h"
#include "platform/com/com_ptr.h"
#include "platform/imapi2/imapi2.h"

// Result of every command: 0 success, key << 16 | ASC << 8 | ASCQ for sense data, -1 when the
// command did not complete (already logged).
using SenseCode = int;

enum MmcDirection { MMC_DATA_NONE = 0, MMC_DATA_OUT = 1, MMC_DATA_IN = 2 };

struct MmcDevice {
  ComPtr<IDiscRecorder2> recorder;
  ComPtr<IDiscRecorder2Ex> recorder_ex;
  int exclusive = 0;
  const JobContext* context = nullptr;
  uint8_t saved_page[64] = {};  // Write Parameters page as it was before the writer changed it
  int saved_page_length = 0;    // 0 = nothing to restore
  int host_errno = 0;           // a write error's command-specific information: the host's reason
};

// Opens the recorder by its unique id and takes it exclusively as "Kestrila". 0, or 1 (logged).
[[nodiscard]] int mmc_open(const std::string& unique_id, MmcDevice* device, const JobContext* context);
// Restores the saved write parameters, gives the drive back and releases it; safe after a failed open.
void mmc_close(MmcDevice* device);
[[nodiscard]] SenseCode mmc_command(MmcDevice* device, const uint8_t* cdb, int cdb_length, int direction, void* buffer,
                      uint32_t length, uint32_t timeout_s);
// A short English text for the code.
const char* mmc_sense_text(SenseCode code);
// Logs "<action> failed: <text> (sense K/AA/QQ)" at LOG_ERROR.
void mmc_log_failure(const JobContext* context, const char* action, SenseCode code);
// After a write error of a drive that stores its discs on this machine (a virtual recorder), logs
// the host's reason: "The recorder could not store the disc: <system text>".
void mmc_log_host_reason(MmcDevice* device, SenseCode code);
// 1 for NOT READY with ASC 04h and ASCQ 01h, 04h, 07h or 08h (the drive is still working).
int mmc_is_busy(SenseCode code);
// Polls TEST UNIT READY every 500 ms, up to 2 x seconds polls, until the drive is idle.
void mmc_wait_ready(MmcDevice* device, int seconds, const char* text);
