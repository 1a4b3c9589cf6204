// The own DVD writer: one SectorSource written as a single track with raw MMC commands, for test
// writes, overburning and a chosen layer break on DVD+R DL.
#pragma once

#include <string>

#include "core/sector_source.h"
#include "mmc/mmc_commands.h"

// Writes source to the DVD-R/RW/R DL, DVD+R/R DL or restricted-overwrite DVD-RW in the recorder.
// JOB_OK, JOB_FAILED, JOB_CANCELLED, JOB_UNSUITABLE_DISC (disc or option) or JOB_NO_SPACE; logged.
[[nodiscard]] JobResult dvd_write(const std::string& recorder_id, const SectorSource* source, const WriterOptions* options,
                                  const JobContext* ctx);
