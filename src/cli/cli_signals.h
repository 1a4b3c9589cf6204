// Ctrl-C, SIGTERM and SIGHUP for kestrila-cli. A watcher thread receives the three signals (they are
// blocked in every other thread). While cancellable work runs, the first signal sets the job
// engine's cancel flag, so the work stops at its next poll, removes its temporary files and partial
// outputs and the command ends with JOB_CANCELLED; any further signal ends the process at once.
// Outside cancellable work every signal ends the process at once.
#pragma once

// Blocks the signals and starts the watcher; SIGXFSZ is ignored, so a file-size limit is an
// ordinary write error. Call first in main, before any other thread starts.
void cli_start_signal_watcher();

// From now on the signals cancel (the command's work polls cancel_requested).
void cli_signals_cancel_work();

// True once a cancel signal arrived.
bool cli_cancel_pending();

// A descriptor that becomes readable once a cancel signal arrived (for waiting on input), or -1.
int cli_cancel_fd();
