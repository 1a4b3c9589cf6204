// kestrila-cli recorders: the recorders as the drive panel lists them.
#include <cstdio>

#include "cli/cli_recorders.h"
#include "cli/json_output.h"

namespace {

// Prints one entry per recorder, as a numbered text line or a JSON object. The numbers are list
// positions counted from 1, so they hold only while the list keeps its order.
int run(const CliArgs& args) {
  if (int code = cli_prepare_recorders(args)) return code;
  auto list = cli_list_recorders();
  for (size_t i = 0; i < list.size(); ++i) {
    const RecorderInfo& r = list[i];
    if (!args.has("json")) {
      std::printf("%zu  %s\n", i + 1, r.display_name.c_str());
      continue;
    }
    JsonObject()
        .add("type", "recorder")
        .add("number", static_cast<int64_t>(i + 1))
        .add("name", r.display_name)
        .add("id", r.unique_id)
        .add("vendor", r.vendor)
        .add("product", r.product)
        .add("revision", r.revision)
        .add("volume", r.volume)
        .print();
  }
  // With no recorders the loop prints nothing, and exit code 1 tells a script so.
  return list.empty() ? 1 : 0;
}

CliRegistrar reg({"recorders", "", "List the recorders, numbered as --recorder takes them.",
                  {cli_json_option()}, run});

}  // namespace
