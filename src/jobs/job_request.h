// What the front end hands to the worker: the job kind, the recorder, the write and file-system
// options, the paths. The request owns its texts; the worker releases it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/job_options.h"
#include "imapi/recorder_info.h"

enum JobKind : uint32_t {
  JOB_BURN_IMAGE = 0,
  JOB_BURN_FILES = 1,
  JOB_BUILD_ISO = 2,
  JOB_AUDIO_CD = 3,
  JOB_READ_DISC = 4,
  JOB_ERASE = 5,
  JOB_RIP = 6,      // the CLI's rip command; the window has no tab for it
  JOB_COPY_CD = 7,  // a CD into BIN/CUE (the CLI's copy-cd)
  JOB_FORMAT = 8,   // DVD+RW, DVD-RAM, BD-RE and DVD-RW formats (the CLI's format)
};
constexpr uint32_t JOB_KIND_COUNT = 9;

// What a rip writes: FLAC instead of WAV, and the track numbers to rip (empty: every audio track).
struct RipOptions {
  bool flac = false;
  std::vector<uint32_t> tracks;
};

struct JobRequest {
  uint32_t kind = JOB_BURN_IMAGE;
  RecorderInfo recorder;
  // A burn (image, files, audio CD) onto several recorders at once: every one of them, in order,
  // the first also in recorder. Empty or one entry: recorder alone.
  std::vector<RecorderInfo> recorders;
  BurnOptions burn;
  DataDiscOptions data;
  std::vector<std::string> paths;  // compilation or audio files, in order
  std::string target_path;         // image to burn, ISO to create, image to read or copy into, or folder to rip into
  std::string volume_label;
  std::string boot_image;
  uint32_t full_erase = 0;
  FormatOptions format;
  RipOptions rip;

  // Burn files and Build ISO: the compilation as a tree (see DiscPlacement); empty = paths laid
  // flat. With a tree, paths are its sources (what is checked and read).
  std::vector<DiscPlacement> tree;
};

// Points data.volume_label, data.boot_image (only when it is not empty) and data.tree at the
// request's own. Call once the request has its final address.
void job_request_bind_texts(JobRequest& request);
