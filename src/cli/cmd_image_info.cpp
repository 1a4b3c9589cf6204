// kestrila-cli image-info: loads a disc image and prints what a burn of it would log about it.
#include <cstdio>
#include <memory>

#include "cli/cli_command.h"
#include "cli/console_host.h"
#include "cli/json_output.h"
#include "image/disc_image.h"
#include "jobs/jobs.h"

namespace {

// The description is what the command prints: its lines go to standard output; the image's notes
// (warnings) and errors are log lines on standard error.
void print_description(void*, int level, const char* text) {
  if (level == LOG_INFO) std::printf("%s\n", text);
  else console_log_line(level, text);
}

// The image as one JSON object; its notes also go to standard error as a warning.
void print_json(const std::string& path, const DiscImage& image) {
  std::vector<JsonObject> tracks;
  for (int t = 0; t < image.track_count; ++t) {
    const ImageTrack& track = image.tracks[t];
    tracks.push_back(JsonObject()
                         .add("number", static_cast<int64_t>(track.number))
                         .add("mode", track_mode_name(track.mode))
                         .add("lba", static_cast<int64_t>(track.lba))
                         .add("pregap_sectors", static_cast<int64_t>(track.pregap))
                         .add("sectors", static_cast<int64_t>(track.length))
                         .add("isrc", track.isrc));
  }
  JsonObject()
      .add("type", "image")
      .add("file", path)
      .add("format", image.format_tag)
      .add("dvd_bd_data", image.dvd_bd_data != 0)
      .add("catalog", image.catalog)
      .add("tracks", tracks)
      .add("notes", image.notes)
      .print();
  if (image.notes[0]) console_log_line(LOG_WARNING, image.notes);
}

int run(const CliArgs& args) {
  if (args.positional.size() != 1) return cli_usage_error("image-info needs exactly one IMAGE");
  const std::string& path = args.positional[0];
  JobContext ctx = console_direct_context();
  ctx.log = print_description;
  DiscImage* loaded = nullptr;
  if (int result = job_load_image(path.c_str(), &loaded, &ctx)) return result;
  DiscImagePtr image(loaded);
  if (args.has("json")) {
    print_json(path, *image);
    return JOB_OK;
  }
  log_image_summary(path.c_str(), image.get(), &ctx);
  return JOB_OK;
}

CliRegistrar reg({"image-info", "IMAGE",
                  "Describe a disc image (ISO, IMG, UDF, BIN/CUE, CCD, NRG, MDS): its tracks, catalog and notes.",
                  {cli_json_option()}, run,
                  CLI_IMAGE_FILES});

}  // namespace
