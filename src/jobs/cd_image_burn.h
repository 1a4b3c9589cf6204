// CD image burning: an image that is not a single 2048-byte data track (audio, several tracks,
// Mode 2, pregaps, indexes, ISRCs, a catalog) written disc-at-once in one or more copies.
#pragma once

#include "image/disc_image.h"
#include "imapi/recorder_info.h"
#include "core/job_context.h"
#include "jobs/job_request.h"
#include "jobs/recorders_burn.h"

// Decodes the image's audio files once, then for each copy waits for a disc, checks that it is a
// CD, writes and ejects it. The caller owns and frees image; the temporary audio files made here
// are deleted before returning.
JobResult cd_image_burn(const RecorderInfo& recorder, DiscImage* image, const BurnOptions* options, const JobContext* ctx);
// The same onto several recorders at once: the audio decoded once, then round by round of copies
// every recorder writes on its own thread from one shared read of the image; each recorder's
// result in its entry.
JobResult cd_image_burn_to_recorders(std::span<RecorderBurn> recorders, DiscImage* image, const BurnOptions* options,
                                     const JobContext* ctx);
