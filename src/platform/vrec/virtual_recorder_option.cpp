/*
 * Turns one --virtual-recorder value into a registered recorder. The text is split at its first
 * colon, the suffix words are taken off the type, and the bare type and the folder are checked
 * before the recorder is added and given its subchannel mode. Each failure fills the error text
 * and returns a code for the caller; success leaves that text untouched.
 */
#include "platform/vrec/virtual_recorder_option.h"

#include "platform/os/files.h"
#include "platform/os/hresult_text.h"
#include "platform/vrec/virtual_recorder.h"

namespace {

std::string type_list() {
  std::string names;
  for (const auto& t : virtual_media_types()) names += (names.empty() ? "" : ", ") + std::string(t.name);
  return names;
}

}  // namespace

int add_virtual_recorder_option(const std::string& spec, std::string& error) {
  // The first colon ends the type, so a folder may itself contain colons. An empty type or an
  // empty folder is refused as well.
  size_t colon = spec.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size()) {
    error = "--virtual-recorder takes TYPE:FOLDER (TYPE one of " + type_list() + ")";
    return VIRTUAL_OPTION_BAD_FORM;
  }
  std::string type = spec.substr(0, colon), folder = spec.substr(colon + 1);
  bool empty_tray = false;
  auto subchannel = VirtualRecorder::ReadCdSubchannel::all;
  // Words come off from the right: "cd-r,empty,subchannel=raw" loses subchannel=raw, then empty,
  // leaving "cd-r". If a subchannel word is repeated, the leftmost is read last and wins.
  for (size_t comma = type.rfind(','); comma != std::string::npos; comma = type.rfind(',')) {
    const std::string word = type.substr(comma + 1);
    if (word == "empty") {
      empty_tray = true;
    } else if (word == "subchannel=raw") {
      subchannel = VirtualRecorder::ReadCdSubchannel::raw_only;
    } else if (word == "subchannel=none") {
      subchannel = VirtualRecorder::ReadCdSubchannel::none;
    } else {
      error = "--virtual-recorder TYPE may only be followed by ,empty, ,subchannel=raw or ,subchannel=none";
      return VIRTUAL_OPTION_BAD_FORM;
    }
    type.resize(comma);
  }
  if (!virtual_media_type(type)) {
    error = "unknown recorder type '" + type + "' (one of " + type_list() + ")";
    return VIRTUAL_OPTION_BAD_FORM;
  }
  // A path that does not exist yet passes.
  if (path_exists(folder) && !is_directory(folder)) {  // else it reads as the folder's creation failing
    error = "cannot use " + folder + " as a virtual recorder: " + folder + " is not a folder";
    return VIRTUAL_OPTION_BAD_FOLDER;
  }
  std::shared_ptr<VirtualRecorder> added;
  HRESULT hr = virtual_recorder_add(type, folder, empty_tray, &added);
  if (SUCCEEDED(hr)) added->set_read_cd_subchannel(subchannel);
  if (hr == E_INVALIDARG) {  // the type and folder were checked above: the folder has a recorder already
    error = "--virtual-recorder " + folder + ": that folder is already a virtual recorder (one recorder per folder)";
    return VIRTUAL_OPTION_BAD_FORM;
  }
  if (FAILED(hr)) {
    std::string reason = system_message_text(hr);
    error = "cannot use " + folder + " as a virtual recorder: " + (reason.empty() ? "unknown error" : reason);
    return VIRTUAL_OPTION_BAD_FOLDER;
  }
  return VIRTUAL_OPTION_OK;
}
