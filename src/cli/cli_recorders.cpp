// Recorder options of kestrila-cli: virtual and iSCSI recorders, choosing a recorder, loading a
// pressed disc.
#include "cli/cli_recorders.h"

#include <string>

#include "cli/console_host.h"
#include "imapi/recorders.h"
#include "core/job_context.h"
#include "platform/iscsi/iscsi_unit.h"
#include "platform/os/files.h"
#include "platform/vrec/virtual_disc.h"
#include "platform/vrec/virtual_recorder.h"
#include "platform/vrec/virtual_recorder_option.h"

namespace {

// "<virtual-recorder>" and the types a virtual recorder takes, for bash completion.
std::string virtual_type_completion() {
  // The words come from virtual_media_types(), so a type in that list reaches bash completion
  // without a second list to keep in step here.
  std::string words = "<virtual-recorder>";
  for (const auto& type : virtual_media_types()) words += std::string(" ") + type.name;
  return words;
}

// The static object below runs this constructor during static initialisation, so the four options
// are in the global table before main parses argv.
struct Registrar {
  Registrar() {
    cli_add_global_option({"virtual-recorder", "TYPE[,empty]:FOLDER",
                           "an emulated recorder whose discs are kept in FOLDER; TYPE is the disc it takes (cd-r, cd-rw, dvd-r, "
                           "dvd+r-dl, dvd+rw, bd-re, pressed cd-rom or dvd-rom ...), \",empty\" starts with an empty tray; "
                           "\",subchannel=raw\" or \",subchannel=none\" make its READ CD refuse the formatted Q "
                           "sub-channel or give none",
                           true, virtual_type_completion()});
    // Repeatable for two reasons: a burn may name several recorders, and each iSCSI URL adds one
    // of its own.
    cli_add_global_option({"recorder", "N|NAME|/dev/srN|URL",
                           "the recorder to use: its number or name in the recorders list, or a drive's device; an "
                           "iscsi://HOST[:PORT]/TARGET-IQN/LUN URL adds that recorder",
                           true, "<recorders>"});
    // The leading "*" turns the shared extension list into the "*iso|img" completion form of
    // CliOption.
    cli_add_global_option({"load-image", "FILE", "put a pressed disc made from FILE into a cd-rom, dvd-rom or bd-rom recorder",
                           false, std::string("*") + CLI_IMAGE_FILES});
    cli_add_global_option({"new-disc", nullptr,
                           "put a new blank disc into each chosen virtual recorder first (the disc that was in it "
                           "stays in its folder)"});
  }
} registrar;

// rfind with position 0 can match only at the start, so this is a prefix test that doesn't search
// the rest of the value. It is case-sensitive.
bool is_iscsi_url(const std::string& value) { return value.rfind("iscsi://", 0) == 0; }

// The iSCSI recorders added from the command line, by their ids, in order.
std::vector<std::string> iscsi_ids;

// The recorder --recorder names: its value that is not an iSCSI URL, else the iSCSI recorder given,
// else none (the first in the list). False when it names several: this command uses one recorder.
bool wanted_recorder(const CliArgs& args, std::string& wanted) {
  wanted.clear();
  size_t named = 0;
  for (const auto& value : args.all("recorder"))
    if (!is_iscsi_url(value)) {
      wanted = value;
      ++named;
    }
  // URLs count only when no plain name was given. One name and two URLs give the name and true;
  // two URLs alone give named = 2 and false, as nothing says which of them to use.
  if (named == 0 && !iscsi_ids.empty()) {
    wanted = iscsi_ids.front();
    named = iscsi_ids.size();
  }
  return named <= 1;
}

// Picks exactly one recorder from list. It relies on iscsi_ids, so cli_prepare_recorders must have
// run first if an iSCSI URL was given.
int choose(const CliArgs& args, const std::vector<RecorderInfo>& list, RecorderInfo& out) {
  if (list.empty()) {
    std::fprintf(stderr, "kestrila-cli: no recorder (no optical drive at /dev/sr*; add one with --recorder "
                         "iscsi://HOST/TARGET-IQN/LUN or --virtual-recorder TYPE:FOLDER)\n");
    return 1;
  }
  std::string wanted;
  if (!wanted_recorder(args, wanted))
    return cli_usage_error("--recorder names more than one recorder; only burn-image, burn-files and audio-cd write "
                           "to several at once, so give --recorder once here (or add further iSCSI recorders and "
                           "name the one to use)");
  if (wanted.empty()) {
    out = list.front();
    return 0;
  }
  // find_recorder returns an index into this same list, negative for no match, so the list must
  // not be changed or fetched again between the two steps.
  if (int index = find_recorder(list, wanted); index >= 0) {
    out = list[static_cast<size_t>(index)];
    return 0;
  }
  return cli_usage_error("--recorder " + wanted + " matches no recorder (see kestrila-cli recorders)");
}

// Every recorder a repeated --recorder names, in order (one name: as choose). 0, or the exit code
// (printed) when a name matches none or names a recorder twice.
int choose_each(const CliArgs& args, std::vector<RecorderInfo>& chosen) {
  chosen.clear();
  const std::vector<std::string> values = args.all("recorder");
  // With no value or a single one, the single-recorder path supplies the default of the first
  // recorder and the message for an empty list.
  if (values.size() <= 1) {
    RecorderInfo one;
    if (int code = cli_choose_recorder(args, one)) return code;
    chosen.push_back(one);
    return 0;
  }
  const std::vector<RecorderInfo> list = cli_list_recorders();
  size_t next_iscsi = 0;
  for (const std::string& value : values) {
    // The nth URL on the command line pairs with iscsi_ids[n], because cli_prepare_recorders walks
    // the same values in the same order. For "1", URL A, "2", URL B, A takes iscsi_ids[0] and B
    // takes iscsi_ids[1]; the plain names don't advance the counter.
    const std::string wanted = is_iscsi_url(value) && next_iscsi < iscsi_ids.size() ? iscsi_ids[next_iscsi++] : value;
    int index = find_recorder(list, wanted);
    if (index < 0) return cli_usage_error("--recorder " + value + " matches no recorder (see kestrila-cli recorders)");
    const RecorderInfo& found = list[static_cast<size_t>(index)];
    // Compared by unique_id and not by the text given, so a number and a device path that lead to
    // the same recorder count as a repeat.
    for (const RecorderInfo& earlier : chosen)
      if (earlier.unique_id == found.unique_id)
        return cli_usage_error("--recorder " + value + " names " + found.display_name + " a second time");
    chosen.push_back(found);
  }
  return 0;
}

// --new-disc: the changer of each chosen virtual recorder loads a new blank disc. 0, or the exit
// code (printed).
int load_new_disc(const CliArgs& args) {
  if (args.has("load-image")) return cli_usage_error("--new-disc and --load-image each put a disc in: give one");
  std::vector<RecorderInfo> chosen;
  if (int code = choose_each(args, chosen)) return code;
  for (const RecorderInfo& recorder : chosen) {
    // Null here means the chosen recorder isn't a virtual one, which has no changer to load from.
    auto drive = virtual_recorder_by_id(recorder.unique_id);
    if (!drive) return cli_usage_error("--new-disc needs a virtual recorder (" + recorder.display_name + " is a drive)");
    HRESULT hr = drive->load_new_blank();
    if (hr == E_INVALIDARG)
      return cli_usage_error("--new-disc: " + recorder.display_name + " takes pressed discs only (see --load-image)");
    if (FAILED(hr)) {
      std::fprintf(stderr, "kestrila-cli: cannot load a new blank disc into %s: %s\n", recorder.display_name.c_str(),
                   describe_hresult(hr).c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

// The order matters: virtual and iSCSI recorders are added first, so that the disc options further
// down can choose among them. Call it once, since each call appends to iscsi_ids and the pairing
// in choose_each depends on their positions.
int cli_prepare_recorders(const CliArgs& args) {
  // Any result leaves this thread in an apartment (S_FALSE and RPC_E_CHANGED_MODE: one was there).
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (const auto& spec : args.all("virtual-recorder")) {
    std::string error;
    int result = add_virtual_recorder_option(spec, error);
    // A malformed option value exits with 64; a well-formed one that fails for another reason
    // exits with 1. The iSCSI loop below draws the same line with E_INVALIDARG.
    if (result == VIRTUAL_OPTION_BAD_FORM) return cli_usage_error(error);
    if (result != VIRTUAL_OPTION_OK) {
      std::fprintf(stderr, "kestrila-cli: %s\n", error.c_str());
      return 1;
    }
  }
  for (const auto& value : args.all("recorder")) {
    // Plain names are left for choose and choose_each, which look them up once all recorders have
    // been added.
    if (!is_iscsi_url(value)) continue;
    std::shared_ptr<ScsiUnit> unit;
    Status added = iscsi_unit_add(value, &unit);
    if (added.code == E_INVALIDARG) return cli_usage_error(added.message);
    if (!added.ok()) {
      std::fprintf(stderr, "kestrila-cli: %s\n", added.message.c_str());
      return 1;
    }
    // The id is kept instead of the URL because it is what the choosing functions pass to
    // find_recorder.
    iscsi_ids.push_back(unit->unique_id());
  }
  if (args.has("load-image")) {
    RecorderInfo chosen;
    // An image goes into a single recorder, so naming several here is a usage error, unlike with
    // --new-disc.
    if (int code = cli_choose_recorder(args, chosen)) return code;
    auto drive = virtual_recorder_by_id(chosen.unique_id);
    if (!drive) return cli_usage_error("--load-image needs a virtual recorder");
    // value() returns a temporary string; binding it to a const reference keeps it alive to the
    // end of this block.
    const std::string& image = args.value("load-image");
    uint64_t bytes = 0;
    HRESULT hr = file_size(image, bytes);
    // An empty file gets its own message. If file_size itself fails, hr skips load_image and is
    // reported by the shared failure branch below.
    if (SUCCEEDED(hr) && bytes == 0) {
      std::fprintf(stderr, "kestrila-cli: cannot load %s: the file is empty\n", image.c_str());
      return 1;
    }
    if (SUCCEEDED(hr)) hr = drive->load_image(image);
    if (FAILED(hr)) {
      std::fprintf(stderr, "kestrila-cli: cannot load %s: %s\n", args.value("load-image").c_str(),
                   describe_hresult(hr).c_str());
      return 1;
    }
  }
  if (args.has("new-disc")) return load_new_disc(args);
  return 0;
}

std::vector<RecorderInfo> cli_list_recorders() {
  // The list is created at full size because enumerate_recorders fills a plain array, then cut to
  // the count returned. A zero or negative count gives an empty list, which choose reports.
  std::vector<RecorderInfo> list(MAX_RECORDERS);
  JobContext ctx = console_log_context();
  int count = enumerate_recorders(list.data(), MAX_RECORDERS, &ctx);
  list.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return list;
}

// The recorders are enumerated anew on each call, so ones added since the last call can be found.
int cli_choose_recorder(const CliArgs& args, RecorderInfo& out) { return choose(args, cli_list_recorders(), out); }

int cli_choose_burn_recorders(const CliArgs& args, JobRequest& request) {
  std::vector<RecorderInfo> chosen;
  if (int code = choose_each(args, chosen)) return code;
  // A zero result from choose_each means at least one recorder, so front() is valid. It must be
  // copied before the move on the next line empties chosen.
  request.recorder = chosen.front();
  request.recorders = std::move(chosen);
  return 0;
}
