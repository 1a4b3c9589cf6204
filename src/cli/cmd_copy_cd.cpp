// kestrila-cli copy-cd: every session and track of the CD in a recorder into a BIN/CUE pair.
#include "cli/cli_job_options.h"
#include "cli/cli_recorders.h"
#include "cli/console_host.h"
#include "cli/json_output.h"

namespace {

// Checks that --out names a usable cue sheet, chooses the recorder to read from and hands a
// JOB_COPY_CD request to the console job runner. The output is checked before recorders are
// prepared, so a bad name ends the command early.
int run(const CliArgs& args) {
  if (!args.has("out")) return cli_usage_error("copy-cd needs --out FILE.cue");
  const std::string out = args.value("out");
  // At least one character must stand before the suffix: "a.cue" passes and ".cue" does not. The
  // length test comes first because size() - 4 would wrap round on a shorter name. The comparison
  // is case-sensitive, so "A.CUE" is refused.
  if (out.size() < 5 || out.compare(out.size() - 4, 4, ".cue") != 0)
    return cli_usage_error("--out " + out + " must name a cue sheet (FILE.cue); the .bin is written beside it");
  if (int code = cli_check_output("out", out)) return code;
  if (int code = cli_prepare_recorders(args)) return code;
  auto request = std::make_unique<JobRequest>();
  if (int code = cli_choose_recorder(args, request->recorder)) return code;
  request->kind = JOB_COPY_CD;
  request->target_path = out;
  return console_run_job(std::move(request), args.has("no-prompt"), args.has("json"));
}

CliRegistrar reg({"copy-cd", "",
                  "Copy the CD in a recorder (audio, data or mixed, every session) into FILE.cue and FILE.bin: raw "
                  "2352-byte sectors with pregaps, indexes, catalog number, ISRCs and CD-TEXT (FILE.cdt), ready "
                  "for burn-image. Unreadable sectors are retried; each that stays unreadable is reported and "
                  "nothing is saved. Existing files are never replaced.",
                  {{"out", "FILE", "the cue sheet to write (required); the .bin and .cdt go beside it", false, "*cue"},
                   cli_json_option()},
                  run});

}  // namespace
