// A disc read as a block volume: a virtual recorder's volume through its emulator (so unreadable
// sectors behave as on a damaged disc), or a real drive's block device (a path such as /dev/sr0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com.h"
#include "platform/virtual_recorder.h"

class Volume {
 public:
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  // Opens the volume of the given name ("virtual0", or a device path) for reading.
  static HRESULT open(const std::string& name, std::unique_ptr<Volume>& out);
  // Length in bytes of what the volume holds; 0 for an empty drive or a blank disc.
  HRESULT length(uint64_t& bytes) const;
  // Reads count bytes at offset (both multiples of 2048); done = bytes that arrived before the
  // first unreadable sector. Fails when fewer than count bytes arrived.
  HRESULT read_at(uint64_t offset, void* buffer, uint32_t count, uint32_t& done);

 private:
  Volume() = default;
  std::shared_ptr<VirtualRecorder> recorder_;
  int fd_ = -1;
};
