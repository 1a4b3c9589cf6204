// A disc read as a block volume. A block device (a path such as /dev/sr0) or a regular file standing
// in for one is read with direct I/O here; recorders with volumes of their own implement the class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/com.h"

class Volume {
 public:
  virtual ~Volume() = default;
  // Length in bytes of what the volume holds; 0 for an empty drive or a blank disc.
  virtual HRESULT length(uint64_t& bytes) const = 0;
  // Reads count bytes at offset (both multiples of 2048); done = bytes that arrived before the
  // first unreadable sector. Fails when fewer than count bytes arrived.
  virtual HRESULT read_at(uint64_t offset, void* buffer, uint32_t count, uint32_t& done) = 0;
};

// Opens a block device or file by its absolute path for unbuffered reading.
HRESULT open_device_volume(const std::string& path, std::unique_ptr<Volume>& out);
