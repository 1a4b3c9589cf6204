// The disc in a drive reached by command blocks (an optical drive through SG_IO, an iSCSI unit), read
// as a volume through the drive itself: its length is asked of the drive each time (READ DISC
// INFORMATION: a blank disc holds nothing; READ CAPACITY: the last readable sector), never taken
// from a size the kernel cached when it last noticed a disc, and its sectors come with READ(10).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/os/scsi_unit.h"

// A volume on unit's disc, reading at most max_transfer bytes (a multiple of 2048, at least 2048)
// per READ(10). An unreadable sector (CHECK CONDITION) ends read_at with done = the bytes of the
// commands before it and the failure EIO.
std::unique_ptr<Volume> make_unit_volume(std::shared_ptr<ScsiUnit> unit, uint32_t max_transfer);
