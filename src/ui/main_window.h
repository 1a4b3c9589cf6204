// The main window: a menu bar over six tabs, the destination panel, the overall gauge, the status
// line, the log box and the start and cancel buttons, laid out from the 96-DPI layout numbers and
// stretched with the window (scrolled below its smallest size). It is the job engine's host: the
// worker's log lines, progress reports, prompts and result arrive as calls queued on the GUI
// thread. Everything here runs on the GUI thread unless marked "worker".
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "core/progress_speed.h"
#include "jobs/job_host.h"
#include "jobs/job_request.h"
#include "jobs/worker.h"
#include "ui/qt/gui_adapter.h"
#include "ui/window_services.h"

class QAction;
class QDialog;
class QMenu;
class QScrollArea;
class QTabWidget;

// Control ids.
enum ControlId {
  ID_TABS = 100, ID_IMAGE_PATH = 101, ID_IMAGE_BROWSE = 102, ID_IMAGE_INFO = 103, ID_DATA_LIST = 104,
  ID_ADD_FILES = 105, ID_ADD_FOLDER = 106, ID_DATA_REMOVE = 107, ID_DATA_CLEAR = 108, ID_VOLUME_LABEL = 109,
  ID_FILE_SYSTEM = 110, ID_UDF_REVISION = 111, ID_DISC_SIZE = 112, ID_DATA_GAUGE = 113, ID_DATA_SIZE_TEXT = 114,
  ID_BOOT_IMAGE = 115, ID_BOOT_BROWSE = 116, ID_ISO_PATH = 117, ID_ISO_BROWSE = 118, ID_AUDIO_LIST = 119,
  ID_ADD_AUDIO = 120, ID_AUDIO_REMOVE = 121, ID_MOVE_UP = 122, ID_MOVE_DOWN = 123, ID_AUDIO_CLEAR = 124,
  ID_AUDIO_GAUGE = 125, ID_AUDIO_TIME_TEXT = 126, ID_READ_PATH = 127, ID_READ_BROWSE = 128, ID_QUICK_ERASE = 129,
  ID_FULL_ERASE = 130, ID_RECORDER = 131, ID_REFRESH = 132, ID_EJECT = 133, ID_MEDIA_LINE = 134, ID_SPEED = 135,
  ID_COPIES = 136, ID_COPIES_UPDOWN = 137, ID_VERIFY = 138, ID_FINALIZE = 139, ID_EJECT_WHEN_DONE = 140,
  ID_OVERWRITE = 141, ID_SIMULATE = 142, ID_OVERBURN = 143, ID_LAYER_BREAK = 144, ID_LAYER_BREAK_LBA = 145,
  ID_GAPLESS = 146, ID_OVERALL_GAUGE = 147, ID_STATUS = 148, ID_LOG = 149, ID_START = 150, ID_CANCEL = 151,
  ID_BOOT_EMULATION = 152, ID_BOOT_EFI = 153, ID_ALBUM_TITLE = 154, ID_ALBUM_PERFORMER = 155, ID_FOLLOW_LINKS = 156,
  ID_NEW_FOLDER = 157, ID_RENAME = 158, ID_ROCK_RIDGE = 159, ID_ALSO_BURN_ON = 160, ID_READ_IMAGE = 161,
  ID_READ_COPY_CD = 162, ID_QUICK_FORMAT = 163, ID_FULL_FORMAT = 164, ID_FORMAT_LAYOUT = 165, ID_APPEND = 166,
};

constexpr int MAX_REGISTERED_CONTROLS = 170;

// How a control follows the window's size. Horizontally a control without X flags keeps its place
// in proportion to the width (up to one and a half times its layout numbers); GROW_X keeps its
// left edge there and its right edge at its distance from the window's right edge; MOVE_X keeps its
// size at its distance from the right edge. Vertically extra height goes half to the tab area (the
// lists grow with GROW_Y, what lies below them in a tab moves with MOVE_Y, the destination panel,
// gauge and status line move with it) and half to the log (LOG_GROW); the buttons below the log
// move with BOTTOM.
enum Anchor {
  GROW_X = 1, MOVE_X = 2, GROW_Y = 4, MOVE_Y = 8, LOG_GROW = 16, BOTTOM = 32,
};

class MainWindow : public QMainWindow, public JobHost {
  Q_OBJECT

 public:
  // Builds every control, lists the recorders and describes the image (hidden until shown).
  explicit MainWindow(const WindowServices& services = system_window_services(),
                      const JobEntryPoints& entries = default_job_entry_points());
  ~MainWindow() override;

  // Arguments after the program name: one image opens on "Write image", anything else goes to the
  // data compilation on "Write files".
  void handle_command_line(const std::vector<std::string>& args);

  // Tabs and the busy state.
  void set_active_tab(int tab);
  int active_tab() const { return active_tab_; }
  bool tab_change_allowed() const { return !busy_; }  // a tab change is refused while busy
  // The control with this id (null for unknown ids); the copies box and its up-down share one.
  QWidget* control(int id) const;
  template <class T>
  T* control_as(int id) const { return dynamic_cast<T*>(control(id)); }
  int tab_mask_of(int id) const;

  // JobHost.
  bool is_busy() const override { return busy_; }
  void set_busy(bool busy) override;
  void reset_progress() override;
  void append_log_line(int level, const char* text) override;
  void post_log(int level, std::string text) override;                         // worker
  void post_progress(std::unique_ptr<ProgressReport> report) override;         // worker
  void post_amount(uint64_t bytes_done, uint32_t recorder) override;           // worker
  int send_prompt(const std::string& text) override;                           // worker
  void post_recorder_result(uint32_t recorder, const std::string& name, JobResult result) override;  // worker
  void post_done(JobResult result) override;                                         // worker
  const char* control_advice(int control) const override;                            // worker

  // The four job messages as the GUI thread handles them.
  void on_job_log(int level, const std::string& text);
  void on_job_progress(const ProgressReport& report);
  int on_job_prompt(const std::string& text);
  // Logged, one line per recorder, and shown on that recorder's gauge.
  void on_recorder_result(uint32_t recorder, const std::string& name, JobResult result);
  void on_job_done(JobResult result);

  // User actions.
  void on_cancel();
  void on_media_change();  // a disc arrived or left: refresh the media line 1.5 s later
  void drop_paths(const std::vector<std::string>& paths);          // onto the window: by the active tab
  // Onto a compilation list; folder is the data compilation's new folder they were dropped on.
  void drop_on_list(int list_id, const std::vector<std::string>& paths, QTreeWidgetItem* folder = nullptr);
  SingleShotTimer& media_timer() { return timer1_; }

  // Compilation lists. A path is added once; on the data compilation it goes into folder (a new
  // folder; null: the top), refused with a warning where that folder already has its name.
  void add_to_list(int list_id, const std::string& path, QTreeWidgetItem* folder = nullptr);
  void add_files_dialog(int list_id);
  void add_folders_dialog();
  // A new folder in the selected one (or beside the selected row), its name open for editing.
  QTreeWidgetItem* new_folder();
  void rename_selected();  // opens the current row's name for editing
  void remove_selected(int list_id);
  void clear_list(int list_id);
  void move_selected(int list_id, int step);
  // The sources of a list in order (the data compilation's at every level).
  std::vector<std::string> list_paths(int list_id) const;
  // The data compilation as placements (parents first) and its sources; true when it is a tree,
  // false (tree left empty) when every row is a source at the top under its own name.
  bool compilation_tree(std::vector<DiscPlacement>& tree, std::vector<std::string>& sources) const;
  void update_compilation_size();
  void update_audio_totals();
  void show_fill(int gauge_id, int label_id, uint64_t used, uint64_t capacity, const std::string& text);

  // Drive panel and job launch.
  void refresh_recorders();
  // Selects the recorder a user named (number from 1, name, id or /dev/srN); false when none matches.
  bool select_recorder(const std::string& wanted);
  // The first recorder chosen and the others ticked under "Also burn on"; the first value that
  // matches no recorder, empty when all match.
  std::string select_recorders(const std::vector<std::string>& wanted);
  // A gauge per recorder over the overall gauge, showing each recorder's progress and result
  // until the next job starts (shown for a job on several recorders).
  void show_recorder_gauges(const std::vector<RecorderInfo>& recorders);
  QList<Gauge*> recorder_gauges() const;
  void refresh_media_line();
  void describe_image_path();
  void choose_file_for(int box_id);
  std::string read_control_text(int id) const;
  void launch_job();
  void eject_selected();
  const MediaStatus& current_media() const { return current_media_; }
  int recorder_count() const { return static_cast<int>(recorders_.size()); }
  // "Also burn on": the other recorders a burn writes the same discs to, by display name, in the
  // order listed. Setting it ticks the listed ones present (never the drive selected above).
  QStringList also_burn_on() const;
  void set_also_burn_on(const QStringList& names);
  // The job the start button runs: the active tab's, Copy CD on Read disc when that is chosen.
  uint32_t job_kind() const;

  const std::string& log_text() const { return log_text_; }
  // Every log line of this session (the log box is emptied past its limit; this is not).
  const std::string& full_log() const { return full_log_; }

  // The menus' actions. save_log writes the full log to path (a message box says why it could not).
  bool save_log(const std::string& path);
  void save_log_dialog();
  void show_full_log();
  void show_about();
  // The text About shows: program, version, licence.
  static QString about_text();

  // Settings kept between runs: window geometry, last folders, recorder, speed and options.
  // use_settings restores them from settings at once; they are written back on close.
  void use_settings(std::unique_ptr<QSettings> settings);
  void save_settings();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;  // the frame's resizes
  void keyPressEvent(QKeyEvent* event) override;  // Enter presses the start button
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Registered {
    int id = 0;
    int mask = 0;
    QPointer<QWidget> widget;
    bool disable_when_busy = false;
    int anchor = 0;
    QRect base;  // the scaled layout numbers
  };

  QWidget* create_control(const char* class_name, const std::string& text, uint32_t style, uint32_t ex_style,
                          int x, int y, int w, int h, int id, int mask, bool disable_when_busy, int anchor = 0);
  void layout_controls();  // places every control for the frame's current size
  QRect anchored(const QRect& base, int anchor) const;
  void build_menus();
  // The selected recorder's changer loads a new blank disc; a recorder without one, or a failure, is told.
  void load_new_blank_disc();
  void update_applicable_controls();  // what the tab and the disc make usable
  // Empty when the active tab's job can start with the recorder and disc shown, else why not.
  QString why_job_cannot_start() const;
  void append_to_full_log(const std::string& line);
  void restore_settings();
  std::string start_folder(const std::string& box_text, bool output) const;
  void remember_folder(const std::string& chosen, bool output);
  int scaled(int v) const { return scale_for_dpi(v, dpi_); }
  void build_controls();
  void build_tab_controls();
  void build_destination_panel();
  void build_common_controls();
  void fill_combos();
  QTreeWidgetItem* target_folder() const;  // where the data compilation's additions go
  void on_data_item_changed(QTreeWidgetItem* item, int column);  // a rename: kept or refused
  void connect_commands();
  void set_status(const std::string& text);
  void start_media_refresh_timer(uint32_t ms);
  void fill_also_burn_on(const QStringList& ticked);  // the menu for the recorders listed now
  void update_also_burn_on_caption();
  void on_read_choice();  // the path box's extension follows the choice of ISO or BIN/CUE
  QTreeWidget* list(int id) const { return control_as<QTreeWidget>(id); }
  Gauge* gauge(int id) const { return control_as<Gauge>(id); }
  bool checked(int id) const;
  int combo_data(int id) const;  // the selected item's data, 0 without a selection
  std::unique_ptr<JobRequest> build_request();

  const WindowServices& services_;
  const JobEntryPoints& entries_;
  int dpi_ = 96;
  int active_tab_ = 0;
  bool busy_ = false;
  std::vector<Registered> registry_;
  QScrollArea* scroll_ = nullptr;
  QWidget* frame_ = nullptr;  // the parent of every control, inside scroll_
  QTabWidget* tabs_ = nullptr;
  QRect tabs_base_;
  std::unique_ptr<QSettings> settings_;
  QAction* open_image_action_ = nullptr;
  QAction* new_disc_action_ = nullptr;  // Disc > New blank disc, for a recorder with a changer
  QPointer<QDialog> log_dialog_;
  QWidget* destination_box_ = nullptr;
  QMenu* also_burn_on_menu_ = nullptr;  // checkable, one action per recorder (its data: the index)
  QWidget* layer_break_label_ = nullptr;
  QWidget* layer_break_hint_ = nullptr;
  std::string last_source_folder_, last_output_folder_;
  std::string log_text_, full_log_;
  size_t log_chars_ = 0;
  SingleShotTimer timer1_;
  std::vector<RecorderInfo> recorders_;
  MediaStatus current_media_;
  // Each recorder's progress in the running (or last) job: one entry for a job on one recorder.
  // The overall gauge and the status line follow the slowest recorder still at work.
  struct RecorderProgress {
    QString name;
    Gauge* gauge = nullptr;       // over the overall gauge; null for a job on one recorder
    double percent = 0;           // the last percent told
    bool finished = false;        // its result came
    SpeedMeter speed;             // the running phase's amount and speed
    uint64_t amount = 0;          // the last amount the worker told ...
    bool amount_told = false;     // ... for the coming progress report
  };
  std::vector<RecorderProgress> progress_ = std::vector<RecorderProgress>(1);
  size_t slowest_recorder() const;
};

// The window's job context callbacks; user_data is the MainWindow.
void ui_log_sink(void* user_data, int level, const char* text);        // worker: queued
void ui_progress_sink(void* user_data, int phase, double percent, int elapsed_s, int remaining_s,
                      const char* text);                                // worker: queued
int ui_prompt_sink(void* user_data, const char* text);                 // worker: waits for the answer
void ui_direct_log_sink(void* user_data, int level, const char* text); // GUI thread: at once
