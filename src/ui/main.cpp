// kestrila: the window. Options: --virtual-recorder TYPE[,empty]:FOLDER (repeatable), --recorder
// N|NAME|/dev/srN chooses a recorder (repeated: the first is chosen, the others ticked under "Also
// burn on"), --recorder iscsi://HOST[:PORT]/TARGET-IQN/LUN (repeatable)
// adds an iSCSI recorder (chosen when no other --recorder value is given), --screenshot FILE
// (render the window on each tab to FILE with the tab number before the extension, then quit),
// --help, --version and the toolkit's own options; then an image to open or files and folders for
// the data compilation. Help, version and usage errors need no display.
#include <QApplication>
#include <QCommandLineParser>
#include <QSettings>
#include <QTabWidget>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/version.h"
#include "ui/qt/media_watch.h"
#include "platform/iscsi/iscsi_unit.h"
#include "platform/vrec/virtual_recorder_option.h"
#include "ui/main_window.h"

namespace {

constexpr int kUsageError = 64;

// FILE with the tab number (and a suffix) before the extension.
std::string screenshot_name(const std::string& file, int tab, const std::string& suffix) {
  size_t dot = file.rfind('.');
  if (dot == std::string::npos || file.find('/', dot) != std::string::npos) dot = file.size();
  return file.substr(0, dot) + "-" + std::to_string(tab + 1) + suffix + file.substr(dot);
}

// Each tab at the window's default size (FILE-N.png) and at a larger one (FILE-N-large.png).
int write_screenshots(MainWindow& window, const std::string& file) {
  const QSize default_size = window.size();
  const QSize large(default_size.width() * 7 / 4, default_size.height() * 3 / 2);
  for (const QSize& size : {default_size, large}) {
    window.resize(size);
    for (int tab = 0; tab < 6; ++tab) {
      window.set_active_tab(tab);
      QApplication::processEvents();
      std::string name = screenshot_name(file, tab, size == default_size ? "" : "-large");
      if (!window.grab().save(QString::fromStdString(name))) {
        std::fprintf(stderr, "kestrila: cannot write %s\n", name.c_str());
        return 1;
      }
    }
  }
  return 0;
}

// The toolkit's own options, taken out of argv by QApplication: accepted, not shown in the help.
void add_toolkit_options(QCommandLineParser& parser) {
  const char* with_value[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
                              "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display", "geometry",
                              "style", "stylesheet", "name", "title", "visual", "dialogs"};
  const char* flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
  for (const char* name : with_value) {
    QCommandLineOption option(name, "", "value");
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const char* name : flags) {
    QCommandLineOption option(name);
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QCoreApplication::translate("main", "Kestrila: burn disc images, files and audio CDs; read and erase discs."));
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);  // -platform NAME, like Qt
  const QCommandLineOption help_option = parser.addHelpOption();
  const QCommandLineOption version_option = parser.addVersionOption();
  const QCommandLineOption recorder_option(
      "virtual-recorder",
      QCoreApplication::translate("main", "An emulated recorder whose discs are kept in FOLDER (repeatable); TYPE is "
                                          "cd-r, dvd+r-dl, bd-re, dvd-rom ..., \",empty\" starts with an empty tray."),
      "TYPE[,empty]:FOLDER");
  const QCommandLineOption screenshot_option(
      "screenshot",
      QCoreApplication::translate("main", "Render the window on each tab to FILE-1.png ... FILE-6.png, and larger to "
                                          "FILE-1-large.png ... FILE-6-large.png, then quit."),
      "FILE");
  const QCommandLineOption chosen_option(
      "recorder",
      QCoreApplication::translate("main", "The recorder to use: its number or name in the list, or a drive's device "
                                          "(/dev/srN); repeated, the first is chosen and the others are ticked under "
                                          "\"Also burn on\". An iscsi://HOST[:PORT]/TARGET-IQN/LUN URL adds that "
                                          "recorder (repeatable)."),
      "N|NAME|/dev/srN|URL");
  parser.addOption(recorder_option);
  parser.addOption(chosen_option);
  parser.addOption(screenshot_option);
  add_toolkit_options(parser);
  parser.addPositionalArgument(
      "FILE", QCoreApplication::translate("main", "An image to burn, or files and folders for the data compilation."),
      "[FILE...]");
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "kestrila: %s\nTry 'kestrila --help'.\n", qPrintable(parser.errorText()));
    return kUsageError;
  }
  const bool help = parser.isSet(help_option) || parser.isSet("help-all");
  if (help || parser.isSet(version_option)) {
    char name[] = "kestrila";  // the help's usage line names the program from the application
    char* core_argv[] = {name, nullptr};
    int core_argc = 1;
    QCoreApplication core(core_argc, core_argv);  // needs no display
    QCoreApplication::setApplicationName("kestrila");
    QCoreApplication::setApplicationVersion(KESTRILA_VERSION);
    std::fputs(qPrintable(help ? parser.helpText()
                               : "kestrila " + QCoreApplication::applicationVersion() + "\n" KESTRILA_LICENSE_NOTICE),
               stdout);
    return 0;
  }
  for (const QString& spec : parser.values(recorder_option)) {
    std::string error;
    if (add_virtual_recorder_option(spec.toStdString(), error) != VIRTUAL_OPTION_OK) {
      std::fprintf(stderr, "kestrila: %s\n", error.c_str());
      return kUsageError;
    }
  }
  // The --recorder values that are not iSCSI URLs choose the recorders, else the first iSCSI one.
  std::vector<std::string> wanted;
  std::string first_iscsi;
  for (const QString& value : parser.values(chosen_option)) {
    if (!value.startsWith("iscsi://")) {
      wanted.push_back(value.toStdString());
      continue;
    }
    std::shared_ptr<ScsiUnit> unit;
    Status added = iscsi_unit_add(value.toStdString(), &unit);
    if (!added.ok()) {
      std::fprintf(stderr, "kestrila: %s\n", added.message.c_str());
      return added.code == E_INVALIDARG ? kUsageError : 1;
    }
    if (first_iscsi.empty()) first_iscsi = unit->unique_id();
  }
  if (wanted.empty() && !first_iscsi.empty()) wanted.push_back(first_iscsi);
  const std::string screenshot = parser.value(screenshot_option).toStdString();
  std::vector<std::string> files;
  for (const QString& file : parser.positionalArguments()) files.push_back(file.toLocal8Bit().toStdString());

  QApplication app(argc, argv);
  QApplication::setOrganizationName("Kestrila");
  QApplication::setApplicationName("Kestrila");
  QApplication::setApplicationVersion(KESTRILA_VERSION);
  QApplication::setDesktopFileName("kestrila");
  com_init_thread();
  MainWindow window;
  if (screenshot.empty()) window.use_settings(std::make_unique<QSettings>());  // screenshots show the defaults
  if (const std::string unmatched = window.select_recorders(wanted); !unmatched.empty()) {
    std::fprintf(stderr, "kestrila: --recorder %s matches no recorder\n", unmatched.c_str());
    CoUninitialize();
    return kUsageError;
  }
  MediaChangeWatcher media_watch([&window] { window.on_media_change(); });
  window.handle_command_line(files);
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
