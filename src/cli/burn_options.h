// The drive panel's burn options as command-line flags, shared by the burning commands.
#pragma once

#include <vector>

#include "cli/cli_command.h"
#include "jobs/job_request.h"

// --speed, --copies, --verify, --no-finalize, --no-eject, --overwrite, --simulate, --overburn and
// --layer-break, followed by the command's own options.
std::vector<CliOption> cli_burn_option_list(std::vector<CliOption> own);
// Fills burn from the flags given; 0, or the usage error's exit code (the reason printed).
int cli_parse_burn_options(const CliArgs& args, BurnOptions& burn);
