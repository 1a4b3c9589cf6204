// The destination panel (recorders, those also burnt on, media line, speeds), the path boxes and
// their file choosers, Read disc's choice of image or CD copy, the image description and the launch
// of a job from the active tab.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <cstdlib>

#include "platform/os/files.h"
#include "platform/os/text.h"
#include "ui/main_window.h"

namespace {

// Only marked for translation here; choose_file_for translates it with tr, so the context named
// here has to stay MainWindow.
const char* const IMAGE_OUTPUT_FILTER = QT_TRANSLATE_NOOP("MainWindow", "Disc images (*.iso;*.img;*.udf)");

// Parses a whole decimal number (optional sign); false for anything else.
bool parse_decimal(const std::string& text, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll reports overflow only through errno and never clears it, so a value left by an earlier
  // call would reject a good number. The end pointer catches trailing text: "12a" stops at the a
  // and fails.
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

}  // namespace

// Tries the widget types in turn, since the id alone does not say which one it is. An id with no
// widget, or with a widget of another type, reads as empty text.
std::string MainWindow::read_control_text(int id) const {
  QWidget* w = control(id);
  if (auto* edit = dynamic_cast<QLineEdit*>(w)) return edit->text().toStdString();
  if (auto* label = dynamic_cast<QLabel*>(w)) return label->text().toStdString();
  if (auto* combo = dynamic_cast<QComboBox*>(w)) return combo->currentText().toStdString();
  return {};
}

// QAbstractButton covers check boxes and radio buttons alike. An id with no such button counts as
// unticked.
bool MainWindow::checked(int id) const {
  auto* button = dynamic_cast<QAbstractButton*>(control(id));
  return button && button->isChecked();
}

// Gives 0 when nothing is selected, the same value as an item whose data is 0. build_request
// relies on this: 0 stands for maximum speed in the speed list and for the automatic layout in the
// file system list.
int MainWindow::combo_data(int id) const {
  auto* combo = control_as<QComboBox>(id);
  return combo && combo->currentIndex() >= 0 ? combo->currentData().toInt() : 0;
}

void MainWindow::refresh_recorders() {
  JobContext ctx;
  ctx.user_data = this;
  ctx.log = ui_direct_log_sink;
  auto* combo = control_as<QComboBox>(ID_RECORDER);
  combo->clear();
  // What the listing logs is held back: without recorders the window says so once, below.
  struct Line {
    int level;
    std::string text;
  };
  // A lambda without captures is needed to fit the plain function pointer, so the list travels
  // through user_data. The text is copied into each Line, which keeps it valid after the callback
  // returns.
  std::vector<Line> held;
  ctx.user_data = &held;
  ctx.log = [](void* lines, int level, const char* text) { static_cast<std::vector<Line>*>(lines)->push_back({level, text}); };
  // The vector is given its full size first so that the enumeration can write into it directly,
  // then cut to the number reported. A negative count is clamped to 0: the list ends up empty and
  // the held log lines are shown in place of the general warning below.
  recorders_.assign(MAX_RECORDERS, RecorderInfo{});
  int count = services_.enumerate_recorders ? services_.enumerate_recorders(recorders_.data(), MAX_RECORDERS, &ctx) : 0;
  recorders_.resize(static_cast<size_t>(std::clamp(count, 0, MAX_RECORDERS)));
  if (count != 0)  // a failure to list keeps its own reason
    for (const Line& line : held) append_log_line(line.level, line.text.c_str());
  // Has to be read before fill_also_burn_on clears the menu. The ticks are carried over by name
  // because the positions in the new list may differ.
  const QStringList ticked = also_burn_on();  // kept for the recorders still there
  for (const RecorderInfo& r : recorders_) combo->addItem(QString::fromStdString(r.display_name));
  if (!recorders_.empty())
    combo->setCurrentIndex(0);
  else if (count == 0)
    append_log_line(LOG_WARNING, tr("No optical recorders found. Building ISO images still works.").toStdString().c_str());
  combo->update();
  // Comes after the combo box has its selection, since the menu leaves out the selected recorder.
  fill_also_burn_on(ticked);
  refresh_media_line();
}

// Reads the names from the menu and not from recorders_, so the old ticks can still be collected
// after recorders_ has been replaced.
QStringList MainWindow::also_burn_on() const {
  QStringList names;
  for (const QAction* action : also_burn_on_menu_->actions())
    if (action->isChecked()) names << action->text();
  return names;
}

void MainWindow::set_also_burn_on(const QStringList& names) {
  fill_also_burn_on(names);
}

// Rebuilds the menu from recorders_, leaving out the selected recorder so that it cannot be ticked
// as its own companion. Names in ticked that match no entry are dropped, and recorders sharing a
// display name are ticked together.
void MainWindow::fill_also_burn_on(const QStringList& ticked) {
  also_burn_on_menu_->clear();
  const int selection = control_as<QComboBox>(ID_RECORDER)->currentIndex();
  for (int i = 0; i < recorder_count(); ++i) {
    if (i == selection) continue;
    const QString name = QString::fromStdString(recorders_[static_cast<size_t>(i)].display_name);
    QAction* action = also_burn_on_menu_->addAction(name);
    action->setCheckable(true);
    action->setChecked(ticked.contains(name));
    // The index into recorders_, which build_request uses to find the recorder again. It holds
    // only as long as that list is unchanged, so a new list needs a new menu.
    action->setData(i);
  }
  update_also_burn_on_caption();
}

void MainWindow::update_also_burn_on_caption() {
  const qsizetype n = also_burn_on().size();
  control_as<QPushButton>(ID_ALSO_BURN_ON)->setText(n == 0 ? tr("Also burn on") : tr("Also on %1").arg(n));
}

// The tab number doubles as the job kind. Two tabs offer a second kind through their buttons: Read
// disc becomes a CD copy, and Erase becomes a format when either format choice is checked.
uint32_t MainWindow::job_kind() const {
  if (active_tab_ == JOB_READ_DISC && checked(ID_READ_COPY_CD)) return JOB_COPY_CD;
  if (active_tab_ == JOB_ERASE && (checked(ID_QUICK_FORMAT) || checked(ID_FULL_FORMAT))) return JOB_FORMAT;
  return static_cast<uint32_t>(active_tab_);
}

// Keeps the output name in step with the choice: "disc.iso" becomes "disc.cue" when CD copy is
// chosen, and the reverse when it is not. A path with some other extension, or none, is left as
// typed.
void MainWindow::on_read_choice() {
  auto* box = control_as<QLineEdit>(ID_READ_PATH);
  const QString path = box->text();
  const bool copy = checked(ID_READ_COPY_CD);
  const QString from = copy ? QStringLiteral(".iso") : QStringLiteral(".cue"), to = copy ? QStringLiteral(".cue") : QStringLiteral(".iso");
  if (path.endsWith(from, Qt::CaseInsensitive)) box->setText(path.left(path.size() - from.size()) + to);
  update_applicable_controls();
}

bool MainWindow::select_recorder(const std::string& wanted) {
  int index = find_recorder(recorders_, wanted);
  if (index < 0) return false;
  control_as<QComboBox>(ID_RECORDER)->setCurrentIndex(index);
  refresh_media_line();
  return true;
}

// Returns the first value that matches no recorder, or empty text when all match. Nothing is
// undone on a mismatch: if the second value fails, the first recorder stays selected.
std::string MainWindow::select_recorders(const std::vector<std::string>& wanted) {
  QStringList others;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const int index = find_recorder(recorders_, wanted[i]);
    if (index < 0) return wanted[i];
    if (i == 0) (void)select_recorder(wanted[i]);  // found just above
    else others << QString::fromStdString(recorders_[static_cast<size_t>(index)].display_name);
  }
  // Done after the loop because the menu is built around the current selection, which the first
  // value sets. With a single value the ticks are not replaced by this call.
  if (wanted.size() > 1) set_also_burn_on(others);
  return {};
}

void MainWindow::refresh_media_line() {
  int selection = control_as<QComboBox>(ID_RECORDER)->currentIndex();
  JobContext ctx;
  ctx.user_data = this;
  ctx.log = ui_direct_log_sink;
  // Cleared before the query so that nothing of the previous disc survives when no recorder is
  // selected or the query fills nothing in. From here on, present alone decides whether there is a
  // disc to describe.
  current_media_ = MediaStatus{};
  auto* speeds = control_as<QComboBox>(ID_SPEED);
  speeds->clear();
  // The data 0 reaches the job as speed 0 through build_request, and this entry is there even
  // without a disc.
  speeds->addItem(tr("Maximum"), 0);
  std::string line;
  if (selection < 0) {
    line = tr("No recorder selected.").toStdString();
  } else if (selection < recorder_count() && services_.query_media_status) {
    ScopedWaitCursor wait;
    services_.query_media_status(recorders_[static_cast<size_t>(selection)].unique_id, &current_media_, &ctx);
    line = tr("No disc in drive.").toStdString();
  } else {
    line = tr("No disc in drive.").toStdString();
  }
  if (current_media_.present) {
    const MediaStatus& m = current_media_;
    line = format_media_line(m);
    for (int i = 0; i < m.write_speed_count && i < MAX_WRITE_SPEEDS; ++i) {
      double x = services_.speed_to_x(m.write_speeds[i], m.family);
      // The item data is an int, so the speed is kept in tenths and rounded by adding 0.5 before
      // the cast: 2.4x is stored as 24, and build_request divides it by 10 to get 2.4 again.
      speeds->addItem(QString::fromStdString(format_text(31, "%.1fx", x)), static_cast<int>(x * 10 + 0.5));
    }
  }
  control_as<QLabel>(ID_MEDIA_LINE)->setText(QString::fromStdString(line));
  speeds->setCurrentIndex(0);
  // The updates from here on come last, once current_media_ and the speed list describe the new
  // disc. Setting the same tab again does not change the tab; it reapplies what depends on the
  // disc.
  update_compilation_size();
  update_audio_totals();
  set_active_tab(active_tab_);  // what applies to this disc
}

void MainWindow::describe_image_path() {
  std::string path = read_control_text(ID_IMAGE_PATH);
  std::string text;
  if (!path.empty() && path_exists(path) && services_.describe_image) {
    ScopedWaitCursor wait;
    services_.describe_image(path, text);
  } else {
    text = tr("Choose a disc image: ISO, IMG, UDF, BIN/CUE, CloneCD (CCD), Nero (NRG) or Alcohol (MDS/MDF).").toStdString();
  }
  control_as<QLabel>(ID_IMAGE_INFO)->setText(QString::fromStdString(text));
}

void MainWindow::choose_file_for(int box_id) {
  auto* box = control_as<QLineEdit>(box_id);
  // Tells paths to be written from paths to be read, both when picking the start folder and when
  // remembering the one chosen.
  const bool output = box_id == ID_ISO_PATH || box_id == ID_READ_PATH;
  std::string start = start_folder(box->text().toStdString(), output);
  std::string chosen;
  if (box_id == ID_IMAGE_PATH) {
    auto files = open_file_dialog(this, {{tr("Disc images").toStdString(), "*.iso;*.img;*.udf;*.bin;*.cue;*.ccd;*.nrg;*.mds;*.mdf"},
                                         {tr("All files").toStdString(), "*"}}, start, false);
    if (!files.empty()) chosen = files.front();
  } else if (box_id == ID_BOOT_IMAGE) {
    auto files = open_file_dialog(this, {{tr("Boot images (*.img;*.bin;*.ima)").toStdString(), "*.img;*.bin;*.ima"}, {tr("All files").toStdString(), "*"}},
                                  start, false);
    // The read path has two save dialogs. The CD copy case must be tested before the general one
    // below, which would otherwise offer an .iso name for a cue sheet.
    if (!files.empty()) chosen = files.front();
  } else if (box_id == ID_READ_PATH && checked(ID_READ_COPY_CD)) {
    chosen = save_file_dialog(this, {{tr("Cue sheets (*.cue)").toStdString(), "*.cue"}, {tr("All files").toStdString(), "*"}},
                              start, "cue");
  } else {
    chosen = save_file_dialog(this, {{tr(IMAGE_OUTPUT_FILTER).toStdString(), "*.iso;*.img;*.udf"}, {tr("All files").toStdString(), "*"}},
                              start, "iso");
  }
  // Empty when the dialog was cancelled, which leaves the box and the remembered folder as they
  // were.
  if (!chosen.empty()) {
    box->setText(QString::fromStdString(chosen));
    remember_folder(chosen, output);
  }
  if (box_id == ID_IMAGE_PATH) describe_image_path();
}

void MainWindow::eject_selected() {
  int selection = control_as<QComboBox>(ID_RECORDER)->currentIndex();
  if (selection >= 0 && selection < recorder_count() && services_.eject_recorder)
    services_.eject_recorder(recorders_[static_cast<size_t>(selection)]);
}

// Collects the controls into a request for the current job kind. A null result means the user has
// already been told what is missing or has declined a confirmation, so the caller just stops.
// Input checks come before the questions about losing data, so nobody confirms an erasure for a
// job that then fails a check.
std::unique_ptr<JobRequest> MainWindow::build_request() {
  const uint32_t kind = job_kind();
  auto request = std::make_unique<JobRequest>();
  int selection = control_as<QComboBox>(ID_RECORDER)->currentIndex();
  request->kind = kind;
  if (kind != JOB_BUILD_ISO) {
    if (selection < 0 || selection >= recorder_count()) {
      message_box(this, tr("No recorder is selected.").toStdString(), MB_ICONWARNING);
      return nullptr;
    }
    request->recorder = recorders_[static_cast<size_t>(selection)];
  }
  // A burn onto several recorders: the selected one first, then those ticked under "Also burn on".
  if (kind == JOB_BURN_IMAGE || kind == JOB_BURN_FILES || kind == JOB_AUDIO_CD) {
    for (const QAction* action : also_burn_on_menu_->actions()) {
      const int index = action->data().toInt();
      if (!action->isChecked() || index == selection || index < 0 || index >= recorder_count()) continue;
      // The selected recorder joins the list only once another one is ticked. The list is
      // therefore empty for a single recorder, and with two others ticked it holds three, the
      // selected one first.
      if (request->recorders.empty()) request->recorders.push_back(request->recorder);
      request->recorders.push_back(recorders_[static_cast<size_t>(index)]);
    }
  }
  BurnOptions& burn = request->burn;
  burn.speed = combo_data(ID_SPEED) / 10.0;
  burn.verify = checked(ID_VERIFY) ? VERIFY_FULL : VERIFY_NONE;
  burn.finalize = checked(ID_FINALIZE);
  burn.eject_when_done = checked(ID_EJECT_WHEN_DONE);
  burn.overwrite = checked(ID_OVERWRITE);
  burn.simulate = checked(ID_SIMULATE);
  burn.overburn = checked(ID_OVERBURN);
  burn.gapless = checked(ID_GAPLESS);
  // Appending overrides the finalize and eject ticks, so this has to stay below the lines that
  // read them.
  if (kind == JOB_BURN_FILES && checked(ID_APPEND)) burn.finalize = burn.eject_when_done = 0;  // as --append
  if (kind == JOB_AUDIO_CD) {
    burn.album_title = read_control_text(ID_ALBUM_TITLE);
    burn.album_performer = read_control_text(ID_ALBUM_PERFORMER);
  }
  burn.copies = std::max(1, control_as<QSpinBox>(ID_COPIES)->value());
  // Other discs get 0 whatever the layer break list still shows.
  burn.layer_break = current_media_.physical_type == IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER ? combo_data(ID_LAYER_BREAK) : 0;
  // The choice 1 means that the sector is typed in the box beside it. It cannot be confused with a
  // real position, which has to be a multiple of 16: 1600 is accepted, 1601 is not. The INT32_MAX
  // limit keeps the cast below from losing digits.
  if (burn.layer_break == 1) {
    long long lba = 0;
    if (!parse_decimal(read_control_text(ID_LAYER_BREAK_LBA), lba) || lba <= 0 || lba % 16 != 0 || lba > INT32_MAX) {
      message_box(this, tr("Enter the layer break as a sector number (LBA) that is a multiple of 16.").toStdString(), MB_ICONWARNING);
      return nullptr;
    }
    burn.layer_break = static_cast<int>(lba);
  }
  // The list a job takes its paths from, and the path box it needs filled, with what to say when empty.
  struct Source {
    uint32_t kind;
    int id;
    const char* missing;
  };
  // JOB_BUILD_ISO stands in both tables because it needs files to put in and a path to write to. A
  // kind in neither table, such as an erase, passes both loops untouched. The messages are only
  // marked here and translated when shown.
  static const Source lists[] = {{JOB_BURN_FILES, ID_DATA_LIST, QT_TR_NOOP("Add some files or folders first.")},
                                 {JOB_BUILD_ISO, ID_DATA_LIST, QT_TR_NOOP("Add some files or folders first.")},
                                 {JOB_AUDIO_CD, ID_AUDIO_LIST, QT_TR_NOOP("Add some audio files first.")}};
  static const Source boxes[] = {{JOB_BURN_IMAGE, ID_IMAGE_PATH, QT_TR_NOOP("Choose an image file first.")},
                                 {JOB_BUILD_ISO, ID_ISO_PATH, QT_TR_NOOP("Choose where to save the ISO file.")},
                                 {JOB_READ_DISC, ID_READ_PATH, QT_TR_NOOP("Choose where to save the image.")},
                                 {JOB_COPY_CD, ID_READ_PATH, QT_TR_NOOP("Choose where to save the cue sheet.")}};
  for (const Source& s : lists) {
    if (s.kind != kind) continue;
    if (list(s.id)->topLevelItemCount() == 0) {
      message_box(this, tr(s.missing).toStdString(), MB_ICONINFORMATION);
      return nullptr;
    }
    if (s.id == ID_DATA_LIST)
      (void)compilation_tree(request->tree, request->paths);  // a flat compilation leaves the tree empty
    else
      request->paths = list_paths(s.id);
  }
  if (kind == JOB_BURN_FILES || kind == JOB_BUILD_ISO) {
    request->volume_label = read_control_text(ID_VOLUME_LABEL);
    request->boot_image = read_control_text(ID_BOOT_IMAGE);
    int fs = combo_data(ID_FILE_SYSTEM);
    // The file system list mixes layouts with file system choices: 256 and 512 select the video
    // layouts, 0 leaves the layout automatic, and other values mean a data disc. Only for a data
    // disc is the value itself passed on as file_systems, further down.
    request->data.layout = fs == 256 ? LAYOUT_DVD_VIDEO : fs == 512 ? LAYOUT_BLURAY_VIDEO : fs == 0 ? LAYOUT_AUTO : LAYOUT_DATA;
    // A filled tree means the compilation is not flat, and the video layouts are not offered for
    // that.
    if (!request->tree.empty() && (fs == 256 || fs == 512)) {
      message_box(this, tr("DVD-Video and Blu-ray Video discs take their VIDEO_TS or BDMV folders as they are: add them "
                  "at the top without renaming, or choose another file system.").toStdString(),
                  MB_ICONWARNING);
      return nullptr;
    }
    request->data.rock_ridge = checked(ID_ROCK_RIDGE);
    if (request->data.layout == LAYOUT_DATA) request->data.file_systems = static_cast<uint32_t>(fs);
    request->data.udf_revision = static_cast<uint32_t>(combo_data(ID_UDF_REVISION));
    request->data.follow_links = checked(ID_FOLLOW_LINKS);
    // Without a boot image the emulation and EFI controls are ignored, and the request keeps its
    // own defaults.
    if (!request->boot_image.empty()) {
      request->data.boot_emulation = static_cast<uint32_t>(combo_data(ID_BOOT_EMULATION));
      request->data.boot_efi = checked(ID_BOOT_EFI);
    }
  }
  if (kind == JOB_BUILD_ISO) request->data.target_sectors = combo_data(ID_DISC_SIZE);
  for (const Source& s : boxes) {
    if (s.kind != kind) continue;
    request->target_path = read_control_text(s.id);
    if (request->target_path.empty()) {
      message_box(this, tr(s.missing).toStdString(), MB_ICONINFORMATION);
      return nullptr;
    }
  }
  if (kind == JOB_ERASE) {
    request->full_erase = checked(ID_FULL_ERASE);
    if (message_box(this, tr("Erase the disc in the selected drive? All data on it will be lost.").toStdString(),
                    MB_ICONQUESTION | MB_OKCANCEL) != IDOK)
      return nullptr;
  }
  if (kind == JOB_FORMAT) {
    request->format.full = checked(ID_FULL_FORMAT);
    request->format.layout = static_cast<uint32_t>(combo_data(ID_FORMAT_LAYOUT));
    if (message_box(this, tr("Format the disc in the selected drive? All data on it will be lost.").toStdString(),
                    MB_ICONQUESTION | MB_OKCANCEL) != IDOK)
      return nullptr;
  }
  // Asks only when the last media query saw a disc that is not blank. The message box is the last
  // operand, so it opens only if the conditions before it hold.
  if (burn.overwrite && (kind == JOB_BURN_IMAGE || kind == JOB_BURN_FILES || kind == JOB_AUDIO_CD) &&
      current_media_.present && !current_media_.blank &&
      message_box(this, tr("The disc is not blank and \"Overwrite rewritable\" is ticked: its current contents will be destroyed. Continue?").toStdString(),
                  MB_ICONQUESTION | MB_OKCANCEL) != IDOK)
    return nullptr;
  return request;
}

void MainWindow::launch_job() {
  if (busy_) return;
  std::unique_ptr<JobRequest> request = build_request();
  if (!request) return;
  // Copied now because the request is moved into start_job and cannot be read afterwards. Gauges
  // are shown only for more than one recorder; a single-recorder job leaves this list empty.
  const std::vector<RecorderInfo> several = request->recorders;
  if (!start_job(*this, std::move(request), entries_)) return;
  if (several.size() > 1) show_recorder_gauges(several);  // before the worker's first report arrives
  save_settings();  // the options of a job that ran are kept even if the window never closes
}
