// kestrila-cli image-info: loads a disc image and prints what a burn of it would log about it.
#include <memory>

#include "cli/cli_command.h"
#include "cli/console_host.h"
#include "image/disc_image.h"
#include "jobs/jobs.h"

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
  log_image_summary(path.c_str(), image.get(), &ctx);
  return JOB_OK;
}

CliRegistrar reg({"image-info", "IMAGE",
                  "Describe a disc image (ISO, BIN, CUE, CCD, NRG, MDS): its tracks, catalog and warnings.", {}, run});

}  // namespace
