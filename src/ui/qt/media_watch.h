// Media-change notification for the window: a virtual recorder's disc inserted or ejected, by this
// process (the recorders report it) or another (the recorder's tray file changes in its folder),
// and udev events of the optical drives (a disc inserted or removed, a drive plugged in).
#pragma once

#include <QFileSystemWatcher>

#include <functional>
#include <map>
#include <string>

#include "platform/sgio/media_events.h"

class MediaChangeWatcher {
 public:
  // Watches the folders of the virtual recorders present now; on_change runs on the GUI thread.
  explicit MediaChangeWatcher(std::function<void()> on_change);
  ~MediaChangeWatcher();
  MediaChangeWatcher(const MediaChangeWatcher&) = delete;
  MediaChangeWatcher& operator=(const MediaChangeWatcher&) = delete;
  // Compares every tray with what was seen last; calls on_change once when any differs.
  void check();

 private:
  std::function<void()> on_change_;
  QFileSystemWatcher watcher_;
  std::map<std::string, std::string> trays_;  // tray file -> its last contents
  OpticalMediaWatch drives_;
};
