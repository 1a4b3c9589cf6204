/*
 * Serialises decoded stereo samples to a file and tops it up to whole sectors. The byte count in
 * the shared context carries over from block to block and the padding starts from it, so padding
 * comes last.
 */
#include "audio/cd_audio_file.h"

#include <algorithm>
#include <string>

namespace {
constexpr uint32_t kPieceFrames = 16384;  // 64 KiB a write
}

int cd_audio_file_sink(void* context, const int16_t* samples, uint32_t frame_count) {
  auto* sink = static_cast<CdAudioFileSink*>(context);
  uint8_t bytes[kPieceFrames * CD_AUDIO_FRAME_BYTES];
  while (frame_count > 0) {
    uint32_t frames = std::min(frame_count, kPieceFrames);
    for (uint32_t i = 0; i < frames * 2; ++i) {
      auto v = static_cast<uint16_t>(samples[i]);
      bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    if (HRESULT hr = sink->file->write_all(bytes, frames * CD_AUDIO_FRAME_BYTES); FAILED(hr)) {
      sink->write_failure = status_from_hresult(hr, "cannot write " + sink->path);
      return 1;
    }
    sink->bytes_written += frames * CD_AUDIO_FRAME_BYTES;
    samples += frames * 2;
    frame_count -= frames;
  }
  // Looked at once a block, after its bytes are written and counted.
  if (sink->cancel && job_cancelled(sink->cancel)) {
    sink->cancelled = true;
    return 1;
  }
  return 0;
}

Status cd_audio_file_pad(CdAudioFileSink& sink) {
  static const uint8_t zeros[CD_AUDIO_SECTOR_BYTES] = {};
  // After 5000 bytes the remainder is 296, so 2056 zeros follow; an empty or already whole file
  // gets none.
  uint64_t rest = sink.bytes_written % CD_AUDIO_SECTOR_BYTES;
  if (rest == 0) return {};
  HRESULT hr = sink.file->write_all(zeros, static_cast<size_t>(CD_AUDIO_SECTOR_BYTES - rest));
  if (FAILED(hr)) return status_from_hresult(hr, "cannot write " + sink.path);
  sink.bytes_written += CD_AUDIO_SECTOR_BYTES - rest;
  return {};
}
