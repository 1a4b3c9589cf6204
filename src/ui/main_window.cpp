// The frame of the main window: controls and their layout at any window size, tab switching, the
// busy state, the job messages, cancelling and quitting, drops, the command line and the delayed
// media refresh.
#include "ui/main_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cctype>

#include "core/version.h"
#include "platform/os/clock.h"
#include "platform/os/text.h"
#include "ui/qt/desktop_notification.h"

namespace {

// Each mask is a set of bits, bit n standing for tab n in the order of TAB_NAMES, so a control can
// belong to several tabs. MASK_DATA is 2 + 4 (Write files and Build ISO), MASK_BURN is 1 + 2 + 8,
// and MASK_DESTINATION is 59 = 63 - 4, which leaves out only Build ISO. A control with mask 0 is
// not tied to a tab.
constexpr int MASK_WRITE_IMAGE = 1, MASK_WRITE_FILES = 2, MASK_DATA = 6, MASK_BUILD_ISO = 4, MASK_AUDIO = 8, MASK_READ = 16,
              MASK_ERASE = 32, MASK_DESTINATION = 59, MASK_BURN = 11, MASK_IMAGE_FILES = 3;
// The size that the coordinates in the build functions are written for. anchored() measures how
// far the frame differs from it, so changing either number shifts controls even in a window of the
// default size.
constexpr int CLIENT_WIDTH = 820, CLIENT_HEIGHT = 742;
// How far the frame may shrink below the layout numbers (the log and the tab area give half each)
// before it scrolls, and how far proportional controls stretch.
constexpr int SHRINK_WIDTH = 40, SHRINK_HEIGHT = 120, PROPORTIONAL_MARGIN = 24;
// Without this cap the short fields and their labels would drift far apart in a very wide window.
constexpr double MAX_STRETCH = 1.5;
// The tab controls' styles leave out WS_VISIBLE, as set_active_tab decides what shows. The common
// controls add it themselves because set_active_tab skips mask 0.
constexpr uint32_t EDIT = WS_TABSTOP | ES_AUTOHSCROLL, BUTTON = WS_TABSTOP, CHECK = WS_TABSTOP | BS_AUTOCHECKBOX,
                   COMBO = WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, LIST = LVS_REPORT | LVS_SHOWSELALWAYS | WS_TABSTOP;
// Delays before timer1_ has the media line read again: one after a job ends, one after the disc in
// a drive changes.
constexpr uint32_t TIMER_AFTER_JOB_MS = 2000, TIMER_AFTER_MEDIA_CHANGE_MS = 1500;
// The index is the tab number, and it is compared with the JOB_ constants and shifted into the
// masks, so a new or moved tab means changing all three together. The macro only marks the text;
// tr() translates it at the place of use.
const char* const TAB_NAMES[] = {QT_TRANSLATE_NOOP("MainWindow", "Write image"), QT_TRANSLATE_NOOP("MainWindow", "Write files"),
                                 QT_TRANSLATE_NOOP("MainWindow", "Build ISO"),   QT_TRANSLATE_NOOP("MainWindow", "Audio CD"),
                                 QT_TRANSLATE_NOOP("MainWindow", "Read disc"),   QT_TRANSLATE_NOOP("MainWindow", "Erase / Format")};
// Kept in lower case and with the dot, because has_image_extension lowers the path's ending before
// it compares.
const char* const IMAGE_EXTENSIONS[] = {".iso", ".img", ".udf", ".cue", ".bin", ".nrg", ".mds", ".mdf", ".ccd"};

// One row of a combo box. The code works with data, stored as the item's user data, so rows can be
// reordered or retranslated without touching the code that reads the choice.
struct ComboItem {
  const char* text;
  int data;
};
// The combo boxes' items; their texts are translated when shown.
const ComboItem FILE_SYSTEM_ITEMS[] = {{QT_TRANSLATE_NOOP("MainWindow", "Automatic"), 0},
                                       {QT_TRANSLATE_NOOP("MainWindow", "ISO9660 + Joliet + UDF"), 7},
                                       {QT_TRANSLATE_NOOP("MainWindow", "UDF only"), 4},
                                       {QT_TRANSLATE_NOOP("MainWindow", "ISO9660 + Joliet"), 3},
                                       {QT_TRANSLATE_NOOP("MainWindow", "ISO9660 only"), 1},
                                       {QT_TRANSLATE_NOOP("MainWindow", "DVD-Video (UDF 1.02 bridge)"), 256},
                                       {QT_TRANSLATE_NOOP("MainWindow", "Blu-ray Video (UDF 2.50)"), 512}};
// The revision is written in hex digits, so 2.50 is 0x250 and not 250. Zero leaves the choice
// open.
const ComboItem UDF_ITEMS[] = {{QT_TRANSLATE_NOOP("MainWindow", "Automatic"), 0},
                               {QT_TRANSLATE_NOOP("MainWindow", "1.02 (widest support)"), 0x102},
                               {"1.50", 0x150},
                               {"2.00", 0x200},
                               {"2.01", 0x201},
                               {QT_TRANSLATE_NOOP("MainWindow", "2.50 (Blu-ray)"), 0x250}};
// What a format makes of the disc (FormatOptions::layout).
const ComboItem FORMAT_LAYOUT_ITEMS[] = {
    {QT_TRANSLATE_NOOP("MainWindow", "As the disc takes it"), FORMAT_LAYOUT_DEFAULT},
    {QT_TRANSLATE_NOOP("MainWindow", "BD-RE with spare areas"), FORMAT_LAYOUT_SPARE_AREAS},
    {QT_TRANSLATE_NOOP("MainWindow", "BD-RE without spare areas (full capacity)"), FORMAT_LAYOUT_NO_SPARE_AREAS},
    {QT_TRANSLATE_NOOP("MainWindow", "DVD-RW for restricted overwrite"), FORMAT_LAYOUT_RESTRICTED_OVERWRITE},
    {QT_TRANSLATE_NOOP("MainWindow", "DVD-RW back to sequential recording"), FORMAT_LAYOUT_SEQUENTIAL}};
// Disc sizes in sectors; their texts get the size in the units of every other size shown.
const ComboItem DISC_SIZE_ITEMS[] = {{QT_TRANSLATE_NOOP("MainWindow", "Inserted disc / no limit"), 0},
                                     {QT_TRANSLATE_NOOP("MainWindow", "CD 74 min"), 333000},
                                     {QT_TRANSLATE_NOOP("MainWindow", "CD 80 min"), 359844},
                                     {"DVD", 2295104},
                                     {"DVD DL", 4173824},
                                     {"BD", 12219392},
                                     {"BD DL", 24438784},
                                     {QT_TRANSLATE_NOOP("MainWindow", "BDXL triple layer"), 48878592},
                                     {QT_TRANSLATE_NOOP("MainWindow", "BDXL quad layer"), 62500864}};
// The values follow the El Torito numbering of boot media types, so they must not be renumbered to
// suit the order of the list.
const ComboItem BOOT_EMULATION_ITEMS[] = {{QT_TRANSLATE_NOOP("MainWindow", "No emulation"), 0},
                                          {QT_TRANSLATE_NOOP("MainWindow", "Floppy 1.2 MB"), 1},
                                          {QT_TRANSLATE_NOOP("MainWindow", "Floppy 1.44 MB"), 2},
                                          {QT_TRANSLATE_NOOP("MainWindow", "Floppy 2.88 MB"), 3},
                                          {QT_TRANSLATE_NOOP("MainWindow", "Hard disk"), 4}};
// The data is a kind of choice and not an address: 1 only says that a custom break is wanted, and
// the LBA itself is typed into the ID_LAYER_BREAK_LBA field beside the combo.
const ComboItem LAYER_BREAK_ITEMS[] = {{QT_TRANSLATE_NOOP("MainWindow", "Drive default"), 0},
                                       {QT_TRANSLATE_NOOP("MainWindow", "Auto (best cell boundary)"), -1},
                                       {QT_TRANSLATE_NOOP("MainWindow", "Custom LBA:"), 1}};

// Takes the array by reference so that N is deduced and no separate count can go wrong. The tables
// are marked with the "MainWindow" context, which is the one MainWindow::tr looks in; texts
// without a translation, such as "1.50", come back unchanged.
template <size_t N>
void fill_combo(QComboBox* combo, const ComboItem (&items)[N]) {
  for (const ComboItem& item : items) combo->addItem(MainWindow::tr(item.text), item.data);
  // The first row is the default choice, so the order of a table matters to that extent.
  combo->setCurrentIndex(0);
}

// Looks only at what follows the last dot: "/home/x/Disc.ISO" gives ".iso" and matches, while
// "/data.d/disc" gives ".d/disc" and does not. The file itself is not opened.
bool has_image_extension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which the
  // bytes of a UTF-8 path can have where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(IMAGE_EXTENSIONS), std::end(IMAGE_EXTENSIONS), ext) != std::end(IMAGE_EXTENSIONS);
}

}  // namespace

// The steps depend on each other: the frame before the controls, the controls before their combos
// are filled, and the combos filled before signals are connected, so that filling them runs no
// handlers. Only then are the first tab, the log and the recorder list brought up.
MainWindow::MainWindow(const WindowServices& services, const JobEntryPoints& entries)
    : services_(services), entries_(entries), timer1_([this] {
        // The timer may have been started before a job began, so the state is checked when it
        // fires and not when it is set. During a job the refresh is dropped; on_job_done starts a
        // new one.
        if (!busy_) refresh_media_line();
      }) {
  dpi_ = screen_logical_dpi();
  QFont normal = font();
  // Adding 36, half of 72, rounds to the nearest pixel: at 100 DPI, 9 points are 12.5 pixels and
  // (900 + 36) / 72 gives 13, while 96 DPI gives exactly 12. The max keeps the size valid, as Qt
  // wants a pixel size above zero.
  normal.setPixelSize(std::max(1, (9 * dpi_ + 36) / 72));  // 9 points at the screen's DPI
  setFont(normal);
  setWindowTitle(QStringLiteral("Kestrila"));
  setWindowIcon(QIcon::fromTheme("kestrila", windowIcon()));
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // With this set the scroll area stretches frame_ to the viewport but not below its minimum size,
  // and that is where the scroll bars take over. The resize events this causes are what drive
  // layout_controls.
  scroll_->setWidgetResizable(true);
  frame_ = new QWidget;
  // At a scale of 1 this is 780 by 622. anchored() shares out the same shrink amounts, so the
  // constants serve both places.
  frame_->setMinimumSize(scaled(CLIENT_WIDTH - SHRINK_WIDTH), scaled(CLIENT_HEIGHT - SHRINK_HEIGHT));
  frame_->resize(scaled(CLIENT_WIDTH), scaled(CLIENT_HEIGHT));
  // The scroll area becomes the owner of frame_ here, and the window becomes the owner of the
  // scroll area in the next line, so neither needs deleting.
  scroll_->setWidget(frame_);
  setCentralWidget(scroll_);
  build_menus();
  // The menus come first because the window has to be taller by the menu bar for the frame to get
  // its full layout height.
  resize(scaled(CLIENT_WIDTH), scaled(CLIENT_HEIGHT) + menuBar()->sizeHint().height());
  build_controls();
  // Installed only after the controls exist: a resize runs layout_controls, which uses tabs_
  // without checking it.
  frame_->installEventFilter(this);
  fill_combos();
  connect_commands();
  setAcceptDrops(true);
  // The tab controls become visible through this call. It also sets active_tab_, which many of the
  // other methods rely on.
  set_active_tab(0);
  append_log_line(LOG_INFO, tr("Kestrila %1 ready.").arg(KESTRILA_VERSION).toStdString().c_str());
  refresh_recorders();
  update_audio_totals();
  describe_image_path();
}

MainWindow::~MainWindow() = default;

// Creates one control from a Win32 class name and style and registers it under its id. Position
// and size are layout units, scaled here. Labels that nobody looks up pass id 0, and controls that
// belong to no tab pass mask 0. The text is the untranslated source text, as the translation
// happens here.
QWidget* MainWindow::create_control(const char* class_name, const std::string& text, uint32_t style,
                                    uint32_t ex_style, int x, int y, int w, int h, int id, int mask,
                                    bool disable_when_busy, int anchor) {
  style |= WS_CHILD | WS_CLIPSIBLINGS;
  // SS_NOPREFIX is the Win32 style that shows an ampersand in a label as it is instead of taking
  // it as a shortcut mark. The comparison is exact, so the class name must be written in capitals.
  if (std::string_view(class_name) == "STATIC") style |= SS_NOPREFIX;
  // Texts come marked for translation (QT_TR_NOOP) and are shown translated.
  const std::string shown = text.empty() ? text : tr(text.c_str()).toStdString();
  QWidget* widget = create_widget(frame_, class_name, shown, style, ex_style, scaled(x), scaled(y), scaled(w),
                                  scaled(h));
  // An up-down replaced its buddy edit by a spin box: the buddy's entry now names the spin box.
  if (!registry_.empty() && !registry_.back().widget) registry_.back().widget = widget;
  // Only a registered control is found by its id, moved on a resize, switched with the tabs and
  // disabled during a job, so MAX_REGISTERED_CONTROLS has to leave room for every control created.
  // The base rectangle is read back from the widget, as its real geometry can differ from the
  // numbers asked for.
  if (registry_.size() < MAX_REGISTERED_CONTROLS)
    registry_.push_back(Registered{id, mask, widget, disable_when_busy, anchor, widget->geometry()});
  return widget;
}

// Computes where a control belongs at the frame's present size from its rectangle in the default
// layout. Horizontally a control moves with the right edge, grows with it, or stretches in
// proportion; vertically the extra height is split between the tab area and the log, and whatever
// lies below them moves down by their shares.
QRect MainWindow::anchored(const QRect& base, int anchor) const {
  const int dx = frame_->width() - scaled(CLIENT_WIDTH);
  const int dy = frame_->height() - scaled(CLIENT_HEIGHT);
  // When the window grows, the log and the tab area share the gain: 100 units give 50 and 50. When
  // it shrinks, the log gives way first, down to its limit of 60: at -40 the log loses 40 and the
  // tabs nothing, at -120 each loses 60.
  const int dy_log = dy >= 0 ? dy / 2 : std::max(dy, -scaled(SHRINK_HEIGHT / 2));
  // Taken as the remainder and not as a second half, so that the two shares add up to dy exactly
  // even when it is odd: 101 becomes 50 and 51.
  const int dy_tabs = dy - dy_log;
  const int margin = scaled(PROPORTIONAL_MARGIN);
  // Measured between the two side margins. At a scale of 1, a frame 920 wide gives (920 - 48) /
  // (820 - 48) = 872 / 772, about 1.13; from a width of 1206 on the cap of 1.5 holds.
  const double stretch = std::min(MAX_STRETCH, double(frame_->width() - 2 * margin) / (scaled(CLIENT_WIDTH) - 2 * margin));
  // Anything at or left of the margin stays put, so the left edge of the layout keeps its line.
  // With the stretch of 1.13 above, a field from 116 to 286 comes to lie from 128 to 320.
  auto proportional = [&](int x) { return x <= margin ? x : margin + static_cast<int>(std::lround((x - margin) * stretch)); };
  int left = base.x(), right = base.x() + base.width(), top = base.y(), bottom = base.y() + base.height();
  // Both edges move by the same amount, so the buttons at the right side keep their width and
  // their distance from the frame's edge.
  if (anchor & MOVE_X) {
    left += dx;
    right += dx;
  } else {
    // A GROW_X control follows the frame with its right edge by the full dx, so it keeps its gap
    // to a MOVE_X button beside it. The other controls stretch at both edges, which keeps labels
    // and fields of one row in step.
    left = proportional(left);
    right = (anchor & GROW_X) ? right + dx : proportional(right);
  }
  // With a height 100 above the default, the tree (GROW_Y) keeps its top and its bottom goes from
  // 212 to 262, while the rows below it (MOVE_Y) shift by the same 50.
  if (anchor & (MOVE_Y | BOTTOM)) top += dy_tabs;
  if (anchor & (MOVE_Y | GROW_Y | BOTTOM)) bottom += dy_tabs;
  // What stands below the log moves by both shares. With 100 extra units the log runs from 626 to
  // 786 instead of 576 to 686, and the Burn button goes from 700 to 800.
  if (anchor & BOTTOM) top += dy_log;
  if (anchor & (LOG_GROW | BOTTOM)) bottom += dy_log;
  // The edges are computed apart from each other and could cross in a small frame; the size is
  // then 0 instead of negative.
  return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

// Works from the stored base rectangles and not from the current geometry, so rounding does not
// add up over many resizes. The tab widget is not in the registry and therefore has a base of its
// own.
void MainWindow::layout_controls() {
  tabs_->setGeometry(anchored(tabs_base_, GROW_X | GROW_Y));
  for (const Registered& r : registry_)
    if (r.widget) r.widget->setGeometry(anchored(r.base, r.anchor));
}

// When Qt delivers a Resize event the widget already has its new size, so anchored() can read it
// from frame_. The event is then passed on and not swallowed, so the frame still handles it
// itself.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == frame_ && event->type() == QEvent::Resize) layout_controls();
  return QMainWindow::eventFilter(watched, event);
}

// Zero is refused because many labels share that id and the first of them would be returned. The
// callers here use the result unchecked, so an id has to be created before any method asks for it.
QWidget* MainWindow::control(int id) const {
  if (id == ID_TABS) return tabs_;
  if (id == 0) return nullptr;
  for (const Registered& r : registry_)
    if (r.id == id) return r.widget;
  return nullptr;
}

// Returns 0 both for an unknown id and for a control that belongs to no tab, so the result alone
// does not tell the two apart.
int MainWindow::tab_mask_of(int id) const {
  for (const Registered& r : registry_)
    if (r.id == id) return r.mask;
  return 0;
}

// The tab pages stay empty: the controls are children of frame_ and are laid over the tab widget.
// That way one control, such as the file tree, can serve two tabs, which it could not do as a
// child of a single page.
void MainWindow::build_controls() {
  tabs_ = new QTabWidget(frame_);
  // The tab area ends at 8 + 362 = 370, just above the destination box at 376. The contents of a
  // tab have to fit in between.
  tabs_base_ = QRect(scaled(8), scaled(8), scaled(804), scaled(362));
  tabs_->setGeometry(tabs_base_);
  tabs_->setFocusPolicy(Qt::TabFocus);
  for (const char* name : TAB_NAMES) tabs_->addTab(new QWidget, tr(name));
  build_tab_controls();
  build_destination_panel();
  build_common_controls();
  // The frame and the group box paint behind the controls laid over them.
  for (Registered& r : registry_)
    if (auto* group = dynamic_cast<QGroupBox*>(r.widget.data())) group->lower();
  // Lowered last, so it ends up beneath the group box as well, which was lowered just before.
  tabs_->lower();
}

// Controls of different tabs use the same area and overlap on purpose, as their masks keep them
// from showing together. When adding one, check it only against those sharing a mask bit. The true
// or false after the mask tells whether a running job disables the control, and the anchor after
// it how it follows the window.
void MainWindow::build_tab_controls() {
  create_control("STATIC", QT_TR_NOOP("Source image (ISO, IMG, UDF, BIN/CUE, CCD, NRG, MDS/MDF):"), 0, 0, 24, 51, 600, 18, 0,
                 MASK_WRITE_IMAGE, false);
  create_control("EDIT", "", EDIT, WS_EX_CLIENTEDGE, 24, 70, 660, 23, ID_IMAGE_PATH, MASK_WRITE_IMAGE, true, GROW_X);
  create_control("BUTTON", QT_TR_NOOP("Browse..."), BUTTON, 0, 692, 69, 100, 25, ID_IMAGE_BROWSE, MASK_WRITE_IMAGE, true, MOVE_X);
  create_control("STATIC", "", 0, 0, 24, 104, 768, 40, ID_IMAGE_INFO, MASK_WRITE_IMAGE, false, GROW_X);
  create_control("STATIC",
                 QT_TR_NOOP("Tip: drag an image onto this window. Multi-track, audio and Mode 2 CD images are written "
                 "disc-at-once. CD, DVD, DVD DL, BD-R/RE SL/DL and BDXL are supported."),
                 0, 0, 24, 153, 768, 36, 0, MASK_WRITE_IMAGE, false, GROW_X);

  // Two columns of buttons beside the tree: six stacked ones would run into the file-system row when
  // the window is at its smallest.
  create_control("SysListView32", "", LIST, WS_EX_CLIENTEDGE, 24, 44, 552, 168, ID_DATA_LIST, MASK_DATA, true, GROW_X | GROW_Y);
  create_control("BUTTON", QT_TR_NOOP("Add files..."), BUTTON, 0, 584, 44, 100, 25, ID_ADD_FILES, MASK_DATA, true, MOVE_X);
  create_control("BUTTON", QT_TR_NOOP("Add folder..."), BUTTON, 0, 584, 74, 100, 25, ID_ADD_FOLDER, MASK_DATA, true, MOVE_X);
  create_control("BUTTON", QT_TR_NOOP("Remove"), BUTTON, 0, 584, 104, 100, 25, ID_DATA_REMOVE, MASK_DATA, true, MOVE_X);
  create_control("BUTTON", QT_TR_NOOP("Clear"), BUTTON, 0, 692, 104, 100, 25, ID_DATA_CLEAR, MASK_DATA, true, MOVE_X);
  create_control("BUTTON", QT_TR_NOOP("New folder"), BUTTON, 0, 692, 44, 100, 25, ID_NEW_FOLDER, MASK_DATA, true, MOVE_X);
  create_control("BUTTON", QT_TR_NOOP("Rename"), BUTTON, 0, 692, 74, 100, 25, ID_RENAME, MASK_DATA, true, MOVE_X);
  // Belongs to Write files alone, although the buttons around it are shared with Build ISO, where
  // there is no disc to keep open.
  create_control("BUTTON", QT_TR_NOOP("Add more later"), CHECK, 0, 586, 140, 206, 20, ID_APPEND, MASK_WRITE_FILES, true, MOVE_X);
  create_control("STATIC", QT_TR_NOOP("Volume label:"), 0, 0, 24, 225, 90, 18, 0, MASK_DATA, false, MOVE_Y);
  create_control("EDIT", "KESTRILA", EDIT, WS_EX_CLIENTEDGE, 116, 221, 170, 23, ID_VOLUME_LABEL, MASK_DATA, true, MOVE_Y);
  create_control("STATIC", QT_TR_NOOP("File system:"), 0, 0, 300, 225, 80, 18, 0, MASK_DATA, false, MOVE_Y);
  // As in Win32, the height of 300 counts the drop-down list too. The closed box is far lower, as
  // the next row begins only 32 units further down.
  create_control("COMBOBOX", "", COMBO, 0, 382, 220, 190, 300, ID_FILE_SYSTEM, MASK_DATA, true, MOVE_Y);
  create_control("STATIC", QT_TR_NOOP("UDF:"), 0, 0, 586, 225, 34, 18, 0, MASK_DATA, false, MOVE_Y);
  create_control("COMBOBOX", "", COMBO, 0, 622, 220, 170, 300, ID_UDF_REVISION, MASK_DATA, true, MOVE_Y);
  create_control("msctls_progress32", "", PBS_SMOOTH, 0, 24, 256, 470, 18, ID_DATA_GAUGE, MASK_DATA, false, MOVE_Y);
  create_control("STATIC", "", 0, 0, 24, 277, 470, 18, ID_DATA_SIZE_TEXT, MASK_DATA, false, MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Rock Ridge"), CHECK, 0, 510, 279, 104, 20, ID_ROCK_RIDGE, MASK_DATA, true, MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Follow symbolic links"), CHECK, 0, 618, 279, 174, 20, ID_FOLLOW_LINKS, MASK_DATA, true, MOVE_Y);
  create_control("STATIC", QT_TR_NOOP("Disc size:"), 0, 0, 510, 257, 70, 18, 0, MASK_DATA, false, MOVE_Y);
  create_control("COMBOBOX", "", COMBO, 0, 582, 252, 210, 300, ID_DISC_SIZE, MASK_DATA, true, MOVE_Y);
  create_control("STATIC", QT_TR_NOOP("Boot image:"), 0, 0, 24, 305, 90, 18, 0, MASK_DATA, false, MOVE_Y);
  create_control("EDIT", "", EDIT, WS_EX_CLIENTEDGE, 116, 301, 290, 23, ID_BOOT_IMAGE, MASK_DATA, true, MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Browse..."), BUTTON, 0, 412, 300, 80, 25, ID_BOOT_BROWSE, MASK_DATA, true, MOVE_Y);
  create_control("STATIC", QT_TR_NOOP("Emulation:"), 0, 0, 502, 305, 72, 18, 0, MASK_DATA, false, MOVE_Y);
  create_control("COMBOBOX", "", COMBO, 0, 576, 300, 140, 300, ID_BOOT_EMULATION, MASK_DATA, true, MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("EFI"), CHECK, 0, 726, 303, 66, 20, ID_BOOT_EFI, MASK_DATA, true, MOVE_Y);

  // This row is for Build ISO only; on Write files the space stays empty. It ends at 356, so
  // little room is left above the tab area's lower edge.
  create_control("STATIC", QT_TR_NOOP("Save ISO as:"), 0, 0, 24, 337, 90, 18, 0, MASK_BUILD_ISO, false, MOVE_Y);
  create_control("EDIT", "", EDIT, WS_EX_CLIENTEDGE, 116, 333, 568, 23, ID_ISO_PATH, MASK_BUILD_ISO, true, GROW_X | MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Browse..."), BUTTON, 0, 692, 332, 100, 25, ID_ISO_BROWSE, MASK_BUILD_ISO, true, MOVE_X | MOVE_Y);

  // Lies in the same place as the file tree of the data tabs, with a list of its own, so switching
  // tabs loses neither compilation.
  create_control("SysListView32", "", LIST, WS_EX_CLIENTEDGE, 24, 44, 660, 196, ID_AUDIO_LIST, MASK_AUDIO, true, GROW_X | GROW_Y);
  create_control("BUTTON", QT_TR_NOOP("Add audio files…"), BUTTON, 0, 692, 44, 100, 25, ID_ADD_AUDIO, MASK_AUDIO, true, MOVE_X);
  create_control("BUTTON", QT_TR_NOOP("Remove"), BUTTON, 0, 692, 74, 100, 25, ID_AUDIO_REMOVE, MASK_AUDIO, true, MOVE_X);
  create_control("BUTTON", QT_TR_NOOP("Move up"), BUTTON, 0, 692, 104, 100, 25, ID_MOVE_UP, MASK_AUDIO, true, MOVE_X);
  create_control("BUTTON", QT_TR_NOOP("Move down"), BUTTON, 0, 692, 134, 100, 25, ID_MOVE_DOWN, MASK_AUDIO, true, MOVE_X);
  create_control("BUTTON", QT_TR_NOOP("Clear"), BUTTON, 0, 692, 164, 100, 25, ID_AUDIO_CLEAR, MASK_AUDIO, true, MOVE_X);
  create_control("STATIC", QT_TR_NOOP("Album title:"), 0, 0, 24, 252, 80, 18, 0, MASK_AUDIO, false, MOVE_Y);
  create_control("EDIT", "", EDIT, WS_EX_CLIENTEDGE, 106, 248, 250, 23, ID_ALBUM_TITLE, MASK_AUDIO, true, MOVE_Y);
  create_control("STATIC", QT_TR_NOOP("Performer:"), 0, 0, 370, 252, 74, 18, 0, MASK_AUDIO, false, MOVE_Y);
  create_control("EDIT", "", EDIT, WS_EX_CLIENTEDGE, 446, 248, 238, 23, ID_ALBUM_PERFORMER, MASK_AUDIO, true, MOVE_Y);
  create_control("msctls_progress32", "", PBS_SMOOTH, 0, 24, 280, 660, 18, ID_AUDIO_GAUGE, MASK_AUDIO, false, GROW_X | MOVE_Y);
  create_control("STATIC", "", 0, 0, 24, 300, 660, 18, ID_AUDIO_TIME_TEXT, MASK_AUDIO, false, GROW_X | MOVE_Y);
  create_control("STATIC",
                 QT_TR_NOOP("WAV, AIFF, MP3, FLAC and Ogg Vorbis are converted to CD audio (44.1 kHz stereo) automatically."),
                 0, 0, 24, 321, 768, 18, 0, MASK_AUDIO, false, GROW_X | MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Gapless (no 2-second gaps between tracks, written disc-at-once)"), CHECK, 0, 24, 342,
                 500, 20, ID_GAPLESS, MASK_AUDIO, true, MOVE_Y);

  create_control("STATIC", QT_TR_NOOP("Save disc image as:"), 0, 0, 24, 51, 300, 18, 0, MASK_READ, false);
  create_control("EDIT", "", EDIT, WS_EX_CLIENTEDGE, 24, 70, 660, 23, ID_READ_PATH, MASK_READ, true, GROW_X);
  create_control("BUTTON", QT_TR_NOOP("Browse..."), BUTTON, 0, 692, 69, 100, 25, ID_READ_BROWSE, MASK_READ, true, MOVE_X);
  create_control("STATIC",
                 QT_TR_NOOP("Reads the data track of a CD, DVD or Blu-ray (unencrypted) sector by sector into an ISO image. "
                 "Unreadable sectors are retried, then zero-filled and reported."),
                 0, 0, 24, 107, 768, 36, 0, MASK_READ, false, GROW_X);
  // WS_GROUP marks the first radio button of a group in the Win32 manner. The separation that Qt
  // needs between this pair and the erase choices is made in fill_combos.
  create_control("BUTTON", QT_TR_NOOP("Data image (ISO)"), BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0, 24, 152, 600, 22,
                 ID_READ_IMAGE, MASK_READ, true);
  create_control("BUTTON", QT_TR_NOOP("Copy CD (BIN/CUE)"), BS_AUTORADIOBUTTON | WS_TABSTOP, 0, 24, 178, 600, 22,
                 ID_READ_COPY_CD, MASK_READ, true);
  create_control("STATIC",
                 QT_TR_NOOP("Copies any CD - audio, data, mixed, several sessions - into a .bin of raw 2352-byte sectors "
                 "and its .cue sheet (pregaps, index points, ISRC, catalog number, CD-TEXT), ready to burn back."),
                 0, 0, 44, 204, 748, 36, 0, MASK_READ, false, GROW_X);

  // The four erase and format choices form one group: the first two lead to an erase, the other
  // two to a format, and connect_commands watches only the latter two.
  create_control("BUTTON", QT_TR_NOOP("Quick erase (seconds - erases the table of contents)"),
                 BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0, 24, 52, 600, 22, ID_QUICK_ERASE, MASK_ERASE, true);
  create_control("BUTTON", QT_TR_NOOP("Full erase (slow - overwrites the whole disc)"), BS_AUTORADIOBUTTON | WS_TABSTOP, 0, 24,
                 78, 600, 22, ID_FULL_ERASE, MASK_ERASE, true);
  create_control("BUTTON", QT_TR_NOOP("Quick format (DVD+RW, DVD-RAM, BD-RE, DVD-RW)"), BS_AUTORADIOBUTTON | WS_TABSTOP, 0,
                 24, 104, 600, 22, ID_QUICK_FORMAT, MASK_ERASE, true);
  create_control("BUTTON", QT_TR_NOOP("Full format (slow - formats and certifies the whole disc)"),
                 BS_AUTORADIOBUTTON | WS_TABSTOP, 0, 24, 130, 600, 22, ID_FULL_FORMAT, MASK_ERASE, true);
  create_control("STATIC", QT_TR_NOOP("Format as:"), 0, 0, 44, 163, 90, 18, 0, MASK_ERASE, false);
  create_control("COMBOBOX", "", COMBO, 0, 136, 158, 320, 300, ID_FORMAT_LAYOUT, MASK_ERASE, true);
  create_control("STATIC",
                 QT_TR_NOOP("Erasing applies to CD-RW and DVD-RW. DVD+RW, DVD-RAM and BD-RE need no erasing: a formatted, "
                 "empty disc takes a burn as it is; tick \"Overwrite rewritable\" when burning to reuse a written one."),
                 0, 0, 24, 195, 768, 36, 0, MASK_ERASE, false, GROW_X);
}

// Most of this panel is shared by the tabs that use a drive. What only makes sense for burning has
// MASK_BURN, and what needs a data image to compare or split has MASK_IMAGE_FILES.
void MainWindow::build_destination_panel() {
  // The pointer is kept because the box has no id and set_active_tab changes its title.
  destination_box_ = create_control("BUTTON", QT_TR_NOOP("Destination"), BS_GROUPBOX, 0, 8, 376, 804, 142, 0, MASK_DESTINATION, false, GROW_X | MOVE_Y);
  create_control("STATIC", QT_TR_NOOP("Drive:"), 0, 0, 20, 400, 50, 18, 0, MASK_DESTINATION, false, MOVE_Y);
  create_control("COMBOBOX", "", COMBO, 0, 72, 395, 400, 300, ID_RECORDER, MASK_DESTINATION, true, GROW_X | MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Also burn on"), BUTTON, 0, 480, 394, 104, 25, ID_ALSO_BURN_ON, MASK_BURN, true, MOVE_X | MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Refresh"), BUTTON, 0, 592, 394, 100, 25, ID_REFRESH, MASK_DESTINATION, true, MOVE_X | MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Eject"), BUTTON, 0, 700, 394, 100, 25, ID_EJECT, MASK_DESTINATION, true, MOVE_X | MOVE_Y);
  create_control("STATIC", "", SS_ENDELLIPSIS, 0, 72, 426, 728, 18, ID_MEDIA_LINE, MASK_DESTINATION, false, GROW_X | MOVE_Y);
  create_control("STATIC", QT_TR_NOOP("Speed:"), 0, 0, 20, 458, 50, 18, 0, MASK_BURN, false, MOVE_Y);
  create_control("COMBOBOX", "", COMBO, 0, 72, 453, 90, 300, ID_SPEED, MASK_BURN, true, MOVE_Y);
  create_control("STATIC", QT_TR_NOOP("Copies:"), 0, 0, 176, 458, 50, 18, 0, MASK_BURN, false, MOVE_Y);
  create_control("EDIT", "", EDIT, WS_EX_CLIENTEDGE, 228, 453, 44, 23, ID_COPIES, MASK_BURN, true, MOVE_Y);
  // Must directly follow the edit for the copies, as it takes the last control created for its
  // buddy. Afterwards both ids name the same spin box, so the two entries need the same mask,
  // anchor and busy flag, or the layout and the tab switch would treat one widget in two ways.
  create_control("msctls_updown32", "", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 0, 0, 0, 0, 0,
                 ID_COPIES_UPDOWN, MASK_BURN, true, MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Verify"), CHECK, 0, 290, 455, 70, 20, ID_VERIFY, MASK_IMAGE_FILES, true, MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Finalize disc"), CHECK, 0, 366, 455, 110, 20, ID_FINALIZE, MASK_BURN, true, MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Eject when done"), CHECK, 0, 482, 455, 124, 20, ID_EJECT_WHEN_DONE, MASK_DESTINATION, true, MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Overwrite rewritable"), CHECK, 0, 612, 455, 190, 20, ID_OVERWRITE, MASK_BURN, true, MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Simulate"), CHECK, 0, 20, 486, 86, 20, ID_SIMULATE, MASK_BURN, true, MOVE_Y);
  create_control("BUTTON", QT_TR_NOOP("Overburn"), CHECK, 0, 110, 486, 90, 20, ID_OVERBURN, MASK_BURN, true, MOVE_Y);
  // This label and the hint after it have id 0 and cannot be looked up, so their pointers are kept
  // for update_applicable_controls to hide them together with the fields.
  layer_break_label_ = create_control("STATIC", QT_TR_NOOP("Layer break:"), 0, 0, 214, 489, 80, 18, 0, MASK_IMAGE_FILES, false, MOVE_Y);
  create_control("COMBOBOX", "", COMBO, 0, 296, 484, 170, 300, ID_LAYER_BREAK, MASK_IMAGE_FILES, true, MOVE_Y);
  create_control("EDIT", "", EDIT, WS_EX_CLIENTEDGE, 474, 484, 100, 23, ID_LAYER_BREAK_LBA, MASK_IMAGE_FILES, true, MOVE_Y);
  layer_break_hint_ = create_control("STATIC", QT_TR_NOOP("(DVD+R DL only)"), 0, 0, 582, 489, 160, 18, 0, MASK_IMAGE_FILES, false, MOVE_Y);
}

// These controls carry mask 0 and stay on screen on each tab. Start and Cancel are not marked for
// disabling during a job because set_busy sets both by hand, in opposite directions.
void MainWindow::build_common_controls() {
  auto* overall = create_control("msctls_progress32", "", WS_VISIBLE | PBS_SMOOTH, 0, 8, 528, 804, 20,
                                 ID_OVERALL_GAUGE, 0, false, GROW_X | MOVE_Y);
  create_control("STATIC", QT_TR_NOOP("Ready."), WS_VISIBLE | SS_ENDELLIPSIS, 0, 8, 554, 804, 18, ID_STATUS, 0, false, GROW_X | MOVE_Y);
  create_control("EDIT", "", WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
                 WS_EX_CLIENTEDGE, 8, 576, 804, 110, ID_LOG, 0, false, GROW_X | MOVE_Y | LOG_GROW);
  create_control("BUTTON", QT_TR_NOOP("Burn"), WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 604, 700, 100, 30, ID_START, 0,
                 false, MOVE_X | BOTTOM);
  create_control("BUTTON", QT_TR_NOOP("Cancel"), WS_VISIBLE | WS_DISABLED | WS_TABSTOP, 0, 712, 700, 100, 30, ID_CANCEL, 0,
                 false, MOVE_X | BOTTOM);
  // Translated before the call, since the version and licence have to be filled into the
  // translated text. create_control runs it through tr() once more, which returns a text it has no
  // translation for as it is.
  create_control("STATIC", tr("Kestrila %1 - free software under the %2 licence.").arg(KESTRILA_VERSION, KESTRILA_LICENSE).toStdString(),
                 WS_VISIBLE | WS_DISABLED, 0, 8, 708, 400, 18, 0, 0, false, BOTTOM);
  // The gauges count in tenths of a percent, so 45.6 percent is the value 456.
  static_cast<Gauge*>(overall)->setRange(0, 1000);
  QFont bold = font();
  bold.setWeight(QFont::DemiBold);
  control(ID_STATUS)->setFont(bold);
  auto* log = control_as<QPlainTextEdit>(ID_LOG);
  log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Without this the edit box would keep an undo step for the lines written to it, using memory
  // for a log that the user cannot edit anyway.
  log->setUndoRedoEnabled(false);
}

// Gives the controls their items and starting values. It runs before connect_commands, so setting
// a value here triggers no handler; what depends on these values is settled by the first
// set_active_tab.
void MainWindow::fill_combos() {
  fill_combo(control_as<QComboBox>(ID_FILE_SYSTEM), FILE_SYSTEM_ITEMS);
  fill_combo(control_as<QComboBox>(ID_UDF_REVISION), UDF_ITEMS);
  auto* disc_sizes = control_as<QComboBox>(ID_DISC_SIZE);
  for (const ComboItem& item : DISC_SIZE_ITEMS) {
    std::string text = tr(item.text).toStdString();
    // The cast comes before the multiplication because the product does not fit 32 bits: the
    // largest entry, 62500864 sectors of 2048 bytes, is 128001769472 bytes. The first entry has no
    // size and gets no figure.
    if (item.data != 0) text += " (" + format_size(uint64_t(item.data) * 2048, 31) + ")";
    disc_sizes->addItem(QString::fromStdString(text), item.data);
  }
  fill_combo(control_as<QComboBox>(ID_LAYER_BREAK), LAYER_BREAK_ITEMS);
  fill_combo(control_as<QComboBox>(ID_BOOT_EMULATION), BOOT_EMULATION_ITEMS);
  fill_combo(control_as<QComboBox>(ID_FORMAT_LAYOUT), FORMAT_LAYOUT_ITEMS);
  control_as<QCheckBox>(ID_FINALIZE)->setChecked(true);
  control_as<QCheckBox>(ID_ROCK_RIDGE)->setChecked(true);
  control(ID_APPEND)->setToolTip(tr("Leave the disc open for more sessions and in the drive (no finalizing, no eject), "
                                    "so that the next Write files adds to it"));
  control(ID_ROCK_RIDGE)->setToolTip(tr("Linux names, permissions, times and symbolic links on the ISO 9660 tree"));
  control_as<QCheckBox>(ID_EJECT_WHEN_DONE)->setChecked(true);
  control_as<QRadioButton>(ID_QUICK_ERASE)->setChecked(true);
  // The read choices are a pair of their own beside the erase pair.
  auto* read_choices = new QButtonGroup(this);
  // Radio buttons with the same parent exclude each other in Qt, and all of these are children of
  // frame_. Without a group of their own, picking an erase choice would clear the read choice.
  for (int id : {ID_READ_IMAGE, ID_READ_COPY_CD}) read_choices->addButton(control_as<QRadioButton>(id));
  control_as<QRadioButton>(ID_READ_IMAGE)->setChecked(true);
  also_burn_on_menu_ = new QMenu(control(ID_ALSO_BURN_ON));
  control_as<QPushButton>(ID_ALSO_BURN_ON)->setMenu(also_burn_on_menu_);
  control(ID_ALSO_BURN_ON)->setToolTip(tr("Burn the same disc on other recorders at the same time"));
  // The volume identifier of ISO 9660 has 32 characters.
  control_as<QLineEdit>(ID_VOLUME_LABEL)->setMaxLength(32);
  for (int id : {ID_ALBUM_TITLE, ID_ALBUM_PERFORMER}) control_as<QLineEdit>(id)->setPlaceholderText(tr("From the files' tags"));
  auto* copies = control_as<QSpinBox>(ID_COPIES);
  copies->setRange(1, 99);
  copies->setValue(1);
  auto* data_list = control_as<FileList>(ID_DATA_LIST);
  data_list->set_placeholder(
      tr("Drop files and folders here, or add them with the buttons on the right. Drag them into new folders; "
         "F2 renames."));
  // The tree passes on the folder that the files were dropped on, so they can be placed inside it.
  // The audio list has no folders, and its handler below ignores that argument.
  data_list->set_drop_handler([this](const std::vector<std::string>& paths, QTreeWidgetItem* folder) {
    drop_on_list(ID_DATA_LIST, paths, folder);
  });
  data_list->set_tree(true);
  auto* audio_list = control_as<FileList>(ID_AUDIO_LIST);
  audio_list->set_placeholder(tr("Drop audio files here. Drag tracks up or down to change their order."));
  audio_list->set_drop_handler(
      [this](const std::vector<std::string>& paths, QTreeWidgetItem*) { drop_on_list(ID_AUDIO_LIST, paths); });
  audio_list->set_reorderable(true);
  list(ID_DATA_LIST)->setHeaderLabels({tr("Name"), tr("Size"), tr("Location")});
  list(ID_AUDIO_LIST)->setHeaderLabels({tr("Title"), tr("Performer"), tr("Length"), tr("Location")});
  // The widths are in layout units and go with the header labels above them. The loops below count
  // to 3 and 4, so a new column needs a label, a width and a higher count.
  const int data_widths[] = {200, 90, 360}, audio_widths[] = {200, 140, 60, 250};
  for (int c = 0; c < 3; ++c) list(ID_DATA_LIST)->setColumnWidth(c, scaled(data_widths[c]));
  for (int c = 0; c < 4; ++c) list(ID_AUDIO_LIST)->setColumnWidth(c, scaled(audio_widths[c]));
  for (int id : {ID_DATA_LIST, ID_AUDIO_LIST})
    list(id)->header()->setStretchLastSection(true);  // "Location" takes the width a larger window gives
}

// Passing this window as the context ends the connections with it, so no handler runs on a
// destroyed window. Which signal is used matters below: some are sent for changes made by code as
// well, others only for what the user does.
void MainWindow::connect_commands() {
  auto on_click = [this](int id, auto fn) {
    QObject::connect(control_as<QPushButton>(id), &QPushButton::clicked, this, fn);
  };
  on_click(ID_IMAGE_BROWSE, [this] { choose_file_for(ID_IMAGE_PATH); });
  on_click(ID_BOOT_BROWSE, [this] { choose_file_for(ID_BOOT_IMAGE); });
  on_click(ID_ISO_BROWSE, [this] { choose_file_for(ID_ISO_PATH); });
  on_click(ID_READ_BROWSE, [this] { choose_file_for(ID_READ_PATH); });
  on_click(ID_ADD_FILES, [this] { add_files_dialog(ID_DATA_LIST); });
  on_click(ID_ADD_FOLDER, [this] { add_folders_dialog(); });
  on_click(ID_DATA_REMOVE, [this] { remove_selected(ID_DATA_LIST); });
  on_click(ID_DATA_CLEAR, [this] { clear_list(ID_DATA_LIST); });
  on_click(ID_NEW_FOLDER, [this] { new_folder(); });
  on_click(ID_RENAME, [this] { rename_selected(); });
  // Qt sends itemChanged for changes made by code too, not only when the user finishes renaming,
  // so the handler has to expect both.
  QObject::connect(list(ID_DATA_LIST), &QTreeWidget::itemChanged, this,
                   [this](QTreeWidgetItem* item, int column) { on_data_item_changed(item, column); });
  on_click(ID_ADD_AUDIO, [this] { add_files_dialog(ID_AUDIO_LIST); });
  on_click(ID_AUDIO_REMOVE, [this] { remove_selected(ID_AUDIO_LIST); });
  // The number is the step in the list: -1 moves towards the first track, 1 towards the last.
  on_click(ID_MOVE_UP, [this] { move_selected(ID_AUDIO_LIST, -1); });
  on_click(ID_MOVE_DOWN, [this] { move_selected(ID_AUDIO_LIST, 1); });
  on_click(ID_AUDIO_CLEAR, [this] { clear_list(ID_AUDIO_LIST); });
  on_click(ID_REFRESH, [this] { refresh_recorders(); });
  on_click(ID_EJECT, [this] { eject_selected(); });
  on_click(ID_START, [this] { launch_job(); });
  on_click(ID_CANCEL, [this] { on_cancel(); });
  // textChanged is also sent for setText, so a path filled in by code enables the boot choices
  // just as typing does.
  QObject::connect(control_as<QLineEdit>(ID_BOOT_IMAGE), &QLineEdit::textChanged, this,
                   [this] { update_applicable_controls(); });
  QObject::connect(control_as<QComboBox>(ID_FILE_SYSTEM), &QComboBox::currentIndexChanged, this,
                   [this] { update_applicable_controls(); });
  // editingFinished is sent when the user presses Enter or leaves the field, but not for setText.
  // Code that sets the path therefore calls describe_image_path itself, as drop_paths and
  // handle_command_line do.
  QObject::connect(control_as<QLineEdit>(ID_IMAGE_PATH), &QLineEdit::editingFinished, this,
                   [this] { describe_image_path(); });
  // activated is sent only for a choice made by the user, so code that changes the disc size has
  // to update the compilation size on its own.
  QObject::connect(control_as<QComboBox>(ID_DISC_SIZE), QOverload<int>::of(&QComboBox::activated), this,
                   [this] { update_compilation_size(); });
  // Here too only a choice by the user reads the media line. The connection after this one uses
  // currentIndexChanged, as the list of further recorders must also follow a selection made by
  // code.
  QObject::connect(control_as<QComboBox>(ID_RECORDER), QOverload<int>::of(&QComboBox::activated), this,
                   [this] { refresh_media_line(); });
  // The drive selected above is never one of those also burnt on.
  QObject::connect(control_as<QComboBox>(ID_RECORDER), &QComboBox::currentIndexChanged, this,
                   [this] { fill_also_burn_on(also_burn_on()); });
  QObject::connect(also_burn_on_menu_, &QMenu::triggered, this, [this] { update_also_burn_on_caption(); });
  QObject::connect(control_as<QRadioButton>(ID_READ_COPY_CD), &QRadioButton::toggled, this, [this] { on_read_choice(); });
  for (int id : {ID_QUICK_FORMAT, ID_FULL_FORMAT})  // the Start button says Format or Erase
    QObject::connect(control_as<QRadioButton>(id), &QRadioButton::toggled, this, [this] { set_active_tab(active_tab_); });
  QObject::connect(control_as<QCheckBox>(ID_APPEND), &QCheckBox::toggled, this, [this] { update_applicable_controls(); });
  // Qt has already switched when this signal arrives, so refusing means switching back. The
  // blocker keeps that from sending the signal again and re-entering this handler.
  QObject::connect(tabs_, &QTabWidget::currentChanged, this, [this](int tab) {
    if (!tab_change_allowed()) {  // refused during a job
      QSignalBlocker block(tabs_);
      tabs_->setCurrentIndex(active_tab_);
      return;
    }
    set_active_tab(tab);
  });
}

// Also serves to refresh the current tab: set_busy and the format choices call it with active_tab_
// to get captions and states right again. It has to end with update_applicable_controls, which
// narrows down what was just shown.
void MainWindow::set_active_tab(int tab) {
  active_tab_ = tab;
  // True when code asks for the tab, as when files are dropped on the Erase tab. The signal is
  // blocked because this call is already doing the handler's work.
  if (tabs_->currentIndex() != tab) {
    QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(tab);
  }
  // For Build ISO, tab 2, the bit is 4: the file tree with mask 6 shows, the drive box with mask
  // 59 does not. Mask 0 is skipped so that the log and the gauges stay.
  for (const Registered& r : registry_)
    if (r.mask != 0 && r.widget) r.widget->setVisible(r.mask & (1 << tab));
  // Read disc and Erase are named by what they do to the disc, and Erase becomes Format when a
  // format choice is ticked. The remaining tabs besides Build ISO all burn.
  const QString caption = tab == JOB_READ_DISC ? tr("Read")
                          : tab == JOB_ERASE    ? (job_kind() == JOB_FORMAT ? tr("Format") : tr("Erase"))
                          : tab == JOB_BUILD_ISO ? tr("Build ISO") : tr("Burn");
  control_as<QPushButton>(ID_START)->setText(caption);
  control(ID_VERIFY)->setEnabled(tab != JOB_AUDIO_CD);
  // The drive is the source of Read disc and the disc to work on for Erase.
  static_cast<QGroupBox*>(destination_box_)->setTitle(tab == JOB_READ_DISC || tab == JOB_ERASE ? tr("Drive") : tr("Destination"));
  update_applicable_controls();
}

// Works out from the inputs, the drives and the disc which choices make sense. It only hides
// controls and never shows them; hidden ones come back through the loop in set_active_tab, so a
// change of disc that should reveal them has to go through that method.
void MainWindow::update_applicable_controls() {
  const bool bootable = !control_as<QLineEdit>(ID_BOOT_IMAGE)->text().isEmpty();  // the boot choices need an image
  // Rock Ridge rides on an ISO 9660 tree: not on UDF only or the video layouts.
  const int fs = combo_data(ID_FILE_SYSTEM);
  // Automatic (0) counts as having the tree. Among the others the FS_ISO9660 bit decides, and the
  // test below 256 keeps out the video layouts 256 and 512, which are values of their own and not
  // sums of such bits.
  const bool iso9660 = fs == 0 || (fs < 256 && (fs & FS_ISO9660));
  // During a job set_busy has disabled these controls, and a refresh in the meantime must not
  // enable them again.
  if (!busy_) {
    for (int id : {ID_BOOT_EMULATION, ID_BOOT_EFI}) control(id)->setEnabled(bootable);
    control(ID_ROCK_RIDGE)->setEnabled(iso9660);
    // With one recorder there is nothing left to offer, because the selected one is not listed as
    // a further recorder.
    control(ID_ALSO_BURN_ON)->setEnabled(recorders_.size() > 1);
    control(ID_FORMAT_LAYOUT)->setEnabled(job_kind() == JOB_FORMAT);
    // "Add more later" stands for both: the disc stays open and in the drive.
    const bool append = active_tab_ == JOB_BURN_FILES && checked(ID_APPEND);
    // The tick counts only on Write files: left on there, it must not lock the finalize and eject
    // choices of another tab, where it cannot be seen.
    for (int id : {ID_FINALIZE, ID_EJECT_WHEN_DONE}) control(id)->setEnabled(!append);
  }
  // current_media_ is looked at only when a disc is present, so details kept from an earlier disc
  // do not count.
  const bool dual_layer_dvd_plus_r =
      current_media_.present && current_media_.physical_type == IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER;
  if (!dual_layer_dvd_plus_r)
    for (QWidget* w : {control(ID_LAYER_BREAK), control(ID_LAYER_BREAK_LBA), layer_break_label_, layer_break_hint_})
      w->hide();
  // A playing time against a CD's 80 minutes means nothing for another disc.
  const bool cd_time = !current_media_.present || current_media_.family == 1;
  if (!cd_time)
    for (int id : {ID_AUDIO_GAUGE, ID_AUDIO_TIME_TEXT}) control(id)->hide();
  // One text serves twice: if it is empty the job can start, otherwise it becomes the tooltip that
  // explains the disabled button. An empty text also clears the tooltip of the last refusal.
  const QString why = why_job_cannot_start();
  control(ID_START)->setEnabled(!busy_ && why.isEmpty());
  control(ID_START)->setToolTip(why);
}

// Returns the first reason that applies, or an empty text. It judges only the drive and the disc,
// not whether files or a path were chosen. The order matters: the later tests read details that
// mean something only when a disc is present.
QString MainWindow::why_job_cannot_start() const {
  // Building an ISO writes to a file, so neither a recorder nor a disc is needed.
  if (active_tab_ == JOB_BUILD_ISO) return {};
  const int selection = control_as<QComboBox>(ID_RECORDER)->currentIndex();
  // The index is -1 for an empty combo. The upper test covers a combo row that has no recorder
  // behind it.
  if (selection < 0 || selection >= recorder_count()) return tr("No recorder is selected.");
  const MediaStatus& m = current_media_;
  if (!m.present) return tr("No disc in drive.");
  if (job_kind() == JOB_COPY_CD && m.family != 1) return tr("Copy CD needs a CD in the drive.");
  // Reading and erasing are settled here and return, so the tests below apply to the burning tabs
  // only.
  if (active_tab_ == JOB_READ_DISC) return m.blank ? tr("The disc is blank.") : QString();
  if (active_tab_ == JOB_ERASE) return m.rewritable ? QString() : tr("The disc is not rewritable.");
  if (m.write_protected) return tr("The disc is write-protected.");
  if (active_tab_ == JOB_AUDIO_CD && m.family != 1) return tr("An audio CD needs a CD-R or CD-RW.");
  // An appendable disc passes because a further session can be added, and a rewritable one because
  // it can be overwritten. A disc that is none of the three has no room for a burn.
  if (!m.blank && !m.appendable && !m.rewritable) return tr("The disc is closed: insert a blank or rewritable disc.");
  return {};
}

// First switches the flagged controls alike, then, when idle, lets set_active_tab restore the
// finer rules. Without that last step the end of a job would leave choices enabled that do not fit
// the tab or the disc. busy_ is set first because those rules depend on it.
void MainWindow::set_busy(bool busy) {
  busy_ = busy;
  for (const Registered& r : registry_)
    if (r.disable_when_busy && r.widget) r.widget->setEnabled(!busy);
  tabs_->setEnabled(!busy);
  control(ID_START)->setEnabled(!busy);  // and, when idle, only for a job that can start
  control(ID_CANCEL)->setEnabled(busy);
  open_image_action_->setEnabled(!busy);
  new_disc_action_->setEnabled(!busy);
  if (!busy) set_active_tab(active_tab_);
}

// Prepares for a new job by removing the gauges of the last one. The single entry left serves jobs
// on one recorder, whose reports carry the number 0; a burn onto several replaces it in
// show_recorder_gauges.
void MainWindow::reset_progress() {
  for (RecorderProgress& p : progress_) delete p.gauge;
  progress_.assign(1, RecorderProgress{});
  Gauge* g = gauge(ID_OVERALL_GAUGE);
  // The last job may have left the gauge running without a value or in the error state, so each of
  // these is put back and not just the value.
  g->set_marquee(false);
  g->setRange(0, 1000);
  g->setValue(0);
  g->set_state(PBST_NORMAL);
}

// Writes one line to the kept log text, the full log and the box on screen. As it touches widgets
// it must run in the GUI thread; other threads go through post_log. A null text is logged as an
// empty one.
void MainWindow::append_log_line(int level, const char* text) {
  std::string line = format_log_line(level, text ? text : "", local_time_now());
  // Read before append_log_text, which works on the same counter. Once the limit is passed, the
  // box starts again with this line instead of growing further; the full log receives its lines
  // regardless.
  bool emptied = log_chars_ > LOG_BOX_LIMIT_CHARS;
  append_log_text(log_text_, log_chars_, line);
  append_to_full_log(line);
  auto* box = control_as<QPlainTextEdit>(ID_LOG);
  QString shown = QString::fromStdString(line);
  // appendPlainText starts a new paragraph by itself, so a line end left in place would show as a
  // blank line. Only one is cut, so blank lines meant by the text stay.
  shown.remove('\r');
  if (shown.endsWith('\n')) shown.chop(1);
  if (emptied || box->document()->isEmpty())
    box->setPlainText(shown);
  else
    box->appendPlainText(shown);
  box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
}

void MainWindow::set_status(const std::string& text) { control_as<QLabel>(ID_STATUS)->setText(QString::fromStdString(text)); }

// The text is moved into the closure because it runs later in the GUI thread, when the caller's
// string may be gone. The other post methods capture by value for the same reason.
void MainWindow::post_log(int level, std::string text) {
  post_to_gui(this, [this, level, text = std::move(text)] { on_job_log(level, text); });
}

// A closure holding a unique_ptr cannot be copied, one holding a shared_ptr can, so the report
// changes hands here and is freed with the last copy of the closure.
void MainWindow::post_progress(std::unique_ptr<ProgressReport> report) {
  std::shared_ptr<ProgressReport> shared(std::move(report));
  post_to_gui(this, [this, shared] { on_job_progress(*shared); });
}

// Only stores the figure; on_job_progress shows it with the next report of the same recorder. The
// flag tells it that an amount has come in since the last report. A number beyond the entries is
// ignored, as progress_ may have been set up anew in the meantime.
void MainWindow::post_amount(uint64_t bytes_done, uint32_t recorder) {
  post_to_gui(this, [this, bytes_done, recorder] {
    if (recorder >= progress_.size()) return;
    progress_[recorder].amount = bytes_done;
    progress_[recorder].amount_told = true;
  });
}

// Unlike the post methods this one waits for the user's answer, which is why the text can be
// captured by reference. The calling thread stands still until then.
int MainWindow::send_prompt(const std::string& text) {
  return send_to_gui(this, [this, &text] { return on_job_prompt(text); });
}

void MainWindow::post_recorder_result(uint32_t recorder, const std::string& name, JobResult result) {
  post_to_gui(this, [this, recorder, name, result] { on_recorder_result(recorder, name, result); });
}

void MainWindow::post_done(JobResult result) {
  post_to_gui(this, [this, result] { on_job_done(result); });
}

// Answers for the one control whose wording belongs to this window and passes the rest on. The
// text is a literal, so the pointer stays valid for the caller.
const char* MainWindow::control_advice(int control) const {
  if (control == CONTROL_OVERWRITE) return "Tick \"Overwrite rewritable\"";
  return window_control_advice(control);
}

void MainWindow::on_job_log(int level, const std::string& text) { append_log_line(level, text.c_str()); }

// Gives each recorder a gauge inside the overall one, side by side. The position in recorders
// becomes the recorder number that later reports use. reset_progress has to run first: assign
// drops the old entries, and their gauges would stay in the row with nobody left to delete them.
void MainWindow::show_recorder_gauges(const std::vector<RecorderInfo>& recorders) {
  Gauge* overall = gauge(ID_OVERALL_GAUGE);
  auto* row = qobject_cast<QHBoxLayout*>(overall->layout());
  // The row is made once and kept for later jobs, since a widget can have only one layout.
  if (!row) {
    row = new QHBoxLayout(overall);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
  }
  progress_.assign(recorders.size(), RecorderProgress{});
  for (size_t i = 0; i < recorders.size(); ++i) {
    RecorderProgress& p = progress_[i];
    p.name = QString::fromStdString(recorders[i].display_name);
    p.gauge = new Gauge(overall);
    p.gauge->setRange(0, 1000);
    p.gauge->setTextVisible(true);
    // %p is Qt's mark for the percentage reached, filled in as the value changes.
    p.gauge->setFormat(p.name + QStringLiteral("  %p%"));
    p.gauge->setToolTip(p.name);
    row->addWidget(p.gauge);
  }
}

QList<Gauge*> MainWindow::recorder_gauges() const {
  QList<Gauge*> gauges;
  for (const RecorderProgress& p : progress_)
    if (p.gauge) gauges << p.gauge;
  return gauges;
}

// Finds the unfinished recorder with the lowest percentage; on a tie the first one stays. With 40,
// a finished one and 30 the result is 2. If every recorder has finished, or there are none, it
// returns 0.
size_t MainWindow::slowest_recorder() const {
  size_t slowest = 0;
  bool found = false;
  for (size_t i = 0; i < progress_.size(); ++i) {
    if (progress_[i].finished || (found && progress_[i].percent >= progress_[slowest].percent)) continue;
    slowest = i;
    found = true;
  }
  return slowest;
}

// First brings the recorder's own entry up to date, then the shared gauge, status line and window
// title if this recorder is the slowest. A negative percentage means that the progress is unknown:
// the gauge then runs as a marquee and the last known percentage is kept for the comparison.
void MainWindow::on_job_progress(const ProgressReport& report) {
  if (report.recorder >= progress_.size()) return;
  RecorderProgress& p = progress_[report.recorder];
  if (report.percent >= 0) p.percent = report.percent;
  if (p.gauge) {
    p.gauge->set_marquee(report.percent < 0);
    if (report.percent >= 0) p.gauge->setValue(static_cast<int>(report.percent * 10));
  }
  // The amount done and the current speed, as a multiple of the disc's base speed where a disc is
  // written or read (an audio CD's sectors carry 2352 bytes).
  std::string amount;
  if (p.amount_told) {
    // The speed is worked out per recorder from the amounts and the times they came in, so each
    // entry has its own speed object. A negative speed means there is none to show yet.
    const ProgressAmount a = p.speed.update(report.phase, p.amount, GetTickCount());
    amount = format_size(static_cast<uint64_t>(a.bytes), 31) + "   ";
    if (a.bytes_per_second >= 0) {
      // The factor is counted in sectors per second, so the sector size has to fit: 7056000 bytes
      // per second are 3000 sectors of 2352 bytes. With 2048 the speed of an audio CD would come
      // out too high.
      const double sector_bytes = active_tab_ == JOB_AUDIO_CD || job_kind() == JOB_COPY_CD ? 2352.0 : 2048.0;
      // An ISO build writes to a file and has no disc speed. The conversion function is optional
      // and may be unset; the plain speed is then shown alone.
      if (active_tab_ != JOB_BUILD_ISO && current_media_.present && services_.speed_to_x)
        amount += format_text(31, "%.1fx, ", services_.speed_to_x(static_cast<int>(a.bytes_per_second / sector_bytes),
                                                                   current_media_.family));
      amount += format_speed(a.bytes_per_second) + "   ";
    }
  }
  // Cleared before the return below, so that each recorder's amount is used once, even when it is
  // not the one shown.
  p.amount_told = false;
  // A burn onto several recorders: the overall gauge and the status line follow the slowest.
  if (report.recorder != slowest_recorder()) return;
  // The name is needed only when several recorders have gauges of their own; with one it would say
  // nothing new.
  if (p.gauge) amount = p.name.toStdString() + ":  " + amount;
  Gauge* g = gauge(ID_OVERALL_GAUGE);
  if (report.percent < 0) {
    g->set_marquee(true);
  } else {
    g->set_marquee(false);
    g->setValue(static_cast<int>(report.percent * 10));
  }
  std::string times;
  // Times below zero are unknown and left out altogether. 125 seconds are shown as 2:05.
  if (report.elapsed_s >= 0 && report.remaining_s >= 0)
    times = tr("   |   elapsed %1, remaining %2")
                .arg(QString::fromStdString(format_text(31, "%ld:%02ld", long(report.elapsed_s / 60), long(report.elapsed_s % 60))),
                     QString::fromStdString(format_text(31, "%ld:%02ld", long(report.remaining_s / 60), long(report.remaining_s % 60))))
                .toStdString();
  const char* phase = phase_name(static_cast<int>(report.phase));
  if (report.percent >= 0) {
    set_status(format_text(299, "%s  %.1f%%   %s%s%s", phase, report.percent, amount.c_str(), report.text.c_str(),
                           times.c_str()));
    // The title shows whole percents, cut and not rounded: 99.9 stays at 99.
    setWindowTitle(tr("%1% %2 - Kestrila").arg(int(report.percent)).arg(phase));
  } else {
    set_status(format_text(299, "%s   %s%s%s", phase, amount.c_str(), report.text.c_str(), times.c_str()));
    setWindowTitle(tr("%1 - Kestrila").arg(phase));
  }
}

// Returns 1 only for OK. Closing the box counts as a refusal, like Cancel.
int MainWindow::on_job_prompt(const std::string& text) {
  return message_box(this, text, MB_ICONINFORMATION | MB_OKCANCEL) == IDOK ? 1 : 0;
}

// Closes the account of one recorder while others may still be working; the end of the whole job
// comes through on_job_done. The result is logged before the number is checked, so it reaches the
// log even without a matching entry.
void MainWindow::on_recorder_result(uint32_t recorder, const std::string& name, JobResult result) {
  const char* outcome = result == JOB_OK               ? QT_TR_NOOP("%1: burnt.")
                        : result == JOB_CANCELLED       ? QT_TR_NOOP("%1: cancelled.")
                        : result == JOB_VERIFY_MISMATCH ? QT_TR_NOOP("%1: verify failed.")
                                                        : QT_TR_NOOP("%1: failed.");
  const QString told = tr(outcome).arg(QString::fromStdString(name));
  append_log_line(result == JOB_OK ? LOG_INFO : LOG_ERROR, told.toStdString().c_str());
  if (recorder >= progress_.size()) return;
  RecorderProgress& p = progress_[recorder];
  // Takes this recorder out of slowest_recorder, so the overall gauge goes on to follow those
  // still at work. Otherwise one that failed early would hold it at its last percentage.
  p.finished = true;
  if (!p.gauge) return;
  p.gauge->set_marquee(false);
  if (result == JOB_OK) p.gauge->setValue(1000);
  else p.gauge->set_state(PBST_ERROR);
  // The outcome takes the place of the percentage in the gauge's text.
  p.gauge->setFormat(told);
}

// Puts the window back to idle before any message box opens, so the controls are already usable in
// state when the box closes. The boxes wait for the user, and the media refresh is started only
// after them.
void MainWindow::on_job_done(JobResult result) {
  Gauge* g = gauge(ID_OVERALL_GAUGE);
  g->set_marquee(false);
  set_busy(false);
  setWindowTitle(QStringLiteral("Kestrila"));
  const char* status = result == JOB_OK               ? QT_TR_NOOP("Operation successfully completed.")
                       : result == JOB_CANCELLED       ? QT_TR_NOOP("Cancelled.")
                       : result == JOB_VERIFY_MISMATCH ? QT_TR_NOOP("Verify failed - see log.")
                                                       : QT_TR_NOOP("Operation failed - see log.");
  set_status(tr(status).toStdString());
  // A long job that ends while the user works elsewhere is announced on the desktop.
  if (!isActiveWindow()) (void)notify_desktop(tr(TAB_NAMES[active_tab_]).toStdString(), tr(status).toStdString());  // no session bus: nothing to do
  // Copy CD leaves ejecting to the window, as the copy itself never ejects.
  if (result == JOB_OK && job_kind() == JOB_COPY_CD && checked(ID_EJECT_WHEN_DONE)) eject_selected();
  if (result == JOB_OK) {
    g->setValue(1000);
    message_beep(MB_ICONINFORMATION);
  } else {
    // The gauge keeps its value and only changes its state, so it still shows how far the job
    // came. A cancelled job is marked too but opens no box, as the user asked for it.
    g->set_state(PBST_ERROR);
    if (result == JOB_VERIFY_MISMATCH)
      message_box(this, tr("Verification failed: the disc does not match the image.").toStdString(), MB_ICONERROR);
    else if (result != JOB_CANCELLED)
      message_box(this, tr("The operation failed. See the log for details.").toStdString(), MB_ICONERROR);
  }
  // Building an ISO leaves the disc as it was, so there is nothing to read again. After other jobs
  // the disc's state may have changed, whatever the result.
  if (active_tab_ != JOB_BUILD_ISO) start_media_refresh_timer(TIMER_AFTER_JOB_MS);
}

// Only asks the job to stop. The window stays busy with "Cancelling..." until on_job_done arrives
// and enables the controls.
void MainWindow::on_cancel() {
  if (!busy_) return;
  if (message_box(this, tr("Cancel the current operation? A write-once disc that is being written will probably be unusable.").toStdString(),
                  MB_ICONQUESTION | MB_OKCANCEL) != IDOK)
    return;
  request_cancel();
  set_status(tr("Cancelling...").toStdString());
}

// Settings are saved only when the window really closes. Refusing the question keeps it open and
// the job running.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (busy_ && message_box(this, tr("A disc operation is still running. Quit anyway? (The disc may be ruined.)").toStdString(),
                           MB_ICONQUESTION | MB_OKCANCEL) != IDOK) {
    event->ignore();
    return;
  }
  save_settings();
  event->accept();
}

// Makes Enter start the job from anywhere in the window, under the same condition as the Start
// button. A focused button is left out, or Enter on Browse or Cancel could start a burn.
void MainWindow::keyPressEvent(QKeyEvent* event) {
  bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && control(ID_START)->isEnabled() && !dynamic_cast<QAbstractButton*>(focusWidget())) {
    launch_job();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MainWindow::start_media_refresh_timer(uint32_t ms) { timer1_.start(ms); }

// A running job can cause such changes itself, and on_job_done starts its own refresh, so they are
// ignored while busy.
void MainWindow::on_media_change() {
  if (!busy_) start_media_refresh_timer(TIMER_AFTER_MEDIA_CHANGE_MS);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Keeps local files only; addresses of other kinds have no path that could be read. If none
// remain, drop_paths gets an empty list and adds nothing.
void MainWindow::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  event->acceptProposedAction();
  drop_paths(paths);
}

// The active tab decides what becomes of the paths, and the totals are worked out once at the end
// and not for each file.
void MainWindow::drop_paths(const std::vector<std::string>& paths) {
  if (busy_) return;
  for (const std::string& path : paths) {
    // An image burn has one source, so the first path is taken and the rest are ignored.
    if (active_tab_ == JOB_BURN_IMAGE) {
      control_as<QLineEdit>(ID_IMAGE_PATH)->setText(QString::fromStdString(path));
      describe_image_path();
      break;
    }
    if (active_tab_ == JOB_AUDIO_CD) {
      add_to_list(ID_AUDIO_LIST, path);
      continue;
    }
    // These tabs have no list to drop on, so the first path switches to Write files. The paths
    // after it find that tab active and go to the same list.
    if (active_tab_ == JOB_READ_DISC || active_tab_ == JOB_ERASE) set_active_tab(JOB_BURN_FILES);
    add_to_list(ID_DATA_LIST, path);
  }
  update_compilation_size();
  update_audio_totals();
}

// Expects only the paths, without the program's name, as a single argument counts as one file. A
// lone image goes to the Write image field; anything else, including several images at once, goes
// to the file list as ordinary files.
void MainWindow::handle_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return;
  if (args.size() == 1 && has_image_extension(args[0])) {
    control_as<QLineEdit>(ID_IMAGE_PATH)->setText(QString::fromStdString(args[0]));
    describe_image_path();
    return;
  }
  for (const std::string& a : args) add_to_list(ID_DATA_LIST, a);
  set_active_tab(JOB_BURN_FILES);
  update_compilation_size();
}

// These plain functions let code that knows only a callback and a pointer reach the window.
// user_data must have been made from a MainWindow pointer, since the cast back from void cannot
// check or adjust it.
void ui_log_sink(void* user_data, int level, const char* text) {
  static_cast<MainWindow*>(user_data)->post_log(level, text ? text : "");
}

// The values are packed into a report of their own, because the window handles them later, after
// this call has returned.
void ui_progress_sink(void* user_data, int phase, double percent, int elapsed_s, int remaining_s, const char* text) {
  static_cast<MainWindow*>(user_data)->post_progress(
      std::make_unique<ProgressReport>(make_progress_report(phase, percent, elapsed_s, remaining_s, text)));
}

// Blocks the caller until the user has answered and returns 1 for OK and 0 otherwise.
int ui_prompt_sink(void* user_data, const char* text) {
  return static_cast<MainWindow*>(user_data)->send_prompt(text ? text : "");
}

// Writes to the log at once instead of queueing the line, so it is only for callers already in the
// GUI thread. Jobs use ui_log_sink.
void ui_direct_log_sink(void* user_data, int level, const char* text) {
  static_cast<MainWindow*>(user_data)->append_log_line(level, text);
}
