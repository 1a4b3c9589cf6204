// Entry points of jobs that are not part of this build yet: each one says so and fails. A job's
// real implementation replaces its function here.
#include "jobs/jobs.h"

int job_refuse_unbuilt(const JobContext* ctx, const char* what) {
  job_log(ctx, LOG_ERROR, "%s is not available in this build.", what);
  return JOB_FAILED;
}

