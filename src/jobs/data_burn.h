// Data burning with the own writers: copies of a run of 2048-byte sectors, a CD written
// disc-at-once as one Mode 1 track, a DVD by the own DVD writer with a settled layer break.
#pragma once

#include <cstdint>

#include "imapi/recorder_info.h"
#include "core/job_context.h"
#include "jobs/job_request.h"
#include "core/sector_source.h"
#include "mmc/mmc_commands.h"

// The writer options of a burn: everything as the user chose it, layer_break 0.
WriterOptions writer_options_from_burn(const BurnOptions* options);

// Writes options->copies copies of source (each verified and ejected as asked). cells, when given,
// are the layer-break candidates known to the caller; otherwise the source is searched for them.
JobResult dvd_image_burn(const RecorderInfo& recorder, const SectorSource* source, const uint32_t* cells, int cell_count,
                         const BurnOptions* options, const JobContext* ctx);
