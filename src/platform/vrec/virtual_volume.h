// The volume of a virtual recorder: its disc read through the emulator, so unreadable sectors behave
// as on a damaged disc.
#pragma once

#include <memory>
#include <string_view>

#include "platform/os/volume.h"

// Opens the volume of the virtual recorder whose volume name is given ("virtual0"). S_FALSE with
// nothing in out when no virtual recorder has that name.
[[nodiscard]] HRESULT open_virtual_volume(std::string_view name, std::unique_ptr<Volume>& out);
