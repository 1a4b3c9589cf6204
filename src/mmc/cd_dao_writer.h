// The own CD disc-at-once writer: the MMC cue sheet of a finished CD layout, then every sector of
// every track, pregaps included, from LBA -150; the drive writes lead-in and lead-out itself.
#pragma once

#include <string>

#include "image/disc_image.h"
#include "mmc/mmc_commands.h"

// Delivers count sectors of a track (first counted from its pregap) of track_data_size bytes each.
using CdTrackRead = int (*)(void* context, int track_index, uint32_t first_sector, uint32_t count, void* buffer);

// Writes image (layout finished) to the blank CD-R/RW in the recorder. JOB_OK, JOB_FAILED,
// JOB_CANCELLED, JOB_UNSUITABLE_DISC or JOB_NO_SPACE; everything is logged here.
[[nodiscard]] JobResult cd_dao_write(const std::string& recorder_id, const DiscImage* image, CdTrackRead read,
                                     void* read_context, const WriterOptions* options, const JobContext* ctx);
