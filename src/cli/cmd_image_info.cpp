// kestrila-cli image-info: loads a disc image and prints what a burn of it would log about it.
#include <memory>

#include "cli/cli_command.h"
#include "cli/console_host.h"
#include "image/disc_image.h"

namespace {

int run(const CliArgs& args) {
  if (args.positional.size() != 1) return cli_usage_error("image-info needs exactly one IMAGE");
  const std::string& path = args.positional[0];
  JobContext ctx = console_direct_context();
  char error[IMAGE_ERROR_SIZE] = "out of memory";
  DiscImage* loaded = nullptr;
  if (disc_image_load(path.c_str(), &loaded, error, sizeof error) != 0) {
    job_log(&ctx, LOG_ERROR, "Cannot use this image: %s", error);
    return JOB_FAILED;
  }
  DiscImagePtr image(loaded);
  job_log(&ctx, LOG_INFO, "Image: %s (%s, %d track%s%s)", path.c_str(), image->format_tag, image->track_count,
          image->track_count == 1 ? "" : "s", image->dvd_bd_data ? ", DVD/BD data" : "");
  if (!disc_image_is_plain_data(image.get()))
    for (int i = 0; i < image->track_count; ++i) {
      char line[200];
      disc_image_describe_track(image.get(), i, line, sizeof line);
      job_log(&ctx, LOG_INFO, "  %s", line);
    }
  if (image->catalog[0]) job_log(&ctx, LOG_INFO, "  Media catalog number: %s", image->catalog);
  if (image->notes[0]) job_log(&ctx, LOG_WARNING, "%s", image->notes);
  return JOB_OK;
}

CliRegistrar reg({"image-info", "IMAGE",
                  "Describe a disc image (ISO, BIN, CUE, CCD, NRG, MDS): its tracks, catalog and warnings.", {}, run});

}  // namespace
