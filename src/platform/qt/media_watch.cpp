/*
 * Reports tray changes of the virtual recorders through one callback. The constructor stores the
 * text of every tray file and watches the recorders' folders. A folder event makes check() reread
 * the trays and compare, so other files changing there cause no call.
 */
#include "platform/qt/media_watch.h"

#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/virtual_recorder.h"

namespace {

std::string read_tray(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

MediaChangeWatcher::MediaChangeWatcher(std::function<void()> on_change) : on_change_(std::move(on_change)) {
  for (const auto& recorder : virtual_recorders()) {
    std::string tray = path_join(recorder->folder(), "tray");
    trays_[tray] = read_tray(tray);
    watcher_.addPath(QString::fromStdString(recorder->folder()));
  }
  // The tray file is replaced by a rename, which shows as a change of its folder.
  QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, [this] { check(); });
}

void MediaChangeWatcher::check() {
  bool changed = false;
  for (auto& [path, seen] : trays_) {
    std::string now = read_tray(path);
    if (now != seen) {
      seen = std::move(now);
      changed = true;
    }
  }
  // Called once after the loop, however many trays changed.
  if (changed) on_change_();
}
