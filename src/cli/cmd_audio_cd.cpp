// kestrila-cli audio-cd: audio files as the tracks of an audio CD, in the order given.
#include "cli/burn_options.h"
#include "cli/cli_job_options.h"
#include "cli/cli_recorders.h"
#include "cli/console_host.h"
#include "cli/json_output.h"

namespace {

// Turns the command line into a JOB_AUDIO_CD request and hands it to the console job runner. The
// arguments and burn options are checked first, and recorders are prepared and chosen only once
// those have passed. Each helper called on the way returns zero to go on; any other value ends the
// command and becomes its result. One request object collects the settings from start to end, and
// reg ties the command's name, options and run together during static initialisation.
int run(const CliArgs& args) {
  if (args.positional.empty()) return cli_usage_error("audio-cd needs at least one audio FILE");
  if (int code = cli_check_sources(args.positional)) return code;
  auto request = std::make_unique<JobRequest>();
  if (int code = cli_parse_burn_options(args, request->burn)) return code;
  // These three are set after cli_parse_burn_options, so they stand whatever that call left in
  // request->burn.
  request->burn.gapless = args.has("gapless");
  request->burn.album_title = args.value("album-title");
  request->burn.album_performer = args.value("album-performer");
  if (int code = cli_prepare_recorders(args)) return code;
  if (int code = cli_choose_burn_recorders(args, *request)) return code;
  request->kind = JOB_AUDIO_CD;
  // The paths keep the order of the arguments, which is the track order the help text promises.
  request->paths = args.positional;
  // Ownership of the request passes on here, so nothing in run may use it after this call.
  return console_run_job(std::move(request), args.has("no-prompt"), args.has("json"));
}

CliRegistrar reg({"audio-cd", "FILE...",
                  "Burn audio files (WAV, AIFF, MP3, FLAC, Ogg Vorbis) as an audio CD, one track each in the order "
                  "given: track-at-once with 2-second gaps, or disc-at-once with --gapless, --simulate, --overburn or "
                  "CD-TEXT (from the files' tags and the album options).",
                  {{"gapless", nullptr, "no gaps between the tracks (written disc-at-once)"},
                   {"simulate", nullptr, "test write with the laser off"},
                   {"overburn", nullptr, "allow writing beyond the disc's nominal capacity"},
                   {"overwrite", nullptr, "quick-erase a CD-RW that is not blank before decoding"},
                   {"album-title", "TEXT", "the album's CD-TEXT title (default: the files' album tag)"},
                   {"album-performer", "TEXT", "the album's CD-TEXT performer (default: the files' album artist)"},
                   {"speed", "X", "write speed as a multiple of the disc's base speed (default 0: maximum)"},
                   {"copies", "N", "number of discs to write, 1 to 99; asks for each next disc"},
                   {"no-finalize", nullptr, "leave the disc open"},
                   {"no-eject", nullptr, "leave the last disc in the drive"},
                   cli_json_option()},
                  run, CLI_AUDIO_FILES});

}  // namespace
