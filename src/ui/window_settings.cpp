// What the window keeps between runs in QSettings: its geometry, the last folders of the file
// choosers, the recorder and those also burnt on, the speed and the write, file-system, read and erase
// options.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include "platform/os/files.h"
#include "ui/main_window.h"

namespace {

// The ticks and choices kept, by their settings key.
struct KeptControl {
  // Written to the user's settings, so renaming a key drops the value saved under the old name.
  const char* key;
  int id;
};
const KeptControl KEPT_CHECKS[] = {{"options/verify", ID_VERIFY},           {"options/finalize", ID_FINALIZE},
                                   {"options/eject_when_done", ID_EJECT_WHEN_DONE},
                                   {"options/overwrite", ID_OVERWRITE},     {"options/simulate", ID_SIMULATE},
                                   {"options/overburn", ID_OVERBURN},       {"options/gapless", ID_GAPLESS},
                                   {"options/full_erase", ID_FULL_ERASE},  {"data/boot_efi", ID_BOOT_EFI},
                                   {"data/follow_links", ID_FOLLOW_LINKS}, {"data/rock_ridge", ID_ROCK_RIDGE},
                                   {"read/copy_cd", ID_READ_COPY_CD}};
// These are kept as the items' data, not their text or index, so rewording or reordering the items
// leaves saved choices valid.
const KeptControl KEPT_COMBOS[] = {{"data/file_system", ID_FILE_SYSTEM},
                                   {"data/udf_revision", ID_UDF_REVISION},
                                   {"data/disc_size", ID_DISC_SIZE},
                                   {"data/boot_emulation", ID_BOOT_EMULATION}};
const KeptControl KEPT_TEXTS[] = {{"data/volume_label", ID_VOLUME_LABEL},
                                  {"audio/album_title", ID_ALBUM_TITLE},
                                  {"audio/album_performer", ID_ALBUM_PERFORMER}};

// Leaves the combo as it is when no item carries the data, as with a saved choice that has since
// been removed.
void select_data(QComboBox* combo, const QVariant& data) {
  int index = combo->findData(data);
  if (index >= 0) combo->setCurrentIndex(index);
}

}  // namespace

// Takes ownership of the settings and restores from them at once, so the controls must already
// exist; null leaves the controls alone and turns save_settings into a no-op.
void MainWindow::use_settings(std::unique_ptr<QSettings> settings) {
  settings_ = std::move(settings);
  if (settings_) restore_settings();
}

void MainWindow::restore_settings() {
  QSettings& s = *settings_;
  if (s.contains("window/geometry")) restoreGeometry(s.value("window/geometry").toByteArray());
  last_source_folder_ = s.value("folders/sources").toString().toStdString();
  last_output_folder_ = s.value("folders/outputs").toString().toStdString();
  // A missing key keeps the control's default, so a first run does not untick everything.
  for (const KeptControl& k : KEPT_CHECKS)
    if (s.contains(k.key)) control_as<QAbstractButton>(k.id)->setChecked(s.value(k.key).toBool());
  // Only the full-erase and copy-CD buttons are stored, so an unticked one has to be turned into a
  // tick on its counterpart.
  if (!checked(ID_FULL_ERASE)) control_as<QRadioButton>(ID_QUICK_ERASE)->setChecked(true);
  if (!checked(ID_READ_COPY_CD)) control_as<QRadioButton>(ID_READ_IMAGE)->setChecked(true);
  for (const KeptControl& k : KEPT_COMBOS)
    if (s.contains(k.key)) select_data(control_as<QComboBox>(k.id), s.value(k.key));
  if (s.contains("options/copies")) control_as<QSpinBox>(ID_COPIES)->setValue(s.value("options/copies").toInt());
  for (const KeptControl& k : KEPT_TEXTS)
    if (s.contains(k.key)) control_as<QLineEdit>(k.id)->setText(s.value(k.key).toString());
  auto* recorders = control_as<QComboBox>(ID_RECORDER);
  int recorder = recorders->findText(s.value("drive/recorder").toString());
  // A recorder that is no longer listed gives -1 and keeps the current choice. The media line is
  // refreshed only when the selection moves.
  if (recorder >= 0 && recorder != recorders->currentIndex()) {
    recorders->setCurrentIndex(recorder);
    refresh_media_line();
  }
  set_also_burn_on(s.value("drive/also_burn_on").toStringList());
  auto* speeds = control_as<QComboBox>(ID_SPEED);
  // Matched by its shown text; a speed not in the list leaves the current one selected.
  int speed = speeds->findText(s.value("drive/speed").toString());
  if (speed >= 0) speeds->setCurrentIndex(speed);
  update_compilation_size();
}

void MainWindow::save_settings() {
  if (!settings_) return;
  QSettings& s = *settings_;
  s.setValue("window/geometry", saveGeometry());
  s.setValue("folders/sources", QString::fromStdString(last_source_folder_));
  s.setValue("folders/outputs", QString::fromStdString(last_output_folder_));
  for (const KeptControl& k : KEPT_CHECKS) s.setValue(k.key, checked(k.id));
  for (const KeptControl& k : KEPT_COMBOS) s.setValue(k.key, control_as<QComboBox>(k.id)->currentData());
  s.setValue("options/copies", control_as<QSpinBox>(ID_COPIES)->value());
  for (const KeptControl& k : KEPT_TEXTS) s.setValue(k.key, control_as<QLineEdit>(k.id)->text());
  // With no recorder listed the combo says nothing about the user's choice, so the saved recorder
  // and its companions are left untouched.
  if (!recorders_.empty()) {
    s.setValue("drive/recorder", control_as<QComboBox>(ID_RECORDER)->currentText());
    s.setValue("drive/also_burn_on", also_burn_on());
  }
  s.setValue("drive/speed", control_as<QComboBox>(ID_SPEED)->currentText());
  s.sync();
}

// Text already in the box wins; otherwise the last folder of the same kind is used, which is empty
// until one has been remembered or restored.
std::string MainWindow::start_folder(const std::string& box_text, bool output) const {
  if (!box_text.empty()) return box_text;
  return output ? last_output_folder_ : last_source_folder_;
}

void MainWindow::remember_folder(const std::string& chosen, bool output) {
  std::string folder = path_folder(chosen);
  // A choice without a folder part must not wipe the remembered one.
  if (folder.empty()) return;
  (output ? last_output_folder_ : last_source_folder_) = folder;
}
