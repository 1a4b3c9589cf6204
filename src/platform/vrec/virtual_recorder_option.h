// The --virtual-recorder TYPE[,empty][,subchannel=raw|none]:FOLDER option of the front ends.
#pragma once

#include <string>

enum VirtualRecorderOptionResult { VIRTUAL_OPTION_OK = 0, VIRTUAL_OPTION_BAD_FORM = 1, VIRTUAL_OPTION_BAD_FOLDER = 2 };
// Adds the virtual recorder the option names. On failure error holds a one-line message: a bad
// form, an unknown type or a folder that already has a recorder gives VIRTUAL_OPTION_BAD_FORM, a
// folder that cannot be used BAD_FOLDER.
int add_virtual_recorder_option(const std::string& spec, std::string& error);
