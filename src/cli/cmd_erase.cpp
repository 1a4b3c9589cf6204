// kestrila-cli erase: blanks the CD-RW or DVD-RW in a recorder, quickly or fully.
#include "cli/cli_recorders.h"
#include "cli/console_host.h"
#include "cli/json_output.h"

namespace {

// Turns the options into a JobRequest and hands it to console_run_job, whose JobResult becomes the
// command's return value. A nonzero code from preparing or choosing the recorder ends the command
// before a job is started.
int run(const CliArgs& args) {
  if (int code = cli_prepare_recorders(args)) return code;
  auto request = std::make_unique<JobRequest>();
  if (int code = cli_choose_recorder(args, request->recorder)) return code;
  request->kind = JOB_ERASE;
  request->full_erase = args.has("full") ? 1 : 0;
  // Ejecting is the default, so the option is stored inverted: --no-eject gives 0.
  request->burn.eject_when_done = args.has("no-eject") ? 0 : 1;
  return console_run_job(std::move(request), args.has("no-prompt"), args.has("json"));
}

CliRegistrar reg({"erase", "",
                  "Erase the CD-RW or DVD-RW in a recorder: quickly (the table of contents) or fully (the whole disc).",
                  {{"full", nullptr, "overwrite the whole disc (slow)"},
                   {"no-eject", nullptr, "leave the disc in the drive"},
                   cli_json_option()},
                  run});

}  // namespace
