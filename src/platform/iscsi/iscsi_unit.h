// An iSCSI logical unit as a recorder: iscsi://HOST[:PORT]/TARGET-IQN/LUN reached through libiscsi,
// the same MMC command blocks as a local drive sent over the network, and its disc read as a volume
// with READ(10) through the same session.
#pragma once

#include <memory>
#include <string>

#include "platform/com/com.h"
#include "platform/os/scsi_unit.h"
#include "platform/os/status.h"

#include <vector>

// Connects to the unit the URL names and adds it to the iSCSI recorders (volume "iscsi<N>"). A
// failure carries a one-line message (bad URL or a URL given twice: E_INVALIDARG; unreachable
// portal, login refused, not MMC). The unit's id is the URL without any credentials it carried.
Status iscsi_unit_add(const std::string& url, std::shared_ptr<ScsiUnit>* out = nullptr);
// The units added, in order.
std::vector<std::shared_ptr<ScsiUnit>> iscsi_units();
// Logs out of every unit and forgets them (tests).
void iscsi_units_clear();
