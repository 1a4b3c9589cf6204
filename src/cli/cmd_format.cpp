// kestrila-cli format: formats the DVD+RW, DVD-RAM, BD-RE or DVD-RW in a recorder.
#include "cli/cli_recorders.h"
#include "cli/console_host.h"
#include "cli/json_output.h"

namespace {

// Reduces the four layout options to one layout value, then fills a JobRequest for the chosen
// recorder and runs it through console_run_job. Conflicting layouts are refused before the
// recorders are prepared, so a usage error starts no work.
int run(const CliArgs& args) {
  // The order must match the consecutive FORMAT_LAYOUT_ values, because the loop adds the index to
  // FORMAT_LAYOUT_SPARE_AREAS: "sequential", at index 3, gives that value plus 3.
  const char* layouts[] = {"spare", "no-spare", "restricted-overwrite", "sequential"};
  uint32_t layout = FORMAT_LAYOUT_DEFAULT;
  for (uint32_t i = 0; i < 4; ++i) {
    if (!args.has(layouts[i])) continue;
    // A layout other than the default means an earlier pass already found an option, so --spare
    // with --sequential stops here at i = 3.
    if (layout != FORMAT_LAYOUT_DEFAULT)
      return cli_usage_error("choose one of --spare, --no-spare, --restricted-overwrite and --sequential");
    layout = FORMAT_LAYOUT_SPARE_AREAS + i;
  }
  if (int code = cli_prepare_recorders(args)) return code;
  auto request = std::make_unique<JobRequest>();
  if (int code = cli_choose_recorder(args, request->recorder)) return code;
  request->kind = JOB_FORMAT;
  request->format.full = args.has("full");
  // Still FORMAT_LAYOUT_DEFAULT when no layout option was given.
  request->format.layout = layout;
  request->burn.eject_when_done = args.has("no-eject") ? 0 : 1;
  return console_run_job(std::move(request), args.has("no-prompt"), args.has("json"));
}

CliRegistrar reg({"format", "",
                  "Format the DVD+RW, DVD-RAM, BD-RE or DVD-RW in a recorder: quickly or fully; a BD-RE with or "
                  "without spare areas, a DVD-RW for restricted overwrite or back to sequential recording.",
                  {{"full", nullptr, "format (and certify) the whole disc (slow)"},
                   {"spare", nullptr, "BD-RE: keep spare areas for defect management (the default)"},
                   {"no-spare", nullptr, "BD-RE: no spare areas, the full capacity"},
                   {"restricted-overwrite", nullptr, "DVD-RW: random writes, grown in place (the default)"},
                   {"sequential", nullptr, "DVD-RW: back to sequential recording, for sessions"},
                   {"no-eject", nullptr, "leave the disc in the drive"},
                   cli_json_option()},
                  run});

}  // namespace
