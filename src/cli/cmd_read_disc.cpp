// kestrila-cli read-disc: the disc's data track into an image file.
#include "cli/cli_job_options.h"
#include "cli/cli_recorders.h"
#include "cli/console_host.h"
#include "cli/json_output.h"

namespace {

// Turns the options into a read job and runs it to the end on the console host, whose JobResult
// becomes the exit code. The output path is checked before the recorders are prepared, so a bad
// --out fails early. The request exists before the recorder is chosen because cli_choose_recorder
// writes straight into it.
int run(const CliArgs& args) {
  if (!args.has("out")) return cli_usage_error("read-disc needs --out FILE");
  if (int code = cli_check_output("out", args.value("out"))) return code;
  if (int code = cli_prepare_recorders(args)) return code;
  auto request = std::make_unique<JobRequest>();
  if (int code = cli_choose_recorder(args, request->recorder)) return code;
  request->kind = JOB_READ_DISC;
  request->target_path = args.value("out");
  // Ejecting is the default; --no-eject turns it off.
  request->burn.eject_when_done = args.has("no-eject") ? 0 : 1;
  return console_run_job(std::move(request), args.has("no-prompt"), args.has("json"));
}

CliRegistrar reg({"read-disc", "",
                  "Read the data track of the disc in a recorder into an ISO image; unreadable sectors are retried, "
                  "then zero-filled and reported. Ejects the disc when done.",
                  {{"out", "FILE", "the image file to write (required)", false, "*iso"},
                   {"no-eject", nullptr, "leave the disc in the drive"},
                   cli_json_option()},
                  run});

}  // namespace
