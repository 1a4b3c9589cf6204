// Burn image: loads a disc image, logs what it holds and routes it to CD image burning, to the
// system's data writer or, for what only they can do, to data burning with the own writers.
#include <unistd.h>

#include <cstring>

#include "image/disc_image.h"
#include "jobs/data_writing.h"
#include "imapi/recorders.h"
#include "jobs/cd_image_burn.h"
#include "jobs/data_burn.h"
#include "jobs/disc_prompts.h"
#include "jobs/image_sources.h"
#include "jobs/jobs.h"
#include "jobs/recorders_burn.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

// On JOB_OK the caller owns the image in *out and hands it to a DiscImagePtr. On failure *out is
// null and the reason is already logged, so callers just pass the result on.
JobResult job_load_image(const char* path, DiscImage** out, const JobContext* ctx) {
  Status loaded = disc_image_load(path, out);
  if (loaded.ok()) return JOB_OK;
  *out = nullptr;
  job_log(ctx, LOG_ERROR, "Cannot use this image: %s", loaded.message.c_str());
  return JOB_FAILED;
}

// Writes a header line, then the track list, catalog number and CD-Text where the image has them.
// The image's notes come last, as a warning. It only reads the image, so it can run before the
// burning route is chosen.
void log_image_summary(const char* path, const DiscImage* image, const JobContext* ctx) {
  const int sessions = disc_image_session_total(image);
  job_log(ctx, LOG_INFO, "Image: %s (%s, %d track%s%s%s)", path, image->format_tag, image->track_count,
          image->track_count == 1 ? "" : "s",
          sessions > 1 ? format_text(31, " in %d sessions", sessions).c_str() : "",
          image->dvd_bd_data ? ", DVD/BD data" : "");
  if (!disc_image_is_plain_data(image)) {
    for (int t = 0; t < image->track_count; ++t) {
      // A heading appears where the session number changes: tracks in sessions 1, 1, 2 get one
      // before the first and one before the third. Testing t == 0 first keeps tracks[t - 1] from
      // reading before the array.
      if (sessions > 1 && (t == 0 || image->tracks[t].session != image->tracks[t - 1].session))
        job_log(ctx, LOG_INFO, "  Session %d", image->tracks[t].session);
      char text[200];
      disc_image_describe_track(image, t, text, sizeof text);
      job_log(ctx, LOG_INFO, "  %s", text);
    }
  }
  if (image->catalog[0]) job_log(ctx, LOG_INFO, "  Media catalog number: %s", image->catalog);
  for (const std::string& line : disc_image_describe_cd_text(image)) job_log(ctx, LOG_INFO, "%s", line.c_str());
  if (image->notes[0]) job_log(ctx, LOG_WARNING, "%s", image->notes);
}

namespace {

// A plain data image: the data writer, or the own writers when asked for what only they can do.
JobResult burn_plain_data(const RecorderInfo* recorder, const char* image_path, const DiscImage* image,
                          const BurnOptions* options, const JobContext* ctx) {
  MediaStatus status;
  // The disc comes first because its physical type helps choose the writer below. Nothing is open
  // yet, so this return has nothing to close.
  if (JobResult result = prompt_for_disc(*recorder, &status, 1, options->copies, ctx)) return result;
  ImageTrackSource track;
  if (Status opened = image_track_source_open(&track, image, 0); !opened.ok()) {
    job_log(ctx, LOG_ERROR, "%s", status_text(opened).c_str());
    return JOB_FAILED;
  }
  track.reader->ctx = ctx;
  // Simulation and overburning select the own writers on any disc. A layer break does so only on
  // dual-layer DVD+R; on other media it leaves the job with the system's data writer.
  const bool own_writers = options->simulate || options->overburn ||
                           (options->layer_break != 0 && status.physical_type == IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER);
  JobResult result;
  if (own_writers) {
    result = dvd_image_burn(*recorder, &track.source, nullptr, 0, options, ctx);
  } else {  // the system's data writer reads an ISO file itself, anything else through the track
    DataWriteSource source;
    // For an ISO only the path is handed over, and the track opened above goes unused. Other
    // formats are read through track.source, which presents the image's data as sectors.
    if (std::strcmp(image->format_tag, "ISO") == 0) {
      source.kind = DATA_WRITE_IMAGE_FILE;
      source.image_path = image_path;
    } else {
      source.kind = DATA_WRITE_SECTOR_SOURCE;
      source.sector_source = &track.source;
    }
    result = write_data_copies(*recorder, source, options, ctx);
  }
  // The source holds a pointer into track, so the track is closed only after the writer has
  // returned. Both writer branches meet here, so a failed burn closes it too.
  image_track_source_close(&track);
  return result;
}

// An image on standard input: plain data of options->image_bytes, read once as it comes.
JobResult burn_piped_image(std::span<RecorderBurn> recorders, const BurnOptions* options, const JobContext* ctx) {
  // The size must be whole sectors: 4,096,000 bytes pass as 2000 sectors, while 4,097,000 leave a
  // remainder of 1000 and are refused. Zero is tested separately because its remainder is also 0.
  if (options->image_bytes == 0 || options->image_bytes % SECTOR_BYTES != 0) {
    job_log(ctx, LOG_ERROR, "An image read from standard input needs its size given up front, a multiple of 2048 bytes: "
            "the disc is laid out before writing starts.");
    return JOB_FAILED;
  }
  if (options->copies > 1) {
    job_log(ctx, LOG_ERROR, "An image read from standard input is burnt once per recorder: it cannot be read again "
            "for a further copy.");
    return JOB_FAILED;
  }
  PipeSectorSource pipe;
  if (Status opened = pipe_sector_source_open(&pipe, STDIN_FILENO, "Standard input", options->image_bytes, ctx);
      !opened.ok()) {
    job_log(ctx, LOG_ERROR, "%s", status_text(opened).c_str());
    return JOB_FAILED;
  }
  job_log(ctx, LOG_INFO, "Image: standard input (%s of 2048-byte data sectors)", format_size(options->image_bytes).c_str());
  for (const RecorderBurn& burn : recorders) job_log(ctx, LOG_INFO, "Burning to %s", burn.recorder.display_name.c_str());
  // The array is non-null with a count of 0, unlike the nullptr passed for image files, so the two
  // cases stay distinguishable to burn_to_recorders.
  static const uint32_t no_cells[1] = {0};  // a pipe cannot be searched ahead for DVD-Video cells
  return burn_to_recorders(recorders, &pipe.source, no_cells, 0, options, ctx);
}

}  // namespace

JobResult burn_image_job(const RecorderInfo* recorder, const char* image_path, const BurnOptions* options,
                         const JobContext* ctx) {
  // This test has to precede path_exists, since STDIN_IMAGE is a marker for standard input and not
  // a file to look up.
  if (std::strcmp(image_path, STDIN_IMAGE) == 0) {
    // A single recorder becomes a span of one, so piped images share one path with the
    // multi-recorder job. The entry is a local, and the span is used only during this call.
    RecorderBurn only{*recorder, *ctx, JOB_OK};
    return burn_piped_image({&only, 1}, options, ctx);
  }
  if (!path_exists(image_path)) {
    job_log(ctx, LOG_ERROR, "Image not found: %s", image_path);
    return JOB_FAILED;
  }
  DiscImage* loaded = nullptr;
  if (JobResult result = job_load_image(image_path, &loaded, ctx)) return result;
  // From here the smart pointer owns the image, so every later return releases it.
  DiscImagePtr image(loaded);
  log_image_summary(image_path, image.get(), ctx);
  job_log(ctx, LOG_INFO, "Burning to %s", recorder->display_name.c_str());
  if (disc_image_is_plain_data(image.get())) return burn_plain_data(recorder, image_path, image.get(), options, ctx);
  // A requested checksum that cannot be checked fails the job before any disc is written, whereas
  // plain verification is only dropped with a warning.
  if (!options->verify_checksum.empty()) {
    job_log(ctx, LOG_ERROR, "CD images with audio, several tracks or Mode 2 sectors are not verified after burning, "
            "so their checksum cannot be checked; burn without --verify-checksum.");
    return JOB_FAILED;
  }
  if (options->verify != VERIFY_NONE)
    job_log(ctx, LOG_WARNING, "CD images with audio, several tracks or Mode 2 sectors are not verified after burning.");
  return cd_image_burn(*recorder, image.get(), options, ctx);
}

// Unlike burn_image_job, plain data takes one route here whatever the options or format: even an
// ISO is read through its track, and one source serves all the recorders. No disc is asked for in
// this function itself.
JobResult burn_image_to_recorders(std::span<RecorderBurn> recorders, const char* image_path, const BurnOptions* options,
                                  const JobContext* ctx) {
  if (std::strcmp(image_path, STDIN_IMAGE) == 0) return burn_piped_image(recorders, options, ctx);
  if (!path_exists(image_path)) {
    job_log(ctx, LOG_ERROR, "Image not found: %s", image_path);
    return JOB_FAILED;
  }
  DiscImage* loaded = nullptr;
  if (JobResult result = job_load_image(image_path, &loaded, ctx)) return result;
  DiscImagePtr image(loaded);
  log_image_summary(image_path, image.get(), ctx);
  for (const RecorderBurn& burn : recorders) job_log(ctx, LOG_INFO, "Burning to %s", burn.recorder.display_name.c_str());
  if (!disc_image_is_plain_data(image.get())) {
    if (!options->verify_checksum.empty()) {
      job_log(ctx, LOG_ERROR, "CD images with audio, several tracks or Mode 2 sectors are not verified after burning, "
              "so their checksum cannot be checked; burn without --verify-checksum.");
      return JOB_FAILED;
    }
    if (options->verify != VERIFY_NONE)
      job_log(ctx, LOG_WARNING, "CD images with audio, several tracks or Mode 2 sectors are not verified after burning.");
    return cd_image_burn_to_recorders(recorders, image.get(), options, ctx);
  }
  ImageTrackSource track;
  if (Status opened = image_track_source_open(&track, image.get(), 0); !opened.ok()) {
    job_log(ctx, LOG_ERROR, "%s", status_text(opened).c_str());
    return JOB_FAILED;
  }
  track.reader->ctx = ctx;
  JobResult result = burn_to_recorders(recorders, &track.source, nullptr, 0, options, ctx);
  // burn_to_recorders reads through track.source, so the track must stay open until it returns;
  // the result is kept so that closing happens on failure as well.
  image_track_source_close(&track);
  return result;
}
