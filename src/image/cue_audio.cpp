#include "image/cue_audio.h"

#include "audio/audio_decoder.h"

int probe_cue_audio(const char* path, uint64_t& frames, std::string& message) {
  AudioInfo info{};
  if (Status probed = audio_probe(path, &info, nullptr); !probed.ok()) {
    message = probed.message;
    frames = 0;
    return -1;
  }
  frames = info.frames;
  return 0;
}
