/*
 * Burns one or more copies of a run of sectors, choosing the writer anew for each disc from the
 * media family that the prompt reports. One set of writer options is built up front and shared by
 * the copies; only its layer break is settled again per DVD. Each copy goes through prompt, write,
 * optional verification and finishing in that order, and the first result other than JOB_OK ends
 * the whole job.
 */
#include "jobs/data_burn.h"

#include <memory>

#include "fs/layer_break.h"
#include "imapi/recorders.h"
#include "jobs/disc_prompts.h"
#include "jobs/image_sources.h"
#include "jobs/verify.h"
#include "mmc/cd_dao_writer.h"
#include "mmc/dvd_writer.h"

namespace {

constexpr int CELL_LIST_CAPACITY = 256;

// The layer 0 size to set on the disc in the recorder: 0 for the disc's own layout.
uint32_t settle_layer_break(const RecorderInfo& recorder, const SectorSource* source, const uint32_t* cells,
                            int cell_count, int requested, const JobContext* ctx) {
  // Zero keeps the disc's layout without querying the drive, a positive value is taken as the
  // layer 0 size itself, and a negative one asks for a position to be worked out below.
  if (requested == 0) return 0;
  DiscInfo info;
  // A failed query is handled like a wrong disc type: the burn goes on with 0 instead of stopping.
  if (mmc_query_disc(recorder.unique_id, &info, ctx) != JOB_OK || info.profile != MmcProfile::dvd_plus_r_dl) {
    job_log(ctx, LOG_WARNING, "A layer break can only be chosen on DVD+R DL discs; using the disc's layout.");
    return 0;
  }
  if (!info.layer_break_changeable) {
    job_log(ctx, LOG_WARNING, "This DVD+R DL disc no longer allows changing the layer break.");
    return 0;
  }
  if (requested > 0) return static_cast<uint32_t>(requested);
  uint32_t found[CELL_LIST_CAPACITY];
  // Only a null list starts the search. A caller's non-null list with a count of 0 skips it and
  // ends in the balanced case.
  if (!cells) {
    cell_count = find_cell_boundaries(source->read, source->context, source->sector_count, found, CELL_LIST_CAPACITY);
    // A negative count from the search is treated as no boundaries found, so the burn continues.
    // The array is declared outside this block because cells still points into it when the break
    // is chosen.
    if (cell_count < 0) cell_count = 0;
    cells = found;
  }
  const uint32_t total = source->sector_count;
  int at_cell = 0;
  uint32_t lb = choose_layer_break(total, info.layer0_capacity, cells, cell_count, &at_cell);
  if (lb == 0) {
    job_log(ctx, LOG_WARNING, "No valid layer break position for %u sectors; using the drive default.", total);
    return 0;
  }
  // With a total of 4,000,000 sectors and a break at 2,100,000, the log shows 52.5% and 47.5%.
  if (at_cell) {
    job_log(ctx, LOG_INFO, "Layer break at a cell boundary: LBA %u (layer 0 %.1f%%, layer 1 %.1f%%).", lb,
            lb * 100.0 / total, (total - lb) * 100.0 / total);
  } else if (cell_count > 0) {
    job_log(ctx, LOG_WARNING, "%s Layer break set to LBA %u (balanced).",
            "None of the DVD-Video cell boundaries fit the disc;", lb);
  } else {
    job_log(ctx, LOG_INFO, "%s Layer break set to LBA %u (balanced).", "", lb);
  }
  return lb;
}

// One copy on the disc the status describes; the writer's result.
JobResult write_copy(const RecorderInfo& recorder, const MediaStatus& status, const SectorSource* source,
                     const uint32_t* cells, int cell_count, const BurnOptions* options, WriterOptions* writer,
                     const JobContext* ctx) {
  if (status.family == 1) {
    // The record is the context handed to the read callback, so it has to live until cd_dao_write
    // returns.
    auto record = std::make_unique<SourceDiscImage>();
    source_disc_image_init(record.get(), source);
    job_log(ctx, LOG_INFO, "Writing the data disc-at-once with Kestrila's own writer.");
    return cd_dao_write(recorder.unique_id, &record->image, source_disc_image_read, record.get(), writer, ctx);
  }
  if (status.family == 2) {
    // Settled per copy, since layer 0 capacity and whether the break can still be changed belong
    // to the inserted disc.
    writer->layer_break = settle_layer_break(recorder, source, cells, cell_count, options->layer_break, ctx);
    job_log(ctx, LOG_INFO, "Writing with Kestrila's own DVD writer.");
    return dvd_write(recorder.unique_id, source, writer, ctx);
  }
  job_log(ctx, LOG_ERROR,
          "%s: simulation and overburning are not possible on this disc type (Blu-ray has no test-write mode). "
          "%s to burn normally.",
          status.type_name.c_str(), job_control_advice(ctx, CONTROL_SIMULATE_OVERBURN));
  return JOB_UNSUITABLE_DISC;
}

}  // namespace

WriterOptions writer_options_from_burn(const BurnOptions* options) {
  WriterOptions w;
  w.simulate = options->simulate != 0;
  w.overburn = options->overburn != 0;
  w.finalize = options->finalize != 0;
  w.no_underrun_protection = options->no_underrun_protection != 0;
  w.overwrite = options->overwrite != 0;
  w.speed = options->speed;
  w.layer_break = 0;
  return w;
}

JobResult dvd_image_burn(const RecorderInfo& recorder, const SectorSource* source, const uint32_t* cells, int cell_count,
                         const BurnOptions* options, const JobContext* ctx) {
  WriterOptions writer = writer_options_from_burn(options);
  // Zero or negative copies still burn one disc, without the copy heading.
  const int count = options->copies < 1 ? 1 : options->copies;
  for (int copy = 1; copy <= count; ++copy) {
    if (options->copies > 1) job_log(ctx, LOG_INFO, "=== Copy %d of %d ===", copy, count);
    MediaStatus status;
    if (JobResult result = prompt_for_disc(recorder, &status, copy, count, ctx)) return result;
    if (JobResult result = write_copy(recorder, status, source, cells, cell_count, options, &writer, ctx)) return result;
    // A simulated burn leaves no data to compare. Verification has to precede finish_copy, which
    // may eject the disc; a mismatch returns before that and before further copies.
    if (options->verify != VERIFY_NONE && !options->simulate) {
      (void)cycle_tray(recorder.unique_id, ctx);  // a tray that did not cycle shows in the verification
      if (JobResult result = verify_disc(recorder, source, ctx, options->verify_checksum)) return result;
    }
    if (!options->simulate) finish_copy(recorder, copy, count, options->eject_when_done, ctx);
  }
  job_progress(ctx, PHASE_DONE, 100.0, -1, 0, "Operation successfully completed");
  job_log(ctx, LOG_INFO, "Operation successfully completed.");
  return JOB_OK;
}
