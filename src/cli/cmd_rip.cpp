// kestrila-cli rip: the audio tracks of the CD in a recorder into WAV or FLAC files.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "cli/cli_recorders.h"
#include "cli/console_host.h"
#include "cli/json_output.h"

namespace {

// A track number 1 to 99 that is the whole of text.
bool parse_track_number(std::string_view text, unsigned& number) {
  // from_chars stops at the first character that is no digit, so comparing end with the end of the
  // text refuses "3x"; an empty text or a sign gives an error.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && number >= 1 && number <= 99;
}

// "1,3-5" as track numbers in the order given, each once (a track named again is skipped); false
// for anything else.
bool parse_track_list(std::string_view text, std::vector<uint32_t>& tracks) {
  // Each pass takes one item: "1,3-5" yields 1, then the remaining "3-5" yields 3, 4 and 5. A
  // trailing comma leaves an empty item, which is refused.
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const size_t dash = item.find('-');
    unsigned first = 0, last = 0;
    // Without a dash both calls parse the whole item, so first equals last. The split is at the
    // first dash: "3-5-7" fails on "5-7", and "5-3" fails because last is below first.
    if (!parse_track_number(item.substr(0, dash), first) ||
        !parse_track_number(dash == std::string_view::npos ? item : item.substr(dash + 1), last) || last < first)
      return false;
    // Both ends are at most 99 here, so the list stays short enough for a linear search; "1-3,2"
    // gives 1, 2, 3.
    for (unsigned n = first; n <= last; ++n)
      if (std::find(tracks.begin(), tracks.end(), n) == tracks.end()) tracks.push_back(n);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// Checks the folder, format and track list before preparing the recorders, so a mistyped option is
// reported without involving a drive.
int run(const CliArgs& args) {
  if (!args.has("out")) return cli_usage_error("rip needs --out FOLDER");
  const std::string folder = args.value("out");
  std::error_code error;
  // With the error_code overload a missing or unreadable path gives false instead of an exception.
  if (!std::filesystem::is_directory(folder, error))
    return cli_usage_error("--out " + folder + " is not a folder; give an existing folder to rip into");
  auto request = std::make_unique<JobRequest>();
  const std::string format = args.value("format", "wav");
  if (format != "wav" && format != "flac") return cli_usage_error("--format takes wav or flac, not " + format);
  request->rip.flac = format == "flac";
  // Fills the request's list directly; it stays empty without --tracks, and a partly filled one is
  // discarded with the request on a usage error.
  if (args.has("tracks") && !parse_track_list(args.value("tracks"), request->rip.tracks))
    return cli_usage_error("--tracks takes track numbers 1 to 99 and ranges, such as 1,3-5; not " + args.value("tracks"));
  if (int code = cli_prepare_recorders(args)) return code;
  if (int code = cli_choose_recorder(args, request->recorder)) return code;
  request->kind = JOB_RIP;
  request->target_path = folder;
  return console_run_job(std::move(request), args.has("no-prompt"), args.has("json"));
}

CliRegistrar reg({"rip", "",
                  "Rip the audio tracks of the CD in a recorder into WAV or FLAC files named \"NN - Title\" and "
                  "tagged from the disc's CD-TEXT (\"Track NN\" without it). Unreadable sectors are retried; one "
                  "that stays unreadable stops the rip, naming its LBA. Existing files are never replaced.",
                  {{"out", "FOLDER", "the folder to write the files into (required)"},
                   {"format", "FORMAT", "wav (default) or flac", false, "=wav flac"},
                   {"tracks", "LIST", "the tracks to rip, such as 1,3-5 (default: every audio track)"},
                   cli_json_option()},
                  run});

}  // namespace
