// Volumes by name: virtual recorders' volumes first, then real drives' (an optical drive's block
// device, an iSCSI unit read with READ(10)), then any other block device.
#include "platform/imapi2/recorder_volume.h"

#include "platform/imapi2/recorder_drive.h"
#include "platform/vrec/virtual_volume.h"

Status open_recorder_volume(const std::string& name, std::unique_ptr<Volume>& out) {
  HRESULT hr = open_virtual_volume(name, out);
  if (hr == S_FALSE) {
    for (auto& unit : real_drives())
      if (unit->volume_name() == name) return unit->open_volume(out);
    hr = open_device_volume(name, out);
  }
  return SUCCEEDED(hr) ? Status{} : status_from_hresult(hr, "cannot open " + name);
}
