// kestrila-cli media: the disc in a recorder as the drive panel shows it, and its write speeds.
#include <cstdio>
#include <string>

#include "cli/cli_recorders.h"
#include "cli/console_host.h"
#include "imapi/recorders.h"

namespace {

int run(const CliArgs& args) {
  if (int code = cli_prepare_recorders(args)) return code;
  RecorderInfo recorder;
  if (int code = cli_choose_recorder(args, recorder)) return code;
  JobContext ctx = console_log_context();
  MediaStatus status;
  if (query_media_status(recorder.unique_id, &status, &ctx) != 0) return 1;
  std::printf("%s\n", recorder.display_name.c_str());
  if (!status.present) {
    std::printf("No disc in drive.\n");
    return 0;
  }
  std::printf("%s\n", format_media_line(status).c_str());
  std::string speeds = "Speeds: Maximum";
  for (int i = 0; i < status.write_speed_count; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, ", %.1fx", speed_to_x(status.write_speeds[i], status.family));
    speeds += text;
  }
  std::printf("%s\n", speeds.c_str());
  return 0;
}

CliRegistrar reg({"media", "", "Show the recorder's name, the disc in it (type, layers, state, free space) and its write speeds.",
                  {}, run});

}  // namespace
