// kestrila-cli build-iso: a compilation of files and folders into an ISO image file.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cli/cli_command.h"
#include "cli/cli_job_options.h"
#include "cli/console_host.h"
#include "cli/json_output.h"
#include "jobs/jobs.h"

namespace {

// Checks the command line for an image build, fills a JOB_BUILD_ISO request and passes it to the
// console job runner. The table of named sizes serves both parse_target_size, which turns
// --target-size into sectors, and target_size_words, which offers the same names for completion.
// The image goes to a file or to standard output, and the second case brings its own checks in
// run.
struct NamedSize {
  const char* name;
  int sectors;
};
// Target sizes by disc name, in 2048-byte sectors (the same values the window offers).
const NamedSize kTargetSizes[] = {
    {"cd74", 333000},    {"cd80", 359844},     {"dvd", 2295104},     {"dvddl", 4173824},
    {"bd25", 12219392},  {"bd50", 24438784},   {"bd100", 48878592},  {"bd128", 62500864},
};

// Tries the names first, then a plain decimal number: "cd80" gives 359844 and "1000" gives 1000.
// On false, sectors is left untouched.
bool parse_target_size(const std::string& text, int& sectors) {
  for (const auto& n : kTargetSizes)
    if (text == n.name) {
      sectors = n.sectors;
      return true;
    }
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test because strtol then leaves end on the terminator. A rest such as
  // the "x" in "12x" shows in *end, and the upper bound keeps the cast to int from losing bits.
  if (text.empty() || *end || v <= 0 || v > 0x7FFFFFFF) return false;
  sectors = static_cast<int>(v);
  return true;
}

// The target size names for bash completion.
std::string target_size_words() {
  // The leading "=" makes the size 1 before the first name, so a space is added only from the
  // second on: "=cd74 cd80 dvd ...".
  std::string words = "=";
  for (const auto& n : kTargetSizes) words += std::string(words.size() > 1 ? " " : "") + n.name;
  return words;
}

int run(const CliArgs& args) {
  if (args.positional.empty()) return cli_usage_error("build-iso needs at least one file or folder");
  if (!args.has("out")) return cli_usage_error("build-iso needs --out FILE");
  const bool to_stdout = args.value("out") == STDOUT_IMAGE;
  if (to_stdout && args.has("json"))
    return cli_usage_error("--json prints its result on standard output, which --out - fills with the image");
  if (to_stdout && isatty(STDOUT_FILENO))
    return cli_usage_error("--out - writes the image to standard output, which is a terminal; redirect it to a file or a pipe");
  // Standard output has no path to check, so only a real file name goes through cli_check_output.
  if (!to_stdout)
    if (int code = cli_check_output("out", args.value("out"))) return code;
  if (int code = cli_check_sources(args.positional)) return code;
  auto request = std::make_unique<JobRequest>();
  request->kind = JOB_BUILD_ISO;
  request->paths = args.positional;
  request->target_path = args.value("out");
  if (int code = parse_data_options(args, *request)) return code;
  // The text is parsed only when the option is present; otherwise target_sectors keeps the value
  // it already had in the request.
  if (args.has("target-size") && !parse_target_size(args.value("target-size"), request->data.target_sectors))
    return cli_usage_error("--target-size takes a number of sectors or one of cd74, cd80, dvd, dvddl, bd25, bd50, bd100, bd128");
  return console_run_job(std::move(request), args.has("no-prompt"), args.has("json"));
}

// Called while reg is being constructed, during static initialisation, so it must not rely on
// anything that main sets up.
std::vector<CliOption> options() {
  std::vector<CliOption> list = {
      {"out", "FILE", "the ISO image file to write (required); - streams it to standard output", false, "*iso"},
      {"target-size", "SIZE",
       "the largest image allowed: a number of 2048-byte sectors or cd74, cd80, dvd, dvddl, bd25, bd50, bd100, bd128",
       false, target_size_words()}};
  for (const CliOption& o : cli_data_options()) list.push_back(o);
  list.push_back(cli_json_option());
  return list;
}

CliRegistrar reg({"build-iso", "PATH...", "Build an ISO image file from files and folders.", options(), run});

}  // namespace
