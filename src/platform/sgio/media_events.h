// Media changes of the optical drives, from udev: a thread watches the kernel's block events of the
// sr devices (a disc inserted or removed, a drive plugged in or out) and calls the listener, the way
// virtual recorders report their tray changes.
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
  // when udev cannot be reached (no udev on the machine): then nothing is reported.
  [[nodiscard]] HRESULT start(void (*listener)(void* user), void* user);
  // Stops the thread; safe when it never started.
  void stop();

 private:
  struct State;
  State* state_ = nullptr;
};
