// kestrila-cli media: the disc in a recorder as the drive panel shows it, and its write speeds.
#include <cstdio>
#include <string>

#include "cli/cli_recorders.h"
#include "cli/console_host.h"
#include "cli/json_output.h"
#include "imapi/recorders.h"

namespace {

// Reads the state of the disc in the chosen recorder and shows it as one JSON object or as text
// lines. run picks the recorder and queries its status first, then either hands both to print_json
// or prints them itself. An empty drive is a normal answer in both forms.
void print_json(const RecorderInfo& recorder, const MediaStatus& status) {
  std::vector<double> speeds;
  for (int i = 0; i < status.write_speed_count; ++i) speeds.push_back(speed_to_x(status.write_speeds[i], status.family));
  JsonObject media;
  media.add("type", "media").add("recorder", recorder.display_name).add("present", status.present != 0);
  // Without a disc the object ends after "present": false. Sector counts are widened to 64 bits
  // before the multiplication: 12,219,392 sectors × 2048 is 25,025,314,816 bytes, too much for 32
  // bits.
  if (status.present)
    media.add("media", status.type_name)
        .add("layers", static_cast<int64_t>(status.layers))
        .add("blank", status.blank != 0)
        .add("appendable", status.appendable != 0)
        .add("closed", status.finalized != 0)
        .add("formatted", status.formatted != 0)
        .add("rewritable", status.rewritable != 0)
        .add("write_protected", status.write_protected != 0)
        .add("total_bytes", static_cast<int64_t>(status.total_sectors) * 2048)
        .add("free_bytes", static_cast<int64_t>(status.free_sectors) * 2048)
        .add("write_speeds", speeds);
  if (status.present && status.family == 1) {
    CdText text;
    std::string error;
    // A failed read does not end the command: the outcome and the error text both go to
    // add_cd_text, and the object is still printed.
    const bool decoded = query_cd_text(recorder.unique_id, text, error);
    add_cd_text(media, decoded, text, error);
  }
  media.print();
}

int run(const CliArgs& args) {
  if (int code = cli_prepare_recorders(args)) return code;
  RecorderInfo recorder;
  if (int code = cli_choose_recorder(args, recorder)) return code;
  JobContext ctx = console_log_context();
  MediaStatus status;
  if (query_media_status(recorder.unique_id, &status, &ctx) != 0) return 1;
  if (args.has("json")) {
    print_json(recorder, status);
    return 0;
  }
  std::printf("%s\n", recorder.display_name.c_str());
  if (!status.present) {
    std::printf("No disc in drive.\n");
    return 0;
  }
  std::printf("%s\n", format_media_line(status).c_str());
  // "Maximum" comes first even when no speeds are reported; speeds of 8 and 4 give "Speeds:
  // Maximum, 8.0x, 4.0x".
  std::string speeds = "Speeds: Maximum";
  for (int i = 0; i < status.write_speed_count; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, ", %.1fx", speed_to_x(status.write_speeds[i], status.family));
    speeds += text;
  }
  std::printf("%s\n", speeds.c_str());
  // substr drops the first two characters of each line, and needs a line to have at least two, as
  // it throws when the start lies past the end.
  if (status.family == 1)
    for (const std::string& line : query_cd_text_lines(recorder.unique_id)) std::printf("%s\n", line.substr(2).c_str());
  return 0;
}

CliRegistrar reg({"media", "", "Show the recorder's name, the disc in it (type, layers, state, free space), its write speeds and "
                  "the CD-TEXT of a CD.",
                  {cli_json_option()}, run});

}  // namespace
