// The volume a recorder's disc is read through, by the name the recorder reports in its volume path
// names: a virtual recorder's volume, or a block device path.
#pragma once

#include <memory>
#include <string>

#include "platform/os/status.h"
#include "platform/os/volume.h"

// A failure names the volume (a real drive's text says what keeps it from being opened).
Status open_recorder_volume(const std::string& name, std::unique_ptr<Volume>& out);
