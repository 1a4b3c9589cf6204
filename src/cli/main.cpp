// kestrila-cli: the headless front end. Runs one sub-command; the exit code is the job's result
// (64 for usage errors).
#include "cli/cli_command.h"
#include "cli/cli_signals.h"
#include "cli/console_host.h"

int main(int argc, char** argv) {
  cli_start_signal_watcher();
  int code = cli_main(argc, argv);
  if (code == JOB_CANCELLED) console_log_line(LOG_WARNING, "Cancelled.");
  return code;
}
