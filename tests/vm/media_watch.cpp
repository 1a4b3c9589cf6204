// The test bed's media listener: starts the optical drives' media watch, prints the source it
// watches ("source kernel"), then "event" for each media event, until killed. The guest checks that
// a disc swapped through QEMU's monitor is noticed.
#include <unistd.h>

#include <cstdio>

#include "platform/sgio/media_events.h"

int main() {
  OpticalMediaWatch watch;
  auto print_event = [](void*) {
    std::printf("event\n");
    std::fflush(stdout);
  };
  if (FAILED(watch.start(print_event, nullptr))) {
    std::printf("no event source\n");
    return 1;
  }
  std::printf("source %s\n", watch.source());
  std::fflush(stdout);
  for (;;) ::pause();
}
