// A disc read as a block volume. A block device (a path such as /dev/sr0) or a regular file standing
// in for one is read with direct I/O here; recorders with volumes of their own implement the class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"

class Volume {
 public:
  virtual ~Volume() = default;
  // Length in bytes of what the volume holds; 0 for an empty drive or a blank disc.
  [[nodiscard]] virtual HRESULT length(uint64_t& bytes) const = 0;
  // Reads count bytes at offset (both multiples of 2048); done = bytes that arrived before the
  // first unreadable sector. Fails when fewer than count bytes arrived.
  [[nodiscard]] virtual HRESULT read_at(uint64_t offset, void* buffer, uint32_t count, uint32_t& done) = 0;
  // The files the volume's data and state come from: an output written while reading it must not
  // be one of them. None for a drive.
  virtual std::vector<std::string> source_files() const { return {}; }
  // True when another program holds the drive for writing, so what it reads is not settled.
  virtual bool in_use_elsewhere() const { return false; }
};

// Opens a block device or file by its absolute path for unbuffered reading.
[[nodiscard]] HRESULT open_device_volume(const std::string& path, std::unique_ptr<Volume>& out);
