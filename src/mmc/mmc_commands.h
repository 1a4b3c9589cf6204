// The MMC commands of the own writers and the operations built on them: profile, speed, write
// parameters, blanking check, writing, cache flush, closing, progress with the buffer level, and
// the facts of the loaded disc.
#pragma once

#include <cstdint>
#include <string>

#include "mmc/scsi_transport.h"

struct WriterOptions {
  int simulate = 0;
  int overburn = 0;
  int finalize = 0;
  int no_underrun_protection = 0;
  int overwrite = 0;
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
  uint32_t profile = 0;
  uint32_t blank = 0;
  int layer_break_changeable = 0;
  uint32_t layer0_capacity = 0;
  int capacity = 0;            // 0 when unknown
};

// Current profile from GET CONFIGURATION, 0 when the command fails.
uint32_t mmc_get_profile(MmcDevice* device);
// SET CD SPEED for a multiple of CD (176.4 kB/s) or DVD (1385 kB/s) speed; maximum when <= 0.
void mmc_set_speed(MmcDevice* device, double speed, int dvd);
// Reports writing progress at most every 700 ms (and at the end), with rate and buffer fill.
void mmc_report_progress(MmcDevice* device, WriteProgress* progress, double bytes_per_sector, const char* text);
// MODE SELECT(10) of a page (at most 64 bytes) behind an empty header.
[[nodiscard]] SenseCode mmc_mode_select(MmcDevice* device, const uint8_t* page, int length);
// Reads page 05h, saves it for mmc_close and writes it back with the given settings; 0 or 1 (logged).
[[nodiscard]] int mmc_set_write_parameters(MmcDevice* device, int test_write, int underrun_protection, int multisession,
                             uint8_t session_format, int data_track);
// JOB_OK when the disc is blank (or was quick-erased), JOB_FAILED when erasing failed,
// JOB_UNSUITABLE_DISC when it is not blank or cannot be read.
[[nodiscard]] int mmc_ensure_blank(MmcDevice* device, const WriterOptions* options);
// WRITE(10) of 1..255 blocks at lba, retried while the drive is busy.
[[nodiscard]] SenseCode mmc_write10(MmcDevice* device, int32_t lba, int blocks, const void* buffer, uint32_t bytes);
[[nodiscard]] SenseCode mmc_synchronize_cache(MmcDevice* device);
// CLOSE TRACK/SESSION (immediate) and the wait for it; 0 or the failing code.
[[nodiscard]] SenseCode mmc_close_track_session(MmcDevice* device, int close_function, int number);
const char* mmc_profile_name(uint32_t profile);
// Opens the recorder, fills info and closes it; 0, or 1 when it could not be opened.
[[nodiscard]] int mmc_query_disc(const std::string& unique_id, DiscInfo* info, const JobContext* context);
