/*
 * Declares the burn flags and turns the parsed arguments into burn settings. Both functions name
 * the same flags, so a flag added to the list also needs its line in the parser. Values are
 * checked one after another and the first bad one ends the parse, leaving the settings partly
 * filled.
 */
#include "cli/burn_options.h"

#include <cstdlib>

#include "cli/json_output.h"

namespace {

// Parses a whole number in [low, high]; false when the text is not one.
bool parse_int(const std::string& text, long low, long high, long& out) {
  // Without this, strtol would stop at once on the terminator and an empty text would read as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, 10);
  // Trailing characters fail the first test ("12x" stops at the x). A number too large for long
  // comes back as the largest long, which the range then refuses.
  return *end == '\0' && out >= low && out <= high;
}

}  // namespace

std::vector<CliOption> cli_burn_option_list(std::vector<CliOption> own) {
  std::vector<CliOption> list = {
      {"speed", "X", "write speed as a multiple of the disc's base speed (default 0: maximum)"},
      {"copies", "N", "number of discs to write, 1 to 99; asks for each next disc"},
      {"verify", nullptr, "read the written disc back and compare it with the source"},
      {"no-finalize", nullptr, "leave the disc open for further sessions"},
      {"no-eject", nullptr, "leave the last disc in the drive"},
      {"overwrite", nullptr, "erase or overwrite a rewritable disc that is not blank"},
      {"simulate", nullptr, "test write with the laser off"},
      {"overburn", nullptr, "allow writing beyond the disc's nominal capacity"},
      {"layer-break", "auto|LBA",
       "layer break of a DVD+R DL: the best DVD-Video cell boundary, or a sector number that is a multiple of 16",
       false, "=auto"},
      cli_json_option()};
  list.insert(list.end(), own.begin(), own.end());
  return list;
}

int cli_parse_burn_options(const CliArgs& args, BurnOptions& burn) {
  if (args.has("speed")) {
    char* end = nullptr;
    std::string text = args.value("speed");
    burn.speed = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || burn.speed < 0 || burn.speed > 100)
      return cli_usage_error("--speed takes a multiple of the base speed (0 = maximum)");
  }
  long copies = 1;
  if (args.has("copies") && !parse_int(args.value("copies"), 1, 99, copies))
    return cli_usage_error("--copies takes a number from 1 to 99");
  burn.copies = static_cast<int>(copies);
  burn.verify = args.has("verify") ? VERIFY_FULL : VERIFY_NONE;
  burn.finalize = args.has("no-finalize") ? 0 : 1;
  burn.eject_when_done = args.has("no-eject") ? 0 : 1;
  burn.overwrite = args.has("overwrite");
  burn.simulate = args.has("simulate");
  burn.overburn = args.has("overburn");
  // Without the flag the caller's layer_break stays as it was. 48 is accepted, 40 is refused (40 %
  // 16 is 8), and the upper bound keeps the cast to int exact.
  if (args.has("layer-break")) {
    std::string value = args.value("layer-break");
    long lba = 0;
    if (value == "auto") burn.layer_break = LAYER_BREAK_AUTO;
    else if (parse_int(value, 16, 0x7FFFFFF0, lba) && lba % 16 == 0) burn.layer_break = static_cast<int>(lba);
    else return cli_usage_error("--layer-break takes auto or an LBA that is a multiple of 16");
  }
  return 0;
}
