#include "image/cue_audio.h"

#include "audio/audio_decoder.h"

int probe_cue_audio(const char* path, uint64_t& frames, std::string& message) {
  AudioInfo info{};
  char error[512] = "";
  if (audio_probe(path, &info, nullptr, error, sizeof error) != 0) {
    message = error;
    frames = 0;
    return -1;
  }
  frames = info.frames;
  return 0;
}
