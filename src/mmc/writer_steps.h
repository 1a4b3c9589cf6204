// Small steps both own writers take: reading track and disc information, the completion lines.
#pragma once

#include <cstdint>

#include "formats/byte_order.h"
#include "mmc/mmc_commands.h"

// READ TRACK INFORMATION of a track number (0xFF = the invisible track) into 40 bytes.
SenseCode mmc_read_track_information(MmcDevice* device, uint8_t number, uint8_t info[40]);
// READ DISC INFORMATION into 34 bytes.
SenseCode mmc_read_disc_information(MmcDevice* device, uint8_t info[34]);
// Logs "<Write|Simulation> completed in M:SS." since start_tick, and the simulation success line.
void mmc_log_completion(const JobContext* ctx, int simulate, uint32_t start_tick);
