// Linux optical drives found in sysfs: every <root>/sys/class/block/sr<N>, with its device node,
// its device number, the identity the kernel read from the drive (vendor, model, revision) and the
// largest transfer its request queue takes in one command.
#pragma once

#include <string>
#include <vector>

struct OpticalDrive {
  std::string name;       // "sr0"
  std::string device;     // "/dev/sr0"
  unsigned number = 0;    // N of srN
  std::string dev;        // "11:0" (major:minor), or "" when sysfs does not say
  std::string vendor, model, revision;
  // Bytes one SG_IO command may move: the queue's max_sectors_kb, no more pages than max_segments,
  // at most 1 MiB, a multiple of 2048; 64 KiB when sysfs does not say.
  uint32_t max_transfer = 64 * 1024;
};

// The drives under root ("/" for the running system), in /dev/sr order (sr2 before sr10).
std::vector<OpticalDrive> find_optical_drives(const std::string& root);
