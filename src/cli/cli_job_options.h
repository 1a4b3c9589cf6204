// Options shared by the commands that run a job: the drive panel's burn options (burn-image,
// burn-files) and the data compilation's file-system options (burn-files, build-iso).
#pragma once

#include <vector>

#include "cli/cli_command.h"
#include "jobs/job_request.h"

// --speed X --copies N --verify --no-finalize --no-eject --overwrite --simulate --overburn
// --layer-break auto|LBA
const std::vector<CliOption>& cli_burn_options();
// Fills burn from the arguments; 0, or the usage error's exit code (message printed).
int parse_burn_options(const CliArgs& args, BurnOptions& burn);

// --label L --fs auto|iso9660,joliet,udf --udf-revision auto|1.02|1.50|2.00|2.01|2.50 --boot FILE
// --boot-emulation none|floppy-1.2|floppy-1.44|floppy-2.88|hard-disk --efi --contents-at-root
// --layout auto|data|dvd-video|bluray
const std::vector<CliOption>& cli_data_options();
// Fills the request's data options, label and boot image; 0, or the usage error's exit code.
int parse_data_options(const CliArgs& args, JobRequest& request);
