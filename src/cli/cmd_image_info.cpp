// kestrila-cli image-info: loads a disc image and prints what a burn of it would log about it.
#include <cstdio>
#include <memory>

#include "cli/cli_command.h"
#include "cli/console_host.h"
#include "image/disc_image.h"
#include "jobs/jobs.h"

namespace {

// The description is what the command prints: its lines go to standard output; the image's notes
// (warnings) and errors are log lines on standard error.
void print_description(void*, int level, const char* text) {
  if (level == LOG_INFO) std::printf("%s\n", text);
  else console_log_line(level, text);
}

int run(const CliArgs& args) {
  if (args.positional.size() != 1) return cli_usage_error("image-info needs exactly one IMAGE");
  const std::string& path = args.positional[0];
  JobContext ctx = console_direct_context();
  ctx.log = print_description;
  DiscImage* loaded = nullptr;
  if (int result = job_load_image(path.c_str(), &loaded, &ctx)) return result;
  DiscImagePtr image(loaded);
  log_image_summary(path.c_str(), image.get(), &ctx);
  return JOB_OK;
}

CliRegistrar reg({"image-info", "IMAGE",
                  "Describe a disc image (ISO, IMG, UDF, BIN/CUE, CCD, NRG, MDS): its tracks, catalog and notes.", {}, run,
                  CLI_IMAGE_FILES});

}  // namespace
