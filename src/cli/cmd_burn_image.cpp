// kestrila-cli burn-image: a disc image onto the disc in a recorder.
#include <cstdlib>

#include "cli/burn_options.h"
#include "cli/cli_recorders.h"
#include "cli/console_host.h"
#include "cli/json_output.h"
#include "jobs/jobs.h"
#include "platform/os/checksum.h"

namespace {

// Burns an image named by path or read from standard input, by filling a JOB_BURN_IMAGE request
// for the console job runner. The general burn options are parsed first, because the later checks
// for piped input and checksums read copies and simulate from the result. Piped input brings extra
// rules: a size given up front, a single copy and no prompts.
int run(const CliArgs& args) {
  if (args.positional.size() != 1) return cli_usage_error("burn-image needs exactly one IMAGE");
  auto request = std::make_unique<JobRequest>();
  if (int code = cli_parse_burn_options(args, request->burn)) return code;
  const bool piped = args.positional[0] == STDIN_IMAGE;
  if (piped && !args.has("size"))
    return cli_usage_error("burn-image - needs --size BYTES: the disc is laid out before writing starts, so the size of "
                           "the image on standard input must be known up front");
  if (!piped && args.has("size")) return cli_usage_error("--size is for an image read from standard input (IMAGE -)");
  if (piped) {
    char* end = nullptr;
    const std::string& text = args.value("size");
    const unsigned long long bytes = std::strtoull(text.c_str(), &end, 10);
    // 4096 passes as 2 sectors, while 5000 leaves a remainder of 904 and is refused. strtoull
    // accepts a minus sign and wraps the value, hence the test of the first character; on overflow
    // it returns its largest value, which is odd and fails the multiple test. The last bound keeps
    // the sector count within 32 bits.
    if (text.empty() || text[0] == '-' || *end != '\0' || bytes == 0 || bytes % 2048 != 0 || bytes / 2048 > 0xFFFFFFFFull)
      return cli_usage_error("--size takes the image's size in bytes, a multiple of 2048");
    if (request->burn.copies > 1)
      return cli_usage_error("--copies cannot be used with an image from standard input: it can be read only once");
    request->burn.image_bytes = bytes;
  }
  if (args.has("verify-checksum")) {
    ChecksumKind kind;
    request->burn.verify_checksum = args.value("verify-checksum");
    if (!checksum_kind_of_hex(request->burn.verify_checksum, kind))
      return cli_usage_error("--verify-checksum takes an MD5 (32) or SHA-256 (64) hexadecimal checksum");
    // A simulated burn leaves no data on the disc to compare with the checksum.
    if (request->burn.simulate) return cli_usage_error("--verify-checksum cannot check a simulated burn");
    // Replaces the verify mode the parsed options gave, since asking for a checksum implies a full
    // verify.
    request->burn.verify = VERIFY_FULL;
  }
  if (int code = cli_prepare_recorders(args)) return code;
  if (int code = cli_choose_burn_recorders(args, *request)) return code;
  request->kind = JOB_BURN_IMAGE;
  request->target_path = args.positional[0];
  // Standard input carries the image, so no question can be answered there.
  return console_run_job(std::move(request), args.has("no-prompt") || piped, args.has("json"));
}

CliRegistrar reg({"burn-image", "IMAGE",
                  "Burn a disc image (ISO, IMG, UDF, BIN/CUE, CCD, NRG, MDS) onto the disc in a recorder.",
                  cli_burn_option_list({{"verify-checksum", "HEX",
                                         "verify the disc and require this MD5 or SHA-256 checksum of its data"},
                                        {"size", "BYTES",
                                         "the size of an image read from standard input (IMAGE -), a multiple of 2048"}}),
                  run, CLI_IMAGE_FILES});

}  // namespace
