// Volumes by name: virtual recorders' volumes first, then block devices.
#include "platform/imapi2/recorder_volume.h"

#include "platform/vrec/virtual_volume.h"

HRESULT open_recorder_volume(const std::string& name, std::unique_ptr<Volume>& out) {
  HRESULT hr = open_virtual_volume(name, out);
  if (hr != S_FALSE) return hr;
  return open_device_volume(name, out);
}
