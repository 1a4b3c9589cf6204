// Media changes of the optical drives: a thread watches the block events of the sr devices (a disc
// inserted or removed, a drive plugged in or out) and calls the listener, the way virtual recorders
// report their tray changes. The events come from the udev daemon when one runs (it has applied its
// rules by then), else straight from the kernel's uevents (a machine or container without udevd).
#pragma once

#include <string>

#include "platform/com/com.h"

// True for an event that changes what a drive panel shows: any event of an sr<N> disk.
bool is_optical_media_event(const std::string& action, const std::string& sysname);

class OpticalMediaWatch {
 public:
  OpticalMediaWatch() = default;
  ~OpticalMediaWatch() { stop(); }
  OpticalMediaWatch(const OpticalMediaWatch&) = delete;
  OpticalMediaWatch& operator=(const OpticalMediaWatch&) = delete;

  // Starts watching; listener runs on the watch thread and must only post work for later. Fails
  // when no event source can be opened: then nothing is reported.
  [[nodiscard]] HRESULT start(void (*listener)(void* user), void* user);
  // The source being watched: "udev", "kernel", or "" when not started.
  const char* source() const;
  // Stops the thread; safe when it never started.
  void stop();

 private:
  struct State;
  State* state_ = nullptr;
};
