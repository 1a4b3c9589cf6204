// The own CD disc-at-once writer: for each session, the MMC cue sheet of a finished CD layout, then
// every sector of its tracks, pregaps included, from its first pregap (LBA -150 for the first); the
// drive writes lead-ins and lead-outs itself. Every session but the last keeps the disc open.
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
// JOB_OK when this writer can take the image with these options: an image of several sessions
// cannot be simulated. Else logs why and returns JOB_FAILED.
[[nodiscard]] JobResult cd_dao_check_route(const DiscImage* image, const WriterOptions* options, const JobContext* ctx);
