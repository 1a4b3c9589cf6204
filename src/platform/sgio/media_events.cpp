// udev (or kernel uevent) monitor of sr block devices on a thread of its own.
#include "platform/sgio/media_events.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

// udevd's control socket: present while the daemon runs.
constexpr const char* kUdevControl = "/run/udev/control";

}  // namespace

bool is_optical_media_event(const std::string& action, const std::string& sysname) {
  // At least one digit must follow "sr": "sr0" and "sr12" pass, "sr" and "sda" do not. An event
  // without an action is refused too.
  if (action.empty() || sysname.size() < 3 || sysname.compare(0, 2, "sr") != 0) return false;
  for (size_t i = 2; i < sysname.size(); ++i)
    if (sysname[i] < '0' || sysname[i] > '9') return false;
  return true;
}

struct OpticalMediaWatch::State {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  // The watch thread polls the read end and stop() writes to the other; -1 marks an end that was
  // not opened.
  int stop_pipe[2] = {-1, -1};
  const char* source = "";
  std::thread thread;
  ~State() {
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
    for (int fd : stop_pipe)
      if (fd >= 0) ::close(fd);
  }
};

HRESULT OpticalMediaWatch::start(void (*listener)(void* user), void* user) {
  stop();
  auto* s = new State();
  s->context = udev_new();
  s->source = ::access(kUdevControl, F_OK) == 0 ? "udev" : "kernel";
  if (s->context) s->monitor = udev_monitor_new_from_netlink(s->context, s->source);
  if (!s->monitor || udev_monitor_filter_add_match_subsystem_devtype(s->monitor, "block", "disk") < 0 ||
      udev_monitor_enable_receiving(s->monitor) < 0 || ::pipe2(s->stop_pipe, O_CLOEXEC) < 0) {
    // The error is taken before the delete, since the releases in ~State may change errno.
    HRESULT hr = errno ? hresult_from_errno() : E_FAIL;
    delete s;
    return hr;
  }
  s->thread = std::thread([s, listener, user] {
    pollfd fds[2] = {{udev_monitor_get_fd(s->monitor), POLLIN, 0}, {s->stop_pipe[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop pipe is looked at first, so a device event pending at the same moment is no
      // longer delivered.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      udev_device* device = udev_monitor_receive_device(s->monitor);
      if (!device) continue;
      const char* action = udev_device_get_action(device);
      const char* name = udev_device_get_sysname(device);
      bool media = is_optical_media_event(action ? action : "", name ? name : "");
      // action and name belong to the device, so the verdict is reached before it is released.
      udev_device_unref(device);
      if (media) listener(user);
    }
  });
  // Set only on success: after a failed start, source() gives "" and stop() does nothing.
  state_ = s;
  return S_OK;
}

const char* OpticalMediaWatch::source() const { return state_ ? state_->source : ""; }

// Wakes the thread, joins it, then deletes the state, in that order because the thread uses the
// state until it returns. It must not be called from the listener, which runs on the thread being
// joined.
void OpticalMediaWatch::stop() {
  if (!state_) return;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(state_->stop_pipe[1], &byte, 1);  // an empty pipe takes one byte
  if (state_->thread.joinable()) state_->thread.join();
  delete state_;
  state_ = nullptr;
}
