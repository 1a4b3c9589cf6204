// Where a block device is mounted, from a mountinfo table (/proc/self/mountinfo): a drive whose
// disc is mounted is not taken for writing.
#pragma once

#include <string>
#include <vector>

// The mount points of the device — matched by its device number ("11:0", when known) or by its node
// as the mount source ("/dev/sr0") — in table order. An unreadable table gives none.
std::vector<std::string> device_mount_points(const std::string& mountinfo_path, const std::string& dev,
                                             const std::string& device);
