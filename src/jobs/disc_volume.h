// The disc in a recorder read as a volume, shared by Read disc and Verify.
#pragma once

#include <cstdint>
#include <memory>

#include "imapi/recorder_info.h"
#include "core/job_context.h"
#include "platform/imapi2/recorder_volume.h"

constexpr uint32_t VOLUME_SECTOR_BYTES = 2048;
constexpr uint32_t VOLUME_TRANSFER_BYTES = 1 << 20;

// Opens the recorder's volume and its length in bytes (> 0); null on failure (logged).
std::unique_ptr<Volume> open_volume(const RecorderInfo& recorder, uint64_t* size, const JobContext* ctx);
// Reads count bytes at offset (multiples of 2048) into buffer: up to 3 whole attempts, then sector
// by sector with unreadable sectors zero-filled, counted and logged. JOB_OK, or JOB_CANCELLED when the
// user cancelled during the sector pass.
JobResult read_volume(Volume* volume, uint64_t offset, uint8_t* buffer, uint32_t count, const JobContext* ctx,
                      uint64_t* bad_sectors);
