#include "mmc/writer_steps.h"

#include <cstring>

#include "platform/os/clock.h"

SenseCode mmc_read_track_information(MmcDevice* device, uint8_t number, uint8_t info[40]) {
  const uint8_t cdb[10] = {0x52, 0x01, 0, 0, 0, number, 0, 0, 0x28, 0};
  std::memset(info, 0, 40);
  return mmc_command(device, cdb, 10, MMC_DATA_IN, info, 40, 10);
}

SenseCode mmc_read_disc_information(MmcDevice* device, uint8_t info[34]) {
  static const uint8_t cdb[10] = {0x51, 0, 0, 0, 0, 0, 0, 0, 0x22, 0};
  std::memset(info, 0, 34);
  return mmc_command(device, cdb, 10, MMC_DATA_IN, info, 34, 10);
}

void mmc_log_completion(const JobContext* ctx, int simulate, uint32_t start_tick) {
  unsigned long seconds = (GetTickCount() - start_tick) / 1000;
  job_log(ctx, LOG_INFO, "%s completed in %lu:%02lu.", simulate ? "Simulation" : "Write", seconds / 60, seconds % 60);
  if (simulate) job_log(ctx, LOG_INFO, "Simulation succeeded - the real burn should work with these settings.");
}
