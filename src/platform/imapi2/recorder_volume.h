// The volume a recorder's disc is read through, by the name the recorder reports in its volume path
// names: a virtual recorder's volume, or a block device path.
#pragma once

#include <memory>
#include <string>

#include "platform/os/volume.h"

[[nodiscard]] HRESULT open_recorder_volume(const std::string& name, std::unique_ptr<Volume>& out);
