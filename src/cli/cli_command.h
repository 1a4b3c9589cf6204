// Sub-commands of kestrila-cli. Each command file registers itself with a static CliRegistrar;
// main dispatches on the first argument.
#pragma once

#include <map>
#include <string>
#include <vector>

constexpr int CLI_USAGE_ERROR = 64;

struct CliOption {
  const char* name;   // without the leading "--"
  bool takes_value;
  bool repeatable = false;
  const char* help = nullptr;  // "VALUE  what it does" line for --help of common options
};

// Parsed arguments of one sub-command.
struct CliArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> values;  // option name -> values in order

  bool has(const std::string& name) const { return values.count(name) != 0; }
  // The last value given for name, or fallback.
  std::string value(const std::string& name, const std::string& fallback = "") const;
  const std::vector<std::string>& all(const std::string& name) const;
};

struct CliCommand {
  const char* name;
  const char* usage;    // arguments after the name, e.g. "IMAGE [--out FILE]"
  const char* summary;  // one line for --help
  std::vector<CliOption> options;
  int (*run)(const CliArgs& args);  // returns the exit code
};

struct CliRegistrar {
  explicit CliRegistrar(CliCommand command);
};

const std::vector<CliCommand>& cli_commands();
// Options every command accepts (--no-prompt, --virtual-recorder TYPE:FOLDER ...).
const std::vector<CliOption>& cli_common_options();
void cli_add_common_option(CliOption option);

// Parses argv of a sub-command; on error prints "kestrila-cli: <reason>" and returns false.
bool cli_parse(const CliCommand& command, int argc, char** argv, CliArgs& out);
// Prints "kestrila-cli: <message>" to stderr and returns CLI_USAGE_ERROR.
int cli_usage_error(const std::string& message);
