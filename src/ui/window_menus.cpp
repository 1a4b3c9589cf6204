// The window's menu bar (File: open image, save log, quit; View: the full log; Help: About), the
// full-log viewer and saving the log to a file.
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "core/version.h"
#include "core/job_context.h"
#include "platform/os/files.h"
#include "platform/os/text.h"
#include "ui/main_window.h"

namespace {

// Drops every carriage return, also one without a newline after it: "a\r\nb" becomes "a\nb", and
// "a\rb" becomes "ab". The viewer and the saved file both take their text through here.
QString shown_log(const std::string& text) { return QString::fromStdString(text).remove('\r'); }

// Lines as a text box shows them: no carriage returns, no newline after the last.
QString box_lines(const std::string& text) {
  QString shown = shown_log(text);
  // Only one newline goes, so "a\n\n" still ends in an empty line.
  if (shown.endsWith('\n')) shown.chop(1);
  return shown;
}

}  // namespace

void MainWindow::build_menus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  open_image_action_ = file->addAction(tr("&Open image..."), QKeySequence::Open, this, [this] {
    // The shortcut gets here as well as the menu; while busy_ is set, neither the tab nor the
    // image path is touched.
    if (busy_) return;
    set_active_tab(JOB_BURN_IMAGE);
    choose_file_for(ID_IMAGE_PATH);
  });
  file->addAction(tr("&Save log..."), QKeySequence::Save, this, [this] { save_log_dialog(); });
  file->addSeparator();
  // close() sends a close event, so a handler for it can still refuse; quitting the application
  // directly would skip that.
  file->addAction(tr("&Quit"), QKeySequence::Quit, this, [this] { close(); });
  QMenu* disc = menuBar()->addMenu(tr("&Disc"));
  new_disc_action_ = disc->addAction(tr("&New blank disc"), this, [this] { load_new_blank_disc(); });
  new_disc_action_->setToolTip(tr("A virtual recorder's changer puts a new blank disc in; the disc in it is kept"));
  QMenu* view = menuBar()->addMenu(tr("&View"));
  view->addAction(tr("Full &log"), QKeySequence(Qt::CTRL | Qt::Key_L), this, [this] { show_full_log(); });
  QMenu* help = menuBar()->addMenu(tr("&Help"));
  help->addAction(tr("&About Kestrila"), this, [this] { show_about(); });
}

// Both markers are filled by one arg() call, so a "%2" inside the version text would stay as it is
// instead of being replaced in a second pass.
QString MainWindow::about_text() {
  return tr("Kestrila %1\n\nBurn disc images, files and audio CDs; read and erase discs.\n\n"
            "Licence: GNU General Public License, version 3 or any later version (%2). "
            "Kestrila is free software: you may share and change it under that licence. It comes with "
            "ABSOLUTELY NO WARRANTY.")
      .arg(KESTRILA_VERSION, KESTRILA_LICENSE);
}

void MainWindow::show_about() { message_box(this, about_text().toStdString(), MB_ICONINFORMATION); }

// The dialog is built on the first call and kept as a child of the window. Closing it only hides
// it, so log_dialog_ stays valid and later calls refill the same box.
void MainWindow::show_full_log() {
  if (!log_dialog_) {
    log_dialog_ = new QDialog(this);
    log_dialog_->setWindowTitle(tr("Log - Kestrila"));
    auto* box = new QPlainTextEdit(log_dialog_);
    box->setReadOnly(true);
    // Appended lines then leave no undo history that grows with the log.
    box->setUndoRedoEnabled(false);
    // The findChild calls below and in append_to_full_log look the box up by this name, so it has
    // to change in all three places together.
    box->setObjectName("full_log");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, log_dialog_);
    // Close has the reject role and Save the accept role; saving leaves the dialog open.
    QObject::connect(buttons, &QDialogButtonBox::rejected, log_dialog_, &QDialog::close);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { save_log_dialog(); });
    auto* layout = new QVBoxLayout(log_dialog_);
    layout->addWidget(box);
    layout->addWidget(buttons);
    log_dialog_->resize(scaled(760), scaled(480));
  }
  auto* box = log_dialog_->findChild<QPlainTextEdit*>("full_log");
  box->setPlainText(box_lines(full_log_));
  // setPlainText leaves the cursor at the start; moving it to the end scrolls to the newest lines.
  box->moveCursor(QTextCursor::End);
  log_dialog_->show();
  log_dialog_->raise();
}

// Takes whole lines: full_log_ gets the bytes as they are, while appendPlainText starts a new
// paragraph for each call, so half a line would show as a line of its own until the viewer is next
// opened. Once created, the box is kept up to date even while hidden.
void MainWindow::append_to_full_log(const std::string& line) {
  full_log_ += line;
  if (!log_dialog_) return;
  log_dialog_->findChild<QPlainTextEdit*>("full_log")->appendPlainText(box_lines(line));
}

void MainWindow::load_new_blank_disc() {
  const int selection = control_as<QComboBox>(ID_RECORDER)->currentIndex();
  // currentIndex() is -1 without a selection, and a services table may leave load_blank_disc null;
  // either way the command does nothing.
  if (busy_ || selection < 0 || selection >= recorder_count() || !services_.load_blank_disc) return;
  const RecorderInfo& recorder = recorders_[static_cast<size_t>(selection)];
  const HRESULT hr = services_.load_blank_disc(recorder.unique_id);
  // S_FALSE also counts as success for SUCCEEDED, but here it means no changer, so only S_OK may
  // take this branch.
  if (hr == S_OK) {
    append_log_line(LOG_INFO, tr("New blank disc in %1.").arg(QString::fromStdString(recorder.display_name)).toStdString().c_str());
    refresh_media_line();
    return;
  }
  message_box(this,
              (hr == S_FALSE ? tr("%1 has no disc changer: insert a disc by hand.").arg(QString::fromStdString(recorder.display_name))
                             : tr("Cannot load a new blank disc into %1: %2")
                                   .arg(QString::fromStdString(recorder.display_name), QString::fromStdString(describe_hresult(hr))))
                  .toStdString(),
              hr == S_FALSE ? MB_ICONINFORMATION : MB_ICONERROR);
}

bool MainWindow::save_log(const std::string& path) {
  // Uses shown_log and not box_lines, so the newline after the last line stays in the file.
  const std::string text = shown_log(full_log_).toStdString();
  HRESULT hr = write_file_atomically(path, text.data(), text.size());
  if (SUCCEEDED(hr)) return true;
  message_box(this, tr("Cannot save the log to %1: %2").arg(QString::fromStdString(path),
                                                             QString::fromStdString(describe_hresult(hr))).toStdString(),
              MB_ICONERROR);
  return false;
}

void MainWindow::save_log_dialog() {
  std::string path = save_file_dialog(this, {{tr("Log files").toStdString(), "*.log;*.txt"}, {tr("All files").toStdString(), "*"}},
                                      start_folder("", true), "log");
  if (path.empty()) return;
  // Remembered before the write, so the chosen folder is kept even when saving fails.
  remember_folder(path, true);
  (void)save_log(path);  // a failure was shown in a message box
}
