#include "ui/window_services.h"

#include "audio/audio_description.h"
#include "jobs/image_description.h"

namespace {

int describe_image_text(const std::string& path, std::string& text) { return describe_image(path.c_str(), text); }

double describe_audio(const std::string& path, std::string* text) {
  char buffer[256] = {};
  double seconds = describe_audio_file(path.c_str(), text ? buffer : nullptr, text ? sizeof buffer : 0);
  if (text && seconds >= 0) *text = buffer;
  return seconds;
}

}  // namespace

const WindowServices& system_window_services() {
  static const WindowServices services = {
      enumerate_recorders, query_media_status, static_cast<int (*)(const RecorderInfo&)>(eject_recorder), speed_to_x,
      describe_image_text, describe_audio,
  };
  return services;
}
