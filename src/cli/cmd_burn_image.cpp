// kestrila-cli burn-image: a disc image onto the disc in a recorder.
#include "cli/burn_options.h"
#include "cli/cli_recorders.h"
#include "cli/console_host.h"
#include "cli/json_output.h"
#include "platform/os/checksum.h"

namespace {

int run(const CliArgs& args) {
  if (args.positional.size() != 1) return cli_usage_error("burn-image needs exactly one IMAGE");
  if (args.positional[0] == "-")
    return cli_usage_error("burn-image cannot read an image from standard input: its format, tracks and size are "
                           "read before writing starts; give the image file");
  auto request = std::make_unique<JobRequest>();
  if (int code = cli_parse_burn_options(args, request->burn)) return code;
  if (args.has("verify-checksum")) {
    ChecksumKind kind;
    request->burn.verify_checksum = args.value("verify-checksum");
    if (!checksum_kind_of_hex(request->burn.verify_checksum, kind))
      return cli_usage_error("--verify-checksum takes an MD5 (32) or SHA-256 (64) hexadecimal checksum");
    if (request->burn.simulate) return cli_usage_error("--verify-checksum cannot check a simulated burn");
    request->burn.verify = VERIFY_FULL;
  }
  if (int code = cli_prepare_recorders(args)) return code;
  if (int code = cli_choose_recorder(args, request->recorder)) return code;
  request->kind = JOB_BURN_IMAGE;
  request->target_path = args.positional[0];
  return console_run_job(std::move(request), args.has("no-prompt"), args.has("json"));
}

CliRegistrar reg({"burn-image", "IMAGE",
                  "Burn a disc image (ISO, IMG, UDF, BIN/CUE, CCD, NRG, MDS) onto the disc in a recorder.",
                  cli_burn_option_list({{"verify-checksum", "HEX",
                                         "verify the disc and require this MD5 or SHA-256 checksum of its data"}}),
                  run, CLI_IMAGE_FILES});

}  // namespace
