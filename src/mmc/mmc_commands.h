// The own writers' job-level steps on an opened drive: speed, write parameters, the blanking
// check, progress with the buffer level, waits reported as progress, and the facts of the loaded disc.
#pragma once

#include <cstdint>
#include <string>

#include "mmc/scsi_transport.h"

struct WriterOptions {
  bool simulate = false;
  bool overburn = false;
  bool finalize = false;
  bool no_underrun_protection = false;
  bool overwrite = false;
  double speed = 0;            // multiple of the base speed; 0 or less = maximum
  uint32_t layer_break = 0;    // DVD+R DL layer 0 sectors; 0 = leave the disc's layout
};

struct WriteProgress {
  uint32_t start_tick = 0;
  uint32_t last_tick = 0;      // 0 before the first report
  uint64_t done = 0;
  uint64_t total = 0;
};

struct DiscInfo {
  MmcProfile profile = MmcProfile::none;
  bool blank = false;
  bool layer_break_changeable = false;
  uint32_t layer0_capacity = 0;
  uint32_t capacity = 0;       // 0 when unknown
};

// SET CD SPEED for a multiple of CD (176.4 kB/s) or DVD (1385 kB/s) speed; maximum when <= 0.
// A drive that refuses a requested speed is logged as a warning: it chooses one itself.
void mmc_set_speed(MmcDevice* device, double speed, bool dvd);
// Reports writing progress at most every 700 ms (and at the end), with rate and buffer fill.
void mmc_report_progress(MmcDevice* device, WriteProgress* progress, double bytes_per_sector, const char* text);
// The progress of a wait for a busy drive as the job's "finalizing" progress with text, at the
// first poll and every two seconds.
DriveProgress mmc_wait_progress(const MmcDevice* device, const char* text);
// Reads page 05h, saves it for mmc_close and writes it back as session-at-once with the given
// settings. JOB_OK or JOB_FAILED (logged).
[[nodiscard]] JobResult mmc_set_write_parameters(MmcDevice* device, bool test_write, bool underrun_protection,
                                                 uint8_t multisession, uint8_t session_format, bool data_track);
// JOB_OK when the disc is blank (or was quick-erased), JOB_FAILED when erasing failed,
// JOB_UNSUITABLE_DISC when it is not blank or cannot be read.
[[nodiscard]] JobResult mmc_ensure_blank(MmcDevice* device, const WriterOptions* options);
// Opens the recorder, fills info and closes it. JOB_OK, or JOB_FAILED when it could not be opened (logged).
[[nodiscard]] JobResult mmc_query_disc(const std::string& unique_id, DiscInfo* info, const JobContext* context);
