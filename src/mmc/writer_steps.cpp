/*
 * Turns a refused write into a logged job result, flushes the cache after an early stop and logs
 * the completion time.
 */
#include "mmc/writer_steps.h"

#include "platform/os/clock.h"
#include "platform/os/text.h"

JobResult mmc_write_refused(MmcDevice* device, long lba, uint64_t needed, uint64_t available,
                            const DriveResult& result) {
  const JobContext* ctx = device->context;
  std::string action = format_text(63, "Writing at LBA %ld", lba);
  mmc_log_failure(ctx, action.c_str(), result);
  // Without an answer from the drive there is no sense to judge, so a full disc cannot be told
  // apart.
  if (!result.answered()) return JOB_FAILED;
  JobResult refused = job_result_from_sense(result.sense.code());
  // Only the end of the user area says the disc is full; anything else failed the write itself.
  if (refused != JOB_NO_SPACE) return JOB_FAILED;
  return job_log_no_space(ctx, DISC_SPACE, needed, available);
}

void mmc_flush_after_stop(MmcDevice* device) { (void)drive_synchronize_cache(device->ex()); }

void mmc_log_completion(const JobContext* ctx, int simulate, uint32_t start_tick) {
  // The unsigned difference survives one tick wrap; 125000 ms become 125 s, logged as 2:05.
  unsigned long seconds = (GetTickCount() - start_tick) / 1000;
  job_log(ctx, LOG_INFO, "%s completed in %lu:%02lu.", simulate ? "Simulation" : "Write", seconds / 60, seconds % 60);
  if (simulate) job_log(ctx, LOG_INFO, "Simulation succeeded - the real burn should work with these settings.");
}
