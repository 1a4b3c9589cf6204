// kestrila-cli burn-files: a compilation of files and folders onto the disc in a recorder.
#include "cli/burn_options.h"
#include "cli/cli_job_options.h"
#include "cli/cli_recorders.h"
#include "cli/console_host.h"
#include "cli/json_output.h"

namespace {

// Builds a JOB_BURN_FILES request from the paths, the burn options and the data options, then
// hands it to the console job runner. Both option parsers write into the same request, and
// --append adjusts the burn part between them. Recorders are prepared and chosen after all options
// have been accepted.
int run(const CliArgs& args) {
  if (args.positional.empty()) return cli_usage_error("burn-files needs at least one file or folder");
  if (int code = cli_check_sources(args.positional)) return code;
  auto request = std::make_unique<JobRequest>();
  if (int code = cli_parse_burn_options(args, request->burn)) return code;
  // Must follow cli_parse_burn_options, so that --append wins over the finalize and eject values
  // set there.
  if (args.has("append")) {  // the next burn-files finds the disc open and in the drive
    request->burn.finalize = 0;
    request->burn.eject_when_done = 0;
  }
  if (int code = parse_data_options(args, *request)) return code;
  if (int code = cli_prepare_recorders(args)) return code;
  if (int code = cli_choose_burn_recorders(args, *request)) return code;
  request->kind = JOB_BURN_FILES;
  request->paths = args.positional;
  return console_run_job(std::move(request), args.has("no-prompt"), args.has("json"));
}

std::vector<CliOption> options() {
  // A local list, so adding --append here leaves the options of build-iso, which also calls
  // cli_data_options, as they are.
  std::vector<CliOption> own = cli_data_options();
  own.push_back({"append", nullptr,
                 "leave the disc open for more sessions and in the drive, for the next burn-files to add to it "
                 "(--no-finalize --no-eject)"});
  return cli_burn_option_list(own);
}

CliRegistrar reg({"burn-files", "PATH...",
                  "Burn files and folders onto the disc in a recorder (a new session where the disc allows it).",
                  options(), run});

}  // namespace
