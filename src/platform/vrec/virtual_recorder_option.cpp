/*
 * Turns a TYPE:FOLDER option value into a virtual recorder of this process. The form, the type and
 * the folder are checked in that order before the recorder is added, so a bad value creates
 * nothing. Each failure fills error and returns a code that tells a bad form from a bad folder.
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
  // The first colon splits, so the folder may contain more: TYPE:/tmp/a:b gives the folder
  // /tmp/a:b.
  size_t colon = spec.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size()) {
    error = "--virtual-recorder takes TYPE:FOLDER (TYPE one of " + type_list() + ")";
    return VIRTUAL_OPTION_BAD_FORM;
  }
  std::string type = spec.substr(0, colon), folder = spec.substr(colon + 1);
  bool empty_tray = false;
  if (size_t comma = type.find(','); comma != std::string::npos) {
    if (type.substr(comma + 1) != "empty") {
      error = "--virtual-recorder TYPE may only end in ,empty";
      return VIRTUAL_OPTION_BAD_FORM;
    }
    empty_tray = true;
    // The lookup below needs the bare type name, without the suffix.
    type.resize(comma);
  }
  if (!virtual_media_type(type)) {
    error = "unknown recorder type '" + type + "' (one of " + type_list() + ")";
    return VIRTUAL_OPTION_BAD_FORM;
  }
  if (path_exists(folder) && !is_directory(folder)) {  // else it reads as the folder's creation failing
    error = "cannot use " + folder + " as a virtual recorder: " + folder + " is not a folder";
    return VIRTUAL_OPTION_BAD_FOLDER;
  }
  HRESULT hr = virtual_recorder_add(type, folder, empty_tray);
  if (FAILED(hr)) {
    // The system may have no text for this code, hence the fallback.
    std::string reason = system_message_text(hr);
    error = "cannot use " + folder + " as a virtual recorder: " + (reason.empty() ? "unknown error" : reason);
    return VIRTUAL_OPTION_BAD_FOLDER;
  }
  return VIRTUAL_OPTION_OK;
}
