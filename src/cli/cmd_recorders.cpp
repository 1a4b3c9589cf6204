// kestrila-cli recorders: the recorders as the drive panel lists them.
#include <cstdio>

#include "cli/cli_recorders.h"

namespace {

int run(const CliArgs& args) {
  if (int code = cli_prepare_recorders(args)) return code;
  auto list = cli_list_recorders();
  for (size_t i = 0; i < list.size(); ++i) std::printf("%zu  %s\n", i + 1, list[i].display_name.c_str());
  return list.empty() ? 1 : 0;
}

CliRegistrar reg({"recorders", "", "List the recorders, numbered as --recorder takes them.", {}, run});

}  // namespace
