/*
 * Has audio_probe open, measure and close the file, then turns its result into a duration and,
 * when a buffer is given, one line of text.
 */
#include "audio/audio_description.h"

#include "audio/audio_decoder.h"
#include "platform/os/text.h"

double describe_audio_file(const char* path, char* text, size_t capacity) {
  AudioInfo info{};
  double duration = 0;
  if (!audio_probe(path, &info, &duration).ok()) return -1;
  if (text && capacity > 0)
    copy_text(text, capacity, format_text(capacity, "%s %u Hz %uch", info.format_name, info.sample_rate, info.channels));
  return duration;
}
