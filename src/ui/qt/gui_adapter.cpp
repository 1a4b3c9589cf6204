/*
 * Builds Qt widgets from Win32-style class names and style bits, and supplies toolkit services
 * such as row dragging, calls between threads, a timer and dialogs. create_widget picks a maker by
 * class name, then applies geometry, wrapping, focus and visibility in one place; it remembers the
 * last widget made because an up-down replaces the one before it. FileList sends dropped files to
 * its handler and dropped rows to move_selected_to. Message boxes, beeps and file dialogs ask an
 * installed hook first, and that hook's answer replaces the real dialog. The hooks and the
 * remembered widget are globals shared by the whole process.
 */
#include "ui/qt/gui_adapter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyleFactory>
#include <QThread>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/os/clock.h"

// Adds half the divisor away from zero before the truncating division, so halves round outwards: 5
// at 144 DPI is (720 + 48) / 96 = 8, and -5 gives -8. The product is 64-bit so that it cannot
// overflow before the division.
int scale_for_dpi(int value, int dpi) {
  long long v = static_cast<long long>(value) * dpi;
  return static_cast<int>(v >= 0 ? (v + 48) / 96 : (v - 48) / 96);
}

int screen_logical_dpi() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 96;
  int dpi = static_cast<int>(std::lround(screen->logicalDotsPerInch()));
  return dpi > 0 ? dpi : 96;
}

namespace {

// Set by create_widget and read by make_spin_box. A QPointer turns null when its widget is
// destroyed, so a buddy deleted in the meantime is not touched.
QPointer<QWidget> last_created;

// The low four bits hold one type number, not separate flags: BS_AUTORADIOBUTTON (0x9) also
// contains the bit of BS_DEFPUSHBUTTON (0x1), so the masked value is compared whole.
QWidget* make_button(QWidget* parent, const QString& text, uint32_t style) {
  switch (style & BS_TYPEMASK) {
    case BS_AUTOCHECKBOX: return new QCheckBox(text, parent);
    case BS_AUTORADIOBUTTON: return new QRadioButton(text, parent);
    case BS_GROUPBOX: return new QGroupBox(text, parent);
    default: {
      auto* button = new QPushButton(text, parent);
      // Inside a QDialog push buttons are auto-default, and Enter could press whichever has the
      // focus; only BS_DEFPUSHBUTTON makes a default button here.
      button->setAutoDefault(false);
      if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) button->setDefault(true);
      return button;
    }
  }
}

QWidget* make_label(QWidget* parent, const QString& text, uint32_t style) {
  QLabel* label = (style & SS_ENDELLIPSIS) ? new ElidedLabel(parent) : new QLabel(parent);
  label->setTextFormat(Qt::PlainText);  // "&" shows as itself
  label->setText(text);
  // QLabel centres its text vertically unless told otherwise, which would shift the text of a tall
  // label down.
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QWidget* make_edit(QWidget* parent, const QString& text, uint32_t style) {
  if (style & ES_MULTILINE) {
    auto* box = new QPlainTextEdit(text, parent);
    box->setReadOnly(style & ES_READONLY);
    box->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    return box;
  }
  auto* edit = new QLineEdit(text, parent);
  edit->setReadOnly(style & ES_READONLY);
  return edit;
}

QWidget* make_list(QWidget* parent) {
  auto* list = new FileList(parent);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Keeps the last column at its own width instead of letting it fill the rest of the list.
  list->header()->setStretchLastSection(false);
  return list;
}

// The up-down's buddy edit becomes a spin box in the same place and the same keyboard order.
QWidget* make_spin_box(QWidget* parent) {
  QWidget* buddy = last_created;
  auto* spin = new QSpinBox(parent);
  // A last widget with another parent is no buddy: it stays, and the spin box gets no geometry
  // from here.
  if (buddy && buddy->parentWidget() == parent) {
    spin->setGeometry(buddy->geometry());
    // isHidden tells whether the edit itself was hidden; isVisible would be false for every child
    // of a window not shown yet.
    spin->setVisible(!buddy->isHidden());
    // The spin box is put right after the edit in the tab order, so deleting the edit leaves it in
    // that place. The deletion comes last because geometry and visibility are read from the edit,
    // and pointers kept to the edit are dead afterwards.
    QWidget::setTabOrder(buddy, spin);
    delete buddy;
  }
  spin->setRange(0, 100);
  return spin;
}

}  // namespace

QWidget* create_widget(QWidget* parent, const char* class_name, const std::string& text, uint32_t style,
                       uint32_t ex_style, int x, int y, int width, int height) {
  (void)ex_style;  // client edges and drop acceptance are the toolkit's defaults
  const QString qtext = QString::fromStdString(text);
  QWidget* w = nullptr;
  bool keep_height = true;
  if (std::strcmp(class_name, "STATIC") == 0) {
    w = make_label(parent, qtext, style);
  } else if (std::strcmp(class_name, "EDIT") == 0) {
    w = make_edit(parent, qtext, style);
  } else if (std::strcmp(class_name, "BUTTON") == 0) {
    w = make_button(parent, qtext, style);
  } else if (std::strcmp(class_name, "COMBOBOX") == 0) {
    w = new QComboBox(parent);
    keep_height = false;  // the height given includes the drop-down list
  } else if (std::strcmp(class_name, "msctls_progress32") == 0) {
    w = new Gauge(parent);
  } else if (std::strcmp(class_name, "SysListView32") == 0) {
    w = make_list(parent);
  } else if (std::strcmp(class_name, "msctls_updown32") == 0 && (style & UDS_SETBUDDYINT)) {
    // Returns before the common steps below: place and visibility come from the buddy, and the x,
    // y, width and height passed in are not used.
    w = make_spin_box(parent);
    last_created = w;
    if (style & WS_DISABLED) w->setEnabled(false);
    return w;
  } else {
    w = new QWidget(parent);
  }
  if (auto* label = qobject_cast<QLabel*>(w))  // a label taller than one line wraps its words
    label->setWordWrap(!(style & SS_ENDELLIPSIS) && height > 2 * label->fontMetrics().height());
  // A combo box takes the smaller of the two heights: 200 given with a size hint of 26 makes it 26
  // high.
  if (keep_height)
    w->setGeometry(x, y, width, height);
  else
    w->setGeometry(x, y, width, std::min(height, w->sizeHint().height()));
  // Without WS_TABSTOP a widget keeps the focus policy its Qt class came with, except labels,
  // which the next line takes out of focus handling.
  w->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : w->focusPolicy());
  if (!(style & WS_TABSTOP) && qobject_cast<QLabel*>(w)) w->setFocusPolicy(Qt::NoFocus);
  // Set explicitly both ways: a child added to a window already shown stays hidden until told
  // otherwise, and one hidden here stays hidden when its parent is shown.
  w->setVisible(style & WS_VISIBLE);
  if (style & WS_DISABLED) w->setEnabled(false);
  last_created = w;
  return w;
}

// One style object is shared by the gauges and lives as long as the process, since setStyle does
// not take ownership. If the style cannot be made, the gauge keeps the desktop's.
Gauge::Gauge(QWidget* parent) : QProgressBar(parent) {
  // A style that paints the bar in the palette's highlight colour, whatever the desktop's style.
  static QStyle* const coloured_style = QStyleFactory::create("Fusion");
  if (coloured_style) setStyle(coloured_style);
  setRange(0, 100);
  setValue(0);
  setTextVisible(false);
  set_state(PBST_NORMAL);
}

// Any value other than error or paused paints green, but state() still returns the value given.
// Starting from the current palette leaves the other colours as they were.
void Gauge::set_state(int state) {
  state_ = state;
  QColor colour = state == PBST_ERROR ? QColor(0xD0, 0x21, 0x21)
                  : state == PBST_PAUSED ? QColor(0xD8, 0xB4, 0x00)
                                         : QColor(0x06, 0xB0, 0x25);
  QPalette p = palette();
  p.setColor(QPalette::Highlight, colour);
  setPalette(p);
}

void Gauge::set_marquee(bool on) {
  // A repeated call changes nothing, so switching off a marquee that is not running keeps the
  // gauge's range and position.
  if (on == marquee_) return;
  marquee_ = on;
  if (on) {
    // QProgressBar shows its busy indicator when minimum and maximum are both 0.
    setRange(0, 0);
  } else {
    // The range and value from before the marquee are not kept, so the caller has to set the
    // position again.
    setRange(0, 1000);
    setValue(0);
  }
}

namespace {
// The MIME type of rows dragged out of an item view of this program.
const char* const ROWS_MIME_TYPE = "application/x-qabstractitemmodeldatalist";
}  // namespace

FileList::FileList(QWidget* parent) : QTreeWidget(parent) { setAcceptDrops(true); }

void FileList::set_reorderable(bool on) {
  reorderable_ = on;
  // Either mode needs dragging; with neither, the list still takes drops, so files can be dropped
  // on it.
  setDragEnabled(on || tree_);
  setDragDropMode(on || tree_ ? QAbstractItemView::DragDrop : QAbstractItemView::DropOnly);
}

void FileList::set_tree(bool on) {
  tree_ = on;
  setRootIsDecorated(on);
  setEditTriggers(on ? QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked
                     : QAbstractItemView::NoEditTriggers);
  // Works out the drag mode again now that tree_ has changed; the reorderable setting itself stays
  // as it was.
  set_reorderable(reorderable_);
}

// In a tree, an edit started on any column opens the editor of column 0 in the same row.
bool FileList::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (!tree_ || !index.isValid()) return QTreeWidget::edit(index, trigger, event);
  return QTreeWidget::edit(index.siblingAtColumn(0), trigger, event);
}

// Files count only while a drop handler is set, and rows only when the list is reorderable or a
// tree. The enter, move and drop events all ask this, so they agree on what is accepted.
bool FileList::takes(const QMimeData* data) const {
  return (data->hasUrls() && drop_handler_) || ((reorderable_ || tree_) && data->hasFormat(ROWS_MIME_TYPE));
}

void FileList::dragEnterEvent(QDragEnterEvent* event) {
  if (!takes(event->mimeData())) return event->ignore();
  event->setDropAction(Qt::CopyAction);  // a move would let the view delete the dragged rows
  event->accept();
}

void FileList::dragMoveEvent(QDragMoveEvent* event) {
  if (!takes(event->mimeData())) return event->ignore();
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// The point is in viewport coordinates. For a row 20 pixels high at y = 100, edge is 5: a tree row
// that takes drops gets 106 to 113 as "into", appended after its children. Above that the drop
// goes before the row and below it after. Other rows split at the centre, 109: up to there before,
// from 110 after.
QTreeWidgetItem* FileList::drop_target(QPoint at, int& row) const {
  QTreeWidgetItem* target = itemAt(at);
  if (!target) {
    // Empty space below the rows means the end of the top level.
    row = topLevelItemCount();
    return nullptr;
  }
  const QRect r = visualItemRect(target);
  const int edge = r.height() / 4;
  if (tree_ && (target->flags() & Qt::ItemIsDropEnabled) && at.y() > r.top() + edge && at.y() < r.bottom() - edge) {
    row = target->childCount();
    return target;
  }
  QTreeWidgetItem* parent = target->parent();
  row = (parent ? parent->indexOfChild(target) : indexOfTopLevelItem(target)) + (at.y() > r.center().y() ? 1 : 0);
  return parent;
}

void FileList::dropEvent(QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  if (!takes(data)) return event->ignore();
  // move_selected_to moves the rows itself and selects them again, so a drag that ended as a move
  // would have the view remove those very rows.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  int row = 0;
  QTreeWidgetItem* target = drop_target(event->position().toPoint(), row);
  if (data->hasUrls()) {
    std::vector<std::string> paths;
    // URLs that are not local files are skipped, so the handler can be called with an empty list.
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    // Files have no position, only a folder: row is unused here. Dropped between the children of a
    // folder, they go to that folder; in a flat list the handler gets null.
    if (!tree_ || (target && !(target->flags() & Qt::ItemIsDropEnabled))) target = nullptr;
    drop_handler_(paths, target);
    return;
  }
  move_selected_to(target, row);
}

// Rows are chosen in a first pass and detached in a second, so the checks see the tree as it was
// before the move.
void FileList::move_selected_to(QTreeWidgetItem* parent, int row) {
  QTreeWidgetItem* into = parent ? parent : invisibleRootItem();
  auto has_selected_ancestor = [](const QTreeWidgetItem* item) {
    for (const QTreeWidgetItem* p = item->parent(); p; p = p->parent())
      if (p->isSelected()) return true;
    return false;
  };
  QList<QTreeWidgetItem*> moving;  // in the order they are shown, so a dragged block keeps its order
  // Compares column 0 exactly, against the children of the destination and the rows already
  // chosen. Of two rows named "a" from different folders, the first moves and the second stays.
  auto name_taken = [into, &moving](const QTreeWidgetItem* item) {
    for (int i = 0; i < into->childCount(); ++i)
      if (into->child(i) != item && into->child(i)->text(0) == item->text(0)) return true;
    for (const QTreeWidgetItem* other : moving)
      if (other->text(0) == item->text(0)) return true;
    return false;
  };
  for (QTreeWidgetItemIterator it(this, QTreeWidgetItemIterator::Selected); *it; ++it) {
    QTreeWidgetItem* item = *it;
    if (has_selected_ancestor(item)) continue;
    bool into_itself = false;
    // Walks from the destination up to the top; meeting the item on the way means it would end up
    // inside itself.
    for (const QTreeWidgetItem* p = parent; p && !into_itself; p = p->parent()) into_itself = p == item;
    const QTreeWidgetItem* from = item->parent() ? item->parent() : invisibleRootItem();
    // Names are checked only when the parent changes, so reordering within one folder is not
    // blocked by a duplicate.
    if (into_itself || (from != into && name_taken(item))) continue;
    moving.push_back(item);
  }
  for (QTreeWidgetItem* item : moving) {
    QTreeWidgetItem* from = item->parent() ? item->parent() : invisibleRootItem();
    int index = from->indexOfChild(item);
    // Taking out a row above the insertion point shifts that point up. Moving A and B of A B C D
    // to row 3 lowers row to 2, then 1; inserting at 1 into C D gives C A B D.
    if (from == into && index < row) --row;
    // takeChild gives up the tree's ownership; insertChildren below hands the rows back.
    from->takeChild(index);
  }
  // A row below 0 becomes the start and one past the end appends.
  row = std::clamp(row, 0, into->childCount());
  into->insertChildren(row, moving);
  if (parent) parent->setExpanded(true);
  // Rows lose their selection when they are taken out, so the moved ones are selected again.
  for (QTreeWidgetItem* item : moving) item->setSelected(true);
}

void FileList::paintEvent(QPaintEvent* event) {
  QTreeWidget::paintEvent(event);
  if (topLevelItemCount() != 0 || placeholder_.isEmpty()) return;
  // The rows of a scroll area are painted on its viewport, so the placeholder goes there too,
  // after the base class has drawn the background.
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, placeholder_);
}

// Replaces QLabel's painting, and shortens the text at each paint so that it follows the label's
// width. Qt::TextSingleLine keeps a line break in the text from starting a second line.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
  painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
}

// Always queued, even from target's own thread. If target is destroyed first, the call is dropped.
void post_to_gui(QObject* target, std::function<void()> fn) {
  QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}

int send_to_gui(QObject* target, std::function<int()> fn) {
  // A blocking queued call to the current thread would wait for itself for ever.
  if (QThread::currentThread() == target->thread()) return fn();
  int result = 0;
  // The references stay valid because this thread waits until the lambda has run. The caller must
  // not hold a lock that target's thread needs to get there.
  QMetaObject::invokeMethod(target, [&result, &fn] { result = fn(); }, Qt::BlockingQueuedConnection);
  return result;
}

// The QTimer only wakes the object up; whether it fires is decided by poll() against due_.
SingleShotTimer::SingleShotTimer(std::function<void()> on_fire) : on_fire_(std::move(on_fire)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (poll() || !active_) return;
    // The clock may reach the due time between poll()'s reading and this one, leaving 0; the timer
    // then waits 1 ms.
    int32_t left = static_cast<int32_t>(due_ - GetTickCount());
    timer_.start(left > 0 ? left : 1);  // woke before the clock reached the due time
  });
}

void SingleShotTimer::start(uint32_t ms) {
  // May wrap past 32 bits: 0xFFFFFF00 + 0x200 is 0x100. poll() takes the difference as signed, so
  // at tick 0x80 it is -0x80, not yet due. This holds for delays below 2^31 ms.
  due_ = GetTickCount() + ms;
  active_ = true;
  timer_.start(static_cast<int>(ms));
}

void SingleShotTimer::stop() {
  active_ = false;
  timer_.stop();
}

bool SingleShotTimer::poll() {
  if (!active_ || static_cast<int32_t>(GetTickCount() - due_) < 0) return false;
  // Stopped before the callback, so that the callback can call start() again without having it
  // undone, and a poll() from inside it does not fire twice.
  stop();
  on_fire_();
  return true;
}

namespace {
MessageBoxHook message_box_hook;
BeepHook beep_hook;
FileDialogHooks dialog_hooks;

// Builds Qt's filter string: the name "Log files (*.log)" with patterns "*.log;*.txt" becomes "Log
// files (*.log *.txt)", and entries are joined by ";;".
QString qt_filter(const std::vector<FileFilter>& filters) {
  QStringList parts;
  for (const FileFilter& f : filters) {
    QString name = QString::fromStdString(f.name);
    int paren = name.indexOf(" (");
    if (paren >= 0) name.truncate(paren);  // the patterns are shown from the list below
    QString patterns = QString::fromStdString(f.patterns).replace(';', ' ');
    parts << name + " (" + patterns + ")";
  }
  return parts.join(";;");
}
}  // namespace

MessageBoxHook set_message_box_hook(MessageBoxHook hook) {
  std::swap(hook, message_box_hook);
  return hook;
}

int message_box(QWidget* owner, const std::string& text, uint32_t flags) {
  if (message_box_hook) return message_box_hook(text, flags);
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The icon is a number in these four bits, not a set of flags: MB_ICONWARNING (0x30) contains
  // the bits of both error and question.
  switch (flags & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
  }
  bool ok_cancel = (flags & 0xF) == MB_OKCANCEL;
  QMessageBox box(icon, "Kestrila", QString::fromStdString(text),
                  ok_cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, owner);
  // Keeps text that looks like markup, such as a file name with angle brackets, from being
  // rendered as rich text.
  box.setTextFormat(Qt::PlainText);
  // Escape or closing the window counts as Cancel. With OK alone, that single button is the escape
  // button, so the dialog returns IDOK.
  if (ok_cancel) box.setEscapeButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
}

BeepHook set_beep_hook(BeepHook hook) {
  std::swap(hook, beep_hook);
  return hook;
}

// Only the hook sees type; the toolkit has a single beep.
void message_beep(uint32_t type) {
  if (beep_hook)
    beep_hook(type);
  else
    QApplication::beep();
}

FileDialogHooks set_file_dialog_hooks(FileDialogHooks hooks) {
  std::swap(hooks, dialog_hooks);
  return hooks;
}

std::vector<std::string> open_file_dialog(QWidget* owner, const std::vector<FileFilter>& filters,
                                          const std::string& start, bool multi) {
  if (dialog_hooks.open) return dialog_hooks.open(filters, start, multi);
  std::vector<std::string> chosen;
  QStringList names;
  if (multi)
    names = QFileDialog::getOpenFileNames(owner, QString(), QString::fromStdString(start), qt_filter(filters));
  else
    names << QFileDialog::getOpenFileName(owner, QString(), QString::fromStdString(start), qt_filter(filters));
  // A cancelled single choice comes back as one empty name; dropping it makes cancelling an empty
  // result in both modes.
  for (const QString& n : names)
    if (!n.isEmpty()) chosen.push_back(n.toStdString());
  return chosen;
}

std::string save_file_dialog(QWidget* owner, const std::vector<FileFilter>& filters, const std::string& start,
                             const std::string& default_ext) {
  if (dialog_hooks.save) return dialog_hooks.save(filters, start, default_ext);
  // A dialog object rather than the static call, which has no way to take a default suffix.
  QFileDialog dialog(owner, QString(), QString::fromStdString(start), qt_filter(filters));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QString::fromStdString(default_ext));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first().toStdString();
}

std::vector<std::string> pick_folders_dialog(QWidget* owner, const std::string& title, const std::string& start) {
  if (dialog_hooks.folders) return dialog_hooks.folders(title, start);
  // The toolkit's own dialog, whose views can take several folders at once.
  QFileDialog dialog(owner, QString::fromStdString(title), QString::fromStdString(start));
  dialog.setFileMode(QFileDialog::Directory);
  // Must come before the search for views below: a native dialog has no Qt views to change.
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // Finds the two file views by the object names Qt gives them. If a name did not match, that view
  // would keep its own selection mode without any error.
  for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>())
    if (view->objectName() == "listView" || view->objectName() == "treeView")
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  std::vector<std::string> folders;
  if (dialog.exec() != QDialog::Accepted) return folders;
  for (const QString& folder : dialog.selectedFiles()) folders.push_back(folder.toStdString());
  return folders;
}

// Override cursors form a stack, so scopes may nest: each destructor removes one, and the wait
// cursor stays until the outermost ends.
ScopedWaitCursor::ScopedWaitCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
ScopedWaitCursor::~ScopedWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
