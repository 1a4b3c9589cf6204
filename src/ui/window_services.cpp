#include "ui/window_services.h"

const WindowServices& system_window_services() {
  static const WindowServices services = {
      nullptr,  // recorders: none can be listed yet
      nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return services;
}
