// The data compilation and the audio track list: adding, removing, clearing, reordering and the
// size and playing-time displays under them.
#include <QTreeWidget>

#include <sys/stat.h>

#include "imapi/data_sources.h"
#include "platform/os/text.h"
#include "ui/main_window.h"

namespace {

constexpr uint64_t DEFAULT_CAPACITY_BYTES = 4700372992ULL;
constexpr uint64_t LARGE_FILE_BYTES = 4294967294ULL;  // a larger file needs UDF
constexpr uint64_t AUDIO_CAPACITY_SECONDS = 80 * 60;
constexpr int PATH_ROLE = Qt::UserRole;

std::string item_path(const QTreeWidgetItem* item) { return item->data(0, PATH_ROLE).toString().toStdString(); }

}  // namespace

void MainWindow::add_to_list(int list_id, const std::string& path) {
  QTreeWidget* l = list(list_id);
  for (int i = 0; i < l->topLevelItemCount(); ++i)
    if (item_path(l->topLevelItem(i)) == path) return;
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return;
  std::string size_text;
  if (list_id == ID_AUDIO_LIST) {
    double seconds = services_.describe_audio_file ? services_.describe_audio_file(path, nullptr) : -1;
    if (seconds < 0) {
      append_log_line(LOG_WARNING, format_text(599, "%s is not a supported audio file (WAV, AIFF, MP3, FLAC, Ogg Vorbis).",
                                               path.c_str()).c_str());
      return;
    }
    unsigned whole = static_cast<unsigned>(seconds);
    size_text = format_text(31, "%u:%02u", whole / 60, whole % 60);
  } else {
    size_text = S_ISDIR(st.st_mode) ? "<folder>" : format_size(static_cast<uint64_t>(st.st_size), 31);
  }
  auto* item = new QTreeWidgetItem(
      {QString::fromStdString(path_leaf(path.c_str())), QString::fromStdString(size_text), QString::fromStdString(path)});
  item->setData(0, PATH_ROLE, QString::fromStdString(path));
  l->addTopLevelItem(item);
}

void MainWindow::drop_on_list(int list_id, const std::vector<std::string>& paths) {
  if (busy_) return;
  for (const std::string& path : paths) add_to_list(list_id, path);
  if (list_id == ID_AUDIO_LIST)
    update_audio_totals();
  else
    update_compilation_size();
}

void MainWindow::add_files_dialog(int list_id) {
  std::vector<FileFilter> filters;
  if (list_id == ID_AUDIO_LIST)
    filters.push_back({"Audio (*.wav;*.mp3;*.flac;*.ogg;*.aif;*.aiff)", "*.wav;*.mp3;*.flac;*.ogg;*.oga;*.aif;*.aiff"});
  filters.push_back({"All files", "*"});
  for (const std::string& path : open_file_dialog(this, filters, start_folder("", false), true)) {
    add_to_list(list_id, path);
    remember_folder(path, false);
  }
  if (list_id == ID_AUDIO_LIST)
    update_audio_totals();
  else
    update_compilation_size();
}

void MainWindow::add_folders_dialog() {
  for (const std::string& path : pick_folders_dialog(this, "Add folders to the compilation", start_folder("", false))) {
    add_to_list(ID_DATA_LIST, path);
    remember_folder(path, false);
  }
  update_compilation_size();
}

void MainWindow::remove_selected(int list_id) {
  QTreeWidget* l = list(list_id);
  for (int i = l->topLevelItemCount() - 1; i >= 0; --i)
    if (l->topLevelItem(i)->isSelected()) delete l->takeTopLevelItem(i);
  if (list_id == ID_AUDIO_LIST)
    update_audio_totals();
  else
    update_compilation_size();
}

void MainWindow::clear_list(int list_id) {
  list(list_id)->clear();
  if (list_id == ID_AUDIO_LIST)
    update_audio_totals();
  else
    update_compilation_size();
}

void MainWindow::move_selected(int list_id, int step) {
  QTreeWidget* l = list(list_id);
  int s = -1;
  for (int i = 0; i < l->topLevelItemCount() && s < 0; ++i)
    if (l->topLevelItem(i)->isSelected()) s = i;
  int t = s + step;
  if (s < 0 || t < 0 || t >= l->topLevelItemCount()) return;
  QTreeWidgetItem* a = l->topLevelItem(s);
  QTreeWidgetItem* b = l->topLevelItem(t);
  for (int c = 0; c < 3; ++c) {
    QString text = a->text(c);
    a->setText(c, b->text(c));
    b->setText(c, text);
  }
  QVariant path = a->data(0, PATH_ROLE);
  a->setData(0, PATH_ROLE, b->data(0, PATH_ROLE));
  b->setData(0, PATH_ROLE, path);
  a->setSelected(false);
  b->setSelected(true);
  l->setCurrentItem(b, 0, QItemSelectionModel::NoUpdate);
}

std::vector<std::string> MainWindow::list_paths(int list_id) const {
  QTreeWidget* l = list(list_id);
  std::vector<std::string> paths;
  paths.reserve(static_cast<size_t>(l->topLevelItemCount()));
  for (int i = 0; i < l->topLevelItemCount(); ++i) paths.push_back(item_path(l->topLevelItem(i)));
  return paths;
}

void MainWindow::update_compilation_size() {
  std::vector<std::string> paths = list_paths(ID_DATA_LIST);
  uint64_t total = 0, largest = 0, files = 0;
  if (!paths.empty()) {
    ScopedWaitCursor wait;
    scan_sources(paths, &total, &largest, &files);
  }
  uint64_t capacity = DEFAULT_CAPACITY_BYTES;
  if (int sectors = combo_data(ID_DISC_SIZE); sectors != 0)
    capacity = static_cast<uint64_t>(sectors) * 2048;
  else if (current_media_.present && current_media_.total_sectors != 0)
    capacity = static_cast<uint64_t>(current_media_.blank ? current_media_.total_sectors : current_media_.free_sectors) * 2048;
  std::string text = format_text(119, "%s of %s  (%llu files)%s", format_size(total, 31).c_str(),
                                 format_size(capacity, 31).c_str(), static_cast<unsigned long long>(files),
                                 largest > LARGE_FILE_BYTES ? "  - large file: UDF" : "");
  show_fill(ID_DATA_GAUGE, ID_DATA_SIZE_TEXT, total, capacity, text);
}

void MainWindow::update_audio_totals() {
  QTreeWidget* l = list(ID_AUDIO_LIST);
  unsigned long long total = 0;
  for (int i = 0; i < l->topLevelItemCount(); ++i) {
    unsigned minutes = 0, seconds = 0;
    if (std::sscanf(l->topLevelItem(i)->text(1).toStdString().c_str(), "%u:%u", &minutes, &seconds) == 2)
      total += minutes * 60ULL + seconds + 2;  // two seconds of gap per track
  }
  std::string text = format_text(119, "%d track(s), %llu:%02llu of 80:00", l->topLevelItemCount(), total / 60, total % 60);
  if (current_media_.present && current_media_.family != 1)  // not a CD: no playing time to fill
    text = format_text(119, "%d track(s), %llu:%02llu", l->topLevelItemCount(), total / 60, total % 60);
  show_fill(ID_AUDIO_GAUGE, ID_AUDIO_TIME_TEXT, total, AUDIO_CAPACITY_SECONDS, text);
}

void MainWindow::show_fill(int gauge_id, int label_id, uint64_t used, uint64_t capacity, const std::string& text) {
  Gauge* g = gauge(gauge_id);
  g->setRange(0, 1000);
  const char* suffix = "";
  if (capacity == 0) {
    g->setValue(0);
    g->set_state(PBST_NORMAL);
  } else {
    uint64_t f = used * 1000 / capacity;
    g->setValue(static_cast<int>(std::min<uint64_t>(f, 1000)));
    if (f > 1000) {
      g->set_state(PBST_ERROR);
      suffix = "  -  TOO BIG";
    } else {
      g->set_state(f <= 950 ? PBST_NORMAL : PBST_PAUSED);
    }
  }
  control_as<QLabel>(label_id)->setText(QString::fromStdString(format_text(159, "%s%s", text.c_str(), suffix)));
}
