// Small steps both own writers take: a refused write as the job's result, the flush after an early
// stop, the completion lines.
#pragma once

#include <cstdint>

#include "mmc/mmc_commands.h"

// A WRITE(10) at lba the drive refused with result, after available of the needed sectors were
// written: logs it and gives the job's result, JOB_NO_SPACE with both sizes when the drive reached
// the end of the disc's user area, else JOB_FAILED.
[[nodiscard]] JobResult mmc_write_refused(MmcDevice* device, long lba, uint64_t needed, uint64_t available,
                                          const DriveResult& result);
// Flushes the drive's cache after the writer stopped early (cancelled, a failed read or write);
// the stop's reason is what the job reports, so the flush's own outcome is not.
void mmc_flush_after_stop(MmcDevice* device);
// Logs "<Write|Simulation> completed in M:SS." since start_tick, and the simulation success line.
void mmc_log_completion(const JobContext* ctx, int simulate, uint32_t start_tick);
