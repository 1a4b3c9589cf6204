// RecorderInfo: one recorder as the drive panel lists it and as a job request carries it.
#pragma once

#include <string>

// Field limits in characters (each text keeps at most limit - 1 of them).
constexpr size_t RECORDER_ID_CHARS = 260;
constexpr size_t RECORDER_VENDOR_CHARS = 32;
constexpr size_t RECORDER_PRODUCT_CHARS = 64;
constexpr size_t RECORDER_REVISION_CHARS = 16;
constexpr size_t RECORDER_VOLUME_CHARS = 32;
constexpr size_t RECORDER_DISPLAY_CHARS = 160;
constexpr int MAX_RECORDERS = 16;

struct RecorderInfo {
  std::string unique_id;
  std::string vendor;
  std::string product;
  std::string revision;
  std::string volume;  // the volume the disc is read through, or empty ("no drive letter")
  std::string display_name;
};
