// kestrila-cli: the headless front end. Runs one sub-command; the exit code is the job's result
// (64 for usage errors).
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli_command.h"

static void print_help() {
  std::printf("Usage: kestrila-cli COMMAND [ARGUMENTS] [OPTIONS]\n\n"
              "Kestrila %s, headless. Commands:\n", KESTRILA_VERSION);
  for (const auto& c : cli_commands()) std::printf("  %-12s %s\n              %s\n", c.name, c.usage, c.summary);
  std::printf("\nOptions for every command:\n");
  for (const auto& o : cli_common_options())
    std::printf("  --%s%s\n", o.name, o.help ? o.help : o.takes_value ? " VALUE" : "");
  std::printf("\nExit code: 0 done, 1 failed, 2 cancelled, 3 unsuitable disc, 4 no space, "
              "5 verify mismatch, 64 usage error.\n");
}

int main(int argc, char** argv) {
  if (argc < 2) {
    print_help();
    return CLI_USAGE_ERROR;
  }
  std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    print_help();
    return 0;
  }
  if (first == "--version") {
    std::printf("kestrila-cli %s\n", KESTRILA_VERSION);
    return 0;
  }
  for (const auto& command : cli_commands()) {
    if (first != command.name) continue;
    for (int i = 2; i < argc; ++i)
      if (!std::strcmp(argv[i], "--help")) {
        std::printf("Usage: kestrila-cli %s %s\n%s\n", command.name, command.usage, command.summary);
        return 0;
      }
    CliArgs args;
    if (!cli_parse(command, argc - 2, argv + 2, args)) return CLI_USAGE_ERROR;
    return command.run(args);
  }
  return cli_usage_error("unknown command '" + first + "' (see kestrila-cli --help)");
}
