// Small steps both own writers take: reading track and disc information, the completion lines.
#pragma once

#include <cstdint>

#include "formats/byte_order.h"
#include "mmc/mmc_commands.h"

// READ TRACK INFORMATION of a track number (0xFF = the invisible track) into 40 bytes.
[[nodiscard]] SenseCode mmc_read_track_information(MmcDevice* device, uint8_t number, uint8_t info[40]);
// READ DISC INFORMATION into 34 bytes.
[[nodiscard]] SenseCode mmc_read_disc_information(MmcDevice* device, uint8_t info[34]);
// A WRITE(10) at lba the drive refused with code: logs it and gives the job's result, JOB_NO_SPACE
// when the drive reached the end of the disc's user area (5/63/00), else JOB_FAILED.
[[nodiscard]] int mmc_write_refused(MmcDevice* device, long lba, SenseCode code);
// Logs "<Write|Simulation> completed in M:SS." since start_tick, and the simulation success line.
void mmc_log_completion(const JobContext* ctx, int simulate, uint32_t start_tick);
