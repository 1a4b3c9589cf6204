// Recorder options of kestrila-cli: virtual recorders, choosing a recorder, loading a pressed disc.
#include "cli/cli_recorders.h"

#include <cstdlib>
#include <string>

#include "cli/console_host.h"
#include "imapi/recorders.h"
#include "core/job_context.h"
#include "platform/vrec/virtual_recorder.h"
#include "platform/vrec/virtual_recorder_option.h"

namespace {

struct Registrar {
  Registrar() {
    cli_add_common_option({"virtual-recorder", true, true,
                           " TYPE[,empty]:FOLDER  an emulated recorder backed by FOLDER (cd-r, dvd+r-dl, bd-re, dvd-rom ...)"});
    cli_add_common_option({"recorder", true, false, " N|NAME  the recorder to use (number or name from the recorders command)"});
    cli_add_common_option({"load-image", true, false, " FILE  load FILE as a pressed disc into a virtual cd-rom/dvd-rom/bd-rom recorder"});
  }
} registrar;

int choose(const CliArgs& args, const std::vector<RecorderInfo>& list, RecorderInfo& out) {
  if (list.empty()) {
    std::fprintf(stderr, "kestrila-cli: no recorder (add one with --virtual-recorder TYPE:FOLDER)\n");
    return 1;
  }
  std::string wanted = args.value("recorder");
  if (wanted.empty()) {
    out = list.front();
    return 0;
  }
  char* end = nullptr;
  long number = std::strtol(wanted.c_str(), &end, 10);
  if (!*end && number >= 1 && static_cast<size_t>(number) <= list.size()) {
    out = list[static_cast<size_t>(number) - 1];
    return 0;
  }
  for (const auto& r : list)
    if (wanted == r.display_name || wanted == r.unique_id || wanted == r.volume) {
      out = r;
      return 0;
    }
  return cli_usage_error("--recorder " + wanted + " matches no recorder (see kestrila-cli recorders)");
}

}  // namespace

int cli_prepare_recorders(const CliArgs& args) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (const auto& spec : args.all("virtual-recorder")) {
    std::string error;
    int result = add_virtual_recorder_option(spec, error);
    if (result == VIRTUAL_OPTION_BAD_FORM) return cli_usage_error(error);
    if (result != VIRTUAL_OPTION_OK) {
      std::fprintf(stderr, "kestrila-cli: %s\n", error.c_str());
      return 1;
    }
  }
  if (args.has("load-image")) {
    RecorderInfo chosen;
    if (int code = cli_choose_recorder(args, chosen)) return code;
    auto drive = virtual_recorder_by_id(chosen.unique_id);
    if (!drive) return cli_usage_error("--load-image needs a virtual recorder");
    HRESULT hr = drive->load_image(args.value("load-image"));
    if (FAILED(hr)) {
      std::fprintf(stderr, "kestrila-cli: cannot load %s: %s\n", args.value("load-image").c_str(),
                   describe_hresult(hr).c_str());
      return 1;
    }
  }
  return 0;
}

std::vector<RecorderInfo> cli_list_recorders() {
  std::vector<RecorderInfo> list(MAX_RECORDERS);
  JobContext ctx = console_direct_context();
  int count = enumerate_recorders(list.data(), MAX_RECORDERS, &ctx);
  list.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return list;
}

int cli_choose_recorder(const CliArgs& args, RecorderInfo& out) { return choose(args, cli_list_recorders(), out); }
