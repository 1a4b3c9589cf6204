// The --virtual-recorder TYPE[,empty]:FOLDER option of the front ends.
#pragma once

#include <string>

// Adds the virtual recorder the option names. Returns true, or false with a one-line message in
// error (bad form, unknown type, or a folder that cannot be used).
bool add_virtual_recorder_option(const std::string& spec, std::string& error);
