// The console host of the job engine. Everything it shows goes to standard error: log lines in the
// window's format, the progress line (redrawn in place on a terminal, plain lines otherwise) and
// questions, which are answered on standard input or refused with --no-prompt. Ctrl-C, SIGTERM and
// SIGHUP cancel the running work (cli_signals.h).
#pragma once

#include <memory>

#include "core/job_context.h"
#include "jobs/job_request.h"

// Runs the request on the worker thread and waits for it; returns the JobResult. With json, log
// lines and progress go to standard error as JSON objects, and the job's result object (result,
// exit code, bytes, duration, verification) is printed on standard output at the end
// (docs/cli-json.schema.json).
JobResult console_run_job(std::unique_ptr<JobRequest> request, bool no_prompt, bool json = false);

// Prints log lines from now on as JSON log objects ({"type":"log","level":...,"text":...}) when
// json, else in the window's format; cli_main sets it for a command given --json.
void console_use_json(bool json);
// Prints one log line now on standard error, in the form console_use_json chose.
void console_log_line(int level, const char* text);
// A context for cancellable work on the main thread: log lines printed at once, no prompt, and the
// signals set its cancel flag.
JobContext console_direct_context();
// A context that only logs (quick work that is not cancelled: listing recorders, reading the media).
JobContext console_log_context();
