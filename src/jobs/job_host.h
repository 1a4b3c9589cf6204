// The front end side of the job engine: the window and the console both implement it. Calls
// marked "worker" come from the worker thread; the rest from the front end's own thread.
#pragma once

#include <memory>
#include <string>

#include "core/job_context.h"

class JobHost {
 public:
  virtual ~JobHost() = default;
  // Front end thread.
  virtual bool is_busy() const = 0;
  virtual void set_busy(bool busy) = 0;
  virtual void reset_progress() = 0;                              // gauge normal, at 0
  virtual void append_log_line(int level, const char* text) = 0;  // shown at once
  // Worker: queued for the front end in order; the prompt waits for the answer (1 OK, 0 Cancel).
  virtual void post_log(int level, std::string text) = 0;
  virtual void post_progress(std::unique_ptr<ProgressReport> report) = 0;
  // Worker: the bytes done in the running phase by a recorder (0 unless the job writes to several),
  // before its next progress report; ignored by default.
  virtual void post_amount(uint64_t /*bytes_done*/, uint32_t /*recorder*/) {}
  // Worker, after a burn onto several recorders: each recorder's own result, before post_done.
  virtual void post_recorder_result(uint32_t /*recorder*/, const std::string& /*name*/, JobResult /*result*/) {}
  // Worker: the checksum of the data the job read (job_checksum); ignored by default.
  virtual void post_checksum(const char* /*label*/, const char* /*hex*/) {}
  virtual int send_prompt(const std::string& text) = 0;
  virtual void post_done(JobResult result) = 0;
  // Worker: the sentence telling the user how to change a JobControl here; the window's by default.
  virtual const char* control_advice(int control) const { return window_control_advice(control); }
};

// The callbacks of a worker's JobContext; user_data is the JobHost.
void host_log_sink(void* user_data, int level, const char* text);
void host_progress_sink(void* user_data, int phase, double percent, int elapsed_s, int remaining_s,
                        const char* text);
void host_amount_sink(void* user_data, uint64_t bytes_done);
void host_checksum_sink(void* user_data, const char* label, const char* hex);
int host_prompt_sink(void* user_data, const char* text);
const char* host_control_advice_sink(void* user_data, int control);
