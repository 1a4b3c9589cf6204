// Recorder options shared by the commands that use a recorder:
//   --virtual-recorder TYPE[,empty]:FOLDER  (repeatable) adds a virtual recorder backed by FOLDER;
//   --recorder N|NAME|/dev/srN                chooses one (number from `recorders`, name, id or volume);
//   --recorder iscsi://HOST[:PORT]/IQN/LUN    (repeatable) adds an iSCSI recorder (chosen when no
//                                             other --recorder value is given);
//   --load-image FILE                         puts a pressed disc made from FILE into the chosen one;
//   --new-disc                                puts a new blank disc into the chosen one.
#pragma once

#include <vector>

#include "cli/cli_command.h"
#include "imapi/recorder_info.h"
#include "jobs/job_request.h"

// Initialises COM on this thread, creates the virtual and iSCSI recorders and loads an image or a new
// blank disc when asked.
// 0, or the exit code to stop with (message printed).
int cli_prepare_recorders(const CliArgs& args);
// The recorders as the drive panel lists them (may log why there are none).
std::vector<RecorderInfo> cli_list_recorders();
// The recorder chosen with --recorder (the first one without it). 0, or the exit code (printed).
int cli_choose_recorder(const CliArgs& args, RecorderInfo& out);
// For a burn: every recorder --recorder names (an iSCSI URL naming the recorder it adds), in order,
// into request.recorders, the first also into request.recorder; without --recorder the first
// recorder. A recorder named twice is a usage error. 0, or the exit code (printed).
int cli_choose_burn_recorders(const CliArgs& args, JobRequest& request);
