// Writing decoded CD audio to a file: little-endian 16-bit left/right frames, padded with zeros to
// whole 2352-byte sectors.
#pragma once

#include <cstdint>

#include "core/job_context.h"
#include "platform/os/files.h"
#include "platform/os/status.h"

constexpr uint32_t CD_AUDIO_SECTOR_BYTES = 2352;
constexpr uint32_t CD_AUDIO_FRAME_BYTES = 4;

// The context of cd_audio_file_sink.
struct CdAudioFileSink {
  File* file = nullptr;
  std::string path;                    // the file's path, for messages
  uint64_t bytes_written = 0;
  const JobContext* cancel = nullptr;  // when set, a pending cancel stops the decode at a block
  Status write_failure;                // a failed write: "cannot write <path>: <reason>"
  bool cancelled = false;
};

// An AudioSink: writes the block in pieces of at most 16384 frames and counts the bytes. Returns
// non-zero (stopping the decoder) after a failed write (kept in write_failure) or when cancel is
// set and pending.
int cd_audio_file_sink(void* context, const int16_t* samples, uint32_t frame_count);
// Appends zero bytes up to the next multiple of CD_AUDIO_SECTOR_BYTES; a failure as write_failure.
Status cd_audio_file_pad(CdAudioFileSink& sink);
