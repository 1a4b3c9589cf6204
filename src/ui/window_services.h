// What the window asks of the layers below it: recorders and their media, ejecting, speed factors
// and the image and audio descriptions. The system table calls the real layers; tests hand the
// window a table of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/audio_decoder.h"
#include "imapi/recorder_info.h"
#include "core/job_context.h"

#include "imapi/recorders.h"

struct WindowServices {
  // Fills up to capacity entries; the count, or -1 when recorders cannot be listed.
  int (*enumerate_recorders)(RecorderInfo* recorders, int capacity, const JobContext* ctx);
  // 0, or 1 when the recorder could not be opened (logged through ctx).
  int (*query_media_status)(const std::string& unique_id, MediaStatus* status, const JobContext* ctx);
  int (*eject_recorder)(const RecorderInfo& recorder);
  double (*speed_to_x)(int sectors_per_second, uint32_t family);
  // 0 when the image could be loaded, 1 when not; text is the one-line description.
  int (*describe_image)(const std::string& path, std::string& text);
  // The duration in seconds, or -1 when the file is not a supported audio file; tags (when given)
  // receive the tags that name it.
  double (*describe_audio_file)(const std::string& path, AudioTags* tags);
  // A recorder's changer loads a new blank disc: S_OK, S_FALSE without a changer, or the failure.
  HRESULT (*load_blank_disc)(const std::string& unique_id);
};

const WindowServices& system_window_services();
