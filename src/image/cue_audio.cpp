/*
 * Gets an audio file's length in frames from audio_probe, zero on failure.
 */
#include "image/cue_audio.h"

#include "audio/audio_decoder.h"

Status probe_cue_audio(const char* path, uint64_t& frames) {
  AudioInfo info{};
  Status probed = audio_probe(path, &info, nullptr);
  frames = probed.ok() ? info.frames : 0;
  return probed;
}
