#include "image/cue_audio.h"

int probe_cue_audio(const char*, uint64_t& frames, std::string& message) {
  frames = 0;
  message = "audio files cannot be decoded by this build";
  return -1;
}
