// The data compilation's file-system options, shared by burn-files and build-iso, and the checks of
// a job's sources and output made before it starts.
#pragma once

#include <vector>

#include "cli/cli_command.h"
#include "jobs/job_request.h"

// --label L --fs auto|iso9660,joliet,udf --udf-revision auto|1.02|1.50|2.00|2.01|2.50 --boot FILE
// --boot-emulation none|floppy-1.2|floppy-1.44|floppy-2.88|hard-disk --efi --contents-at-root
// --layout auto|data|dvd-video|bluray
const std::vector<CliOption>& cli_data_options();
// Fills the request's data options, label and boot image; 0, or the usage error's exit code.
int parse_data_options(const CliArgs& args, JobRequest& request);
// 0 when every source path can be read; else the usage error naming the first that cannot.
int cli_check_sources(const std::vector<std::string>& paths);
// 0 when path can become the output of --option (not "-", a folder, or in a missing folder); else
// the usage error naming it.
int cli_check_output(const char* option, const std::string& path);
