// The console host of the job engine: log lines in the window's format on standard output, a
// one-line progress bar on a terminal (plain progress lines otherwise), prompts on standard input
// or refused with --no-prompt, Ctrl-C as Cancel.
#pragma once

#include <memory>

#include "core/job_context.h"
#include "jobs/job_request.h"

// Runs the request on the worker thread and waits for it; returns the JobResult.
int console_run_job(std::unique_ptr<JobRequest> request, bool no_prompt);

// Prints one log line now (work done on the main thread, outside a job).
void console_log_line(int level, const char* text);
// A context for work on the main thread: log lines printed directly, no prompt, Ctrl-C cancels.
JobContext console_direct_context();
