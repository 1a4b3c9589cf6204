// Entry points of jobs that are not part of this build yet: each one says so and fails. A job's
// real implementation replaces its function here.
#include "jobs/jobs.h"

int job_refuse_unbuilt(const JobContext* ctx, const char* what) {
  job_log(ctx, LOG_ERROR, "%s is not available in this build.", what);
  return JOB_FAILED;
}

int audio_cd_job(const RecorderInfo*, const std::vector<std::string>*, int, const BurnOptions*, const JobContext* ctx) {
  return job_refuse_unbuilt(ctx, "Burning audio CDs");
}

int erase_job(const RecorderInfo*, uint32_t, const JobContext* ctx) {
  return job_refuse_unbuilt(ctx, "Erasing discs");
}
