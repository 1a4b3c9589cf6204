// kestrila-cli audio-cd: audio files as the tracks of an audio CD, in the order given.
#include "cli/burn_options.h"
#include "cli/cli_recorders.h"
#include "cli/console_host.h"

namespace {

int run(const CliArgs& args) {
  if (args.positional.empty()) return cli_usage_error("audio-cd needs at least one audio FILE");
  auto request = std::make_unique<JobRequest>();
  if (int code = cli_parse_burn_options(args, request->burn)) return code;
  request->burn.gapless = args.has("gapless");
  if (int code = cli_prepare_recorders(args)) return code;
  if (int code = cli_choose_recorder(args, request->recorder)) return code;
  request->kind = JOB_AUDIO_CD;
  request->paths = args.positional;
  return console_run_job(std::move(request), args.has("no-prompt"));
}

CliRegistrar reg({"audio-cd",
                  "FILE... [--gapless] [--simulate] [--overburn] [--speed X] [--copies N] [--no-finalize]\n"
                  "              [--no-eject] [--recorder N|NAME] [--virtual-recorder TYPE:FOLDER]...",
                  "Burn audio files (WAV, AIFF, MP3, FLAC, Ogg Vorbis) as an audio CD: track-at-once with 2-second\n"
                  "              gaps, or disc-at-once with --gapless, --simulate or --overburn.",
                  {{"gapless", false},
                   {"simulate", false},
                   {"overburn", false},
                   {"speed", true},
                   {"copies", true},
                   {"no-finalize", false},
                   {"no-eject", false}},
                  run});

}  // namespace
