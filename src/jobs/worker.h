// Starting a job on its own worker thread, one at a time, and the worker routine.
#pragma once

#include <atomic>
#include <memory>
#include <span>

#include "jobs/job_host.h"
#include "jobs/job_request.h"

// The process-wide cancel flag: cleared before a job starts, set when the user confirms Cancel.
extern std::atomic<int> cancel_requested;
void request_cancel();  // atomic exchange to 1

// What the worker calls for each kind, and the eject after a successful read or erase.
struct JobEntryPoints {
  JobResult (*burn_image)(const RecorderInfo*, const char*, const BurnOptions*, const JobContext*);
  JobResult (*burn_files)(const RecorderInfo*, std::span<const std::string>, const DataDiscOptions*,
                          const BurnOptions*, const JobContext*);
  JobResult (*build_iso)(std::span<const std::string>, const char*, const DataDiscOptions*, const JobContext*);
  JobResult (*audio_cd)(const RecorderInfo*, std::span<const std::string>, const BurnOptions*, const JobContext*);
  JobResult (*read_disc)(const RecorderInfo*, const char*, const JobContext*);
  JobResult (*erase)(const RecorderInfo*, uint32_t, const JobContext*);
  int (*eject)(const RecorderInfo&);  // may be null: nothing to eject with
  JobResult (*format)(const RecorderInfo*, const FormatOptions*, const JobContext*);
};
const JobEntryPoints& default_job_entry_points();

// CoInitializeEx as a single-threaded apartment; 1 only for a failure other than RPC_E_CHANGED_MODE.
int com_init_thread();

// Front end thread. Does nothing while host is busy (the request is dropped). Otherwise clears the
// cancel flag, resets the gauge, logs the separator line, enters the busy state and runs
// worker_main on a new detached thread that owns the request. Returns true when a worker started.
bool start_job(JobHost& host, std::unique_ptr<JobRequest> request,
               const JobEntryPoints& entries = default_job_entry_points());

// The worker routine: runs the request's job, ejects after a successful read or erase when asked,
// releases the request and posts the result. A burn onto several recorders (request.recorders)
// runs with a context per recorder (log lines and questions prefixed with its name, progress and
// amounts carrying its index) and posts each recorder's result before the job's.
void worker_main(std::unique_ptr<JobRequest> request, JobHost& host, const JobEntryPoints& entries);

constexpr const char* JOB_SEPARATOR_LINE = "------------------------------------------------------------";
