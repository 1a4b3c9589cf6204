#include "ui/qt/media_watch.h"

#include <fstream>
#include <sstream>

#include "platform/os/files.h"
#include "platform/vrec/virtual_recorder.h"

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
  // Changes made in this process are reported on the thread that made them, with the recorder
  // busy: look at the trays later, on the GUI thread.
  virtual_recorders_on_media_change(
      [](void* user) {
        auto* self = static_cast<MediaChangeWatcher*>(user);
        QMetaObject::invokeMethod(&self->watcher_, [self] { self->check(); }, Qt::QueuedConnection);
      },
      this);
  // Drive events arrive on the watch thread; without udev (a container) there are none to wait for.
  (void)drives_.start(
      [](void* user) {
        auto* self = static_cast<MediaChangeWatcher*>(user);
        QMetaObject::invokeMethod(&self->watcher_, [self] { self->on_change_(); }, Qt::QueuedConnection);
      },
      this);
}

MediaChangeWatcher::~MediaChangeWatcher() {
  drives_.stop();
  virtual_recorders_on_media_change(nullptr, nullptr);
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
  if (changed) on_change_();
}
