// kestrila: the window. Arguments: --virtual-recorder TYPE[,empty]:FOLDER (repeatable), --recorder
// iscsi://HOST[:PORT]/TARGET-IQN/LUN (repeatable, adds an iSCSI recorder), --screenshot FILE
// (render the window on each tab to FILE with the tab number before the extension, then quit),
// then an image to open or files and folders for the data compilation.
#include <QApplication>
#include <QTabWidget>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "ui/qt/media_watch.h"
#include "platform/iscsi/iscsi_unit.h"
#include "platform/vrec/virtual_recorder_option.h"
#include "ui/main_window.h"

namespace {

std::string screenshot_name(const std::string& file, int tab) {
  size_t dot = file.rfind('.');
  if (dot == std::string::npos || file.find('/', dot) != std::string::npos) dot = file.size();
  return file.substr(0, dot) + "-" + std::to_string(tab + 1) + file.substr(dot);
}

int write_screenshots(MainWindow& window, const std::string& file) {
  for (int tab = 0; tab < 6; ++tab) {
    window.set_active_tab(tab);
    QApplication::processEvents();
    std::string name = screenshot_name(file, tab);
    if (!window.grab().save(QString::fromStdString(name))) {
      std::fprintf(stderr, "kestrila: cannot write %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Our options first, so that a wrong one is reported even without a display.
  std::string screenshot;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--screenshot")) {
      screenshot = argv[++i];
    } else if (!std::strcmp(argv[i], "--virtual-recorder")) {
      std::string error;
      if (add_virtual_recorder_option(argv[++i], error) != VIRTUAL_OPTION_OK) {
        std::fprintf(stderr, "kestrila: %s\n", error.c_str());
        return 64;
      }
    } else if (!std::strcmp(argv[i], "--recorder")) {
      std::string error;
      HRESULT hr = iscsi_unit_add(argv[++i], error);
      if (FAILED(hr)) {
        std::fprintf(stderr, "kestrila: %s\n", error.c_str());
        return hr == E_INVALIDARG ? 64 : 1;
      }
    }
  }
  QApplication app(argc, argv);  // takes the toolkit's own options out of argv
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if ((!std::strcmp(argv[i], "--screenshot") || !std::strcmp(argv[i], "--virtual-recorder") ||
         !std::strcmp(argv[i], "--recorder")) &&
        i + 1 < argc)
      ++i;
    else
      args.push_back(argv[i]);
  }
  QApplication::setApplicationName("Kestrila");
  QApplication::setDesktopFileName("kestrila");
  com_init_thread();
  MainWindow window;
  MediaChangeWatcher media_watch([&window] { window.on_media_change(); });
  window.handle_command_line(args);
  if (!screenshot.empty()) {
    int result = write_screenshots(window, screenshot);
    CoUninitialize();
    return result;
  }
  window.show();
  int code = QApplication::exec();
  // A worker still running is not waited for: end at once, before anything it reports to is gone.
  if (window.is_busy()) _exit(code);
  CoUninitialize();
  return code;
}
