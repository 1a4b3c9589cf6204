// The worker thread: one job at a time, with the host's callbacks in its JobContext.
#include "jobs/worker.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "imapi/recorders.h"
#include "jobs/jobs.h"
#include "jobs/recorders_burn.h"

// Each job context points at this one flag, those of a burn onto several recorders included, so
// one request reaches all of them. A single flag is enough because start_job refuses a second job
// while the host is busy.
std::atomic<int> cancel_requested{0};

void request_cancel() { cancel_requested.exchange(1); }

// The pointers set here borrow from the request's own strings, so those must not be changed or
// moved while data is in use. An empty boot image becomes null rather than an empty path.
void job_request_bind_texts(JobRequest& request) {
  request.data.volume_label = request.volume_label.c_str();
  request.data.boot_image = request.boot_image.empty() ? nullptr : request.boot_image.c_str();
  request.data.tree = request.tree;
}

void host_log_sink(void* user_data, int level, const char* text) {
  static_cast<JobHost*>(user_data)->post_log(level, text ? text : "");
}

// The report is built on the heap and its ownership passes to the host, so it does not depend on
// the job's stack or on how long text lives.
void host_progress_sink(void* user_data, int phase, double percent, int elapsed_s, int remaining_s,
                        const char* text) {
  auto report = std::make_unique<ProgressReport>(make_progress_report(phase, percent, elapsed_s, remaining_s, text));
  static_cast<JobHost*>(user_data)->post_progress(std::move(report));
}

// A job on a single recorder reports its amounts under index 0.
void host_amount_sink(void* user_data, uint64_t bytes_done) { static_cast<JobHost*>(user_data)->post_amount(bytes_done, 0); }
void host_checksum_sink(void* user_data, const char* label, const char* hex) {
  static_cast<JobHost*>(user_data)->post_checksum(label, hex);
}

int host_prompt_sink(void* user_data, const char* text) {
  return static_cast<JobHost*>(user_data)->send_prompt(text ? text : "");
}

const char* host_control_advice_sink(void* user_data, int control) {
  return static_cast<JobHost*>(user_data)->control_advice(control);
}

// The initializers go by position and must follow the field order of JobEntryPoints, where eject
// stands before format. The table is static, so the detached worker can keep a reference to it.
const JobEntryPoints& default_job_entry_points() {
  static const JobEntryPoints entries = {burn_image_job, burn_files_job, build_iso_job, audio_cd_job,
                                         read_disc_job,  erase_job,      eject_recorder,
                                         format_job};
  return entries;
}

// S_FALSE, for a thread already initialized this way, counts as success and gives 0.
int com_init_thread() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  return FAILED(hr) && hr != RPC_E_CHANGED_MODE ? 1 : 0;
}

// Runs a job that uses at most the one recorder in r.recorder. Ripping and CD copying call their
// functions directly, so a caller's own entries do not replace them; an unknown kind fails.
static JobResult run_job(JobRequest& r, const JobContext* ctx, const JobEntryPoints& e) {
  switch (r.kind) {
    case JOB_BURN_IMAGE: return e.burn_image(&r.recorder, r.target_path.c_str(), &r.burn, ctx);
    case JOB_BURN_FILES:
      return e.burn_files(&r.recorder, r.paths, &r.data, &r.burn, ctx);
    case JOB_BUILD_ISO:
      return e.build_iso(r.paths, r.target_path.c_str(), &r.data, ctx);
    case JOB_AUDIO_CD: return e.audio_cd(&r.recorder, r.paths, &r.burn, ctx);
    case JOB_READ_DISC: return e.read_disc(&r.recorder, r.target_path.c_str(), ctx);
    case JOB_ERASE: return e.erase(&r.recorder, r.full_erase, ctx);
    case JOB_FORMAT: return e.format ? e.format(&r.recorder, &r.format, ctx) : JOB_FAILED;
    case JOB_RIP: return rip_job(&r.recorder, r.target_path.c_str(), &r.rip, ctx);
    case JOB_COPY_CD: return copy_cd_job(&r.recorder, r.target_path.c_str(), ctx);
    default: return JOB_FAILED;
  }
}

namespace {

// The host seen from one recorder of a burn onto several: its log lines and questions start with
// the recorder's name, its progress and amounts carry its index.
struct RecorderSink {
  JobHost* host = nullptr;
  uint32_t index = 0;
  std::string name;
  std::mutex* prompt_lock = nullptr;  // one question at a time
};

// A recorder named "Drive A" turns the line "Done" into "Drive A: Done"; a null text leaves just
// the prefix.
void recorder_log_sink(void* user_data, int level, const char* text) {
  auto* sink = static_cast<RecorderSink*>(user_data);
  sink->host->post_log(level, sink->name + ": " + (text ? text : ""));
}

void recorder_progress_sink(void* user_data, int phase, double percent, int elapsed_s, int remaining_s, const char* text) {
  auto* sink = static_cast<RecorderSink*>(user_data);
  auto report = std::make_unique<ProgressReport>(make_progress_report(phase, percent, elapsed_s, remaining_s, text));
  // Set after the report is made, since make_progress_report is not told about recorders.
  report->recorder = sink->index;
  sink->host->post_progress(std::move(report));
}

void recorder_amount_sink(void* user_data, uint64_t bytes_done) {
  auto* sink = static_cast<RecorderSink*>(user_data);
  sink->host->post_amount(bytes_done, sink->index);
}

void recorder_checksum_sink(void* user_data, const char* label, const char* hex) {
  static_cast<RecorderSink*>(user_data)->host->post_checksum(label, hex);
}

int recorder_prompt_sink(void* user_data, const char* text) {
  auto* sink = static_cast<RecorderSink*>(user_data);
  // Held until the host has answered, so a second recorder with a question waits for the first
  // one's answer.
  std::lock_guard hold(*sink->prompt_lock);
  return sink->host->send_prompt(sink->name + ": " + (text ? text : ""));
}

const char* recorder_control_advice_sink(void* user_data, int control) {
  return static_cast<RecorderSink*>(user_data)->host->control_advice(control);
}

// A burn onto every recorder of the request; each recorder's result goes to the host.
JobResult run_on_recorders(JobRequest& r, const JobContext* ctx, JobHost& host) {
  // The lock and the sinks live on this stack and the contexts point at them, so the burn
  // functions must be finished with every context before they return.
  std::mutex prompt_lock;
  std::deque<RecorderSink> sinks;  // stable addresses for the contexts
  std::vector<RecorderBurn> burns(r.recorders.size());
  for (uint32_t i = 0; i < burns.size(); ++i) {
    RecorderSink& sink = sinks.emplace_back(RecorderSink{&host, i, r.recorders[i].display_name, &prompt_lock});
    burns[i].recorder = r.recorders[i];
    JobContext& c = burns[i].ctx;
    c.user_data = &sink;
    c.log = recorder_log_sink;
    c.progress = recorder_progress_sink;
    c.amount = recorder_amount_sink;
    c.checksum = recorder_checksum_sink;
    c.prompt = recorder_prompt_sink;
    // Shares the job's flag instead of giving each recorder its own, so cancelling stops the burn
    // on all of them.
    c.cancel_flag = ctx->cancel_flag;
    c.control_advice = recorder_control_advice_sink;
  }
  JobResult result = JOB_FAILED;
  switch (r.kind) {
    case JOB_BURN_IMAGE: result = burn_image_to_recorders(burns, r.target_path.c_str(), &r.burn, ctx); break;
    case JOB_BURN_FILES: result = burn_files_to_recorders(burns, r.paths, &r.data, &r.burn, ctx); break;
    case JOB_AUDIO_CD: result = audio_cd_to_recorders(burns, r.paths, &r.burn, ctx); break;
    default:
      job_log(ctx, LOG_ERROR, "Only burning writes to several recorders at once.");
      return JOB_FAILED;
  }
  // Every recorder still at JOB_OK of a failed job: the job stopped before any of them wrote.
  const bool none_failed = std::all_of(burns.begin(), burns.end(), [](const RecorderBurn& b) { return b.result == JOB_OK; });
  // If the job ends with JOB_NO_SPACE while two recorders both still show JOB_OK, both are posted
  // as JOB_NO_SPACE. Once one has a failure of its own, the others keep their JOB_OK.
  if (result != JOB_OK && none_failed)
    for (RecorderBurn& burn : burns) burn.result = result;
  for (uint32_t i = 0; i < burns.size(); ++i) host.post_recorder_result(i, sinks[i].name, burns[i].result);
  return result;
}

}  // namespace

void worker_main(std::unique_ptr<JobRequest> request, JobHost& host, const JobEntryPoints& entries) {
  JobContext ctx;
  ctx.user_data = &host;
  ctx.log = host_log_sink;
  ctx.progress = host_progress_sink;
  ctx.amount = host_amount_sink;
  ctx.checksum = host_checksum_sink;
  ctx.prompt = host_prompt_sink;
  ctx.cancel_flag = &cancel_requested;
  ctx.control_advice = host_control_advice_sink;
  com_init_thread();
  // Done here, after the request has reached its final owner and before any job reads the texts.
  job_request_bind_texts(*request);
  // A list of one recorder, like an empty one, takes the run_job path and uses request->recorder;
  // the list itself matters only from two entries on.
  JobResult result = request->recorders.size() > 1 ? run_on_recorders(*request, &ctx, host)
                                                   : run_job(*request, &ctx, entries);
  // Covers reading, erasing and formatting only; the eject option of a burn is not acted on here.
  // The eject's own result is dropped, so a drive that will not open leaves the job successful.
  if ((request->kind == JOB_READ_DISC || request->kind == JOB_ERASE || request->kind == JOB_FORMAT) && result == JOB_OK &&
      request->burn.eject_when_done && entries.eject)
    entries.eject(request->recorder);
  CoUninitialize();
  // Releases the request before the host hears that the job is done, so nothing of it is still
  // held when the next job starts.
  request.reset();
  host.post_done(result);
}

// The busy check comes before the cancel flag is cleared, so a refused start cannot wipe out a
// cancel meant for the running job. Busy is set before the thread exists; set afterwards, it could
// overwrite the idle state that follows a very quick job.
bool start_job(JobHost& host, std::unique_ptr<JobRequest> request, const JobEntryPoints& entries) {
  if (host.is_busy() || !request) return false;
  cancel_requested.store(0);
  host.reset_progress();
  host.append_log_line(LOG_INFO, JOB_SEPARATOR_LINE);
  host.set_busy(true);
  try {
    // The thread owns the request but only refers to host and entries, and nobody joins it, so
    // both must outlive the job.
    std::thread([req = std::move(request), &host, &entries]() mutable {
      worker_main(std::move(req), host, entries);
    }).detach();
  } catch (const std::system_error&) {
    // No worker will ever post a result in this case, so the busy state has to be undone here; the
    // request is destroyed along with the lambda.
    host.set_busy(false);
    host.append_log_line(LOG_ERROR, "Could not start worker thread.");
    return false;
  }
  return true;
}
