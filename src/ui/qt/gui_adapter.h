// The window's view of the GUI toolkit: controls made from Win32-style class names and styles,
// the gauge with its states and marquee, an end-ellipsis label, queued and blocking calls onto the
// GUI thread, a single-shot timer on the process clock, message boxes, beeps and file dialogs that
// tests can answer, the wait cursor and the screen's DPI.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Window styles, in the values the rest of the window is written with.
constexpr uint32_t WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000,
                   WS_CLIPSIBLINGS = 0x04000000, WS_CLIPCHILDREN = 0x02000000, WS_VSCROLL = 0x00200000,
                   WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000;
constexpr uint32_t WS_EX_CLIENTEDGE = 0x200, WS_EX_ACCEPTFILES = 0x10;
constexpr uint32_t ES_MULTILINE = 0x4, ES_AUTOVSCROLL = 0x40, ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x1, BS_AUTOCHECKBOX = 0x3, BS_GROUPBOX = 0x7, BS_AUTORADIOBUTTON = 0x9,
                   BS_TYPEMASK = 0xF;
constexpr uint32_t SS_NOPREFIX = 0x80, SS_ENDELLIPSIS = 0x4000;
constexpr uint32_t CBS_DROPDOWNLIST = 0x3;
constexpr uint32_t PBS_SMOOTH = 0x1, PBS_MARQUEE = 0x8;
constexpr uint32_t UDS_SETBUDDYINT = 0x2, UDS_ALIGNRIGHT = 0x4, UDS_ARROWKEYS = 0x20;
constexpr uint32_t LVS_REPORT = 0x1, LVS_SHOWSELALWAYS = 0x8;
// Gauge states.
constexpr int PBST_NORMAL = 1, PBST_ERROR = 2, PBST_PAUSED = 3;
// Message box flags and answers.
constexpr uint32_t MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20,
                   MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1, IDCANCEL = 2;

// MulDiv of the layout numbers: value * dpi / 96, rounded.
int scale_for_dpi(int value, int dpi);
// The primary screen's logical DPI, 96 without a screen.
int screen_logical_dpi();

// Makes the widget for a control class ("STATIC", "EDIT", "BUTTON", "COMBOBOX",
// "msctls_progress32", "SysListView32", "msctls_updown32") at the given (already scaled)
// geometry. An up-down with UDS_SETBUDDYINT turns its buddy, the last control made before it
// (an "EDIT"), into one spin box and returns that spin box. Unknown classes give a plain widget.
QWidget* create_widget(QWidget* parent, const char* class_name, const std::string& text, uint32_t style,
                       uint32_t ex_style, int x, int y, int width, int height);

// The gauge: a progress bar with the normal (green), paused (yellow) and error (red) states and a
// marquee (a running indicator without position).
class Gauge : public QProgressBar {
 public:
  explicit Gauge(QWidget* parent);
  void set_state(int state);
  int state() const { return state_; }
  void set_marquee(bool on);  // off restores the range 0..1000
  bool is_marquee() const { return marquee_; }

 private:
  int state_ = PBST_NORMAL;
  bool marquee_ = false;
};

// The list of a "SysListView32": rows of columns. Files and folders dropped from a file manager
// (URLs in the drag's MIME data) go to the drop handler with the folder row they were dropped on
// (null: the list itself). A reorderable list moves its selected rows to where they are dropped
// inside it; a tree list also moves them into a row that takes drops (Qt::ItemIsDropEnabled) when
// dropped on its middle, never into themselves and never next to a row of the same name (column
// 0), and edits a row's name (column 0) in place. An empty list shows its placeholder text.
class FileList : public QTreeWidget {
 public:
  using DropHandler = std::function<void(const std::vector<std::string>& paths, QTreeWidgetItem* folder)>;
  explicit FileList(QWidget* parent);
  void set_drop_handler(DropHandler handler) { drop_handler_ = std::move(handler); }
  void set_reorderable(bool on);
  void set_tree(bool on);
  void set_placeholder(const QString& text) { placeholder_ = text; }
  const QString& placeholder() const { return placeholder_; }
  // Moves the selected rows (those below a selected row go with it) into parent (null: the top
  // level) before its row'th child; the rows that cannot go there stay.
  void move_selected_to(QTreeWidgetItem* parent, int row);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;  // names only

 private:
  bool takes(const QMimeData* data) const;
  // Where a drop at this point goes: the folder row (null: top level) and the row in it.
  QTreeWidgetItem* drop_target(QPoint at, int& row) const;

  DropHandler drop_handler_;
  bool reorderable_ = false;
  bool tree_ = false;
  QString placeholder_;
};

// A label that ends with an ellipsis when its text is wider than the label; text() stays whole.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Runs fn on target's thread after the events already queued there.
void post_to_gui(QObject* target, std::function<void()> fn);
// Runs fn on target's thread and waits for its result (at once when already on that thread).
int send_to_gui(QObject* target, std::function<int()> fn);

// A single-shot timer whose due time is measured on the process clock (GetTickCount), so that
// tests move it with a FakeClock and poll() instead of waiting. Restarting postpones it.
class SingleShotTimer {
 public:
  explicit SingleShotTimer(std::function<void()> on_fire);
  void start(uint32_t ms);
  void stop();
  bool is_active() const { return active_; }
  // Fires (once) when the clock has reached the due time; returns true when it fired.
  bool poll();

 private:
  std::function<void()> on_fire_;
  QTimer timer_;
  uint32_t due_ = 0;
  bool active_ = false;
};

// Message boxes captioned "Kestrila"; returns IDOK or IDCANCEL. A test installs a hook that answers
// instead of a dialog; set_message_box_hook returns the previous hook.
using MessageBoxHook = std::function<int(const std::string& text, uint32_t flags)>;
MessageBoxHook set_message_box_hook(MessageBoxHook hook);
int message_box(QWidget* owner, const std::string& text, uint32_t flags);
using BeepHook = std::function<void(uint32_t type)>;
BeepHook set_beep_hook(BeepHook hook);
void message_beep(uint32_t type);

// File dialogs. Filters are (display name, patterns separated by ';') pairs. The open dialog
// returns the chosen existing files (several when multi is set), the save dialog one path (with
// default_ext appended when the name has none) and the folder picker the chosen folders; empty when
// cancelled. Tests install hooks that answer instead.
struct FileFilter {
  std::string name;
  std::string patterns;
};
struct FileDialogHooks {
  std::function<std::vector<std::string>(const std::vector<FileFilter>&, const std::string& start, bool multi)> open;
  std::function<std::string(const std::vector<FileFilter>&, const std::string& start, const std::string& ext)> save;
  std::function<std::vector<std::string>(const std::string& title, const std::string& start)> folders;
};
FileDialogHooks set_file_dialog_hooks(FileDialogHooks hooks);
std::vector<std::string> open_file_dialog(QWidget* owner, const std::vector<FileFilter>& filters,
                                          const std::string& start, bool multi);
std::string save_file_dialog(QWidget* owner, const std::vector<FileFilter>& filters, const std::string& start,
                             const std::string& default_ext);
std::vector<std::string> pick_folders_dialog(QWidget* owner, const std::string& title, const std::string& start);

// The wait cursor for the lifetime of a scope.
class ScopedWaitCursor {
 public:
  ScopedWaitCursor();
  ~ScopedWaitCursor();
  ScopedWaitCursor(const ScopedWaitCursor&) = delete;
  ScopedWaitCursor& operator=(const ScopedWaitCursor&) = delete;
};
