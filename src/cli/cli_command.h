// Sub-commands of kestrila-cli and the one argument parser they share.
//
// A command lives in its own cmd_NAME.cpp and registers itself with a static CliRegistrar:
//
//   CliRegistrar reg({"read-disc", "", "Read the data track of the disc in a recorder into an ISO image.",
//                     {{"out", "FILE", "the image file to write"},
//                      {"no-eject", nullptr, "leave the disc in the drive"}},
//                     run});
//
// `arguments` names the positional arguments for the usage line ("IMAGE", "PATH...", "" for none);
// each option is {long name without "--", value name or nullptr for a flag, help line, repeatable,
// value completion}.
// Options are written --name VALUE or --name=VALUE, anywhere after the command name. The global
// options (cli_global_options: --no-prompt, --virtual-recorder, --recorder, --load-image, --new-disc,
// -h/--help, --version) are accepted before or after the command. The parser rejects unknown options, missing or
// unexpected values and a second value for a non-repeatable option as usage errors (exit 64, message
// on standard error); `run` checks the positional arguments and option values itself and reports
// bad ones with cli_usage_error. Every command and option is documented in data/kestrila-cli.1.scd,
// which a test compares with `kestrila-cli help`; bash completion is generated from this table.
//
// Streams: standard output carries only what a command exists to print (a listing, a description);
// log lines, progress, warnings and errors go to standard error (console_host.h), as JSON log
// objects for a command given --json.
#pragma once

#include <map>
#include <string>
#include <vector>

constexpr int CLI_USAGE_ERROR = 64;

struct CliOption {
  const char* name;                // long name without the leading "--"
  const char* value = nullptr;     // name of its value in help ("FILE", "N"); nullptr for a flag
  const char* help = "";           // one line for --help
  bool repeatable = false;         // a value option that may be given more than once
  // What bash completes for the value: empty derives it from the value's name (a FOLDER: folders;
  // a FILE or IMAGE: files); "=a b c" those words; ",a b c" a comma-separated list of those words;
  // "*iso|img" files with those extensions; "<recorders>" the recorders' numbers, names and devices
  // the command line gives; "<virtual-recorder> cd-r dvd+r ..." one of those types, a colon, a folder.
  std::string completion = "";
};

// Parsed arguments of one sub-command (its own options and the global ones).
struct CliArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> values;  // option name -> values in order ("" for a flag)

  bool has(const std::string& name) const { return values.count(name) != 0; }
  // The last value given for name, or fallback.
  std::string value(const std::string& name, const std::string& fallback = "") const;
  const std::vector<std::string>& all(const std::string& name) const;
};

struct CliCommand {
  const char* name;
  const char* arguments;  // positional arguments for the usage line
  const char* summary;    // one or two sentences for the help texts
  std::vector<CliOption> options;
  int (*run)(const CliArgs& args);  // returns the exit code
  const char* files = nullptr;      // extensions bash completes for the arguments ("wav|flac"); nullptr: any
};

// Extensions of the disc images and audio files the commands take, for CliCommand::files.
constexpr const char* CLI_IMAGE_FILES = "iso|img|udf|cue|bin|ccd|nrg|mds|mdf";
constexpr const char* CLI_AUDIO_FILES = "wav|aif|aiff|flac|mp3|mp2|ogg|oga";

struct CliRegistrar {
  explicit CliRegistrar(CliCommand command);
};

// Registered commands, sorted by name.
std::vector<CliCommand> cli_commands();
// Options every command accepts.
const std::vector<CliOption>& cli_global_options();
// Adds a global option (from a static initialiser, like a command).
void cli_add_global_option(CliOption option);

// Parses argv and runs the chosen command (or prints help or the version); returns the exit code.
int cli_main(int argc, char** argv);

// Prints "kestrila-cli: <message>" to standard error and returns CLI_USAGE_ERROR.
int cli_usage_error(const std::string& message);
