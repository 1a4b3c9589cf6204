// Sub-command registry and argument parsing.
#include "cli/cli_command.h"

#include <cstdio>
#include <cstring>

namespace {
std::vector<CliCommand>& registry() {
  static std::vector<CliCommand> commands;
  return commands;
}
std::vector<CliOption>& common_options() {
  static std::vector<CliOption> options = {
      {"no-prompt", false, false, "              refuse questions (such as asking for the next disc) instead of asking"}};
  return options;
}
}  // namespace

CliRegistrar::CliRegistrar(CliCommand command) { registry().push_back(std::move(command)); }
const std::vector<CliCommand>& cli_commands() { return registry(); }
const std::vector<CliOption>& cli_common_options() { return common_options(); }
void cli_add_common_option(CliOption option) { common_options().push_back(option); }

std::string CliArgs::value(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() || it->second.empty() ? fallback : it->second.back();
}

const std::vector<std::string>& CliArgs::all(const std::string& name) const {
  static const std::vector<std::string> none;
  auto it = values.find(name);
  return it == values.end() ? none : it->second;
}

int cli_usage_error(const std::string& message) {
  std::fprintf(stderr, "kestrila-cli: %s\n", message.c_str());
  return CLI_USAGE_ERROR;
}

static const CliOption* find_option(const CliCommand& command, const std::string& name) {
  for (const auto& o : command.options)
    if (name == o.name) return &o;
  for (const auto& o : cli_common_options())
    if (name == o.name) return &o;
  return nullptr;
}

bool cli_parse(const CliCommand& command, int argc, char** argv, CliArgs& out) {
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (arg == "--") {
        options_done = true;
        continue;
      }
      out.positional.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2), value;
    bool inline_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inline_value = true;
    }
    const CliOption* opt = find_option(command, name);
    if (!opt) {
      cli_usage_error("unknown option --" + name + " for " + command.name);
      return false;
    }
    if (opt->takes_value && !inline_value) {
      if (i + 1 >= argc) {
        cli_usage_error("option --" + name + " needs a value");
        return false;
      }
      value = argv[++i];
    } else if (!opt->takes_value && inline_value) {
      cli_usage_error("option --" + name + " takes no value");
      return false;
    }
    auto& list = out.values[name];
    if (!list.empty() && !opt->repeatable && opt->takes_value) {
      cli_usage_error("option --" + name + " given twice");
      return false;
    }
    list.push_back(value);
  }
  return true;
}
