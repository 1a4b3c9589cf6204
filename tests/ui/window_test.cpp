// The main window, headless: tabs, busy state, job messages, confirmations, drops, launch
// validation and requests, the two compilation lists and their gauges, the media refresh timer.
#include <QCheckBox>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/version.h"
#include "imapi/recorders.h"
#include "jobs/jobs.h"
#include "platform/os/fake_clock.h"
#include "platform/os/files.h"
#include "ui/qt/desktop_notification.h"
#include "ui/qt/media_watch.h"
#include "platform/vrec/virtual_recorder.h"
#include "ui/main_window.h"

namespace {

// What the fake recorder layer reports.
std::vector<RecorderInfo> g_recorders;
// The disc fake_query reports, for whichever recorder is asked about. A window shows what it read
// last, so a test that changes this must call refresh_media_line() or build a new window before
// looking at the controls.
MediaStatus g_media;
// Counts the calls of fake_query, so a test can tell a refresh that happened from one that was
// only due. make_window() zeroes it before it builds the window, so queries made while building
// are included.
int g_media_queries = 0;

// Copies at most capacity recorders out and returns how many were copied; any beyond that are
// dropped. With none to report it also logs an error through ctx, which lets labels_and_states
// check that the window shows its own warning instead of both lines.
int fake_enumerate(RecorderInfo* out, int capacity, const JobContext* ctx) {
  if (g_recorders.empty()) job_log(ctx, LOG_ERROR, "No optical recorders found.");  // as the recorder layer does
  int n = 0;
  for (const RecorderInfo& r : g_recorders)
    if (n < capacity) out[n++] = r;
  return n;
}
// The recorder's id is ignored and the answer is a success: "no disc" is reported as a MediaStatus
// whose present field is unset, not as an error code.
int fake_query(const std::string&, MediaStatus* status, const JobContext*) {
  ++g_media_queries;
  *status = g_media;
  return 0;
}
int fake_eject(const RecorderInfo&) { return 0; }
// Sectors per second divided by the rate of 1x for the disc family: 75 for family 1, 2195 for
// family 3, 680 for the rest. The two speeds in dvd_media() divide evenly, 5440 / 680 = 8.0 and
// 2720 / 680 = 4.0, so the expected texts need no rounding.
double fake_speed_to_x(int sectors_per_second, uint32_t family) {
  return sectors_per_second / (family == 1 ? 75.0 : family == 3 ? 2195.0 : 680.0);
}
// Puts the path into the description, so the image tab's info text proves which file was
// described.
int fake_describe_image(const std::string& path, std::string& text) {
  text = "described " + path;
  return 0;
}
// Audio fixtures hold their duration in seconds as text, then optionally "title|performer";
// anything else is not audio.
double fake_describe_audio(const std::string& path, AudioTags* tags) {
  // A file that cannot be opened leaves word empty and so ends in the same -1 as a file that is
  // not audio.
  std::ifstream in(path);
  double seconds = -1;
  std::string word, names;
  in >> word;
  if (word != "audio") return -1;
  in >> seconds >> std::ws;
  // Takes the rest of the line, blanks included: "audio 125 Blue Moon|The Singers" gives 125
  // seconds and the names "Blue Moon|The Singers". For "audio 10" nothing is left to read and
  // names stays empty, so tags is not touched.
  std::getline(in, names);
  if (tags && !names.empty()) {
    tags->title = names.substr(0, names.find('|'));
    // The test for npos is needed because npos + 1 wraps round to 0: without it a title that has
    // no bar would be repeated as the performer.
    tags->performer = names.find('|') == std::string::npos ? "" : names.substr(names.find('|') + 1);
  }
  return seconds;
}
// What the changer answers: S_OK for a disc loaded, S_FALSE for a recorder without a changer, or a
// failure code. It outlives a test, so new_blank_disc_action sets it before each of its triggers.
HRESULT g_load_result = S_OK;
std::vector<std::string> g_loaded;  // recorders whose changer was asked for a blank disc
HRESULT fake_load_blank_disc(const std::string& unique_id) {
  g_loaded.push_back(unique_id);
  return g_load_result;
}
// The functions are matched to the members of WindowServices by position, so a member added or
// moved there has to be followed here.
const WindowServices kFakeServices = {fake_enumerate, fake_query, fake_eject, fake_speed_to_x, fake_describe_image,
                                      fake_describe_audio, fake_load_blank_disc};

// The jobs: each records its request and returns the result asked for; one asks a question first.
std::unique_ptr<JobRequest> g_request;
// The result record() hands back for the next job. Neither init() nor make_window() restores it,
// so a test that changes it must put JOB_OK back itself.
JobResult g_result = JOB_OK;
// What job_prompt returned to the fake job: 1 for OK, 0 for Cancel, and -1 while nothing was
// asked.
int g_prompt_answer = -1;
// Copies everything a job was called with into g_request. A null pointer means this kind of job
// has no such argument, and the field keeps its default. Tests read g_request after start() has
// returned, when the job is over, so nothing in it may refer to memory that belonged to the call.
JobResult record(uint32_t kind, const RecorderInfo* recorder, const BurnOptions* burn, const std::vector<std::string>* paths,
           const char* target, const DataDiscOptions* data, const JobContext* ctx) {
  // A new object for each job, so that no field of an earlier request can pass for one of this
  // job.
  g_request = std::make_unique<JobRequest>();
  g_request->kind = kind;
  if (recorder) g_request->recorder = *recorder;
  if (burn) g_request->burn = *burn;
  if (paths) g_request->paths = *paths;
  if (target) g_request->target_path = target;
  if (data) {
    // This copies the label and boot image as bare pointers, which are good only as long as the
    // caller's strings. The lines below keep the texts in strings of g_request and then redirect
    // or clear the pointers.
    g_request->data = *data;
    g_request->volume_label = data->volume_label ? data->volume_label : "";
    g_request->data.volume_label = g_request->volume_label.c_str();  // not into the worker's request
    // A null boot image is stored as "(none)", which tells it apart from an empty path that was
    // passed on.
    g_request->boot_image = data->boot_image ? data->boot_image : "(none)";
    g_request->data.boot_image = nullptr;  // points into the worker's request
    // The placements are copied into the request's own list and data.tree is then set from that
    // list. data_compilation_as_a_tree depends on it: it passes g_request->data to build_iso_job
    // after the fake job has ended.
    g_request->tree.assign(data->tree.begin(), data->tree.end());
    g_request->data.tree = g_request->tree;
  }
  // Two copies is the signal for asking. The request is already stored by now, so even a job whose
  // prompt is answered with Cancel leaves a g_request behind.
  if (burn && burn->copies == 2) g_prompt_answer = job_prompt(ctx, "Insert the next disc.");
  return g_result;
}
// The image path is handed over as the target, so tests of burning an image find it in target_path
// while paths stays empty.
JobResult job_burn_image(const RecorderInfo* r, const char* path, const BurnOptions* b, const JobContext* c) {
  return record(JOB_BURN_IMAGE, r, b, nullptr, path, nullptr, c);
}
JobResult job_burn_files(const RecorderInfo* r, std::span<const std::string> p, const DataDiscOptions* d,
                         const BurnOptions* b, const JobContext* c) {
  // record() takes a vector, so the span is copied into one first. The order of the paths is kept
  // and the tests compare it.
  const std::vector<std::string> paths(p.begin(), p.end());
  return record(JOB_BURN_FILES, r, b, &paths, nullptr, d, c);
}
JobResult job_build_iso(std::span<const std::string> p, const char* t, const DataDiscOptions* d, const JobContext* c) {
  const std::vector<std::string> paths(p.begin(), p.end());
  return record(JOB_BUILD_ISO, nullptr, nullptr, &paths, t, d, c);
}
JobResult job_audio_cd(const RecorderInfo* r, std::span<const std::string> p, const BurnOptions* b, const JobContext* c) {
  const std::vector<std::string> paths(p.begin(), p.end());
  return record(JOB_AUDIO_CD, r, b, &paths, nullptr, nullptr, c);
}
JobResult job_read_disc(const RecorderInfo* r, const char* t, const JobContext* c) {
  return record(JOB_READ_DISC, r, nullptr, nullptr, t, nullptr, c);
}
// record() has to run first because it replaces g_request; a value for full_erase stored before
// the call would be lost with the old object.
JobResult job_erase(const RecorderInfo* r, uint32_t full, const JobContext* c) {
  JobResult result = record(JOB_ERASE, r, nullptr, nullptr, nullptr, nullptr, c);
  g_request->full_erase = full;
  return result;
}
JobResult job_format(const RecorderInfo* r, const FormatOptions* options, const JobContext* c) {
  JobResult result = record(JOB_FORMAT, r, nullptr, nullptr, nullptr, nullptr, c);
  // Set after record() for the same reason as full_erase. The options are read without a null
  // check, so the window must pass them with every format job.
  g_request->format = *options;
  return result;
}
// Matched by position, like kFakeServices. One entry is null: no fake records that job. A Copy CD
// run is therefore tested with the real jobs in copy_cd_from_the_read_disc_tab, and tests with
// these fakes go no further than job_kind().
const JobEntryPoints kFakeJobs = {job_burn_image, job_burn_files, job_build_iso, job_audio_cd,
                                  job_read_disc,  job_erase,      nullptr,      job_format};

// Message boxes and beeps answered and recorded instead of shown.
struct Box {
  std::string text;
  uint32_t flags;
};
std::vector<Box> g_boxes;
// The message box hook takes from the front, so a test lists its answers in the order the boxes
// will come. make_window() empties the list, so the answers must be set after the window is built.
std::vector<int> g_answers;  // answers in order; IDOK when none is left
int g_beeps = 0;
std::vector<std::string> g_notes;  // desktop notifications as "summary: body"

// Derives all the names of a recorder from one id: "sr1" gives the id "sr1", the volume "/dev/sr1"
// and the display name "/dev/sr1 [VIRTUAL DVD 1.0]". recorder_chosen_by_number_name_or_device
// looks recorders up by each of these forms.
RecorderInfo recorder(const char* id) {
  RecorderInfo r;
  r.unique_id = id;
  r.display_name = std::string("/dev/") + id + " [VIRTUAL DVD 1.0]";
  r.volume = std::string("/dev/") + id;
  return r;
}

// A DVD+RW, blank or written. Its 2295104 sectors of 2048 bytes are 4700372992 bytes, shown as
// 4.38 GB; the 1000000 free sectors of the written disc are shown as 1.91 GB. Several tests expect
// these texts, so a change of the numbers reaches far.
MediaStatus dvd_media(bool blank) {
  MediaStatus m;
  m.present = 1;
  m.family = 2;
  m.type_name = "DVD+RW";
  m.layer_text = "Single layer, 4.7 GB";
  m.blank = blank;
  m.formatted = !blank;  // a used DVD+RW is formatted, written in place
  m.rewritable = 1;
  m.total_sectors = 2295104;
  m.free_sectors = blank ? 2295104 : 1000000;
  // Fastest first. The speed box puts "Maximum" in front of them, so its index 1 is 8.0x and its
  // index 2 is 4.0x.
  m.write_speeds[0] = 5440;  // 8.0x
  m.write_speeds[1] = 2720;  // 4.0x
  m.write_speed_count = 2;
  return m;
}

MediaStatus cd_media() {
  MediaStatus m;
  m.present = 1;
  m.family = 1;
  m.type_name = "CD-R";
  m.blank = 1;
  m.total_sectors = m.free_sectors = 359849;
  return m;
}

// A blank dual-layer disc made out of dvd_media(true). The physical type, name, layer count and
// rewritable flag differ; the sector counts, speeds and layer text stay those of the single-layer
// disc.
MediaStatus dvd_plus_r_dl_media() {
  MediaStatus m = dvd_media(true);
  m.physical_type = IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER;
  m.type_name = "DVD+R DL";
  m.layers = 2;
  m.rewritable = 0;
  return m;
}

}  // namespace

// Qt Test runs each private slot that takes no argument and returns nothing as a test, with init()
// before and cleanup() after it, and once per row where a slot of the same name plus "_data"
// supplies rows. Helpers among the slots that take arguments are not run. The fakes' globals, the
// hooks and the clock are shared by all tests, so a test that changes one which init() does not
// reset must restore it.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  // One folder for the whole run, deleted with the object. Files of earlier tests are still there,
  // which is why tests that keep settings remove their .ini file first and tests with virtual
  // drives use folder names of their own.
  QTemporaryDir dir_;
  // Time stands still until a test calls advance(), so timers and speeds can be checked to the
  // millisecond without waiting. It is declared before scoped_clock_ and is therefore destroyed
  // after it.
  FakeClock clock_;
  std::unique_ptr<ScopedClock> scoped_clock_;
  std::unique_ptr<MainWindow> w_;

  // Writes a small file and returns its full path, replacing a file of the same name. The
  // temporary stream closes at the end of its statement, so the content is on disk when the path
  // is returned. Audio fixtures need content that fake_describe_audio understands.
  std::string fixture(const std::string& name, const std::string& content = "data") {
    std::string path = dir_.path().toStdString() + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
  // Forgets what earlier windows caused, then builds a window on the fakes. The recorders and the
  // disc must be set before the call because the window reads them while it is built; answers for
  // message boxes must be set after it.
  void make_window() {
    g_request.reset();
    g_boxes.clear();
    g_answers.clear();
    g_beeps = 0;
    g_notes.clear();
    g_media_queries = 0;
    // The new window is complete before the assignment destroys the old one, so the two exist side
    // by side for a moment. References into the old window, such as its controls or log_text(),
    // are dead from here on.
    w_ = std::make_unique<MainWindow>(kFakeServices, kFakeJobs);
  }
  template <class T>
  T* c(int id) { return w_->control_as<T>(id); }
  std::string text_of(int id) { return w_->read_control_text(id); }
  // Goes through the tab widget as a click would, not through a method of the window, so the
  // window's reaction to the change is tested too. While a job runs the window puts the old tab
  // back.
  void select_tab(int tab) { c<QTabWidget>(ID_TABS)->setCurrentIndex(tab); }
  // Presses the start button and, when a job started, lets it run to its result.
  void start() {
    // A refusal shows its box through the hook inside the click, so the window is not busy
    // afterwards and the loop is skipped. Otherwise the loop sleeps until events come and handles
    // them: the job's log lines, prompts and result reach the window as events, and without it a
    // prompt would wait for ever.
    QTest::mouseClick(c<QPushButton>(ID_START), Qt::LeftButton);
    while (w_->is_busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // Paired with CoUninitialize() in cleanupTestCase(), on the same thread.
    QCOMPARE(com_init_thread(), 0);
    // Installed before init() builds the first window, so no window of these tests sees the
    // system's clock.
    scoped_clock_ = std::make_unique<ScopedClock>(clock_);
    // Replaces every message box for the whole run. It notes text and flags before it picks an
    // answer, so a box is on record whatever is answered. A test that lists no answers agrees to
    // everything.
    set_message_box_hook([](const std::string& text, uint32_t flags) {
      g_boxes.push_back({text, flags});
      if (g_answers.empty()) return IDOK;
      int answer = g_answers.front();
      // Each answer serves one box. After {IDCANCEL} the first question is declined and a repeated
      // one gets IDOK, which several tests use to press Start twice.
      g_answers.erase(g_answers.begin());
      return answer;
    });
    set_beep_hook([](uint32_t) { ++g_beeps; });
    set_notification_hook([](const std::string& summary, const std::string& body) { g_notes.push_back(summary + ": " + body); });
  }
  // Runs before each test and each data row: two recorders, both reporting a blank DVD+RW. A test
  // that needs something else changes the globals and calls make_window() again.
  void init() {
    g_recorders = {recorder("sr0"), recorder("sr1")};
    g_media = dvd_media(true);
    g_media_queries = 0;
    make_window();
  }
  // Destroys the window while the hooks and the fake clock are still in place.
  void cleanup() { w_.reset(); }
  void cleanupTestCase() { CoUninitialize(); }

  void starts_with_recorders_media_and_log() {
    QCOMPARE(c<QComboBox>(ID_RECORDER)->count(), 2);
    QCOMPARE(text_of(ID_MEDIA_LINE), std::string("DVD+RW  -  Single layer, 4.7 GB  -  blank, rewritable  -  free: 4.38 GB"));
    auto* speeds = c<QComboBox>(ID_SPEED);
    // "Maximum" and the two speeds of the fake disc.
    QCOMPARE(speeds->count(), 3);
    QCOMPARE(speeds->itemText(1), QString("8.0x"));
    // The item's data is the speed in tenths, which keeps it a whole number: 8.0x is 80.
    // image_request_carries_the_options shows the same entry arriving in the request as 8.0.
    QCOMPARE(speeds->itemData(1).toInt(), 80);
    QVERIFY(w_->log_text().find("I  Kestrila " KESTRILA_VERSION " ready.\r\n") != std::string::npos);
    QCOMPARE(text_of(ID_STATUS), std::string("Ready."));
    QCOMPARE(c<QSpinBox>(ID_COPIES)->value(), 1);
    QVERIFY(c<QCheckBox>(ID_FINALIZE)->isChecked() && c<QCheckBox>(ID_EJECT_WHEN_DONE)->isChecked());
    QVERIFY(c<QRadioButton>(ID_QUICK_ERASE)->isChecked());
    QCOMPARE(text_of(ID_AUDIO_TIME_TEXT), std::string("0 track(s), 0:00"));  // a DVD: no CD playing time
  }

  void without_recorders_only_maximum_speed_and_a_warning() {
    // init() has already built a window with two recorders, so the list is emptied and the window
    // built anew.
    g_recorders.clear();
    make_window();
    QCOMPARE(c<QComboBox>(ID_SPEED)->count(), 1);
    QCOMPARE(c<QComboBox>(ID_SPEED)->itemText(0), QString("Maximum"));
    QCOMPARE(text_of(ID_MEDIA_LINE), std::string("No recorder selected."));
    // The fake layer logs an error of its own, "No optical recorders found."; what the user must
    // see is this warning, which adds what still works.
    QVERIFY(w_->log_text().find("W  No optical recorders found. Building ISO images still works.") != std::string::npos);
    // With no recorder there is nothing to ask, so the disc must not be queried at all.
    QCOMPARE(g_media_queries, 0);
  }

  // One row per tab: the Start button's caption, whether Verify can be ticked, and samples of the
  // controls the tab shows and hides. The verify column is about being enabled, which is separate
  // from being shown: on Audio CD the box is hidden and disabled too.
  void tabs_show_their_controls_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QList<int>>("hidden");
    QTest::newRow("write image") << 0 << "Burn" << true << QList<int>{ID_IMAGE_PATH, ID_RECORDER, ID_SPEED}
                                 << QList<int>{ID_DATA_LIST, ID_GAPLESS, ID_ISO_PATH, ID_FOLLOW_LINKS, ID_ALBUM_TITLE};
    QTest::newRow("write files") << 1 << "Burn" << true << QList<int>{ID_DATA_LIST, ID_BOOT_IMAGE, ID_OVERWRITE, ID_FOLLOW_LINKS, ID_APPEND}
                                 << QList<int>{ID_ISO_PATH, ID_IMAGE_PATH, ID_ALBUM_PERFORMER};
    QTest::newRow("build iso") << 2 << "Build ISO" << true << QList<int>{ID_DATA_LIST, ID_ISO_PATH, ID_FOLLOW_LINKS}
                               << QList<int>{ID_RECORDER, ID_SPEED, ID_EJECT_WHEN_DONE, ID_MEDIA_LINE, ID_OVERWRITE, ID_APPEND};
    QTest::newRow("audio cd") << 3 << "Burn" << false << QList<int>{ID_AUDIO_LIST, ID_GAPLESS, ID_SPEED, ID_FINALIZE, ID_OVERWRITE,
                                                                  ID_ALBUM_TITLE, ID_ALBUM_PERFORMER}
                              << QList<int>{ID_VERIFY, ID_LAYER_BREAK, ID_FOLLOW_LINKS};
    QTest::newRow("read disc") << 4 << "Read" << true << QList<int>{ID_READ_PATH, ID_RECORDER, ID_EJECT_WHEN_DONE}
                               << QList<int>{ID_SPEED, ID_COPIES, ID_FINALIZE};
    QTest::newRow("erase") << 5 << "Erase" << true << QList<int>{ID_QUICK_ERASE, ID_FULL_ERASE, ID_QUICK_FORMAT, ID_FULL_FORMAT, ID_FORMAT_LAYOUT, ID_EJECT}
                           << QList<int>{ID_SIMULATE, ID_VERIFY};
  }
  void tabs_show_their_controls() {
    QFETCH(int, tab);
    QFETCH(QString, caption);
    QFETCH(bool, verify);
    QFETCH(QList<int>, shown);
    QFETCH(QList<int>, hidden);
    select_tab(tab);
    QCOMPARE(w_->active_tab(), tab);
    QCOMPARE(c<QPushButton>(ID_START)->text(), caption);
    QCOMPARE(c<QCheckBox>(ID_VERIFY)->isEnabled(), verify);
    // isHidden() reports whether a control was hidden on purpose. isVisible() would be false for
    // all of them, because init() does not show the window.
    for (int id : shown) QVERIFY2(!w_->control(id)->isHidden(), qPrintable(QString::number(id)));
    for (int id : hidden) QVERIFY2(w_->control(id)->isHidden(), qPrintable(QString::number(id)));
    // These belong to no tab and must stay whatever tab is chosen.
    for (int id : {ID_OVERALL_GAUGE, ID_STATUS, ID_LOG, ID_START, ID_CANCEL}) QVERIFY(!w_->control(id)->isHidden());
    QCOMPARE(c<QTabWidget>(ID_TABS)->tabText(tab),
             QString(std::array{"Write image", "Write files", "Build ISO", "Audio CD", "Read disc", "Erase / Format"}[tab]));
  }

  // The start button is usable only when the tab's job can start; its tooltip says why not.
  void jobs_start_only_with_a_usable_disc_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("disc");  // 0 none, 1 blank DVD+RW, 2 written DVD+RW, 3 pressed DVD, 4 write-protected
    QTest::addColumn<bool>("recorders");
    QTest::addColumn<QString>("why");
    QTest::newRow("burn, no recorder") << 0 << 1 << false << "No recorder is selected.";
    QTest::newRow("audio, no recorder") << 3 << 1 << false << "No recorder is selected.";
    QTest::newRow("erase, no recorder") << 5 << 1 << false << "No recorder is selected.";
    QTest::newRow("build iso, no recorder") << 2 << 0 << false << "";
    QTest::newRow("burn, no disc") << 0 << 0 << true << "No disc in drive.";
    QTest::newRow("burn, pressed") << 1 << 3 << true << "The disc is closed: insert a blank or rewritable disc.";
    // The tab here is Audio CD and the disc a DVD, so two reasons apply; the row fixes that write
    // protection is named before the wrong kind of disc.
    QTest::newRow("burn, protected") << 3 << 4 << true << "The disc is write-protected.";
    QTest::newRow("audio, a DVD") << 3 << 1 << true << "An audio CD needs a CD-R or CD-RW.";
    QTest::newRow("burn, written rewritable") << 0 << 2 << true << "";
    QTest::newRow("read, blank") << 4 << 1 << true << "The disc is blank.";
    QTest::newRow("read, pressed") << 4 << 3 << true << "";
    QTest::newRow("erase, pressed") << 5 << 3 << true << "The disc is not rewritable.";
    QTest::newRow("erase, rewritable") << 5 << 2 << true << "";
  }
  void jobs_start_only_with_a_usable_disc() {
    QFETCH(int, tab);
    QFETCH(int, disc);
    QFETCH(bool, recorders);
    QFETCH(QString, why);
    if (!recorders) g_recorders.clear();
    // Number 1 gives the blank disc; 2, 3 and 4 start from the written one and are altered below.
    // A default MediaStatus stands for an empty drive.
    g_media = disc == 0 ? MediaStatus{} : dvd_media(disc == 1);
    // A pressed disc is a written one that is neither rewritable nor formatted. Both flags have to
    // go, or the disc would still count as one that can be written again.
    if (disc == 3) g_media.rewritable = 0, g_media.formatted = 0, g_media.type_name = "DVD-ROM";
    if (disc == 4) g_media.write_protected = 1;
    make_window();
    select_tab(tab);
    // The row's text decides both checks: an empty one means the button works and has no tooltip,
    // any other means it is disabled and the tooltip gives exactly this reason.
    QCOMPARE(c<QPushButton>(ID_START)->isEnabled(), why.isEmpty());
    QCOMPARE(c<QPushButton>(ID_START)->toolTip(), why);
    if (why.isEmpty()) return;
    // Enter activates the window's Start button, which enter_in_a_box_presses_start relies on. A
    // disabled button must swallow it: no job and no message box either.
    QTest::keyClick(w_.get(), Qt::Key_Return);  // Enter does not start it either
    QVERIFY(!g_request);
    QVERIFY(g_boxes.empty());
  }

  // Controls show only where they apply, each thing has one name, and each message comes once.
  void labels_and_states() {
    QCOMPARE(c<QPushButton>(ID_ADD_AUDIO)->text(), QString("Add audio files…"));
    const QString overwrite = c<QCheckBox>(ID_OVERWRITE)->text();
    QCOMPARE(overwrite, QString("Overwrite rewritable"));
    // The advice quotes the checkbox by its caption. Comparing with the caption read from the
    // control keeps the two together when the wording changes.
    QVERIFY(QString(w_->control_advice(CONTROL_OVERWRITE)).contains('"' + overwrite + '"'));
    // Job kinds serve as tab numbers here and in other tests: the kinds of the first job on each
    // of the six tabs run from 0 to 5 in the order of the tabs.
    select_tab(JOB_ERASE);
    // Stays false when no label starts with "Erasing applies", so the check below covers both that
    // the tip exists and that it uses the checkbox's caption.
    bool tip_names_it = false;
    for (QLabel* label : w_->findChildren<QLabel*>())
      if (label->text().startsWith("Erasing applies")) tip_names_it = label->text().contains('"' + overwrite + '"');
    QVERIFY(tip_names_it);
    auto* box = w_->findChild<QGroupBox*>();
    const char* titles[] = {"Destination", "Destination", "Destination", "Destination", "Drive", "Drive"};
    for (int tab = 0; tab < 6; ++tab) {
      select_tab(tab);
      QCOMPARE(box->title(), QString(titles[tab]));
    }
    // Sizes in one unit system: the disc sizes as the compilation and the media line count them.
    auto* sizes = c<QComboBox>(ID_DISC_SIZE);
    QCOMPARE(sizes->itemText(3), QString("DVD (4.38 GB)"));
    QCOMPARE(sizes->itemText(2), QString("CD 80 min (702.82 MB)"));
    // Layer-break controls only for a DVD+R DL; the CD playing time only without a disc or with a CD.
    struct Case {
      MediaStatus media;
      bool layer_break, cd_time;
    } cases[] = {{dvd_media(true), false, false}, {dvd_plus_r_dl_media(), true, false}, {cd_media(), false, true},
                 {MediaStatus{}, false, true}};
    // One window goes through all four discs, so controls must come back as well as disappear. The
    // loop switches between two tabs because the layer break belongs to burning and the playing
    // time to Audio CD.
    for (const Case& k : cases) {
      g_media = k.media;
      // Changing g_media tells the window nothing; this call makes it read the disc again and
      // rearrange its controls.
      w_->refresh_media_line();
      select_tab(JOB_BURN_IMAGE);
      QCOMPARE(!w_->control(ID_LAYER_BREAK)->isHidden(), k.layer_break);
      QCOMPARE(!w_->control(ID_LAYER_BREAK_LBA)->isHidden(), k.layer_break);
      select_tab(JOB_AUDIO_CD);
      QCOMPARE(!w_->control(ID_AUDIO_GAUGE)->isHidden(), k.cd_time);
      // The gauge and the "of 80:00" part go together: where no CD playing time applies, the text
      // gives the total of the tracks alone.
      QCOMPARE(text_of(ID_AUDIO_TIME_TEXT).find("of 80:00") != std::string::npos, k.cd_time);
    }
    g_recorders.clear();
    make_window();
    const std::string& log = w_->log_text();
    // The literal is a long because std::count returns a signed difference type and QCOMPARE wants
    // both sides to have the same type.
    QCOMPARE(std::count(log.begin(), log.end(), '\n'), 2L);  // "ready." and one line about the recorders
    QVERIFY(log.find("W  No optical recorders found. Building ISO images still works.") != std::string::npos);
  }

  // --recorder names a recorder as kestrila-cli takes it: number, name, id or device.
  void recorder_chosen_by_number_name_or_device() {
    // Numbers count from 1, so "2" is index 1, while "0" and "3" lie outside two recorders. An
    // index of -1 marks names that must be refused, the empty one among them.
    struct Case {
      const char* wanted;
      int index;
    } cases[] = {{"2", 1}, {"1", 0}, {"/dev/sr1", 1}, {"sr0", 0}, {"/dev/sr1 [VIRTUAL DVD 1.0]", 1},
                 {"3", -1}, {"0", -1}, {"/dev/sr9", -1}, {"", -1}};
    for (const Case& k : cases) {
      // Starts from a recorder other than the wanted one, so a call that does nothing cannot pass.
      // For names that match nothing the start is index 0.
      c<QComboBox>(ID_RECORDER)->setCurrentIndex(k.index == 0 ? 1 : 0);
      const int before = c<QComboBox>(ID_RECORDER)->currentIndex();
      QCOMPARE(w_->select_recorder(k.wanted), k.index >= 0);
      // A refused name must leave the selection as it was.
      QCOMPARE(c<QComboBox>(ID_RECORDER)->currentIndex(), k.index >= 0 ? k.index : before);
    }
  }

  // The program: --recorder takes a device or a number, and refuses one that matches nothing;
  // --screenshot renders each tab at two sizes.
  void program_takes_the_recorder_options() {
    // Each case starts the built program as a process of its own, so these checks include main()
    // and its exit code, which the tests on a MainWindow object do not reach.
    struct Case {
      QStringList args;
      int exit_code;
      QString error;
    } cases[] = {
        {{"--recorder", "virtual0"}, 0, ""},
        {{"--recorder", "2"}, 0, ""},
        {{"--recorder", "3"}, 64, "kestrila: --recorder 3 matches no recorder\n"},
        {{"--recorder", "/dev/sr99"}, 64, "kestrila: --recorder /dev/sr99 matches no recorder\n"},
    };
    for (const Case& k : cases) {
      QProcess kestrila;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      // Qt's offscreen platform lets the program create its windows and render them without a
      // display.
      env.insert("QT_QPA_PLATFORM", "offscreen");
      kestrila.setProcessEnvironment(env);
      // Two virtual recorders are added in every case, which makes 2 the last number that matches
      // and 3 the first that does not.
      QStringList args = {"--virtual-recorder", "cd-r:" + dir_.path() + "/p1", "--virtual-recorder",
                          "dvd+r:" + dir_.path() + "/p2", "--screenshot", dir_.path() + "/shot.png"};
      kestrila.start(KESTRILA_WINDOW, args + k.args);
      // Waits up to a minute; exitCode() means something only after the process has ended.
      QVERIFY(kestrila.waitForFinished(60000));
      QCOMPARE(kestrila.exitCode(), k.exit_code);
      const QString error = kestrila.readAllStandardError();
      // Compared at the end only, since other lines may come before it on standard error. For the
      // runs that succeed, the error output is not checked.
      if (k.exit_code != 0) QVERIFY2(error.endsWith(k.error), qPrintable(error));
    }
    // --screenshot rendered every tab at the default size and at a larger one.
    for (int tab = 1; tab <= 6; ++tab) {
      // The program numbers the pictures from 1, one more than the tab index used elsewhere here:
      // Write image is shot-1.png.
      QImage normal(dir_.path() + QString("/shot-%1.png").arg(tab));
      QImage large(dir_.path() + QString("/shot-%1-large.png").arg(tab));
      QVERIFY(!normal.isNull() && !large.isNull());
      QVERIFY(large.width() > normal.width() && large.height() > normal.height());
    }
  }

  // Sends a drag of data over target and drops it at; true when the drop was taken.
  static bool drag_and_drop(QWidget* target, const QMimeData* data, QPoint at) {
    // The drop is sent only if the enter event was accepted, as in a real drag, where a widget
    // that refuses the enter gets no drop. The events go straight to the widget, so no mouse or
    // window system is involved; data stays the caller's.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
  }

  // Files from a file manager drop onto each list and the image tab; tracks reorder by dragging.
  void drops_from_a_file_manager_and_track_reordering() {
    w_->show();
    // The rows' rectangles used below are meaningful only after the window has been laid out on
    // screen.
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    const std::vector<std::string> t = {fixture("a.wav", "audio 10"), fixture("b.wav", "audio 20"),
                                        fixture("c.wav", "audio 30")};
    select_tab(JOB_AUDIO_CD);
    auto* audio = c<FileList>(ID_AUDIO_LIST);
    QVERIFY(!audio->placeholder().isEmpty());
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(t[0])), QUrl::fromLocalFile(QString::fromStdString(t[1])),
                   QUrl::fromLocalFile(QString::fromStdString(t[2]))});
    QVERIFY(drag_and_drop(audio->viewport(), &files, audio->viewport()->rect().center()));
    QCOMPARE(w_->list_paths(ID_AUDIO_LIST), t);
    // Each track counts two seconds more than its length: 10 + 20 + 30 + 3 * 2 = 66 seconds, shown
    // as 1:06.
    QCOMPARE(text_of(ID_AUDIO_TIME_TEXT), std::string("3 track(s), 1:06"));
    QMimeData text;
    text.setText("not a file");
    QVERIFY(!drag_and_drop(audio->viewport(), &text, audio->viewport()->rect().center()));
    // The first track dragged onto the lower half of the last one goes after it.
    audio->clearSelection();
    // The moved row is selected as well as described by the MIME data, because a drag by hand also
    // begins on a selected row.
    audio->topLevelItem(0)->setSelected(true);
    // The model's own MIME data marks the drag as one of rows inside the list and not of files.
    // mimeData() returns a new object that the caller owns.
    std::unique_ptr<QMimeData> rows(audio->model()->mimeData({audio->model()->index(0, 0)}));
    QRect last = audio->visualItemRect(audio->topLevelItem(2));
    // A quarter of the row's height below its centre is still inside the row but in its lower
    // half, which means "after this one". The upward move further down uses the same distance
    // above the centre.
    QVERIFY(drag_and_drop(audio->viewport(), rows.get(), last.center() + QPoint(0, last.height() / 4)));
    QCOMPARE(w_->list_paths(ID_AUDIO_LIST), (std::vector<std::string>{t[1], t[2], t[0]}));
    // ... and the last one onto the upper half of the first goes before it.
    audio->clearSelection();
    audio->topLevelItem(2)->setSelected(true);
    rows.reset(audio->model()->mimeData({audio->model()->index(2, 0)}));
    QRect first = audio->visualItemRect(audio->topLevelItem(0));
    QVERIFY(drag_and_drop(audio->viewport(), rows.get(), first.center() - QPoint(0, first.height() / 4)));
    // The second drag undoes the first, so the list is back in the order of the files.
    QCOMPARE(w_->list_paths(ID_AUDIO_LIST), t);

    select_tab(JOB_BURN_FILES);
    auto* data = c<FileList>(ID_DATA_LIST);
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(dir_.path())});
    QVERIFY(drag_and_drop(data->viewport(), &folder, data->viewport()->rect().center()));
    // A folder is one entry of the compilation under its own path; its files are not listed one by
    // one.
    QCOMPARE(w_->list_paths(ID_DATA_LIST), std::vector<std::string>{dir_.path().toStdString()});

    select_tab(JOB_BURN_IMAGE);
    QMimeData image;
    const std::string iso = fixture("dropped.iso");
    image.setUrls({QUrl::fromLocalFile(QString::fromStdString(iso))});
    // This drop goes to the window and not to a list: on Write image there is no list, and the
    // file lands in the path box.
    QVERIFY(drag_and_drop(w_.get(), &image, QPoint(100, 100)));
    QCOMPARE(text_of(ID_IMAGE_PATH), iso);
  }

  void busy_refuses_tab_changes_and_drops() {
    std::string file = fixture("busy.txt");
    select_tab(1);
    // Sets the busy state without a job, so the test can look at it for as long as it likes.
    w_->set_busy(true);
    QVERIFY(!c<QTabWidget>(ID_TABS)->isEnabled());
    QVERIFY(!c<QPushButton>(ID_START)->isEnabled() && c<QPushButton>(ID_CANCEL)->isEnabled());
    QVERIFY(!w_->control(ID_DATA_LIST)->isEnabled() && !w_->control(ID_COPIES)->isEnabled());
    // The status line must stay enabled, since it is where the progress of the job appears.
    QVERIFY(w_->control(ID_STATUS)->isEnabled());
    select_tab(3);
    QCOMPARE(w_->active_tab(), 1);
    // Both the window's idea of the tab and the tab widget must be back at 1; if they parted, the
    // page on screen and the job to be started would differ.
    QCOMPARE(c<QTabWidget>(ID_TABS)->currentIndex(), 1);
    w_->drop_paths({file});
    QCOMPARE(w_->list_paths(ID_DATA_LIST).size(), size_t(0));
    // The same call that ends a real job also ends the state set by set_busy(true).
    w_->on_job_done(JOB_OK);
    QVERIFY(!w_->is_busy() && c<QPushButton>(ID_START)->isEnabled() && !c<QPushButton>(ID_CANCEL)->isEnabled());
    QVERIFY(w_->control(ID_DATA_LIST)->isEnabled());
    select_tab(3);
    QCOMPARE(w_->active_tab(), 3);
    QVERIFY(!c<QCheckBox>(ID_VERIFY)->isEnabled());  // re-applied after the job
  }

  // The position is in thousandths and cut off, while the status text rounds: 42.57 percent gives
  // position 425, the text 42.6% and the title 42%. A time of -1 is unknown, and then the whole
  // part with the times is left out. A percentage below zero selects the moving bar; 0.0 is an
  // ordinary position.
  void progress_reports_data() {
    QTest::addColumn<int>("phase");
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("marquee");
    QTest::addColumn<int>("position");
    QTest::newRow("percent and times") << int(PHASE_WRITING) << 42.57 << 75 << 130
                                       << "Writing  42.6%   Sector 5 of 10   |   elapsed 1:15, remaining 2:10"
                                       << "42% Writing - Kestrila" << false << 425;
    QTest::newRow("remaining unknown") << int(PHASE_VERIFYING) << 10.0 << 5 << -1 << "Verifying  10.0%   Sector 5 of 10"
                                       << "10% Verifying - Kestrila" << false << 100;
    QTest::newRow("elapsed unknown") << int(PHASE_READING) << 0.0 << -1 << 0 << "Reading  0.0%   Sector 5 of 10"
                                     << "0% Reading - Kestrila" << false << 0;
    QTest::newRow("marquee") << int(PHASE_FINALIZING) << -1.0 << 3 << 4
                             << "Finalizing   Sector 5 of 10   |   elapsed 0:03, remaining 0:04" << "Finalizing - Kestrila"
                             << true << 0;
  }
  void progress_reports() {
    QFETCH(int, phase);
    QFETCH(double, percent);
    QFETCH(int, elapsed);
    QFETCH(int, remaining);
    QFETCH(QString, status);
    QFETCH(QString, title);
    QFETCH(bool, marquee);
    QFETCH(int, position);
    // Through the window's sink on another thread, as a worker reports.
    std::thread worker([&] { ui_progress_sink(w_.get(), phase, percent, elapsed, remaining, "Sector 5 of 10"); });
    worker.join();
    // The report is applied only now, on the GUI thread.
    QCoreApplication::processEvents();
    QCOMPARE(QString::fromStdString(text_of(ID_STATUS)), status);
    QCOMPARE(w_->windowTitle(), title);
    auto* gauge = w_->control_as<Gauge>(ID_OVERALL_GAUGE);
    QCOMPARE(gauge->is_marquee(), marquee);
    // A moving bar has no position, so the row's last column is not used for it.
    if (!marquee) QCOMPARE(gauge->value(), position);
  }

  void marquee_returns_to_a_position() {
    auto* gauge = w_->control_as<Gauge>(ID_OVERALL_GAUGE);
    // No percentage, no times and no text: the least a job can report.
    w_->on_job_progress(make_progress_report(PHASE_WRITING, -1, -1, -1, nullptr));
    QVERIFY(gauge->is_marquee());
    w_->on_job_progress(make_progress_report(PHASE_WRITING, 50, -1, -1, nullptr));
    QVERIFY(!gauge->is_marquee());
    // The moving bar must not leave its own range behind; positions count up to 1000, so 50
    // percent is 500.
    QCOMPARE(gauge->maximum(), 1000);
    QCOMPARE(gauge->value(), 500);
  }

  // A success beeps and shows no box, a failure shows a box and does not beep, and a cancelled job
  // does neither, since the user asked for it. The refresh column is false for Build ISO, which
  // touches no disc.
  void job_results_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<int>("gauge_state");
    QTest::addColumn<bool>("refresh");
    QTest::newRow("ok") << 0 << int(JOB_OK) << "Operation successfully completed." << "" << 1 << PBST_NORMAL << true;
    QTest::newRow("cancelled") << 4 << int(JOB_CANCELLED) << "Cancelled." << "" << 0 << PBST_ERROR << true;
    QTest::newRow("verify") << 1 << int(JOB_VERIFY_MISMATCH) << "Verify failed - see log."
                            << "Verification failed: the disc does not match the image." << 0 << PBST_ERROR << true;
    QTest::newRow("failed") << 5 << int(JOB_FAILED) << "Operation failed - see log."
                            << "The operation failed. See the log for details." << 0 << PBST_ERROR << true;
    QTest::newRow("no space on build iso") << 2 << int(JOB_NO_SPACE) << "Operation failed - see log."
                                           << "The operation failed. See the log for details." << 0 << PBST_ERROR << false;
  }
  void no_notification_while_the_window_is_active() {
    w_->show();
    w_->activateWindow();
    // Activation is granted by the window system some time after it is requested. Without the wait
    // the window could still be inactive and on_job_done() would announce the result.
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    w_->set_busy(true);
    w_->on_job_done(JOB_OK);
    QVERIFY(g_notes.empty());
    // Without the hook and without a session bus nothing is shown and nothing fails.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      // With the hook taken out, notify_desktop() takes its normal path, and without a session bus
      // it must return false. The hook goes back in before the test ends, because later tests read
      // g_notes.
      NotificationHook hook = set_notification_hook(nullptr);
      QVERIFY(!notify_desktop("Kestrila", "test"));
      set_notification_hook(hook);
    }
  }

  void job_results() {
    QFETCH(int, tab);
    QFETCH(int, result);
    QFETCH(QString, status);
    QFETCH(QString, box);
    QFETCH(int, beeps);
    QFETCH(int, gauge_state);
    QFETCH(bool, refresh);
    select_tab(tab);
    w_->set_busy(true);
    // Leaves the gauge moving, so the checks below prove that the end of a job also ends the
    // moving bar.
    w_->on_job_progress(make_progress_report(PHASE_WRITING, -1, -1, -1, nullptr));
    // Queries made so far are dropped; from here on the count shows just the refresh that follows
    // the job.
    g_media_queries = 0;
    w_->on_job_done(static_cast<JobResult>(result));  // QFETCH rows hold plain ints
    auto* gauge = w_->control_as<Gauge>(ID_OVERALL_GAUGE);
    QCOMPARE(QString::fromStdString(text_of(ID_STATUS)), status);
    QCOMPARE(w_->windowTitle(), QString("Kestrila"));
    QCOMPARE(g_beeps, beeps);
    QCOMPARE(g_boxes.size(), size_t(box.isEmpty() ? 0 : 1));
    if (!box.isEmpty()) QCOMPARE(g_boxes[0].text, box.toStdString());
    if (!box.isEmpty()) QCOMPARE(g_boxes[0].flags, MB_ICONERROR);
    QVERIFY(!gauge->is_marquee());
    QCOMPARE(gauge->state(), gauge_state);
    // The window is not the active one: the end is announced on the desktop.
    const char* tabs[] = {"Write image", "Write files", "Build ISO", "Audio CD", "Read disc", "Erase / Format"};
    // The summary names the tab and the body repeats the status line. The comparison is with the
    // whole list, so a second notification would fail it.
    QCOMPARE(g_notes, std::vector<std::string>{std::string(tabs[tab]) + ": " + status.toStdString()});
    if (result == JOB_OK) QCOMPARE(gauge->value(), 1000);
    // The media line is refreshed two seconds later (on the process clock), not before.
    QCOMPARE(w_->media_timer().is_active(), refresh);
    // One millisecond short of two seconds nothing may happen; the next advance reaches 2000
    // exactly and the timer fires. poll() tells whether it did, and for Build ISO it returns false
    // both times.
    clock_.advance(1999);
    QVERIFY(!w_->media_timer().poll());
    clock_.advance(1);
    QCOMPARE(w_->media_timer().poll(), refresh);
    QCOMPARE(g_media_queries, refresh ? 1 : 0);
  }

  // A change starts a wait of 1500 ms and another change starts it over. The first would be due at
  // 1500; the second comes at 1000 and moves that to 2500. So the poll at 2000 finds nothing and
  // the one at 2500 refreshes.
  void media_change_refreshes_later_and_restarts_postpone() {
    g_media = dvd_media(false);
    w_->on_media_change();
    clock_.advance(1000);
    w_->on_media_change();  // postpones
    clock_.advance(1000);
    QVERIFY(!w_->media_timer().poll());
    clock_.advance(500);
    QVERIFY(w_->media_timer().poll());
    // A written DVD+RW can be overwritten in place, so the line must call it formatted and not
    // appendable.
    QVERIFY(text_of(ID_MEDIA_LINE).find("appendable") == std::string::npos);
    QVERIFY(text_of(ID_MEDIA_LINE).find("formatted, rewritable  -  free: 1.91 GB") != std::string::npos);
    w_->set_busy(true);
    w_->on_media_change();
    QVERIFY(!w_->media_timer().is_active());  // ignored during a job
  }

  void cancel_asks_first_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("flag");
    QTest::addColumn<QString>("status");
    QTest::newRow("confirmed") << IDOK << 1 << "Cancelling...";
    QTest::newRow("declined") << IDCANCEL << 0 << "Ready.";
  }
  void cancel_asks_first() {
    QFETCH(int, answer);
    QFETCH(int, flag);
    QFETCH(QString, status);
    // The flag is global and outlives the window, so it is cleared before the test and again at
    // its end.
    cancel_requested.store(0);
    w_->on_cancel();  // idle: nothing
    QCOMPARE(g_boxes.size(), size_t(0));
    w_->set_busy(true);
    // Set after the call while idle, which must ask nothing and so must not use up this answer.
    g_answers = {answer};
    QTest::mouseClick(c<QPushButton>(ID_CANCEL), Qt::LeftButton);
    QCOMPARE(g_boxes.size(), size_t(1));
    QCOMPARE(g_boxes[0].text,
             std::string("Cancel the current operation? A write-once disc that is being written will probably be unusable."));
    QCOMPARE(g_boxes[0].flags, MB_ICONQUESTION | MB_OKCANCEL);
    QCOMPARE(cancel_requested.load(), flag);
    QCOMPARE(QString::fromStdString(text_of(ID_STATUS)), status);
    // The button stays usable after either answer, so a declined cancel can be asked for again.
    QVERIFY(c<QPushButton>(ID_CANCEL)->isEnabled());
    cancel_requested.store(0);
  }

  void quit_asks_only_while_busy() {
    w_->show();
    // close() returns whether the window agreed to close.
    QVERIFY(w_->close());  // idle: at once
    QCOMPARE(g_boxes.size(), size_t(0));
    w_->show();
    w_->set_busy(true);
    // The first attempt is declined and the window must stay visible; the second is confirmed. Two
    // boxes in all show that each attempt asks once.
    g_answers = {IDCANCEL, IDOK};
    QVERIFY(!w_->close());
    QCOMPARE(g_boxes.back().text, std::string("A disc operation is still running. Quit anyway? (The disc may be ruined.)"));
    QVERIFY(w_->isVisible());
    QVERIFY(w_->close());
    QCOMPARE(g_boxes.size(), size_t(2));
  }

  // What three dropped files do on each tab. Write image has room for one and takes the first.
  // Read disc and Erase have no use for files, so the window changes to Write files and adds them
  // there, which is why after_tab differs from tab in those rows.
  void drops_are_routed_by_tab_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("after_tab");
    QTest::addColumn<int>("data_items");
    QTest::addColumn<int>("audio_items");
    QTest::addColumn<bool>("image_set");
    QTest::newRow("write image uses the first") << 0 << 0 << 0 << 0 << true;
    QTest::newRow("write files") << 1 << 1 << 3 << 0 << false;
    QTest::newRow("build iso") << 2 << 2 << 3 << 0 << false;
    QTest::newRow("audio cd") << 3 << 3 << 0 << 3 << false;
    QTest::newRow("read disc switches") << 4 << 1 << 3 << 0 << false;
    QTest::newRow("erase switches") << 5 << 1 << 3 << 0 << false;
  }
  void drops_are_routed_by_tab() {
    QFETCH(int, tab);
    QFETCH(int, after_tab);
    QFETCH(int, data_items);
    QFETCH(int, audio_items);
    QFETCH(bool, image_set);
    // Audio fixtures suit every row: the audio list accepts nothing else, and to the data
    // compilation they are ordinary files.
    std::vector<std::string> files = {fixture("one.wav", "audio 60"), fixture("two.wav", "audio 61"),
                                      fixture("three.wav", "audio 62")};
    select_tab(tab);
    w_->drop_paths(files);
    QCOMPARE(w_->active_tab(), after_tab);
    QCOMPARE(c<QTabWidget>(ID_TABS)->currentIndex(), after_tab);
    QCOMPARE(int(w_->list_paths(ID_DATA_LIST).size()), data_items);
    QCOMPARE(int(w_->list_paths(ID_AUDIO_LIST).size()), audio_items);
    QCOMPARE(text_of(ID_IMAGE_PATH), image_set ? files[0] : std::string());
    if (image_set) QCOMPARE(text_of(ID_IMAGE_INFO), "described " + files[0]);
    if (data_items) QVERIFY(text_of(ID_DATA_SIZE_TEXT).find("(3 files)") != std::string::npos);
    // 60 + 61 + 62 seconds and two more for each track make 189 seconds, shown as 3:09.
    if (audio_items) QCOMPARE(text_of(ID_AUDIO_TIME_TEXT), std::string("3 track(s), 3:09"));
  }

  void url_drops_reach_the_window() {
    std::string file = fixture("dropped.iso");
    QMimeData mime;
    // One local file and one web address: the drag is accepted for the sake of the local file, and
    // the address, which names no file on this machine, is passed over.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file)), QUrl("https://example.org/remote.iso")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w_.get(), &drop);
    QCOMPARE(text_of(ID_IMAGE_PATH), file);
  }

  // A single disc image goes to Write image, whatever the case of its extension. Other files, and
  // more than one image at a time, go into the compilation on Write files.
  void command_line_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("image");
    QTest::newRow("upper-case iso") << QStringList{"DISC.ISO"} << 0 << true;
    QTest::newRow("cue sheet") << QStringList{"album.cue"} << 0 << true;
    QTest::newRow("text file") << QStringList{"notes.txt"} << 1 << false;
    QTest::newRow("two images") << QStringList{"a.iso", "b.iso"} << 1 << false;
  }
  void command_line() {
    QFETCH(QStringList, args);
    QFETCH(int, tab);
    QFETCH(bool, image);
    std::vector<std::string> paths;
    // The arguments are bare names; fixture() creates the files, so the window is given paths that
    // exist.
    for (const QString& a : args) paths.push_back(fixture(a.toStdString()));
    w_->handle_command_line(paths);
    QCOMPARE(w_->active_tab(), tab);
    QCOMPARE(text_of(ID_IMAGE_PATH), image ? paths[0] : std::string());
    QCOMPARE(w_->list_paths(ID_DATA_LIST).size(), image ? size_t(0) : paths.size());
  }

  // Inputs that Start refuses with a message. The values for the layer break are no multiple of 16
  // (100), not above zero (0, -16), not a number (12a) or missing. No image or file is chosen in
  // those rows either, so they also fix that the layer break is checked before the paths.
  void launch_refusals_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("recorders");
    QTest::addColumn<QString>("layer_break");  // empty: "Drive default"
    QTest::addColumn<QString>("message");
    QTest::addColumn<uint32_t>("flags");
    const uint32_t warn = MB_ICONWARNING, info = MB_ICONINFORMATION;
    const QString lba_message = "Enter the layer break as a sector number (LBA) that is a multiple of 16.";
    QTest::newRow("build iso needs no recorder") << 2 << false << "" << "Add some files or folders first." << info;
    QTest::newRow("layer break 100") << 0 << true << "100" << lba_message << warn;
    QTest::newRow("layer break 0") << 0 << true << "0" << lba_message << warn;
    QTest::newRow("layer break -16") << 1 << true << "-16" << lba_message << warn;
    QTest::newRow("layer break text") << 0 << true << "12a" << lba_message << warn;
    QTest::newRow("layer break empty") << 0 << true << "" << lba_message << warn;
    QTest::newRow("empty image") << 0 << true << "" << "Choose an image file first." << info;
    QTest::newRow("empty compilation") << 1 << true << "" << "Add some files or folders first." << info;
    QTest::newRow("empty audio list") << 3 << true << "" << "Add some audio files first." << info;
    QTest::newRow("empty read target") << 4 << true << "" << "Choose where to save the image." << info;
  }
  void launch_refusals() {
    QFETCH(int, tab);
    QFETCH(bool, recorders);
    QFETCH(QString, layer_break);
    QFETCH(QString, message);
    QFETCH(uint32_t, flags);
    if (!recorders) g_recorders.clear();
    // Start is disabled for a disc the job cannot use, and then no message would come. Each job
    // therefore gets a disc it accepts, so that the missing input is the only thing wrong.
    if (tab == JOB_READ_DISC) g_media = dvd_media(false);  // something to read
    if (tab == JOB_AUDIO_CD) g_media = cd_media();
    // The row's name decides the setup: the rows starting with "layer break" get a dual-layer
    // disc, since the controls for it show only with one. New rows must keep to this naming.
    if (QString(QTest::currentDataTag()).startsWith("layer break")) g_media = dvd_plus_r_dl_media();
    make_window();
    if (QString(QTest::currentDataTag()).startsWith("layer break")) {
      // Index 2 is the entry for a sector number of one's own, which makes the text box count.
      c<QComboBox>(ID_LAYER_BREAK)->setCurrentIndex(2);
      c<QLineEdit>(ID_LAYER_BREAK_LBA)->setText(layer_break);
    }
    select_tab(tab);
    // A copy and not a reference, because it is compared with the log after the click.
    std::string log_before = w_->log_text();
    start();
    QCOMPARE(g_boxes.size(), size_t(1));
    QCOMPARE(QString::fromStdString(g_boxes[0].text), message);
    QCOMPARE(g_boxes[0].flags, flags);
    QVERIFY(!g_request);
    QVERIFY(!w_->is_busy());
    QCOMPARE(w_->log_text(), log_before);  // nothing logged
  }

  void enter_in_a_box_presses_start() {
    // Enter in the path box must do what the Start button does; the message about the missing
    // image proves that it was reached.
    QTest::keyClick(c<QLineEdit>(ID_IMAGE_PATH), Qt::Key_Return);
    QCOMPARE(g_boxes.size(), size_t(1));
    QCOMPARE(g_boxes[0].text, std::string("Choose an image file first."));
  }

  void empty_iso_target_refused_after_paths() {
    // With a file in the compilation the check for an empty one passes, and the missing target is
    // what remains to be refused.
    w_->add_to_list(ID_DATA_LIST, fixture("a.txt"));
    select_tab(2);
    start();
    QCOMPARE(g_boxes.size(), size_t(1));
    QCOMPARE(g_boxes[0].text, std::string("Choose where to save the ISO file."));
    QVERIFY(!g_request);
  }

  void custom_layer_break_accepted() {
    g_media = dvd_plus_r_dl_media();
    make_window();
    c<QComboBox>(ID_LAYER_BREAK)->setCurrentIndex(2);
    // 2086912 is 130432 * 16, so it passes the rule that launch_refusals tests from the other
    // side.
    c<QLineEdit>(ID_LAYER_BREAK_LBA)->setText("2086912");
    c<QLineEdit>(ID_IMAGE_PATH)->setText(QString::fromStdString(fixture("dvd.iso")));
    start();
    QCOMPARE(g_boxes.size(), size_t(0));
    QVERIFY(g_request);
    QCOMPARE(g_request->burn.layer_break, 2086912);
  }

  void image_request_carries_the_options() {
    g_media = dvd_plus_r_dl_media();
    make_window();
    c<QComboBox>(ID_RECORDER)->setCurrentIndex(1);
    // The disc is read again for the newly chosen recorder before a speed is picked, because the
    // speeds offered depend on the disc.
    w_->refresh_media_line();
    c<QComboBox>(ID_SPEED)->setCurrentIndex(1);
    c<QSpinBox>(ID_COPIES)->setValue(3);
    c<QCheckBox>(ID_VERIFY)->setChecked(true);
    c<QCheckBox>(ID_FINALIZE)->setChecked(false);
    c<QCheckBox>(ID_SIMULATE)->setChecked(true);
    c<QCheckBox>(ID_OVERBURN)->setChecked(true);
    // Index 1 is the automatic layer break, which arrives as LAYER_BREAK_AUTO and not as a sector
    // number.
    c<QComboBox>(ID_LAYER_BREAK)->setCurrentIndex(1);
    std::string image = fixture("disc.iso");
    c<QLineEdit>(ID_IMAGE_PATH)->setText(QString::fromStdString(image));
    start();
    QVERIFY(g_request);
    QCOMPARE(g_request->kind, uint32_t(JOB_BURN_IMAGE));
    QCOMPARE(g_request->recorder.unique_id, std::string("sr1"));
    QCOMPARE(g_request->target_path, image);
    const BurnOptions& b = g_request->burn;
    QCOMPARE(b.speed, 8.0);
    QCOMPARE(b.copies, 3);
    QCOMPARE(b.verify, uint32_t(VERIFY_FULL));
    QCOMPARE(b.finalize, 0u);
    QCOMPARE(b.eject_when_done, 1u);
    QCOMPARE(b.simulate, 1u);
    QCOMPARE(b.overburn, 1u);
    // The one option left alone here; it must arrive as unset among the many that were changed.
    QCOMPARE(b.overwrite, 0u);
    QCOMPARE(b.layer_break, LAYER_BREAK_AUTO);
    QCOMPARE(w_->log_text().find(JOB_SEPARATOR_LINE) != std::string::npos, true);
    QCOMPARE(text_of(ID_STATUS), std::string("Operation successfully completed."));
  }

  // file_systems is a set of bits: 1 for ISO 9660, 2 for Joliet and 4 for UDF, so all three
  // together are 7. The automatic choice and the video layouts pass 0, and there the layout alone
  // decides.
  void data_request_layouts_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("fs_index");
    QTest::addColumn<int>("layout");
    QTest::addColumn<uint32_t>("file_systems");
    QTest::newRow("automatic") << 1 << 0 << int(LAYOUT_AUTO) << 0u;
    QTest::newRow("iso joliet udf") << 1 << 1 << int(LAYOUT_DATA) << 7u;
    QTest::newRow("udf only") << 2 << 2 << int(LAYOUT_DATA) << 4u;
    QTest::newRow("iso only") << 2 << 4 << int(LAYOUT_DATA) << 1u;
    QTest::newRow("dvd-video") << 1 << 5 << int(LAYOUT_DVD_VIDEO) << 0u;
    QTest::newRow("blu-ray") << 2 << 6 << int(LAYOUT_BLURAY_VIDEO) << 0u;
  }
  void data_request_layouts() {
    QFETCH(int, tab);
    QFETCH(int, fs_index);
    QFETCH(int, layout);
    QFETCH(uint32_t, file_systems);
    // b.txt goes in before a.txt, so the comparison of the paths would notice a list that sorts
    // its entries.
    std::vector<std::string> files = {fixture("b.txt"), fixture("a.txt")};
    for (const auto& f : files) w_->add_to_list(ID_DATA_LIST, f);
    c<QComboBox>(ID_FILE_SYSTEM)->setCurrentIndex(fs_index);
    c<QComboBox>(ID_UDF_REVISION)->setCurrentIndex(2);
    c<QComboBox>(ID_DISC_SIZE)->setCurrentIndex(3);
    c<QLineEdit>(ID_VOLUME_LABEL)->setText("MY DISC");
    c<QLineEdit>(ID_ISO_PATH)->setText(QString::fromStdString(dir_.path().toStdString() + "/out.iso"));
    // Ticked for the even entries only, so the rows between them cover both states. Rock Ridge
    // below is left out in a single row for the same purpose.
    c<QCheckBox>(ID_FOLLOW_LINKS)->setChecked(fs_index % 2 == 0);
    c<QCheckBox>(ID_ROCK_RIDGE)->setChecked(fs_index != 1);
    select_tab(tab);
    // Rock Ridge needs an ISO 9660 tree: not on UDF only or the video layouts.
    QCOMPARE(c<QCheckBox>(ID_ROCK_RIDGE)->isEnabled(), fs_index <= 1 || fs_index == 3 || fs_index == 4);
    start();
    QVERIFY(g_request);
    // The tab number is also the kind of its job, for both tabs used here.
    QCOMPARE(g_request->kind, uint32_t(tab));
    QCOMPARE(g_request->paths, files);
    QCOMPARE(g_request->data.layout, layout);
    QCOMPARE(g_request->data.file_systems, file_systems);
    QCOMPARE(g_request->data.udf_revision, 0x150u);
    QCOMPARE(g_request->volume_label, std::string("MY DISC"));
    QCOMPARE(g_request->boot_image, std::string("(none)"));
    QCOMPARE(g_request->data.follow_links, fs_index % 2 == 0);
    QCOMPARE(g_request->data.rock_ridge, fs_index != 1);
    QVERIFY(g_request->tree.empty());  // files under their own names: the flat case
    // Index 3 of the disc sizes is the DVD of 4.38 GB. The size limits an image file, so it is
    // checked for Build ISO alone.
    if (tab == JOB_BUILD_ISO) QCOMPARE(g_request->data.target_sectors, 2295104);
    if (tab == JOB_BUILD_ISO) QCOMPARE(g_request->target_path, dir_.path().toStdString() + "/out.iso");
  }

  // Disc > New blank disc asks the selected recorder's changer; a recorder without one, or a
  // failure, is told in a message box.
  void new_blank_disc_action() {
    // The action has no id, so it is found by its text, ampersand included. It stays null if the
    // menu no longer has it, and the check after the loop reports that.
    QAction* action = nullptr;
    for (QAction* a : w_->findChildren<QAction*>())
      if (a->text() == "&New blank disc") action = a;
    QVERIFY(action && action->isEnabled());
    c<QComboBox>(ID_RECORDER)->setCurrentIndex(1);
    g_loaded.clear();
    g_boxes.clear();
    g_load_result = S_OK;
    action->trigger();
    // The changer is asked by the recorder's id and not by its display name, and once.
    QCOMPARE(g_loaded, std::vector<std::string>{"sr1"});
    QVERIFY(g_boxes.empty());
    QVERIFY(w_->log_text().find("I  New blank disc in /dev/sr1 [VIRTUAL DVD 1.0].") != std::string::npos);
    // S_FALSE counts as success in the usual tests for HRESULT, yet no disc was loaded. It needs a
    // case of its own, and the message sends the user to the tray.
    g_load_result = S_FALSE;
    action->trigger();
    QCOMPARE(g_boxes.at(0).text, std::string("/dev/sr1 [VIRTUAL DVD 1.0] has no disc changer: insert a disc by hand."));
    g_load_result = E_IMAPI_RECORDER_LOCKED;
    action->trigger();
    // Only the beginning is compared, since the text of the error code follows. The boxes pile up,
    // so this one is at index 1.
    QCOMPARE(g_boxes.at(1).text.rfind("Cannot load a new blank disc into /dev/sr1 [VIRTUAL DVD 1.0]: ", 0), 0u);
    QCOMPARE(g_boxes.at(1).flags, MB_ICONERROR);
  }

  // "Add more later" on Write files is --append: the disc stays open and in the drive, whatever
  // the two checkboxes it stands for say; Build ISO has no such choice.
  void write_files_append_choice() {
    w_->add_to_list(ID_DATA_LIST, fixture("a.txt"));
    select_tab(JOB_BURN_FILES);
    QVERIFY(!c<QCheckBox>(ID_APPEND)->isHidden() && !c<QCheckBox>(ID_APPEND)->isChecked());
    c<QCheckBox>(ID_APPEND)->setChecked(true);
    QVERIFY(!c<QCheckBox>(ID_FINALIZE)->isEnabled() && !c<QCheckBox>(ID_EJECT_WHEN_DONE)->isEnabled());
    // The two boxes keep their ticks while they are disabled. The request below still says 0 for
    // both, which shows that the append choice overrides them without changing them.
    QVERIFY(c<QCheckBox>(ID_FINALIZE)->isChecked() && c<QCheckBox>(ID_EJECT_WHEN_DONE)->isChecked());
    start();
    QVERIFY(g_request);
    QCOMPARE(g_request->kind, uint32_t(JOB_BURN_FILES));
    QCOMPARE(g_request->burn.finalize, 0u);
    QCOMPARE(g_request->burn.eject_when_done, 0u);
    // Taking the choice back must bring both boxes back into force; the second request then
    // carries the ticks they had all along.
    c<QCheckBox>(ID_APPEND)->setChecked(false);
    QVERIFY(c<QCheckBox>(ID_FINALIZE)->isEnabled() && c<QCheckBox>(ID_EJECT_WHEN_DONE)->isEnabled());
    // Cleared so that the next check cannot be met by the request of the first run.
    g_request.reset();
    start();
    QVERIFY(g_request);
    QCOMPARE(g_request->burn.finalize, 1u);
    QCOMPARE(g_request->burn.eject_when_done, 1u);
    select_tab(JOB_BUILD_ISO);
    QVERIFY(c<QCheckBox>(ID_APPEND)->isHidden());
  }

  // The boot choices of the CLI: usable once there is a boot image, carried in the request.
  void boot_choices_follow_the_boot_image() {
    w_->add_to_list(ID_DATA_LIST, fixture("boot.txt"));
    c<QLineEdit>(ID_ISO_PATH)->setText(QString::fromStdString(dir_.path().toStdString() + "/boot.iso"));
    select_tab(JOB_BUILD_ISO);
    QVERIFY(!c<QComboBox>(ID_BOOT_EMULATION)->isEnabled() && !c<QCheckBox>(ID_BOOT_EFI)->isEnabled());
    // Typed key by key, as a user would, and the two controls must follow the text. No file of
    // this name is created: the path is only passed on to the fake job.
    QTest::keyClicks(c<QLineEdit>(ID_BOOT_IMAGE), dir_.path() + "/boot.img");
    QVERIFY(c<QComboBox>(ID_BOOT_EMULATION)->isEnabled() && c<QCheckBox>(ID_BOOT_EFI)->isEnabled());
    QCOMPARE(c<QComboBox>(ID_BOOT_EMULATION)->currentText(), QString("No emulation"));
    c<QComboBox>(ID_BOOT_EMULATION)->setCurrentIndex(4);
    QTest::mouseClick(c<QCheckBox>(ID_BOOT_EFI), Qt::LeftButton);
    start();
    QVERIFY(g_request);
    QCOMPARE(g_request->boot_image, dir_.path().toStdString() + "/boot.img");
    QCOMPARE(g_request->data.boot_emulation, 4u);  // hard disk
    QVERIFY(g_request->data.boot_efi);
  }

  void audio_read_erase_requests() {
    g_media = cd_media();
    make_window();
    std::vector<std::string> tracks = {fixture("t1.flac", "audio 200"), fixture("t2.mp3", "audio 100")};
    for (const auto& t : tracks) w_->add_to_list(ID_AUDIO_LIST, t);
    c<QCheckBox>(ID_GAPLESS)->setChecked(true);
    select_tab(3);
    // Overwrite is ticked although the disc is blank. No question comes then, as
    // overwrite_question_only_for_burns shows, so the job starts directly.
    QTest::mouseClick(c<QCheckBox>(ID_OVERWRITE), Qt::LeftButton);
    QTest::keyClicks(c<QLineEdit>(ID_ALBUM_TITLE), "Night Drive");
    QTest::keyClicks(c<QLineEdit>(ID_ALBUM_PERFORMER), "The Quiet Ones");
    start();
    QCOMPARE(g_request->kind, uint32_t(JOB_AUDIO_CD));
    QCOMPARE(g_request->paths, tracks);
    QCOMPARE(g_request->burn.gapless, 1u);
    QVERIFY(g_request->burn.overwrite);
    QCOMPARE(g_request->burn.album_title, std::string("Night Drive"));
    QCOMPARE(g_request->burn.album_performer, std::string("The Quiet Ones"));

    select_tab(4);
    // Reading needs a written disc, and the blank CD from above would keep Start disabled. The
    // same DVD+RW then serves for erasing and formatting, which need a rewritable one.
    g_media = dvd_media(false);
    w_->refresh_media_line();
    c<QLineEdit>(ID_READ_PATH)->setText("/tmp/read.iso");
    start();
    QCOMPARE(g_request->kind, uint32_t(JOB_READ_DISC));
    QCOMPARE(g_request->target_path, std::string("/tmp/read.iso"));

    select_tab(5);
    c<QRadioButton>(ID_FULL_ERASE)->setChecked(true);
    // The request of the read job is cleared, or the check that a declined erase starts nothing
    // would find it.
    g_request.reset();
    g_boxes.clear();
    g_answers = {IDCANCEL};
    start();
    QVERIFY(!g_request);
    QCOMPARE(g_boxes.at(0).text, std::string("Erase the disc in the selected drive? All data on it will be lost."));
    // The single answer was used up, so this time the question gets IDOK and the job runs.
    start();
    QCOMPARE(g_request->kind, uint32_t(JOB_ERASE));
    QCOMPARE(g_request->full_erase, 1u);

    // The same tab formats: quick or full, with the layout chosen; the Start button says which.
    QVERIFY(!c<QComboBox>(ID_FORMAT_LAYOUT)->isEnabled());
    // One line for each kind of format: the radio button and layout entry to choose, and the
    // values the request must then carry.
    struct FormatCase { int radio; int layout_index; bool full; uint32_t layout; };
    for (const FormatCase& f : {FormatCase{ID_QUICK_FORMAT, 2, false, FORMAT_LAYOUT_NO_SPARE_AREAS},
                                FormatCase{ID_FULL_FORMAT, 3, true, FORMAT_LAYOUT_RESTRICTED_OVERWRITE}}) {
      c<QRadioButton>(f.radio)->setChecked(true);
      QCOMPARE(c<QPushButton>(ID_START)->text(), QString("Format"));
      QVERIFY(c<QComboBox>(ID_FORMAT_LAYOUT)->isEnabled());
      c<QComboBox>(ID_FORMAT_LAYOUT)->setCurrentIndex(f.layout_index);
      g_request.reset();
      g_boxes.clear();
      // Every format must ask anew: a Cancel that leaves no request, then an OK that does.
      g_answers = {IDCANCEL};
      start();
      QVERIFY(!g_request);
      QCOMPARE(g_boxes.at(0).text, std::string("Format the disc in the selected drive? All data on it will be lost."));
      start();
      QCOMPARE(g_request->kind, uint32_t(JOB_FORMAT));
      QCOMPARE(g_request->format.full, f.full);
      QCOMPARE(g_request->format.layout, f.layout);
    }
    c<QRadioButton>(ID_QUICK_ERASE)->setChecked(true);
    QCOMPARE(c<QPushButton>(ID_START)->text(), QString("Erase"));
  }

  // "Also burn on" offers every recorder but the one selected above, keeps its ticks for the
  // recorders still listed and between runs; Read disc's Copy CD choice wants a CD and a .cue.
  void also_burn_on_and_the_copy_choice() {
    g_recorders = {recorder("sr0"), recorder("sr1"), recorder("sr2")};
    make_window();
    const QString ini = dir_.path() + "/also.ini";
    // The file could remain from an earlier use of the folder, and the test must start without
    // saved ticks.
    QFile::remove(ini);
    w_->use_settings(std::make_unique<QSettings>(ini, QSettings::IniFormat));
    auto* button = c<QPushButton>(ID_ALSO_BURN_ON);
    // Reads the menu anew at each call, because its entries change with the recorder selected
    // above.
    auto names = [&] {
      QStringList listed;
      for (QAction* action : button->menu()->actions()) listed << action->text();
      return listed;
    };
    const QString sr0 = "/dev/sr0 [VIRTUAL DVD 1.0]", sr1 = "/dev/sr1 [VIRTUAL DVD 1.0]", sr2 = "/dev/sr2 [VIRTUAL DVD 1.0]";
    QCOMPARE(names(), (QStringList{sr1, sr2}));
    QVERIFY(!button->isHidden() && button->isEnabled());
    // Entry 1 is sr2, since the selected sr0 is not offered.
    button->menu()->actions().at(1)->trigger();
    QCOMPARE(w_->also_burn_on(), QStringList{sr2});
    QCOMPARE(button->text(), QString("Also on 1"));
    QVERIFY(w_->select_recorder("2"));  // the drive selected above leaves the list, the tick stays
    QCOMPARE(names(), (QStringList{sr0, sr2}));
    QCOMPARE(w_->also_burn_on(), QStringList{sr2});
    // Recorder 3 is sr2, the ticked one. A recorder burnt on anyway cannot also be an extra one,
    // so the ticks come back empty.
    QVERIFY(w_->select_recorder("3"));
    QCOMPARE(w_->also_burn_on(), QStringList{});
    // A name that matches no listed recorder is dropped without harm to the others.
    w_->set_also_burn_on({sr0, sr1, "/dev/sr9 gone"});
    QCOMPARE(w_->also_burn_on(), (QStringList{sr0, sr1}));
    // Closing writes the settings, and the next window given the same file reads them. This is how
    // the tests imitate a restart of the program.
    QVERIFY(w_->close());
    make_window();
    w_->use_settings(std::make_unique<QSettings>(ini, QSettings::IniFormat));
    QCOMPARE(c<QComboBox>(ID_RECORDER)->currentIndex(), 2);
    QCOMPARE(w_->also_burn_on(), (QStringList{sr0, sr1}));
    select_tab(JOB_READ_DISC);
    QVERIFY(c<QPushButton>(ID_ALSO_BURN_ON)->isHidden());
    // The recorders are enumerated anew by the Refresh button; with one left, the button for more
    // recorders has nothing to offer.
    g_recorders = {recorder("sr0")};
    QTest::mouseClick(c<QPushButton>(ID_REFRESH), Qt::LeftButton);
    select_tab(JOB_BURN_IMAGE);
    QVERIFY(!c<QPushButton>(ID_ALSO_BURN_ON)->isEnabled());  // nothing else to burn on

    select_tab(JOB_READ_DISC);
    g_media = dvd_media(false);
    w_->refresh_media_line();
    // The capital letters are deliberate: the extension must be recognised in any case before it
    // is exchanged for .cue. Going back to an image puts .iso in its place.
    c<QLineEdit>(ID_READ_PATH)->setText("/tmp/disc.ISO");
    c<QRadioButton>(ID_READ_COPY_CD)->setChecked(true);
    QCOMPARE(text_of(ID_READ_PATH), std::string("/tmp/disc.cue"));
    QVERIFY(!c<QPushButton>(ID_START)->isEnabled());
    QCOMPARE(c<QPushButton>(ID_START)->toolTip(), QString("Copy CD needs a CD in the drive."));
    g_media = cd_media();
    // cd_media() is blank, and a blank disc has nothing to copy.
    g_media.blank = 0;
    w_->refresh_media_line();
    QVERIFY(c<QPushButton>(ID_START)->isEnabled());
    // The tab is the same but the job differs, so job_kind() has to look at the choice made on it
    // and not just at the tab number.
    QCOMPARE(w_->job_kind(), uint32_t(JOB_COPY_CD));
    c<QRadioButton>(ID_READ_IMAGE)->setChecked(true);
    QCOMPARE(text_of(ID_READ_PATH), std::string("/tmp/disc.iso"));
    QCOMPARE(w_->job_kind(), uint32_t(JOB_READ_DISC));
    c<QRadioButton>(ID_READ_COPY_CD)->setChecked(true);
    QVERIFY(c<QRadioButton>(ID_QUICK_ERASE)->isChecked());  // a pair of its own
    QVERIFY(w_->close());
    make_window();
    w_->use_settings(std::make_unique<QSettings>(ini, QSettings::IniFormat));
    QVERIFY(c<QRadioButton>(ID_READ_COPY_CD)->isChecked() && !c<QRadioButton>(ID_READ_IMAGE)->isChecked());
  }

  void overwrite_question_only_for_burns_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("blank");
    QTest::addColumn<bool>("asks");
    QTest::newRow("image, written disc") << 0 << false << true;
    QTest::newRow("files, written disc") << 1 << false << true;
    QTest::newRow("image, blank disc") << 0 << true << false;
    QTest::newRow("audio, written CD-RW") << 3 << false << true;
    QTest::newRow("audio, blank CD-RW") << 3 << true << false;
    QTest::newRow("build iso") << 2 << false << false;
    QTest::newRow("read disc") << 4 << false << false;
  }
  void overwrite_question_only_for_burns() {
    QFETCH(int, tab);
    QFETCH(bool, blank);
    QFETCH(bool, asks);
    g_media = dvd_media(blank);
    // cd_media() is a blank CD-R; with these two changes it stands for a CD-RW, blank or written
    // as the row says.
    if (tab == JOB_AUDIO_CD) g_media = cd_media(), g_media.blank = blank, g_media.rewritable = 1;
    make_window();
    c<QCheckBox>(ID_OVERWRITE)->setChecked(true);
    // Every tab gets its input, whichever one the row uses, so a missing path cannot be what stops
    // the job.
    c<QLineEdit>(ID_IMAGE_PATH)->setText(QString::fromStdString(fixture("x.iso")));
    c<QLineEdit>(ID_READ_PATH)->setText("/tmp/x.iso");
    c<QLineEdit>(ID_ISO_PATH)->setText("/tmp/x.iso");
    w_->add_to_list(ID_DATA_LIST, fixture("x.txt"));
    w_->add_to_list(ID_AUDIO_LIST, fixture("x.wav", "audio 10"));
    select_tab(tab);
    // Cancel turns the question into something visible: if it is asked, no request may follow, and
    // if it is not, the job runs. That is the meaning of the last check.
    g_answers = {IDCANCEL};
    start();
    // The box is recognised by its text, so another message would not count as the question.
    bool asked = !g_boxes.empty() && g_boxes[0].text.find("\"Overwrite rewritable\" is ticked") != std::string::npos;
    QCOMPARE(asked, asks);
    QCOMPARE(bool(g_request), !asks);
  }

  void prompt_waits_for_the_answer() {
    // A request for two copies makes the fake job ask; the box answers Cancel.
    c<QSpinBox>(ID_COPIES)->setValue(2);
    c<QLineEdit>(ID_IMAGE_PATH)->setText(QString::fromStdString(fixture("copy.iso")));
    g_answers = {IDCANCEL};
    g_prompt_answer = -1;
    start();
    // The answer travelled from the box back into the waiting job: Cancel arrives there as 0.
    QCOMPARE(g_prompt_answer, 0);
    QCOMPARE(g_boxes.at(0).text, std::string("Insert the next disc."));
    QCOMPARE(g_boxes.at(0).flags, MB_ICONINFORMATION | MB_OKCANCEL);
    g_boxes.clear();
    // No answer is left in the list, so the box gives OK and the job receives 1.
    start();
    QCOMPARE(g_prompt_answer, 1);
  }

  // Progress shows the amount done and the current speed as a multiple of the disc's and in MB/s.
  void progress_shows_amount_and_speed() {
    select_tab(JOB_BURN_FILES);
    w_->reset_progress();
    // The amount has to be posted before the progress report, because the report makes the window
    // write the status line, with the amount known at that time.
    auto report = [&](uint64_t bytes) {
      w_->post_amount(bytes, 0);
      w_->post_progress(std::make_unique<ProgressReport>(make_progress_report(PHASE_WRITING, 50, 10, 10, "Track 1")));
      QCoreApplication::processEvents();
    };
    // The first report at zero bytes gives the speed a starting point; one report alone has no
    // time to measure against, and the text shows an amount but no speed.
    report(0);
    QCOMPARE(QString::fromStdString(text_of(ID_STATUS)), QString("Writing  50.0%   0 bytes   Track 1   |   elapsed 0:10, remaining 0:10"));
    clock_.advance(1000);
    // 8 * 680 * 2048 = 11141120 bytes, or 10.625 MB, shown with two digits as 10.62. They took one
    // second of the fake clock, hence 10.6 MB/s; the same 5440 sectors a second divided by 680
    // give 8.0x.
    report(8 * 680 * 2048);  // 8x on the fake DVD scale
    QCOMPARE(QString::fromStdString(text_of(ID_STATUS)),
             QString("Writing  50.0%   10.62 MB   8.0x, 10.6 MB/s   Track 1   |   elapsed 0:10, remaining 0:10"));
    w_->post_progress(std::make_unique<ProgressReport>(make_progress_report(PHASE_VERIFYING, 1, 0, 0, "")));
    QCoreApplication::processEvents();  // no amount told: none shown
    QCOMPARE(QString::fromStdString(text_of(ID_STATUS)), QString("Verifying  1.0%      |   elapsed 0:00, remaining 0:00"));
  }

  void failed_job_shows_its_box() {
    g_result = JOB_FAILED;
    c<QLineEdit>(ID_IMAGE_PATH)->setText(QString::fromStdString(fixture("fail.iso")));
    start();
    // Restored before the checks: QCOMPARE leaves the function when it fails, and JOB_FAILED would
    // then stay set for the following tests.
    g_result = JOB_OK;
    QCOMPARE(g_boxes.size(), size_t(1));
    QCOMPARE(g_boxes[0].text, std::string("The operation failed. See the log for details."));
    QCOMPARE(text_of(ID_STATUS), std::string("Operation failed - see log."));
  }

  void lists_refuse_duplicates_and_missing_paths() {
    std::string a = fixture("dup.txt"), b = fixture("DUP.txt");
    w_->add_to_list(ID_DATA_LIST, a);
    // The same path a second time adds nothing. The path is what counts here, so dup.txt and
    // DUP.txt are two files.
    w_->add_to_list(ID_DATA_LIST, a);
    w_->add_to_list(ID_DATA_LIST, b);  // another file on a case-sensitive file system
    w_->add_to_list(ID_DATA_LIST, dir_.path().toStdString() + "/missing.txt");
    // The slash at the end is removed before the path is compared and stored, so the next line
    // names a folder already in the list.
    w_->add_to_list(ID_DATA_LIST, dir_.path().toStdString() + "/");
    w_->add_to_list(ID_DATA_LIST, dir_.path().toStdString());  // the same folder
    QCOMPARE(w_->list_paths(ID_DATA_LIST), (std::vector<std::string>{a, b, dir_.path().toStdString()}));
    QTreeWidget* l = w_->control_as<QTreeWidget>(ID_DATA_LIST);
    QCOMPARE(l->topLevelItem(0)->text(0), QString("dup.txt"));
    // The content of a fixture is "data" unless told otherwise, hence 4 bytes.
    QCOMPARE(l->topLevelItem(0)->text(1), QString("4 bytes"));
    QCOMPARE(l->topLevelItem(0)->text(2), QString::fromStdString(a));
    QCOMPARE(l->topLevelItem(2)->text(1), QString("<folder>"));
    QCOMPARE(l->topLevelItem(2)->text(0), QDir(dir_.path()).dirName());
    // Another file of a name the folder already holds is refused, saying so.
    QDir(dir_.path()).mkdir("other");
    // A different path but the same name at the same place in the compilation: a disc folder
    // cannot hold two items of one name. Unlike a repeated path, this refusal is logged.
    const std::string c = dir_.path().toStdString() + "/other/dup.txt";
    std::ofstream(c) << "other";
    w_->add_to_list(ID_DATA_LIST, c);
    QCOMPARE(l->topLevelItemCount(), 3);
    QVERIFY(w_->log_text().find("W  Not added: " + c + " (the compilation already has \"dup.txt\" there).") !=
            std::string::npos);
  }

  // Types name into the editor open on the data compilation's current row and presses Enter.
  void type_name(const QString& name) {
    auto* l = c<FileList>(ID_DATA_LIST);
    // The editor is looked up on the current row, so the caller must have begun a new folder or a
    // rename there. If none is open, the check below fails with the row's name.
    auto* editor = qobject_cast<QLineEdit*>(l->indexWidget(l->currentIndex()));
    QVERIFY2(editor, qPrintable(l->currentIndex().data().toString()));
    // Replaces the name offered instead of adding to it.
    editor->selectAll();
    QTest::keyClicks(editor, name);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the editor commits in a queued call
  }
  // Follows a path such as "docs/src" from the top, one name at a time, and returns null as soon
  // as a name is missing. Tests use that null to check that a row has left a place.
  static QTreeWidgetItem* row_named(QTreeWidget* l, const QString& path) {
    const QStringList names = path.split('/');
    QTreeWidgetItem* at = l->invisibleRootItem();
    for (const QString& name : names) {
      QTreeWidgetItem* next = nullptr;
      for (int i = 0; i < at->childCount() && !next; ++i)
        if (at->child(i)->text(0) == name) next = at->child(i);
      if (!next) return nullptr;
      at = next;
    }
    return at;
  }
  // Drags the row at path with the list's own MIME data onto the middle (or the lower edge) of target.
  static bool drag_row(FileList* l, const QString& path, const QString& target, bool onto = true) {
    QTreeWidgetItem* row = row_named(l, path);
    QTreeWidgetItem* to = row_named(l, target);
    if (!row || !to) return false;
    l->clearSelection();
    row->setSelected(true);
    std::unique_ptr<QMimeData> rows(l->model()->mimeData({l->indexFromItem(row)}));
    QRect r = l->visualItemRect(to);
    // The middle of a row means "into it"; one pixel above its bottom edge means "after it", on
    // the same level.
    return drag_and_drop(l->viewport(), rows.get(), onto ? r.center() : QPoint(r.center().x(), r.bottom() - 1));
  }
  // Turns the compilation into lines that can be compared: "docs/" for a folder that exists only
  // on the disc and "docs/a.txt <- path" for something taken from disk. When compilation_tree()
  // returns false the sources go in under their own names, and the result is the single word
  // "flat".
  static std::vector<std::string> placements(const MainWindow& w) {
    std::vector<DiscPlacement> tree;
    std::vector<std::string> sources, shown;
    if (!w.compilation_tree(tree, sources)) return {"flat"};
    for (const DiscPlacement& p : tree) shown.push_back(p.disc_path + (p.source.empty() ? "/" : " <- " + p.source));
    return shown;
  }

  // Write files as a tree: new folders named in place, additions into the selected folder, rows
  // moved by dragging, renames (refused where the name is taken), removal; the request carries the
  // tree and a built image holds it as shown.
  void data_compilation_as_a_tree() {
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    select_tab(JOB_BUILD_ISO);
    QDir(dir_.path()).mkpath("tree/src");
    const std::string base = dir_.path().toStdString() + "/tree/";
    const std::string a = base + "a.txt", b = base + "b.txt", c_txt = base + "c.txt", src = base + "src";
    std::ofstream(a) << "alpha";
    std::ofstream(b) << "bravo";
    std::ofstream(c_txt) << "charlie";
    std::ofstream(src + "/x.txt") << "x-ray";
    auto* l = c<FileList>(ID_DATA_LIST);
    w_->add_to_list(ID_DATA_LIST, a);
    w_->add_to_list(ID_DATA_LIST, b);
    QCOMPARE(placements(*w_), std::vector<std::string>{"flat"});  // sources under their own names: the flat case

    // A new folder goes into the selected one, so the selection is cleared to get this one at the
    // top.
    l->clearSelection();
    QTest::mouseClick(c<QPushButton>(ID_NEW_FOLDER), Qt::LeftButton);
    type_name("docs");
    QVERIFY2(row_named(l, "docs"), qPrintable(l->topLevelItem(2)->text(0) + "|" + QString::number(l->topLevelItemCount())));
    // Added files go into the selected folder, a folder dropped from a file manager onto it too.
    FileDialogHooks hooks;
    // Stands in for the dialog and picks one file, whatever was asked for.
    hooks.open = [&](const std::vector<FileFilter>&, const std::string&, bool) { return std::vector<std::string>{c_txt}; };
    FileDialogHooks previous = set_file_dialog_hooks(hooks);
    QTest::mouseClick(c<QPushButton>(ID_ADD_FILES), Qt::LeftButton);
    // Put back at once, before a failing check could leave the function with a hook that refers to
    // local variables.
    set_file_dialog_hooks(previous);
    QVERIFY(row_named(l, "docs/c.txt"));
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(src))});
    QVERIFY(drag_and_drop(l->viewport(), &folder, l->visualItemRect(row_named(l, "docs")).center()));
    QVERIFY(row_named(l, "docs/src"));
    // A file dragged onto the folder goes into it; a folder never into itself or a file.
    QVERIFY(drag_row(l, "a.txt", "docs"));
    QVERIFY(row_named(l, "docs/a.txt") && !row_named(l, "a.txt"));
    // Accepted and without effect; the checks that follow still find docs at the top with src in
    // it.
    QVERIFY(drag_row(l, "docs", "docs/src"));
    QVERIFY(drag_row(l, "b.txt", "docs/c.txt"));  // onto a file: beside it
    QVERIFY(row_named(l, "docs/b.txt"));
    QVERIFY(drag_row(l, "docs/b.txt", "docs", false));  // onto the folder's lower edge: after it, at the top
    QVERIFY(row_named(l, "b.txt"));
    // Renamed in place with F2 and the Rename button; a name the folder holds is refused.
    l->clearSelection();
    l->setCurrentItem(row_named(l, "b.txt"));
    QTest::keyClick(l, Qt::Key_F2);
    type_name("readme.txt");
    QVERIFY(row_named(l, "readme.txt"));
    l->setCurrentItem(row_named(l, "docs/c.txt"));
    QTest::mouseClick(c<QPushButton>(ID_RENAME), Qt::LeftButton);
    type_name("a.txt");
    // The refusal comes while the editor commits the name, so the box is there as soon as
    // type_name() returns, and the row keeps its old name.
    QCOMPARE(g_boxes.back().text, std::string("That folder already has an item of this name."));
    QVERIFY(row_named(l, "docs/c.txt"));
    l->setCurrentItem(row_named(l, "docs/src"));
    QTest::keyClick(l, Qt::Key_F2);
    type_name("sources");
    // A new folder inside the selected folder; the removed row leaves.
    l->setCurrentItem(row_named(l, "docs"));
    QTest::mouseClick(c<QPushButton>(ID_NEW_FOLDER), Qt::LeftButton);
    type_name("empty");
    l->clearSelection();
    row_named(l, "docs/c.txt")->setSelected(true);
    QTest::mouseClick(c<QPushButton>(ID_DATA_REMOVE), Qt::LeftButton);
    // From top to bottom, each folder followed by what it holds, in the order shown in the list
    // and not sorted by name. The renamed rows keep their sources: readme.txt still comes from
    // b.txt.
    const std::vector<std::string> expected = {"docs/", "docs/sources <- " + src, "docs/a.txt <- " + a,
                                               "docs/empty/", "readme.txt <- " + b};
    QCOMPARE(placements(*w_), expected);
    QCOMPARE(w_->list_paths(ID_DATA_LIST), (std::vector<std::string>{src, a, b}));
    QVERIFY(text_of(ID_DATA_SIZE_TEXT).find("(3 files)") != std::string::npos);

    // The request carries the tree; the Build ISO job lays it out.
    const std::string iso = dir_.path().toStdString() + "/tree.iso";
    c<QLineEdit>(ID_ISO_PATH)->setText(QString::fromStdString(iso));
    c<QComboBox>(ID_DISC_SIZE)->setCurrentIndex(0);
    start();
    QVERIFY(g_request);
    QCOMPARE(g_request->paths, (std::vector<std::string>{src, a, b}));
    QCOMPARE(g_request->tree.size(), expected.size());
    JobContext ctx{};
    // The job started above was a fake that merely recorded its request. Running the real one on
    // that recording shows that the tree in it is complete and still valid.
    QCOMPARE(build_iso_job(g_request->paths, iso.c_str(), &g_request->data, &ctx), JOB_OK);
    const QString out = dir_.path() + "/tree-out";
    QProcess extract;
    // The image is unpacked by xorriso, which must be installed, so a mistake shared by this
    // program's writer and a reader of its own could not hide.
    extract.start("xorriso", {"-osirrox", "on", "-indev", QString::fromStdString(iso), "-extract", "/", out});
    QVERIFY(extract.waitForFinished(60000) && extract.exitCode() == 0);
    QStringList found;
    for (QDirIterator it(out, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();)
      found << it.next().mid(out.size() + 1);
    // A directory iterator promises no order, so the list is sorted before it is compared.
    found.sort();
    QCOMPARE(found, (QStringList{"docs", "docs/a.txt", "docs/empty", "docs/sources", "docs/sources/x.txt", "readme.txt"}));
    QCOMPARE(read_file(out + "/readme.txt"), std::string("bravo"));
    QCOMPARE(read_file(out + "/docs/sources/x.txt"), std::string("x-ray"));
    // Without write permission the temporary folder could not be deleted at the end of the run.
    QCOMPARE(QProcess::execute("chmod", {"-R", "u+w", out}), 0);  // the disc's folders are read-only
  }
  // The video layouts take their folders as they are on disk: a tree is refused before any job.
  void video_layouts_refuse_a_tree() {
    w_->add_to_list(ID_DATA_LIST, fixture("movie.txt"));
    select_tab(JOB_BUILD_ISO);
    c<QLineEdit>(ID_ISO_PATH)->setText(dir_.path() + "/video.iso");
    c<QComboBox>(ID_FILE_SYSTEM)->setCurrentIndex(5);  // DVD-Video
    QVERIFY(!c<QCheckBox>(ID_ROCK_RIDGE)->isEnabled());
    // The folder added next goes to the top. It exists only in the compilation, so the list is no
    // longer the flat case and the video layouts have to refuse it.
    w_->control_as<QTreeWidget>(ID_DATA_LIST)->clearSelection();
    w_->new_folder();
    start();
    QVERIFY(!g_request);
    QCOMPARE(g_boxes.back().text, std::string("DVD-Video and Blu-ray Video discs take their VIDEO_TS or BDMV folders as they "
                                              "are: add them at the top without renaming, or choose another file system."));
  }
  // Returns the whole content; a file that cannot be opened gives an empty string, which the
  // comparisons with known contents report.
  static std::string read_file(const QString& path) {
    std::ifstream in(path.toStdString());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void dialogs_fill_lists_and_boxes() {
    std::vector<std::string> chosen = {fixture("d1.txt"), fixture("d2.wav", "audio 30")};
    std::vector<std::string> seen_filters, seen_exts, seen_titles;
    FileDialogHooks hooks;
    // Notes what kind of choice each button asks for and returns both files when several may be
    // chosen, one otherwise.
    hooks.open = [&](const std::vector<FileFilter>& filters, const std::string&, bool multi) {
      seen_filters.push_back(filters.front().name + (multi ? " multi" : ""));
      return multi ? chosen : std::vector<std::string>{chosen[0]};
    };
    hooks.save = [&](const std::vector<FileFilter>& filters, const std::string& start, const std::string& ext) {
      seen_exts.push_back(filters.front().name + " " + ext + " from " + start);
      return std::string("/tmp/chosen.iso");
    };
    hooks.folders = [&](const std::string& title, const std::string&) {
      seen_titles.push_back(title);
      return std::vector<std::string>{dir_.path().toStdString()};
    };
    // Until the hooks are put back, every file dialog is answered by the functions above, which
    // refer to this test's local variables.
    FileDialogHooks previous = set_file_dialog_hooks(hooks);
    QTest::mouseClick(c<QPushButton>(ID_ADD_FILES), Qt::LeftButton);
    QTest::mouseClick(c<QPushButton>(ID_ADD_FOLDER), Qt::LeftButton);
    QTest::mouseClick(c<QPushButton>(ID_ADD_AUDIO), Qt::LeftButton);  // the text file is refused
    // The old path is there to be seen again: the save dialog must start from what the box already
    // holds.
    c<QLineEdit>(ID_READ_PATH)->setText("/tmp/old.iso");
    QTest::mouseClick(c<QPushButton>(ID_READ_BROWSE), Qt::LeftButton);
    QTest::mouseClick(c<QPushButton>(ID_IMAGE_BROWSE), Qt::LeftButton);
    set_file_dialog_hooks(previous);
    QCOMPARE(w_->list_paths(ID_DATA_LIST), (std::vector<std::string>{chosen[0], chosen[1], dir_.path().toStdString()}));
    QCOMPARE(w_->list_paths(ID_AUDIO_LIST), (std::vector<std::string>{chosen[1]}));
    QCOMPARE(text_of(ID_AUDIO_TIME_TEXT), std::string("1 track(s), 0:32"));
    // One entry per dialog in the order of the clicks. The lists allow several files and the image
    // box a single one.
    QCOMPARE(seen_filters, (std::vector<std::string>{"All files multi", "Audio (*.wav;*.mp3;*.flac;*.ogg;*.aif;*.aiff) multi",
                                                     "Disc images"}));
    QCOMPARE(seen_titles, (std::vector<std::string>{"Add folders to the compilation"}));
    QCOMPARE(seen_exts, (std::vector<std::string>{"Disc images (*.iso;*.img;*.udf) iso from /tmp/old.iso"}));
    QCOMPARE(text_of(ID_READ_PATH), std::string("/tmp/chosen.iso"));
    QCOMPARE(text_of(ID_IMAGE_INFO), "described " + chosen[0]);
  }

  void unsupported_audio_is_logged_and_dropped() {
    std::string text = fixture("readme.txt", "hello");
    w_->add_to_list(ID_AUDIO_LIST, text);
    QCOMPARE(w_->list_paths(ID_AUDIO_LIST).size(), size_t(0));
    QVERIFY(w_->log_text().find("W  " + text + " is not a supported audio file (WAV, AIFF, MP3, FLAC, Ogg Vorbis).") !=
            std::string::npos);
  }

  // Tracks show their title and performer from the tags, the file's name without a title.
  void audio_rows_show_titles_performers_and_lengths() {
    // Both lengths appear without the two seconds that the total adds for each track: 125 seconds
    // are 2:05 and 61 are 1:01.
    const std::string tagged = fixture("tagged.wav", "audio 125 Blue Moon|The Singers"), plain = fixture("plain.wav", "audio 61");
    w_->add_to_list(ID_AUDIO_LIST, tagged);
    w_->add_to_list(ID_AUDIO_LIST, plain);
    QTreeWidget* l = w_->control_as<QTreeWidget>(ID_AUDIO_LIST);
    QCOMPARE(l->headerItem()->text(0), QString("Title"));
    const QStringList first = {"Blue Moon", "The Singers", "2:05", QString::fromStdString(tagged)};
    const QStringList second = {"plain.wav", "", "1:01", QString::fromStdString(plain)};
    for (int col = 0; col < 4; ++col) {
      QCOMPARE(l->topLevelItem(0)->text(col), first[col]);
      QCOMPARE(l->topLevelItem(1)->text(col), second[col]);
    }
  }

  void audio_totals_and_moves() {
    std::vector<std::string> t = {fixture("1.wav", "audio 180"), fixture("2.wav", "audio 180.9"),
                                  fixture("3.wav", "audio 180")};
    for (const auto& p : t) w_->add_to_list(ID_AUDIO_LIST, p);
    w_->update_audio_totals();
    // 180 + 180.9 + 180 + 3 * 2 = 546.9 seconds. The fraction is cut off and not rounded, so this
    // is 9:06 and not 9:07; the row of the second track likewise shows 3:00 for 180.9.
    QCOMPARE(text_of(ID_AUDIO_TIME_TEXT), std::string("3 track(s), 9:06"));
    QTreeWidget* l = w_->control_as<QTreeWidget>(ID_AUDIO_LIST);
    QCOMPARE(l->topLevelItem(1)->text(2), QString("3:00"));
    l->topLevelItem(0)->setSelected(true);
    w_->move_selected(ID_AUDIO_LIST, -1);  // first item: nothing
    QCOMPARE(w_->list_paths(ID_AUDIO_LIST), t);
    w_->move_selected(ID_AUDIO_LIST, 1);
    QCOMPARE(w_->list_paths(ID_AUDIO_LIST), (std::vector<std::string>{t[1], t[0], t[2]}));
    // The selection moves with the track, so pressing the button again moves the same one further.
    QVERIFY(l->topLevelItem(1)->isSelected() && !l->topLevelItem(0)->isSelected());
    QCOMPARE(l->topLevelItem(0)->text(0), QString("2.wav"));
    l->topLevelItem(1)->setSelected(false);
    l->topLevelItem(2)->setSelected(true);
    w_->move_selected(ID_AUDIO_LIST, 1);  // last item: nothing
    QCOMPARE(w_->list_paths(ID_AUDIO_LIST), (std::vector<std::string>{t[1], t[0], t[2]}));
    // Rows 0 and 2 are now both selected, so the removal must cope with indexes that shift while
    // it goes on. The track between them is left: 180 + 2 seconds.
    l->topLevelItem(0)->setSelected(true);
    w_->remove_selected(ID_AUDIO_LIST);
    QCOMPARE(w_->list_paths(ID_AUDIO_LIST), (std::vector<std::string>{t[0]}));
    QCOMPARE(text_of(ID_AUDIO_TIME_TEXT), std::string("1 track(s), 3:02"));
    QTest::mouseClick(c<QPushButton>(ID_AUDIO_CLEAR), Qt::LeftButton);
    QCOMPARE(text_of(ID_AUDIO_TIME_TEXT), std::string("0 track(s), 0:00"));  // a DVD: no CD playing time
  }

  // The fill is counted in whole thousandths: 9509 of 10000 is 950.9, cut to 950, and 950 is still
  // normal. A full disc is a warning, and one unit more is an error, with the position held at
  // 1000. A capacity of 0 means unknown and shows an empty gauge instead of dividing by it.
  void fill_gauge_thresholds_data() {
    QTest::addColumn<qulonglong>("used");
    QTest::addColumn<qulonglong>("capacity");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::newRow("95 percent") << 950ull << 1000ull << PBST_NORMAL << 950 << "x";
    QTest::newRow("95.09 percent") << 9509ull << 10000ull << PBST_NORMAL << 950 << "x";
    QTest::newRow("96 percent") << 960ull << 1000ull << PBST_PAUSED << 960 << "x";
    QTest::newRow("full") << 1000ull << 1000ull << PBST_PAUSED << 1000 << "x";
    QTest::newRow("over") << 1001ull << 1000ull << PBST_ERROR << 1000 << "x  -  TOO BIG";
    QTest::newRow("no capacity") << 5ull << 0ull << PBST_NORMAL << 0 << "x";
  }
  void fill_gauge_thresholds() {
    QFETCH(qulonglong, used);
    QFETCH(qulonglong, capacity);
    QFETCH(int, state);
    QFETCH(int, position);
    QFETCH(QString, label);
    // Called directly with small numbers, so the limits can be hit exactly without files of that
    // size.
    w_->show_fill(ID_DATA_GAUGE, ID_DATA_SIZE_TEXT, used, capacity, "x");
    auto* gauge = w_->control_as<Gauge>(ID_DATA_GAUGE);
    QCOMPARE(gauge->state(), state);
    QCOMPARE(gauge->value(), position);
    QCOMPARE(QString::fromStdString(text_of(ID_DATA_SIZE_TEXT)), label);
  }

  // The states must show as colours: green while it fits, yellow when nearly full, red when too big.
  void gauge_states_are_visible() {
    auto* gauge = w_->control_as<Gauge>(ID_DATA_GAUGE);
    // Yellow is made of red and green, so the middle case expects both; the other two expect one
    // of them.
    struct Case {
      uint64_t used;
      bool red, green;
    } cases[] = {{500, false, true}, {970, true, true}, {1200, true, false}};
    for (const Case& k : cases) {
      w_->show_fill(ID_DATA_GAUGE, ID_DATA_SIZE_TEXT, k.used, 1000, "x");
      // A quarter of the way across lies inside the filled part in all three cases, the least of
      // which fills half the bar.
      QColor pixel = gauge->grab().toImage().pixelColor(gauge->width() / 4, gauge->height() / 2);
      QCOMPARE(pixel.red() > 150, k.red);
      QCOMPARE(pixel.green() > 150, k.green);
      QVERIFY(pixel.blue() < 100);
    }
  }

  void layout_numbers_scale_with_the_dpi() {
    struct Case {
      // Values are multiplied by dpi / 96 and rounded to the nearest whole: 25 at 120 dpi is 31.25
      // and becomes 31, 23 is 28.75 and becomes 29, and -9 is -11.25 and becomes -11.
      int value, dpi, scaled;
    } cases[] = {{820, 96, 820}, {820, 144, 1230}, {25, 120, 31}, {23, 120, 29}, {-9, 120, -11}, {0, 192, 0}};
    for (const Case& k : cases) QCOMPARE(scale_for_dpi(k.value, k.dpi), k.scaled);
    const int dpi = screen_logical_dpi();
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    // The expected sizes go through the same scaling as the layout, so the test holds on a screen
    // of any resolution.
    QCOMPARE(w_->control(ID_LOG)->parentWidget()->size(), QSize(scale_for_dpi(820, dpi), scale_for_dpi(742, dpi)));
    QCOMPARE(w_->control(ID_LOG)->geometry(), QRect(scale_for_dpi(8, dpi), scale_for_dpi(576, dpi),
                                                     scale_for_dpi(804, dpi), scale_for_dpi(110, dpi)));
  }

  // The window takes any size from 800x600 to a 4K screen: the lists and the log take the room,
  // the buttons keep to the right edge, and no two controls of a tab overlap.
  void window_resizes_and_controls_follow() {
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    QWidget* frame = w_->control(ID_LOG)->parentWidget();
    const int dpi = screen_logical_dpi();
    auto px = [dpi](int v) { return scale_for_dpi(v, dpi); };
    int last_log_height = 0;
    // From small to large, because the log must be higher at each size than at the one before.
    for (QSize size : {QSize(800, 600), QSize(1280, 900), QSize(3840, 2160)}) {
      w_->resize(size);
      QCoreApplication::processEvents();
      QCOMPARE(w_->size(), size);
      const int right = frame->width() - px(8);
      // QRect::right() is the last column inside the rectangle, one less than x + width, hence the
      // + 1 in these comparisons.
      QCOMPARE(w_->control(ID_CANCEL)->geometry().right() + 1, right);
      QCOMPARE(w_->control(ID_LOG)->geometry().right() + 1, right);
      QCOMPARE(w_->control(ID_NEW_FOLDER)->geometry().right() + 1, right - px(20));
      QCOMPARE(w_->control(ID_ADD_FILES)->geometry().right() + 1, w_->control(ID_NEW_FOLDER)->x() - px(8));
      QCOMPARE(w_->control(ID_DATA_LIST)->geometry().right() + 1, w_->control(ID_ADD_FILES)->x() - px(8));
      QVERIFY(w_->control(ID_LOG)->height() > last_log_height);
      last_log_height = w_->control(ID_LOG)->height();
      QVERIFY(w_->control(ID_START)->geometry().bottom() < frame->height());
      for (int tab = 0; tab < 6; ++tab) {
        select_tab(tab);
        std::vector<std::pair<int, QWidget*>> shown;
        // The ids of the controls lie in one run, and a number without a control gives null. The
        // arrows of the copies box are left out, since they belong with that box and may touch it.
        // A control with an id outside this range is not checked.
        for (int id = ID_IMAGE_PATH; id <= ID_READ_COPY_CD; ++id)
          if (QWidget* w = w_->control(id); w && w->isVisible() && id != ID_COPIES_UPDOWN) shown.emplace_back(id, w);
        // Compares each pair of shown controls once. geometry() is relative to the parent, so this
        // works for controls that share one.
        for (size_t i = 0; i < shown.size(); ++i)
          for (size_t j = i + 1; j < shown.size(); ++j)
            QVERIFY2(!shown[i].second->geometry().intersects(shown[j].second->geometry()),
                     qPrintable(QString("tab %1 at %2x%3: control %4 overlaps control %5")
                                    .arg(tab).arg(size.width()).arg(size.height()).arg(shown[i].first).arg(shown[j].first)));
      }
    }
  }

  void settings_are_kept_between_runs() {
    const QString ini = dir_.path() + "/kept.ini";
    QFile::remove(ini);
    w_->use_settings(std::make_unique<QSettings>(ini, QSettings::IniFormat));
    w_->show();
    w_->resize(1000, 800);
    c<QCheckBox>(ID_VERIFY)->setChecked(false);
    c<QCheckBox>(ID_OVERWRITE)->setChecked(true);
    c<QRadioButton>(ID_FULL_ERASE)->setChecked(true);
    c<QComboBox>(ID_FILE_SYSTEM)->setCurrentIndex(3);
    c<QSpinBox>(ID_COPIES)->setValue(3);
    c<QLineEdit>(ID_VOLUME_LABEL)->setText("HOLIDAY");
    c<QCheckBox>(ID_FOLLOW_LINKS)->setChecked(true);
    c<QLineEdit>(ID_ALBUM_TITLE)->setText("Night Drive");
    c<QLineEdit>(ID_ALBUM_PERFORMER)->setText("The Quiet Ones");
    c<QComboBox>(ID_RECORDER)->setCurrentIndex(1);
    // Chosen after the recorder, whose change can fill the speed box anew. Index 2 is 4.0x, which
    // the last check expects by its text.
    c<QComboBox>(ID_SPEED)->setCurrentIndex(2);
    const std::string picked = fixture("picked.iso");
    std::vector<std::string> starts;
    FileDialogHooks hooks;
    // Notes the folder in which the dialog is asked to start; that is how the remembered folder
    // becomes visible.
    hooks.open = [&](const std::vector<FileFilter>&, const std::string& start, bool) {
      starts.push_back(start);
      return std::vector<std::string>{picked};
    };
    FileDialogHooks previous = set_file_dialog_hooks(hooks);
    QTest::mouseClick(c<QPushButton>(ID_IMAGE_BROWSE), Qt::LeftButton);
    // The settings are written on closing, so what the new window shows below can have come only
    // from the file.
    QVERIFY(w_->close());
    make_window();
    w_->use_settings(std::make_unique<QSettings>(ini, QSettings::IniFormat));
    // With the box empty, the start folder of the next dialog must come from the settings and not
    // from a path in the box.
    c<QLineEdit>(ID_IMAGE_PATH)->clear();
    QTest::mouseClick(c<QPushButton>(ID_IMAGE_BROWSE), Qt::LeftButton);
    set_file_dialog_hooks(previous);
    // The first dialog had nothing to go by; the second, in the new window, starts in the folder
    // of the file picked in the first.
    QCOMPARE(starts, (std::vector<std::string>{"", dir_.path().toStdString()}));
    QCOMPARE(w_->size(), QSize(1000, 800));
    QVERIFY(!c<QCheckBox>(ID_VERIFY)->isChecked() && c<QCheckBox>(ID_OVERWRITE)->isChecked());
    QVERIFY(c<QRadioButton>(ID_FULL_ERASE)->isChecked() && !c<QRadioButton>(ID_QUICK_ERASE)->isChecked());
    QCOMPARE(c<QComboBox>(ID_FILE_SYSTEM)->currentIndex(), 3);
    QCOMPARE(c<QSpinBox>(ID_COPIES)->value(), 3);
    QCOMPARE(text_of(ID_VOLUME_LABEL), std::string("HOLIDAY"));
    QVERIFY(c<QCheckBox>(ID_FOLLOW_LINKS)->isChecked());
    QCOMPARE(text_of(ID_ALBUM_TITLE), std::string("Night Drive"));
    QCOMPARE(text_of(ID_ALBUM_PERFORMER), std::string("The Quiet Ones"));
    QCOMPARE(c<QComboBox>(ID_RECORDER)->currentIndex(), 1);
    QCOMPARE(c<QComboBox>(ID_SPEED)->currentText(), QString("4.0x"));
  }

  // Finds an action by its exact text with the ampersands, or returns null. Where texts repeat,
  // the first one found wins.
  QAction* menu_action(const QString& text) {
    for (QAction* action : w_->findChildren<QAction*>())
      if (action->text() == text) return action;
    return nullptr;
  }

  void about_names_version_and_licence() {
    QAction* about = menu_action("&About Kestrila");
    QVERIFY(about);
    about->trigger();
    QCOMPARE(g_boxes.size(), size_t(1));
    QVERIFY(g_boxes[0].text.find("Kestrila " KESTRILA_VERSION) != std::string::npos);
    QVERIFY(g_boxes[0].text.find("GPL-3.0-or-later") != std::string::npos);
  }

  // The log box is emptied past its limit; the full log keeps every line, shows them and saves them.
  void full_log_is_shown_and_saved() {
    // Long lines, so the limit of the log box is reached after few of them.
    std::string long_text(1000, 'x');
    while (w_->log_text().size() <= LOG_BOX_LIMIT_CHARS) w_->append_log_line(LOG_INFO, long_text.c_str());
    // The box is already past its limit, so this line empties it first. "ready." is gone from the
    // box, and the full log has to supply it.
    w_->append_log_line(LOG_ERROR, "after");
    QVERIFY(w_->log_text().find("ready.") == std::string::npos);
    QVERIFY(menu_action("Full &log"));
    menu_action("Full &log")->trigger();
    // The viewer is found by its object name; the log box in the main window is of the same class
    // and would otherwise be a candidate.
    auto* viewer = w_->findChild<QPlainTextEdit*>("full_log");
    QVERIFY(viewer && viewer->isVisible());
    QVERIFY(viewer->toPlainText().startsWith("00:00:00  I  Kestrila " KESTRILA_VERSION " ready.\n"));
    // Added while the viewer is open, so it must follow the log and not show a copy from the time
    // it was opened.
    w_->append_log_line(LOG_INFO, "later");
    QVERIFY(viewer->toPlainText().endsWith("E  after\n00:00:00  I  later"));
    const std::string saved = dir_.path().toStdString() + "/session.log";
    FileDialogHooks hooks;
    hooks.save = [&](const std::vector<FileFilter>&, const std::string&, const std::string&) { return saved; };
    FileDialogHooks previous = set_file_dialog_hooks(hooks);
    menu_action("&Save log...")->trigger();
    set_file_dialog_hooks(previous);
    // Opened as binary so that no line ending is converted: the log box separates lines with
    // "\r\n", while the saved file must have "\n" alone.
    std::ifstream in(saved, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    QVERIFY(text.rfind("00:00:00  I  Kestrila " KESTRILA_VERSION " ready.\n", 0) == 0);
    QVERIFY(text.find('\r') == std::string::npos);
    QVERIFY(text.size() > LOG_BOX_LIMIT_CHARS);
    // The folder does not exist, so the file cannot be created. save_log() must return false and
    // say so in a box; the successful save above showed none.
    QVERIFY(!w_->save_log(dir_.path().toStdString() + "/missing/session.log"));
    QCOMPARE(g_boxes.size(), size_t(1));
    QVERIFY(g_boxes[0].text.rfind("Cannot save the log to " + dir_.path().toStdString() + "/missing/session.log: ", 0) == 0);
  }

  void compilation_size_against_disc() {
    // Without a disc in a drive, the size chosen in the list is what the compilation is measured
    // against, a DVD at first.
    g_recorders.clear();
    make_window();
    QCOMPARE(text_of(ID_DATA_SIZE_TEXT), std::string("0 bytes of 4.38 GB  (0 files)"));
    std::string big = dir_.path().toStdString() + "/big.bin";
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    QVERIFY(ftruncate(fd, 5LL << 30) == 0);  // sparse: no space used
    ::close(fd);
    // On this tab a dropped file is an image to burn. If it also reached the compilation, the
    // texts below would count it.
    w_->drop_paths({big});  // "Write image": not the compilation
    select_tab(1);
    w_->drop_paths({big});
    QCOMPARE(text_of(ID_DATA_SIZE_TEXT), std::string("5.00 GB of 4.38 GB  (1 files)  - large file: UDF  -  TOO BIG"));
    c<QComboBox>(ID_DISC_SIZE)->setCurrentIndex(4);  // DVD DL
    w_->update_compilation_size();
    QCOMPARE(text_of(ID_DATA_SIZE_TEXT), std::string("5.00 GB of 7.96 GB  (1 files)  - large file: UDF"));
    // 5.00 of 7.96 GB is 62.8 percent, so 628 thousandths.
    QCOMPARE(w_->control_as<Gauge>(ID_DATA_GAUGE)->value(), 628);
  }

  void compilation_capacity_from_the_disc() {
    // The window takes its capacity from the disc: the free space of a written one, here 1000000
    // sectors or 1.91 GB, and the whole disc when it is blank.
    g_media = dvd_media(false);
    make_window();
    QCOMPARE(text_of(ID_DATA_SIZE_TEXT), std::string("0 bytes of 1.91 GB  (0 files)"));  // free space
    g_media = dvd_media(true);
    w_->refresh_media_line();
    QCOMPARE(text_of(ID_DATA_SIZE_TEXT), std::string("0 bytes of 4.38 GB  (0 files)"));  // whole disc
  }

  void log_box_is_emptied_past_its_limit() {
    std::string long_text(1000, 'x');
    while (w_->log_text().size() <= LOG_BOX_LIMIT_CHARS) w_->append_log_line(LOG_INFO, long_text.c_str());
    w_->append_log_line(LOG_ERROR, "after");
    // The entire content is compared: after being emptied the log must hold this line and nothing
    // else, in the string and in the box alike.
    QCOMPARE(w_->log_text(), std::string("00:00:00  E  after\r\n"));
    QCOMPARE(c<QPlainTextEdit>(ID_LOG)->toPlainText(), QString("00:00:00  E  after"));
  }

  void log_lines_from_a_worker_arrive_in_order() {
    std::thread worker([&] {
      // Two calls in a row from another thread; both are waiting as events when the thread is
      // joined and must be handled in the order they were sent.
      ui_log_sink(w_.get(), LOG_INFO, "first");
      ui_log_sink(w_.get(), LOG_WARNING, "second");
    });
    worker.join();
    QCoreApplication::processEvents();
    size_t first = w_->log_text().find("I  first\r\n"), second = w_->log_text().find("W  second\r\n");
    QVERIFY(first != std::string::npos && second != std::string::npos && first < second);
  }

  // The real layers below the window: a virtual drive with a pressed DVD is read into a file.
  void read_disc_through_a_virtual_recorder() {
    // The virtual recorders are registered for the whole process, so whatever an earlier test left
    // is removed. The same is done at the end for the tests that follow.
    virtual_recorders_clear();
    std::string image = dir_.path().toStdString() + "/pressed.iso";
    {
      std::ofstream out(image, std::ios::binary);
      // Each sector is filled with one letter, different from its neighbours', so a sector missing
      // or out of place changes the file.
      for (int sector = 0; sector < 200; ++sector) out << std::string(2048, char('A' + sector % 26));
    }
    std::shared_ptr<VirtualRecorder> drive;
    QCOMPARE(virtual_recorder_add("dvd-rom", dir_.path().toStdString() + "/drive", false, &drive), S_OK);
    QCOMPARE(drive->load_image(image), S_OK);
    // The constructor without arguments takes the real services and jobs instead of the fakes. It
    // is not built by make_window(), but init() has cleared the records already.
    w_ = std::make_unique<MainWindow>();
    QCOMPARE(c<QComboBox>(ID_RECORDER)->count(), 1);
    QVERIFY2(text_of(ID_MEDIA_LINE).rfind("DVD-ROM", 0) == 0, text_of(ID_MEDIA_LINE).c_str());
    std::string out = dir_.path().toStdString() + "/read.iso";
    select_tab(JOB_READ_DISC);
    // The disc stays in the drive after the job. Start is pressed only after the path is set,
    // since an empty one would be refused.
    c<QCheckBox>(ID_EJECT_WHEN_DONE)->setChecked(false);
    c<QLineEdit>(ID_READ_PATH)->setText(QString::fromStdString(out));
    start();
    QCOMPARE(text_of(ID_STATUS), std::string("Operation successfully completed."));
    std::ifstream a(image, std::ios::binary), b(out, std::ios::binary);
    QVERIFY(std::string(std::istreambuf_iterator<char>(a), {}) == std::string(std::istreambuf_iterator<char>(b), {}));
    // The window goes first, while the recorders it refers to still exist.
    w_.reset();
    virtual_recorders_clear();
  }

  // The real layers below the window: one image burnt on two virtual DVD+R recorders at once
  // (chosen as a repeated --recorder would) gives two identical discs; each recorder's progress
  // and result show on a gauge of its own and in the log. A recorder that fails part-way keeps its
  // gauge where its writing stopped, in the error state, and the other's disc is complete.
  void several_recorders_burn_identical_discs() {
    virtual_recorders_clear();
    std::string image = dir_.path().toStdString() + "/twice.iso";
    std::string bytes;
    for (int sector = 0; sector < 3000; ++sector) bytes += std::string(2048, char('a' + sector % 26));
    std::ofstream(image, std::ios::binary) << bytes;
    for (const char* name : {"/twin1", "/twin2"})
      QCOMPARE(virtual_recorder_add("dvd+r", dir_.path().toStdString() + name, false), S_OK);
    w_ = std::make_unique<MainWindow>();
    QCOMPARE(c<QComboBox>(ID_RECORDER)->count(), 2);
    // The result is the first name that matches nothing, and an empty string means that all were
    // found.
    QCOMPARE(w_->select_recorders({"2", "9"}), std::string("9"));
    QCOMPARE(w_->select_recorders({"2", "1"}), std::string());
    // The first name becomes the recorder selected above and the others are ticked under "Also
    // burn on". So "2", "1" selects index 1 and ticks the recorder at index 0.
    QCOMPARE(c<QComboBox>(ID_RECORDER)->currentIndex(), 1);
    QCOMPARE(w_->also_burn_on(), QStringList{c<QComboBox>(ID_RECORDER)->itemText(0)});
    QVERIFY(w_->select_recorders({"1", "2"}).empty());
    c<QCheckBox>(ID_EJECT_WHEN_DONE)->setChecked(false);
    c<QLineEdit>(ID_IMAGE_PATH)->setText(QString::fromStdString(image));
    // Holds the two recorders of the first round, so their discs can be read after the job.
    const auto drives = virtual_recorders();  // in the order listed
    // The first round must succeed on both recorders. The second uses new ones, because the discs
    // of the first are written and a DVD+R cannot be written again.
    for (bool second_fails : {false, true}) {
      if (second_fails) {  // two new recorders with blank discs
        virtual_recorders_clear();
        for (const char* name : {"/twin1b", "/twin2b"})
          QCOMPARE(virtual_recorder_add("dvd+r", dir_.path().toStdString() + name, false), S_OK);
        w_->refresh_recorders();
        QVERIFY(w_->select_recorders({"1", "2"}).empty());
        // The second recorder stops part-way through an image of 3000 sectors, so its gauge must
        // end somewhere between empty and full.
        virtual_recorders().at(1)->fault_write_error(2000);
      }
      start();
      const QList<Gauge*> gauges = w_->recorder_gauges();
      QCOMPARE(gauges.size(), 2);
      for (int i = 0; i < 2; ++i) {
        const std::string name = c<QComboBox>(ID_RECORDER)->itemText(i).toStdString();
        const bool failed = second_fails && i == 1;
        // The same sentence must appear in the log and on the recorder's gauge; it starts with the
        // recorder's name, so the two results cannot be confused.
        const std::string told = name + (failed ? ": failed." : ": burnt.");
        QVERIFY2(w_->full_log().find(told) != std::string::npos, w_->full_log().c_str());
        QCOMPARE(gauges[i]->format().toStdString(), told);
        QCOMPARE(gauges[i]->state(), failed ? PBST_ERROR : PBST_NORMAL);
        if (failed) {  // its own progress reached its gauge: part of the disc, not all of it
          QVERIFY2(gauges[i]->value() > 0 && gauges[i]->value() < 1000, std::to_string(gauges[i]->value()).c_str());
          continue;
        }
        QCOMPARE(gauges[i]->value(), 1000);
        const auto drive = second_fails ? virtual_recorders().at(static_cast<size_t>(i)) : drives.at(static_cast<size_t>(i));
        std::string disc(bytes.size(), '\0');
        uint32_t done = 0;
        // Reads the disc back through the drive and compares all 3000 sectors with the image. done
        // receives the number read and is not used.
        QCOMPARE(drive->read_volume_sectors(0, 3000, reinterpret_cast<uint8_t*>(disc.data()), done), S_OK);
        QVERIFY(disc == bytes);
      }
      // One failed recorder makes the whole operation a failure, although the other disc is
      // complete.
      QCOMPARE(text_of(ID_STATUS), std::string(second_fails ? "Operation failed - see log." : "Operation successfully completed."));
    }
    w_.reset();
    virtual_recorders_clear();
  }

  // Read disc's Copy CD: an audio CD burnt here from a BIN/CUE is copied into a .cue and its .bin.
  void copy_cd_from_the_read_disc_tab() {
    virtual_recorders_clear();
    const std::string folder = dir_.path().toStdString();
    // An audio sector holds 2352 bytes, so this is 940800 bytes, 400 sectors or 5.33 seconds.
    std::string audio(size_t{400} * 2352, '\0');
    // Scatters the bytes by multiplication, so neighbouring sectors differ and a copy shifted by
    // even a few bytes would not compare equal.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(folder + "/song.bin", std::ios::binary) << audio;
    std::ofstream(folder + "/song.cue") << "FILE \"song.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    QCOMPARE(virtual_recorder_add("cd-r", folder + "/cdr", false), S_OK);
    w_ = std::make_unique<MainWindow>();
    c<QCheckBox>(ID_EJECT_WHEN_DONE)->setChecked(false);
    c<QLineEdit>(ID_IMAGE_PATH)->setText(QString::fromStdString(folder + "/song.cue"));
    // Burns from the first tab, where a cue sheet counts as an image. The disc made here is what
    // the second half of the test copies.
    start();
    QVERIFY2(text_of(ID_STATUS) == "Operation successfully completed.", w_->full_log().c_str());
    // Makes the window look at the drive again; it has to know the disc as a written CD before
    // Copy CD can start.
    QTest::mouseClick(c<QPushButton>(ID_REFRESH), Qt::LeftButton);
    select_tab(JOB_READ_DISC);
    // Given as .iso on purpose: choosing Copy CD turns it into copy.cue, and the sound goes into
    // copy.bin beside it.
    c<QLineEdit>(ID_READ_PATH)->setText(QString::fromStdString(folder + "/copy.iso"));
    c<QRadioButton>(ID_READ_COPY_CD)->setChecked(true);
    start();
    QVERIFY2(text_of(ID_STATUS) == "Operation successfully completed.", w_->full_log().c_str());
    std::ifstream cue(folder + "/copy.cue"), bin(folder + "/copy.bin", std::ios::binary);
    const std::string sheet(std::istreambuf_iterator<char>(cue), {}), copied(std::istreambuf_iterator<char>(bin), {});
    QVERIFY2(sheet.find("FILE \"copy.bin\" BINARY") != std::string::npos && sheet.find("TRACK 01 AUDIO") != std::string::npos,
             sheet.c_str());
    // Sizes are compared first, because a difference there gives a readable message, while the
    // comparison of the contents says only that they differ.
    QCOMPARE(copied.size(), audio.size());
    QVERIFY(copied == audio);
    w_.reset();
    virtual_recorders_clear();
  }

  // Ejecting (here or in another process) changes the tray; the window refreshes 1.5 s later.
  void tray_changes_refresh_the_media_line() {
    virtual_recorders_clear();
    std::shared_ptr<VirtualRecorder> drive;
    QCOMPARE(virtual_recorder_add("cd-rw", dir_.path().toStdString() + "/tray2", false, &drive), S_OK);
    w_ = std::make_unique<MainWindow>();
    int changes = 0;
    // The callback does what the program does on a change, and counts. The watcher is driven by
    // hand through check(), so the test does not depend on when the system reports a change.
    MediaChangeWatcher watch([&] {
      ++changes;
      w_->on_media_change();
    });
    QVERIFY(text_of(ID_MEDIA_LINE).rfind("CD-RW", 0) == 0);
    // Clears events still waiting from the setup, so that the count of 0 is a true starting point.
    QCoreApplication::processEvents();
    watch.check();
    QCOMPARE(changes, 0);
    // The click reports the change through a queued event: the count is still 0 right after it and
    // becomes 1 once events are processed.
    QTest::mouseClick(c<QPushButton>(ID_EJECT), Qt::LeftButton);  // reported by this process
    QCOMPARE(changes, 0);                                        // later, on the GUI thread
    QCoreApplication::processEvents();
    QCOMPARE(changes, 1);
    watch.check();  // the folder watch sees the same change: no second report
    QCOMPARE(changes, 1);
    QVERIFY(w_->media_timer().is_active());
    // The wait after a change is 1500 ms on the fake clock, the same as in
    // media_change_refreshes_later_and_restarts_postpone.
    clock_.advance(1500);
    QVERIFY(w_->media_timer().poll());
    std::string tray = dir_.path().toStdString() + "/tray2/tray";
    // The virtual drive keeps its tray in this file, and an empty one means that no disc is in it.
    // Writing the file directly bypasses this process's own report, so only the watcher can notice
    // it.
    QCOMPARE(write_file_atomically(tray, "", 0), S_OK);  // another process empties the tray
    watch.check();
    QCOMPARE(changes, 2);
    QVERIFY(w_->media_timer().is_active());
    clock_.advance(1500);
    QVERIFY(w_->media_timer().poll());
    w_.reset();
    virtual_recorders_clear();
  }
};

// Supplies main() with an application object and runs the slots. The .moc file after it is needed
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
