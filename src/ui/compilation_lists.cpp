// The data compilation (a tree of files, folders and new folders as the disc will hold them) and
// the audio track list: adding, new folders, renaming, removing, clearing, reordering and the size
// and playing-time displays under them.
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <sys/stat.h>

#include "imapi/data_sources.h"
#include "platform/os/text.h"
#include "ui/main_window.h"

namespace {

// Holds the contents of a disc in the making directly in two tree widgets: the rows are the only
// store, with the source path under PATH_ROLE and, for data rows, the last accepted name under
// NAME_ROLE. Adding, dropping, removing and clearing change rows and then refresh the display
// under the list. A job later reads the rows back through compilation_tree or list_paths.
// add_to_list leaves the refresh to its callers, so a batch of paths costs one scan.
constexpr uint64_t DEFAULT_CAPACITY_BYTES = 4700372992ULL;
constexpr uint64_t LARGE_FILE_BYTES = 4294967294ULL;  // a larger file needs UDF
constexpr uint64_t AUDIO_CAPACITY_SECONDS = 80 * 60;
constexpr int PATH_ROLE = Qt::UserRole;      // the source; empty for a new folder
// on_data_item_changed compares the edited text with this to tell a real rename from its own
// corrections, and puts it back when the new name is refused.
constexpr int NAME_ROLE = Qt::UserRole + 1;  // the name on the disc before an edit
constexpr int AUDIO_LENGTH_COLUMN = 2;

std::string item_path(const QTreeWidgetItem* item) { return item->data(0, PATH_ROLE).toString().toStdString(); }

// A new folder of the compilation: it holds what is added or moved into it.
bool is_new_folder(const QTreeWidgetItem* item) { return item && item->data(0, PATH_ROLE).toString().isEmpty(); }

// The child of folder (null: the top level of l) named name, other than except.
QTreeWidgetItem* child_named(QTreeWidget* l, QTreeWidgetItem* folder, const QString& name,
                             const QTreeWidgetItem* except = nullptr) {
  // The invisible root is the parent of the top-level rows, so one loop serves both levels. The
  // comparison is exact, so "A" and "a" can stand side by side.
  QTreeWidgetItem* parent = folder ? folder : l->invisibleRootItem();
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i) != except && parent->child(i)->text(0) == name) return parent->child(i);
  return nullptr;
}

// A data compilation row: renamed in place; only new folders take what is dropped on them.
void set_data_row_flags(QTreeWidgetItem* item, bool new_folder) {
  // setFlags replaces the whole set, and a new item accepts drops by default, so the flags are
  // spelled out and drops are added back for new folders alone.
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsEditable;
  if (new_folder) flags |= Qt::ItemIsDropEnabled;
  item->setFlags(flags);
}

// The tree below parent as placements (parents first) and the sources they read.
void collect_tree(const QTreeWidgetItem* parent, const std::string& prefix, std::vector<DiscPlacement>& tree,
                  std::vector<std::string>& sources) {
  for (int i = 0; i < parent->childCount(); ++i) {
    const QTreeWidgetItem* item = parent->child(i);
    std::string name = item->text(0).toStdString();
    // Item "b.txt" under prefix "docs" becomes "docs/b.txt"; at the top level there is no leading
    // slash.
    std::string disc_path = prefix.empty() ? name : prefix + "/" + name;
    std::string source = item_path(item);
    // Pushed before the recursion, which is what puts parents ahead of their children. A new
    // folder gets a placement with an empty source and adds nothing to sources.
    tree.push_back({disc_path, source});
    if (!source.empty()) sources.push_back(source);
    collect_tree(item, disc_path, tree, sources);
  }
}

}  // namespace

// Where additions go: the current new folder, or the folder that holds the current row. Null means
// the top level, also when the current row is no longer selected.
QTreeWidgetItem* MainWindow::target_folder() const {
  QTreeWidgetItem* current = list(ID_DATA_LIST)->currentItem();
  if (!current || !current->isSelected()) return nullptr;
  return is_new_folder(current) ? current : current->parent();
}

// Adds one path to either list. An empty path or one that stat cannot reach is skipped without a
// message. Audio rows are finished inside their own branch; what follows it builds data rows.
// folder matters for the data list only.
void MainWindow::add_to_list(int list_id, const std::string& wanted, QTreeWidgetItem* folder) {
  QTreeWidget* l = list(list_id);
  // Trailing slashes go, so "/music/" and "/music" count as the same source in the duplicate
  // checks below. A lone "/" stays.
  std::string path = wanted;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return;
  const QString name = QString::fromStdString(path_leaf(path.c_str()));
  std::string size_text;
  if (list_id == ID_AUDIO_LIST) {
    for (int i = 0; i < l->topLevelItemCount(); ++i)
      if (item_path(l->topLevelItem(i)) == path) return;
    AudioTags tags;
    // Without the service the length is -1, so the file is turned down like an unsupported one.
    double seconds = services_.describe_audio_file ? services_.describe_audio_file(path, &tags) : -1;
    if (seconds < 0) {
      append_log_line(LOG_WARNING, tr("%1 is not a supported audio file (WAV, AIFF, MP3, FLAC, Ogg Vorbis).")
                                       .arg(QString::fromStdString(path)).toStdString().c_str());
      return;
    }
    // Title (the file's name without a title tag), performer, length, location.
    unsigned whole = static_cast<unsigned>(seconds);
    // 245.7 seconds is shown as "4:05". update_audio_totals parses this text back, so its form and
    // its column must stay in step with the code there.
    auto* item = new QTreeWidgetItem({tags.title.empty() ? name : QString::fromStdString(tags.title),
                                      QString::fromStdString(tags.performer),
                                      QString::fromStdString(format_text(31, "%u:%02u", whole / 60, whole % 60)),
                                      QString::fromStdString(path)});
    item->setData(0, PATH_ROLE, QString::fromStdString(path));
    l->addTopLevelItem(item);
    return;
  } else {
    // One folder cannot hold two items of the same name. Adding the same source again is ignored
    // quietly; a different source, or a clash with a new folder (whose path is empty), is logged.
    if (QTreeWidgetItem* same = child_named(l, folder, name)) {
      if (item_path(same) != path)
        append_log_line(LOG_WARNING, tr("Not added: %1 (the compilation already has \"%2\" there).")
                                         .arg(QString::fromStdString(path), name).toStdString().c_str());
      return;
    }
    size_text = S_ISDIR(st.st_mode) ? tr("<folder>").toStdString() : format_size(static_cast<uint64_t>(st.st_size), 31);
  }
  auto* item = new QTreeWidgetItem({name, QString::fromStdString(size_text), QString::fromStdString(path)});
  item->setData(0, PATH_ROLE, QString::fromStdString(path));
  // Roles and flags are set before the row joins the tree, as an item outside a tree sends no
  // change signal.
  item->setData(0, NAME_ROLE, name);
  if (list_id == ID_DATA_LIST) set_data_row_flags(item, false);
  if (folder) {
    folder->addChild(item);
    folder->setExpanded(true);
  } else {
    l->addTopLevelItem(item);
  }
}

// Creates an empty folder row in the target folder and opens its name for editing. The row is
// already complete under its default name, so leaving the editor without a change is fine.
QTreeWidgetItem* MainWindow::new_folder() {
  QTreeWidget* l = list(ID_DATA_LIST);
  QTreeWidgetItem* folder = target_folder();
  QString name = tr("New folder");
  // Counting starts at 2: with "New folder" taken the next is "New folder (2)", then "New folder
  // (3)".
  for (int n = 2; child_named(l, folder, name); ++n) name = tr("New folder (%1)").arg(n);
  auto* item = new QTreeWidgetItem({name, QString(), QString()});
  item->setData(0, PATH_ROLE, QString());
  item->setData(0, NAME_ROLE, name);
  set_data_row_flags(item, true);
  if (folder) {
    folder->addChild(item);
    folder->setExpanded(true);
  } else {
    l->addTopLevelItem(item);
  }
  // Leaves the new folder as the one selected and current row, so target_folder sends the next
  // additions into it.
  l->clearSelection();
  l->setCurrentItem(item);
  l->editItem(item, 0);
  update_compilation_size();
  return item;
}

void MainWindow::rename_selected() {
  QTreeWidget* l = list(ID_DATA_LIST);
  if (QTreeWidgetItem* item = l->currentItem()) l->editItem(item, 0);
}

// Checks a name after an edit, and either accepts it into NAME_ROLE or restores the old one.
// Changing the item here calls this method again, so each path must leave text and NAME_ROLE equal
// for the nested call to stop at the first test.
void MainWindow::on_data_item_changed(QTreeWidgetItem* item, int column) {
  if (column != 0) return;
  const QString before = item->data(0, NAME_ROLE).toString();
  const QString name = item->text(0).trimmed();
  if (name == before) {
    if (item->text(0) != name) item->setText(0, name);
    return;
  }
  // Stays null for a good name. A slash would look like another level in the paths collect_tree
  // joins. The item itself is left out of the search for a namesake.
  const char* why = nullptr;
  if (name.isEmpty() || name == "." || name == "..")
    why = QT_TR_NOOP("A name on the disc cannot be empty, \".\" or \"..\".");
  else if (name.contains('/'))
    why = QT_TR_NOOP("A name on the disc cannot contain \"/\".");
  else if (child_named(list(ID_DATA_LIST), item->parent(), name, item))
    why = QT_TR_NOOP("That folder already has an item of this name.");
  if (why) {
    message_box(this, tr(why).toStdString(), MB_ICONWARNING);
    item->setText(0, before);  // comes back here unchanged
    return;
  }
  // Stored before the text is trimmed: the nested calls must find the new name already accepted,
  // or they would check it again as a fresh rename.
  item->setData(0, NAME_ROLE, name);
  if (item->text(0) != name) item->setText(0, name);
}

// Fills sources in either case and returns true only if the layout needs a tree. With a false
// result tree is empty and the sources alone describe the disc; an empty list counts as flat too.
bool MainWindow::compilation_tree(std::vector<DiscPlacement>& tree, std::vector<std::string>& sources) const {
  tree.clear();
  sources.clear();
  QTreeWidget* l = list(ID_DATA_LIST);
  collect_tree(l->invisibleRootItem(), "", tree, sources);
  bool flat = true;
  for (int i = 0; i < l->topLevelItemCount() && flat; ++i) {
    const QTreeWidgetItem* item = l->topLevelItem(i);
    const std::string path = item_path(item);
    // "/home/a.txt" shown as "a.txt" at the top level is flat. Renamed to "b.txt", or placed in a
    // new folder, it makes the whole compilation a tree.
    flat = !path.empty() && item->childCount() == 0 && item->text(0).toStdString() == path_leaf(path.c_str());
  }
  if (flat) tree.clear();
  return !flat;
}

void MainWindow::drop_on_list(int list_id, const std::vector<std::string>& paths, QTreeWidgetItem* folder) {
  if (busy_) return;
  for (const std::string& path : paths) add_to_list(list_id, path, folder);
  if (list_id == ID_AUDIO_LIST)
    update_audio_totals();
  else
    update_compilation_size();
}

void MainWindow::add_files_dialog(int list_id) {
  std::vector<FileFilter> filters;
  if (list_id == ID_AUDIO_LIST)
    filters.push_back({tr("Audio (*.wav;*.mp3;*.flac;*.ogg;*.aif;*.aiff)").toStdString(), "*.wav;*.mp3;*.flac;*.ogg;*.oga;*.aif;*.aiff"});
  filters.push_back({tr("All files").toStdString(), "*"});
  // Fixed before the dialog opens, so the whole choice lands in one folder.
  QTreeWidgetItem* folder = list_id == ID_DATA_LIST ? target_folder() : nullptr;
  for (const std::string& path : open_file_dialog(this, filters, start_folder("", false), true)) {
    add_to_list(list_id, path, folder);
    remember_folder(path, false);
  }
  if (list_id == ID_AUDIO_LIST)
    update_audio_totals();
  else
    update_compilation_size();
}

void MainWindow::add_folders_dialog() {
  QTreeWidgetItem* folder = target_folder();
  for (const std::string& path : pick_folders_dialog(this, tr("Add folders to the compilation").toStdString(), start_folder("", false))) {
    add_to_list(ID_DATA_LIST, path, folder);
    remember_folder(path, false);
  }
  update_compilation_size();
}

void MainWindow::remove_selected(int list_id) {
  QTreeWidget* l = list(list_id);
  std::vector<QTreeWidgetItem*> doomed;  // a selected row's children go with it
  for (QTreeWidgetItemIterator it(l, QTreeWidgetItemIterator::Selected); *it; ++it) {
    bool below_doomed = false;
    // Looks through all ancestors, not just the parent. Deleting a row deletes its children, so a
    // selected row below another selected one must not be deleted a second time.
    for (QTreeWidgetItem* p = (*it)->parent(); p && !below_doomed; p = p->parent()) below_doomed = p->isSelected();
    if (!below_doomed) doomed.push_back(*it);
  }
  for (QTreeWidgetItem* item : doomed) delete item;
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

// Moves the first selected top-level row by exchanging its texts and source path with the row step
// places away; the items themselves stay put. Nothing happens without a selection or when the
// target is past either end.
void MainWindow::move_selected(int list_id, int step) {
  QTreeWidget* l = list(list_id);
  int s = -1;
  for (int i = 0; i < l->topLevelItemCount() && s < 0; ++i)
    if (l->topLevelItem(i)->isSelected()) s = i;
  int t = s + step;
  if (s < 0 || t < 0 || t >= l->topLevelItemCount()) return;
  QTreeWidgetItem* a = l->topLevelItem(s);
  QTreeWidgetItem* b = l->topLevelItem(t);
  for (int c = 0; c < l->columnCount(); ++c) {
    QString text = a->text(c);
    a->setText(c, b->text(c));
    b->setText(c, text);
  }
  QVariant path = a->data(0, PATH_ROLE);
  a->setData(0, PATH_ROLE, b->data(0, PATH_ROLE));
  b->setData(0, PATH_ROLE, path);
  a->setSelected(false);
  b->setSelected(true);
  // NoUpdate moves the keyboard position along without disturbing the selection just set.
  l->setCurrentItem(b, 0, QItemSelectionModel::NoUpdate);
}

// For data, the sources at every depth, parents before children; for audio, the tracks in playing
// order.
std::vector<std::string> MainWindow::list_paths(int list_id) const {
  std::vector<std::string> paths;
  if (list_id == ID_DATA_LIST) {
    std::vector<DiscPlacement> tree;
    (void)compilation_tree(tree, paths);  // only the sources are wanted here
    return paths;
  }
  QTreeWidget* l = list(list_id);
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
  // A size picked by hand wins, then the disc in the drive (all of a blank one, the free part of
  // another), then the default. Widening before the multiplication matters: 2295104 sectors are
  // 4700372992 bytes, too many for an int.
  if (int sectors = combo_data(ID_DISC_SIZE); sectors != 0)
    capacity = static_cast<uint64_t>(sectors) * 2048;
  else if (current_media_.present && current_media_.total_sectors != 0)
    capacity = static_cast<uint64_t>(current_media_.blank ? current_media_.total_sectors : current_media_.free_sectors) * 2048;
  // The plural form takes an int, so the file count is capped before the cast.
  std::string text = tr("%1 of %2  (%n files)%3", nullptr, static_cast<int>(std::min<uint64_t>(files, INT32_MAX)))
                         .arg(QString::fromStdString(format_size(total, 31)), QString::fromStdString(format_size(capacity, 31)),
                              largest > LARGE_FILE_BYTES ? tr("  - large file: UDF") : QString())
                         .toStdString();
  show_fill(ID_DATA_GAUGE, ID_DATA_SIZE_TEXT, total, capacity, text);
}

void MainWindow::update_audio_totals() {
  QTreeWidget* l = list(ID_AUDIO_LIST);
  unsigned long long total = 0;
  for (int i = 0; i < l->topLevelItemCount(); ++i) {
    unsigned minutes = 0, seconds = 0;
    // "4:05" adds 245 + 2 = 247 seconds. A text that does not parse adds nothing.
    if (std::sscanf(l->topLevelItem(i)->text(AUDIO_LENGTH_COLUMN).toStdString().c_str(), "%u:%u", &minutes, &seconds) == 2)
      total += minutes * 60ULL + seconds + 2;  // two seconds of gap per track
  }
  const QString time = QString::fromStdString(format_text(31, "%llu:%02llu", total / 60, total % 60));
  std::string text = tr("%1 track(s), %2 of 80:00").arg(l->topLevelItemCount()).arg(time).toStdString();
  if (current_media_.present && current_media_.family != 1)  // not a CD: no playing time to fill
    text = tr("%1 track(s), %2").arg(l->topLevelItemCount()).arg(time).toStdString();
  show_fill(ID_AUDIO_GAUGE, ID_AUDIO_TIME_TEXT, total, AUDIO_CAPACITY_SECONDS, text);
}

void MainWindow::show_fill(int gauge_id, int label_id, uint64_t used, uint64_t capacity, const std::string& text) {
  Gauge* g = gauge(gauge_id);
  g->setRange(0, 1000);
  const char* suffix = "";
  // Nothing can be divided by a zero capacity, so the gauge stays empty and the text gets no
  // suffix.
  if (capacity == 0) {
    g->setValue(0);
    g->set_state(PBST_NORMAL);
  } else {
    // Thousandths of the capacity: 4600 of 4800 seconds gives 958, above 950, so the gauge shows
    // the paused state. The bar stops at 1000, while f itself goes on to pick the error state.
    uint64_t f = used * 1000 / capacity;
    g->setValue(static_cast<int>(std::min<uint64_t>(f, 1000)));
    if (f > 1000) {
      g->set_state(PBST_ERROR);
      suffix = QT_TR_NOOP("  -  TOO BIG");
    } else {
      g->set_state(f <= 950 ? PBST_NORMAL : PBST_PAUSED);
    }
  }
  control_as<QLabel>(label_id)->setText(QString::fromStdString(text) + (*suffix ? tr(suffix) : QString()));
}
