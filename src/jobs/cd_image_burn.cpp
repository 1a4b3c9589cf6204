/*
 * Writes an image's CD tracks to disc in one or more copies, on one recorder or on several at
 * once. Both entry points call cd_dao_check_route before they decode the audio, then run
 * write_copy for each copy. A single recorder reads through one ImageReader kept open for all its
 * copies, while several recorders share a CdImageFanOut made for each round. write_copy sees
 * either one as a read function with its context. The decoded files serve every copy, so they are
 * removed only after the last one.
 */
#include "jobs/cd_image_burn.h"

#include "jobs/audio_tracks.h"
#include "jobs/cd_image_fan_out.h"
#include "image/image_reader.h"
#include "imapi/recorders.h"
#include "jobs/data_burn.h"
#include "jobs/disc_prompts.h"
#include "mmc/cd_dao_writer.h"

namespace {

// Gives image_reader_read the untyped context that CdTrackRead calls for, so write_copy needs no
// knowledge of which reader stands behind it.
int read_image(void* reader, int track, uint32_t first, uint32_t count, void* buffer) {
  return image_reader_read(static_cast<ImageReader*>(reader), track, first, count, buffer);
}

// Copy `copy` of count: waits for a CD, writes it from read, ejects it as asked.
JobResult write_copy(const RecorderInfo& recorder, const DiscImage* image, CdTrackRead read, void* read_context,
                     const BurnOptions* options, int copy, int count, const JobContext* ctx) {
  const WriterOptions writer = writer_options_from_burn(options);
  if (options->copies > 1) job_log(ctx, LOG_INFO, "=== Copy %d of %d ===", copy, count);
  MediaStatus status;
  // JOB_OK tests as false, so this form returns on any other result; status is used only once the
  // prompt has succeeded.
  if (JobResult result = prompt_for_disc(recorder, &status, copy, count, ctx)) return result;
  // Tested for every copy, not once per job, because each prompt may bring in a different disc.
  if (status.family != 1) {
    job_log(ctx, LOG_ERROR,
            "This image contains CD tracks (audio / multi-track / Mode 2); it needs a CD-R or CD-RW, but the disc is "
            "%s.",
            status.type_name.c_str());
    return JOB_UNSUITABLE_DISC;
  }
  if (JobResult result = cd_dao_write(recorder.unique_id, image, read, read_context, &writer, ctx)) return result;
  if (!options->simulate) finish_copy(recorder, copy, count, options->eject_when_done, ctx);
  return JOB_OK;
}

// Every copy through one open reader; the job's result.
JobResult write_copies(const RecorderInfo& recorder, const DiscImage* image, ImageReader* reader, const BurnOptions* options,
                       const JobContext* ctx) {
  // Zero or a negative number of copies still writes one; 3 gives copies 1, 2 and 3.
  const int count = options->copies < 1 ? 1 : options->copies;
  for (int copy = 1; copy <= count; ++copy)
    if (JobResult result = write_copy(recorder, image, read_image, reader, options, copy, count, ctx)) return result;
  return JOB_OK;
}

// Every copy onto one recorder through a reader of its own; the temporary files stay.
JobResult write_with_own_reader(const RecorderInfo& recorder, const DiscImage* image, const BurnOptions* options,
                                const JobContext* ctx) {
  ImageReader* reader = nullptr;
  if (Status opened = image_reader_open(image, &reader); !opened.ok()) {
    job_log(ctx, LOG_ERROR, "%s", status_text(opened).c_str());
    return JOB_FAILED;
  }
  reader->ctx = ctx;
  // The result is held until the reader is closed, so a failed copy closes it too, and the caller
  // can then remove the files it was reading.
  JobResult result = write_copies(recorder, image, reader, options, ctx);
  image_reader_close(reader);
  if (result != JOB_OK) return result;
  job_progress(ctx, PHASE_DONE, 100.0, -1, 0, "Operation successfully completed");
  job_log(ctx, LOG_INFO, "Operation successfully completed.");
  return JOB_OK;
}

}  // namespace

JobResult cd_image_burn(const RecorderInfo& recorder, DiscImage* image, const BurnOptions* options, const JobContext* ctx) {
  const WriterOptions writer = writer_options_from_burn(options);
  // A refused image returns here, before any time goes into decoding audio.
  if (JobResult result = cd_dao_check_route(image, &writer, ctx)) return result;
  if (JobResult result = decode_image_audio(image, ctx)) return result;
  JobResult result = write_with_own_reader(recorder, image, options, ctx);
  disc_image_remove_temp_files(image);
  return result;
}

JobResult cd_image_burn_to_recorders(std::span<RecorderBurn> recorders, DiscImage* image, const BurnOptions* options,
                                     const JobContext* ctx) {
  const WriterOptions writer = writer_options_from_burn(options);
  JobResult result = cd_dao_check_route(image, &writer, ctx);
  if (result == JOB_OK) result = decode_image_audio(image, ctx);
  if (result != JOB_OK) {
    // A recorder that already had a failure of its own keeps it; only entries still at JOB_OK take
    // the shared one.
    for (RecorderBurn& burn : recorders)
      if (burn.result == JOB_OK) burn.result = result;
    return result;
  }
  job_log(ctx, LOG_INFO, "Writing to %zu recorders at once.", recorders.size());
  // Each round of copies reads the image once for every recorder still burning.
  const int count = options->copies < 1 ? 1 : options->copies;
  for (int copy = 1; copy <= count; ++copy) {
    // Counted again each round: if one of three recorders fails in copy 1, copy 2 starts with two
    // readers.
    uint32_t active = 0;
    for (const RecorderBurn& burn : recorders) active += burn.result == JOB_OK;
    if (active == 0) break;
    // Made anew for each round, since its readers only move forward and the next copy needs the
    // image from its start.
    CdImageFanOut shared(image, active, ctx);
    if (!shared.ok()) {
      for (RecorderBurn& burn : recorders)
        if (burn.result == JOB_OK) burn.result = JOB_FAILED;
      break;
    }
    burn_at_once(
        recorders,
        [&](RecorderBurn& burn, uint32_t i) {
          // The index i must stay below active, because shared holds exactly that many reader
          // contexts.
          const JobResult result =
              write_copy(burn.recorder, image, CdImageFanOut::read_track, shared.read_context(i), options, copy, count, &burn.ctx);
          // Reached whatever write_copy returned, so a recorder that gave up also stops counting
          // as a reader.
          shared.finish(i);
          return result;
        },
        [&](uint32_t i) { shared.finish(i); });
  }
  // Success is reported only after the last round, and only for recorders that came through every
  // copy.
  for (RecorderBurn& burn : recorders) {
    if (burn.result != JOB_OK) continue;
    job_progress(&burn.ctx, PHASE_DONE, 100.0, -1, 0, "Operation successfully completed");
    job_log(&burn.ctx, LOG_INFO, "Operation successfully completed.");
  }
  disc_image_remove_temp_files(image);
  return recorders_burn_result(recorders, ctx);
}
