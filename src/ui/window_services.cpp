/*
 * Binds the window's table of function pointers to the recorder, image and audio layers, with two
 * small wrappers where a signature differs.
 */
#include "ui/window_services.h"

#include "jobs/image_description.h"

namespace {

int describe_image_text(const std::string& path, std::string& text) { return describe_image(path.c_str(), text); }

double describe_audio(const std::string& path, AudioTags* tags) {
  double seconds = 0;
  if (!audio_probe(path.c_str(), nullptr, &seconds, tags).ok()) return -1;
  return seconds;
}

}  // namespace

const WindowServices& system_window_services() {
  // Entries are positional and must follow the member order of WindowServices; the cast selects
  // one eject_recorder overload.
  static const WindowServices services = {
      enumerate_recorders, query_media_status, static_cast<int (*)(const RecorderInfo&)>(eject_recorder), speed_to_x,
      describe_image_text, describe_audio, load_blank_disc,
  };
  return services;
}
