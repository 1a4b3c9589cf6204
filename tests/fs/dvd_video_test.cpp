/*
 * Builds DVD-Video images from small synthetic folders and from one folder authored with real
 * tools, then checks file placement, the sector fields of the IFOs and the layer-break candidates.
 * The synthetic cases write minimal IFOs with vts_ifo and vmg_ifo, hand the folder to build_dvd,
 * and inspect the node tree, the image sectors and the lines held by LogCapture. IFO pointers are
 * big-endian sector counts relative to the start of their own title set or of VIDEO_TS.IFO, so
 * expected values are sums of file lengths in sectors. Further cases call the layout choice, the
 * layer-break choice and the cell search directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>

#include "formats/byte_order.h"
#include "fs/dvd_video.h"
#include "fs/layer_break.h"
#include "support/fs_test_util.h"

namespace fs = std::filesystem;

namespace {

// Collects log lines of a job context.
struct LogCapture {
  std::vector<std::string> lines;
  JobContext ctx;
  LogCapture() {
    // The context keeps the address of this object, so a LogCapture must stay where it was
    // constructed: a copy would still log into the original's lines.
    ctx.user_data = this;
    // The lambda captures nothing, which lets it convert to a plain function pointer; the object
    // is reached through the user pointer instead.
    ctx.log = [](void* u, int, const char* text) { static_cast<LogCapture*>(u)->lines.emplace_back(text); };
  }
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  size_t count_prefix(const std::string& prefix) const {
    // Searching backwards from position 0 can match at the start of the line only, which makes
    // rfind a prefix test.
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
};

// The zero fill matters: fields a builder does not set read as 0, which is where "corrected (0 ->
// 10)" in the first test comes from.
std::string bytes(size_t size) { return std::string(size, '\0'); }

// Writes big-endian, the byte order of IFO fields. There is no bounds check, so offset + 4 must
// not exceed the string's size.
void set32(std::string& b, size_t offset, uint32_t v) { put32be(reinterpret_cast<uint8_t*>(&b[offset]), v); }
uint32_t get32(const std::string& b, size_t offset) { return get32be(reinterpret_cast<const uint8_t*>(&b[offset])); }
uint32_t get32(const std::vector<uint8_t>& b, size_t offset) { return get32be(&b[offset]); }

// A VTS IFO of the given size with title VOBs at vobs_start and cells starting at the given
// title-VOB sectors (cell table in IFO sector 1).
std::string vts_ifo(size_t size, uint32_t vobs_start, const std::vector<uint32_t>& cells = {}) {
  // The size must cover at least byte 199, and with cells also 2048 + 8 + 12 * cells.size(). For
  // 700 cells that is 10456 bytes, hence the six sectors used further down.
  std::string b = bytes(size);
  std::memcpy(&b[0], "DVDVIDEO-VTS", 12);
  set32(b, 196, vobs_start);
  if (!cells.empty()) {
    set32(b, 224, 1);
    // The table's length is given as the offset of its last byte, not as a size: an 8-byte header
    // and three 12-byte cells give 8 + 36 - 1 = 43. The header's other bytes stay zero.
    set32(b, 2048 + 4, static_cast<uint32_t>(8 + 12 * cells.size() - 1));
    // Bytes 4 to 7 of a 12-byte cell entry hold its start sector, counted from the first title
    // VOB.
    for (size_t k = 0; k < cells.size(); ++k) set32(b, 2048 + 8 + 12 * k + 4, cells[k]);
  }
  return b;
}

// A VMG IFO whose title table (in IFO sector 1) lists the given (title set, start sector) pairs.
std::string vmg_ifo(size_t size, const std::vector<std::pair<uint8_t, uint32_t>>& titles) {
  std::string b = bytes(size);
  std::memcpy(&b[0], "DVDVIDEO-VMG", 12);
  set32(b, 196, 1);
  // Together with the next line this is a 16-bit big-endian title count, so the helper can
  // describe at most 255 titles.
  b[2048] = 0;
  b[2049] = static_cast<char>(titles.size());
  for (size_t i = 0; i < titles.size(); ++i) {
    // Within a 12-byte title entry, byte 6 is the title set number and bytes 8 to 11 are the start
    // sector of that set.
    b[2048 + 8 + 12 * i + 6] = static_cast<char>(titles[i].first);
    set32(b, 2048 + 8 + 12 * i + 8, titles[i].second);
  }
  return b;
}

// Compares names exactly, including case, and looks at direct children only. The pointer is
// borrowed from the tree and is valid only as long as the image is; a missing name gives nullptr.
BridgeNode* find(BridgeNode* folder, const std::string& name) {
  for (auto& c : folder->children)
    if (c->name == name) return c.get();
  return nullptr;
}

BridgeImagePtr build_dvd(const std::string& path, LogCapture& log, const char* label = nullptr) {
  DataDiscOptions options;
  options.volume_label = label;
  BridgeImage* image = nullptr;
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. Callers
  // therefore check the returned pointer themselves before using it.
  EXPECT_EQ(build_dvd_video_image({&path, 1}, &options, &image, &log.ctx), JOB_OK);
  return BridgeImagePtr(image);
}

// Title set 1 occupies 4 sectors of IFO, 10 + 7 of VOBs and 4 of BUP. The planted values 999 and
// 77 are wrong for this layout, so each must be replaced, in the IFO and in its BUP alike.
TEST(DvdVideo, PlayerOrderAndFieldCorrections) {
  TempFolder t;
  ASSERT_EQ(t.create(), S_OK);
  std::string v = t.file("Movie/VIDEO_TS/");
  put_file(v + "VIDEO_TS.IFO", vmg_ifo(3 * 2048, {{1, 999}}));
  put_file(v + "VIDEO_TS.VOB", bytes(5 * 2048));
  put_file(v + "VIDEO_TS.BUP", vmg_ifo(3 * 2048, {{1, 999}}));
  put_file(v + "VTS_01_0.IFO", vts_ifo(4 * 2048, 77));
  put_file(v + "VTS_01_1.VOB", bytes(10 * 2048));
  // The one extra byte forces rounding up: this file takes 7 sectors, which makes the title VOBs
  // 17 sectors long.
  put_file(v + "VTS_01_2.VOB", bytes(6 * 2048 + 1));
  put_file(v + "VTS_01_0.BUP", vts_ifo(4 * 2048, 77));
  put_file(v + "VTS_02_1.VOB", bytes(2048));  // no IFO: placed as an ordinary file
  put_file(v + "AAA.TXT", "a");
  LogCapture log;
  auto image = build_dvd(t.file("Movie"), log);
  ASSERT_TRUE(image);
  BridgeNode* root = image->root.get();
  // The input has no AUDIO_TS, so the second child shows that the build adds an empty one by
  // itself.
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(root->children[0]->name, "AUDIO_TS");
  EXPECT_TRUE(root->children[0]->is_folder);
  BridgeNode* vts = find(root, "VIDEO_TS");
  ASSERT_NE(vts, nullptr);

  const char* order[] = {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_1.VOB",
                         "VTS_01_2.VOB", "VTS_01_0.BUP", "AAA.TXT", "VTS_02_1.VOB"};
  // File data begins right after the metadata, and each file must start where the previous one
  // ended. Any gap or swapped pair shifts every later comparison.
  uint32_t expected = image->meta_sectors;
  for (const char* name : order) {
    BridgeNode* n = find(vts, name);
    ASSERT_NE(n, nullptr) << name;
    EXPECT_EQ(n->data_sector, expected) << name;
    expected += static_cast<uint32_t>((n->size + 2047) / 2048);
  }

  BridgeNode* ifo = find(vts, "VTS_01_0.IFO");
  ASSERT_TRUE(ifo->patch);
  auto s = sectors(image.get(), ifo->data_sector, 4);
  // Last sector of the title set, counted from its IFO: 4 IFO + 0 menu + 17 title VOB + 4 BUP
  // sectors, less one, is 24.
  EXPECT_EQ(get32(s, 12), 4u + 0 + 17 + 4 - 1);
  // Last sector of the IFO itself: four sectors, numbered 0 to 3.
  EXPECT_EQ(get32(s, 28), 3u);
  EXPECT_EQ(get32(s, 192), 0u);  // no menu VOB
  EXPECT_EQ(get32(s, 196), 4u);
  // The pointers in the BUP are relative to the start of the title set, not to the BUP's own
  // position, so both copies must be identical.
  EXPECT_EQ(s, sectors(image.get(), find(vts, "VTS_01_0.BUP")->data_sector, 4));

  // The title start is counted from the first sector of VIDEO_TS.IFO.
  uint32_t start = ifo->data_sector - find(vts, "VIDEO_TS.IFO")->data_sector;
  EXPECT_EQ(start, 3u + 5 + 3);
  auto vmg = sectors(image.get(), find(vts, "VIDEO_TS.IFO")->data_sector, 3);
  EXPECT_EQ(get32(vmg, 2048 + 8 + 8), start);
  EXPECT_EQ(get32(vmg, 12), 3u + 5 + 3 - 1);
  EXPECT_EQ(get32(vmg, 192), 3u);
  EXPECT_EQ(vmg, sectors(image.get(), find(vts, "VIDEO_TS.BUP")->data_sector, 3));

  // Only the IFO pass logs, and the driver logs every line of the patch log.
  EXPECT_TRUE(log.has("IFO patch: Title 1: title set 1 start sector set to 11 (was 999)."));
  EXPECT_TRUE(log.has("IFO patch: VTS_01_0.IFO: VTSTT_VOBS start corrected (77 -> 4)."));
  EXPECT_TRUE(log.has("IFO patch: VIDEO_TS.IFO: last sector of VMG corrected (0 -> 10)."));
  // The BUPs were corrected too, as the comparisons above show, but repeating the messages for
  // them would use up the bounded patch log.
  EXPECT_EQ(log.count_prefix("IFO patch: VIDEO_TS.BUP"), 0u);
  EXPECT_EQ(log.count_prefix("IFO patch: VTS_01_0.BUP"), 0u);
  EXPECT_EQ(log.count_prefix("IFO patch: Title"), 1u);
  EXPECT_TRUE(log.has("DVD-Video: ISO9660 + UDF 1.02 bridge, VIDEO_TS files placed in player order."));
}

TEST(DvdVideo, LowerCaseNamesAndAnAlreadyRightIfo) {
  TempFolder t;
  ASSERT_EQ(t.create(), S_OK);
  std::string v = t.file("video_ts/");
  std::string right = vts_ifo(2048 * 2, 2);
  // The fields are filled in with the values the layout will produce: 2 IFO + 1 VOB + 2 BUP
  // sectors end at relative sector 4, and the IFO's own last sector is 1.
  set32(right, 12, 2 + 1 + 2 - 1);
  set32(right, 28, 1);
  put_file(v + "vts_01_0.ifo", right);
  put_file(v + "vts_01_1.vob", bytes(2048));
  put_file(v + "vts_01_0.bup", right);
  put_file(v + "video_ts.ifo", "too short");
  put_file(t.file("audio_ts/x"), "");
  LogCapture log;
  auto image = build_dvd(t.file("video_ts"), log);
  ASSERT_TRUE(image);
  // The selected folder itself becomes VIDEO_TS; the existing audio_ts is not selected, so an
  // AUDIO_TS is added.
  BridgeNode* vts = find(image->root.get(), "VIDEO_TS");
  ASSERT_NE(vts, nullptr);
  EXPECT_NE(find(image->root.get(), "AUDIO_TS"), nullptr);
  BridgeNode* ifo = find(vts, "vts_01_0.ifo");
  // A node gets patch data only when some field changes, so an already correct IFO must carry none
  // and be written byte for byte.
  EXPECT_FALSE(ifo->patch);
  auto s = sectors(image.get(), ifo->data_sector, 2);
  EXPECT_EQ(std::string(s.begin(), s.end()), right);
  EXPECT_EQ(find(vts, "vts_01_1.vob")->data_sector, ifo->data_sector + 2);
  EXPECT_TRUE(log.has("IFO patch: video_ts.ifo is not a valid VMG IFO; left unchanged."));
  EXPECT_EQ(log.count_prefix("IFO patch: vts_01"), 0u);
}

TEST(DvdVideo, HostileIfosAreLoggedAndLeftUnchanged) {
  TempFolder t;
  ASSERT_EQ(t.create(), S_OK);
  std::string v = t.file("d/VIDEO_TS/");
  // A VMG whose title table lies far past the end, and one that claims 255 titles in a short table.
  std::string vmg = vmg_ifo(2048 + 40, {{1, 5}});
  vmg[2049] = static_cast<char>(0xFF);
  put_file(v + "VIDEO_TS.IFO", vmg);
  std::string bup = vmg_ifo(2048 + 8, {});
  bup.resize(300);
  // This sector number times 2048 does not fit in 32 bits, so the offset has to be computed and
  // compared in a wider type.
  set32(bup, 196, 0xFFFFFFFF);
  put_file(v + "VIDEO_TS.BUP", bup);
  // Title set 1: a cell table whose end offset is absurd and whose offset runs past the end.
  std::string lying = vts_ifo(2048 + 20, 1, {16});
  // The claimed end is close to 4 GiB, while the file holds just one 12-byte cell after the table
  // header. The bound must come from the file size.
  set32(lying, 2048 + 4, 0xFFFFFFF0);
  put_file(v + "VTS_01_0.IFO", lying);
  std::string past = vts_ifo(240, 1);
  set32(past, 224, 0x7FFFFFFF);
  put_file(v + "VTS_02_0.IFO", past);
  put_file(v + "VTS_03_0.IFO", "DVDVIDEO-VTS");  // short
  // One byte over the limit is enough to have the file refused; a sparse file tests this without
  // writing that much data.
  put_sparse_file(v + "VTS_04_0.IFO", DVD_MAX_IFO_BYTES + 1);
  LogCapture log;
  auto image = build_dvd(t.file("d"), log);
  ASSERT_TRUE(image);
  EXPECT_TRUE(log.has("IFO patch: VTS_03_0.IFO is not a valid VTS IFO; left unchanged."));
  EXPECT_TRUE(log.has("IFO patch: VTS_04_0.IFO could not be read for patching."));
  // The one entry that fits is corrected (title set 1 starts 3 sectors after VIDEO_TS.IFO).
  EXPECT_TRUE(log.has("IFO patch: Title 1: title set 1 start sector set to 3 (was 5)."));
  EXPECT_EQ(log.count_prefix("IFO patch: Title"), 1u);
  BridgeNode* vts = find(image->root.get(), "VIDEO_TS");
  EXPECT_FALSE(find(vts, "VTS_03_0.IFO")->patch);
  EXPECT_FALSE(find(vts, "VTS_04_0.IFO")->patch);
  // The lying cell table yields only the cell inside the file, if its start is a multiple of 16.
  BridgeNode* one = find(vts, "VTS_01_0.IFO");
  // The file is 2068 bytes, so it takes 2 sectors and the title VOBs would start at relative
  // sector 2; the cell begins 16 sectors later.
  uint32_t p = one->data_sector + 2 + 16;  // VTSTT_VOBS start was corrected to 2
  std::vector<uint32_t> expected;
  // Whether the position is a multiple of 16 depends on where the metadata ends, so the
  // expectation is computed rather than fixed.
  if (p % 16 == 0) expected.push_back(p);
  EXPECT_EQ(image->layer_breaks, expected);
}

TEST(DvdVideo, PatchLogStopsAt1023Characters) {
  TempFolder t;
  ASSERT_EQ(t.create(), S_OK);
  std::string v = t.file("d/VIDEO_TS/");
  // Sixty wrong starts produce roughly 50 characters of log each, about three times what the log
  // can hold.
  for (int n = 1; n <= 60; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", n);
    put_file(v + name, vts_ifo(2048, 99));
  }
  LogCapture log;
  auto image = build_dvd(t.file("d"), log);
  ASSERT_TRUE(image);
  std::string text = bridge_patch_log(image.get());
  EXPECT_LE(text.size(), 1023u);
  // The lower bound shows that the log is filled nearly to its limit, not emptied or dropped on
  // overflow. The message about the missing file comes first and so survives the cut.
  EXPECT_GT(text.size(), 1015u);
  EXPECT_EQ(text.rfind("VIDEO_TS.IFO is missing: this is not a playable DVD-Video folder.", 0), 0u);
}

TEST(DvdVideo, ManyCellStartsAreKeptAndSixteenReported) {
  TempFolder t;
  ASSERT_EQ(t.create(), S_OK);
  std::vector<uint32_t> cells;
  for (uint32_t s = 1; s <= 700; ++s) cells.push_back(s);
  put_file(t.file("VIDEO_TS/VTS_01_0.IFO"), vts_ifo(2048 * 6, 6, cells));
  LogCapture log;
  auto image = build_dvd(t.file("VIDEO_TS"), log);
  ASSERT_TRUE(image);
  uint32_t all[256];
  int n = bridge_layer_breaks(image.get(), all, 256);
  // Of 700 consecutive sectors, 43 or 44 are multiples of 16 (700 / 16 = 43.75), depending on
  // where the run starts. More are kept than the 16 that the log line mentions.
  EXPECT_GE(n, 43);
  EXPECT_TRUE(std::is_sorted(all, all + n));
  EXPECT_TRUE(log.has("16 cell boundary layer-break position(s) available for DVD+R DL."));
  // The search over the image's own ISO 9660 side finds the same positions.
  SectorSource source;
  bridge_image_source_init(image.get(), &source);
  uint32_t found[256];
  int count = find_cell_boundaries(source.read, source.context, source.sector_count, found, 256);
  EXPECT_EQ(std::vector<uint32_t>(found, found + count), std::vector<uint32_t>(all, all + n));
}

TEST(DvdVideo, LayoutChoiceAndBlurayOptions) {
  TempFolder t;
  ASSERT_EQ(t.create(), S_OK);
  fs::create_directories(t.file("movie/VIDEO_TS"));
  fs::create_directories(t.file("film/BDMV"));
  fs::create_directories(t.file("bdmv"));
  put_file(t.file("plain/x"), "x");
  // A folder containing VIDEO_TS or BDMV decides the layout only when it is the sole selection;
  // VIDEO_TS selected directly does so even beside other paths. An explicit layout wins over the
  // contents, and the unknown value 7 behaves like LAYOUT_AUTO.
  struct Case {
    std::vector<std::string> paths;
    int layout;
    int expected;
  };
  const Case cases[] = {
      {{t.file("movie")}, LAYOUT_AUTO, LAYOUT_DVD_VIDEO},
      {{t.file("movie/VIDEO_TS/"), t.file("plain")}, LAYOUT_AUTO, LAYOUT_DVD_VIDEO},
      {{t.file("film")}, LAYOUT_AUTO, LAYOUT_BLURAY_VIDEO},
      {{t.file("bdmv")}, 7, LAYOUT_BLURAY_VIDEO},
      {{t.file("plain")}, LAYOUT_AUTO, LAYOUT_DATA},
      {{t.file("movie"), t.file("plain")}, LAYOUT_AUTO, LAYOUT_DATA},
      {{t.file("movie")}, LAYOUT_DATA, LAYOUT_DATA},
      {{t.file("plain")}, LAYOUT_DVD_VIDEO, LAYOUT_DVD_VIDEO},
  };
  for (const auto& c : cases) {
    DataDiscOptions o;
    o.layout = c.layout;
    EXPECT_EQ(choose_layout(c.paths, &o), c.expected) << c.paths[0];
  }
  DataDiscOptions o;
  o.target_sectors = 42;
  std::string film = t.file("film"), bdmv = t.file("bdmv");
  DataDiscOptions b = bluray_options({&film, 1}, &o);
  EXPECT_EQ(b.file_systems, FS_UDF);
  EXPECT_EQ(b.udf_revision, 0x250u);
  EXPECT_STREQ(b.volume_label, "BLURAY");
  // The film folder is just a wrapper around BDMV, so its contents go to the root. When bdmv
  // itself is selected, as below, the folder must be kept and the flag is 0.
  EXPECT_EQ(b.contents_at_root, 1);
  EXPECT_EQ(b.target_sectors, 42);
  o.volume_label = "Mine";
  b = bluray_options({&bdmv, 1}, &o);
  EXPECT_STREQ(b.volume_label, "Mine");
  EXPECT_EQ(b.contents_at_root, 0);
}

// The break must be a multiple of 16, at least half of the total and no more than l0. With 4000000
// sectors, 1999984 is too early and 2000016 is taken; without a usable cell the half is rounded
// up, so 4000001 gives 2000016. The result is 0 when everything fits on one layer, when half
// exceeds l0 (2200000 against 2086912), or when l0 is 0.
TEST(LayerBreak, ChoiceTable) {
  struct Case {
    uint32_t total, l0;
    std::vector<uint32_t> list;
    uint32_t expected;
    int at_cell;
  };
  const Case cases[] = {
      {4000000, 2086912, {1999984, 2000016, 2100000}, 2000016, 1},
      {4000000, 2086912, {1999984}, 2000000, 0},
      {4000001, 2086912, {}, 2000016, 0},
      {4400000, 2086912, {}, 0, 0},
      {4000000, 2086912, {2000000 + 32, 2000000 + 16}, 2000016, 1},
      {4000000, 2086912, {2000008}, 2000000, 0},  // not on a 16-sector boundary
      {32, 100, {16}, 0, 0},
      {4000000, 0, {2000000}, 0, 0},
  };
  for (const auto& c : cases) {
    // Starting at -1 exposes a path that returns without setting the flag, since both valid
    // results differ from it.
    int flag = -1;
    EXPECT_EQ(choose_layer_break(c.total, c.l0, c.list.data(), int(c.list.size()), &flag), c.expected) << c.total;
    EXPECT_EQ(flag, c.at_cell) << c.total;
  }
}

TEST(LayerBreak, CellStartsOfOneIfo) {
  std::string ifo = vts_ifo(2048 * 2, 96, {0, 1000, 2048});
  auto* b = reinterpret_cast<const uint8_t*>(ifo.data());
  uint32_t list[4];
  // Absolute starts are 5008 + 96 + cell. Cell 2048 gives 7152 = 447 * 16 and is listed; cell 1000
  // gives 6104, which is not a multiple of 16. Cell 0 gives 5104, which is aligned, yet the very
  // start of the title VOBs is not offered as a break.
  EXPECT_EQ(collect_cell_starts(b, ifo.size(), 5008, list, 4, 0), 1);
  EXPECT_EQ(list[0], 7152u);
  // The same start from twelve title sets is listed once; a full list takes nothing more.
  int count = 0;
  for (int i = 0; i < 12; ++i) count = collect_cell_starts(b, ifo.size(), 5008, list, 4, count);
  EXPECT_EQ(count, 1);
  list[1] = list[2] = list[3] = 1;
  // Moving the IFO by 16 sectors makes the candidate 7168, aligned and not yet in the list, so
  // only the full list can be the reason it is not added.
  EXPECT_EQ(collect_cell_starts(b, ifo.size(), 5008 + 16, list, 4, 4), 4);
  // A table cut off by the end of the file.
  EXPECT_EQ(collect_cell_starts(b, 2048 + 19, 5008, list, 4, 0), 0);
}

// ---- A real DVD-Video folder, authored once per test binary ----

// The folder made by ffmpeg and dvdauthor: two title sets, menus, several chapters and cells.
const std::string& authored_dvd() {
  // The static is initialised once per process, so ffmpeg and dvdauthor run at most once here, and
  // a folder left by an earlier run is reused. The path is returned even if authoring fails; the
  // failure is reported by the EXPECT on the command.
  static std::string folder = [] {
    const char* data = std::getenv("KESTRILA_TEST_DATA");
    std::string base = std::string(data ? data : fs::temp_directory_path().string()) + "/dvd-fixture";
    std::string video_ts = base + "/VIDEO_TS";
    if (fs::exists(video_ts + "/VTS_02_0.IFO")) return video_ts;
    // Work happens in a directory named after the process id, next to the final one. Concurrent
    // test processes do not overwrite each other, and the rename stays within one directory, so a
    // half-authored folder does not appear under the final name.
    std::string work = base + ".tmp." + std::to_string(getpid());
    fs::create_directories(work);
    std::string q = shell_quote(work);
    std::string out;
    const char* xml =
        "<dvdauthor dest=\"out\"><vmgm><menus><pgc><vob file=\"b.mpg\"/><post>jump title 1;</post></pgc></menus>"
        "</vmgm><titleset><menus><pgc><vob file=\"b.mpg\"/><post>jump title 1;</post></pgc></menus>"
        "<titles><pgc><vob file=\"a.mpg\" chapters=\"0,1,2,3\"/><vob file=\"b.mpg\"/></pgc></titles></titleset>"
        "<titleset><titles><pgc><vob file=\"b.mpg\" chapters=\"0,1\"/><vob file=\"a.mpg\" chapters=\"0,2\"/></pgc>"
        "</titles></titleset></dvdauthor>";
    put_file(work + "/dvd.xml", xml);
    std::string cmd = "cd " + q +
                      " && ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440"
                      " -t 4 -target pal-dvd -b:v 1500k a.mpg"
                      " && ffmpeg -v error -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=660"
                      " -t 2 -target pal-dvd -b:v 1500k b.mpg"
                      " && VIDEO_FORMAT=PAL dvdauthor -x dvd.xml";
    EXPECT_EQ(run_tool(cmd, &out), 0) << out;
    std::error_code ec;
    // If the target already exists with contents, the rename fails and the error code absorbs it;
    // the existing folder is used and the work directory is removed below.
    fs::rename(work + "/out", base, ec);  // another test process may have won the race
    fs::remove_all(work, ec);
    return video_ts;
  }();
  return folder;
}

// Sector-read callback over an open File, returning 0 on success and -1 on failure. The sector
// number is widened before multiplying, because from sector 2097152 on the byte offset no longer
// fits in 32 bits.
int file_read(void* context, uint32_t first, uint32_t count, void* buffer) {
  File* f = static_cast<File*>(context);
  size_t done = 0;
  return FAILED(f->read_at(uint64_t{first} * 2048, buffer, size_t{count} * 2048, done)) ? -1 : 0;
}

std::string lsdvd_listing(const std::string& source) {
  std::string out;
  EXPECT_EQ(run_tool("lsdvd -x " + shell_quote(source), &out), 0) << out;
  size_t titles = out.find("\nTitle: 01");
  EXPECT_NE(titles, std::string::npos) << out;
  // The cut is needed for comparing listings: the image carries the label "Authored", so the text
  // before the first title may differ although the titles agree.
  return titles == std::string::npos ? out : out.substr(titles);  // without libdvdread's notes and the disc title
}

TEST(DvdVideoAuthored, ImageOfABrokenCopyReadsAndMirrorsLikeTheAuthoredFolder) {
  const std::string& pristine = authored_dvd();
  TempFolder t;
  ASSERT_EQ(t.create(), S_OK);
  fs::create_directories(t.file("Movie"));
  fs::copy(pristine, t.file("Movie/VIDEO_TS"), fs::copy_options::recursive);
  // Break the sector fields a copy from another disc could carry.
  auto damage = [&](const char* name, size_t offset, uint32_t value) {
    std::string path = t.file(std::string("Movie/VIDEO_TS/") + name);
    std::string b = read_whole(path);
    set32(b, offset, value);
    put_file(path, b);
  };
  std::string vmg = read_whole(pristine + "/VIDEO_TS.IFO");
  // Byte 196 of the VMG IFO holds the title table's position in sectors; it is widened to size_t
  // before being turned into a byte offset.
  size_t title_table = size_t{get32(vmg, 196)} * 2048;
  damage("VIDEO_TS.IFO", title_table + 8 + 8, 123456);   // title 1 start
  damage("VIDEO_TS.IFO", 12, 1);                         // last sector of VMG
  damage("VTS_01_0.IFO", 196, 3);                        // VTSTT_VOBS start
  damage("VTS_02_0.BUP", 28, 999);                       // last sector of VTSI

  LogCapture log;
  auto image = build_dvd(t.file("Movie"), log, "Authored");
  ASSERT_TRUE(image);
  EXPECT_EQ(log.count_prefix("IFO patch: Title 1: title set 1 start sector set to"), 1u);
  EXPECT_EQ(log.count_prefix("IFO patch: VTS_01_0.IFO: VTSTT_VOBS start corrected (3 -> "), 1u);
  EXPECT_EQ(log.count_prefix("IFO patch: VIDEO_TS.IFO: last sector of VMG corrected (1 -> "), 1u);
  EXPECT_EQ(log.count_prefix("IFO patch: VTS_02_0.BUP"), 0u);  // the BUP pass is silent
  std::string iso = t.file("movie.iso");
  write_image_file(image.get(), iso);

  EXPECT_EQ(lsdvd_listing(iso), lsdvd_listing(pristine));
  std::string out;
  ASSERT_EQ(run_tool("dvdbackup -M -n BACK -i " + shell_quote(iso) + " -o " + shell_quote(t.file("back")), &out), 0)
      << out;
  // The mirror is compared with the undamaged originals, so this passes only if the build restored
  // the damaged pointers to the values dvdauthor had written.
  for (auto& e : fs::directory_iterator(pristine))
    EXPECT_EQ(read_whole(t.file("back/BACK/VIDEO_TS/" + e.path().filename().string())), read_whole(e.path().string()))
        << e.path().filename();

  // Every sector pointer of the IFOs in the image agrees with the extents of the files.
  File f;
  ASSERT_EQ(f.open_read(iso), S_OK);
  std::vector<uint8_t> pvd(2048);
  ASSERT_EQ(file_read(&f, 16, 1, pvd.data()), 0);
  uint32_t dir = 0, dir_size = 0;
  int is_dir = 0;
  // Sector 16 is the ISO 9660 primary volume descriptor. Its root directory record starts at byte
  // 156, with the little-endian extent at 158 and the length at 166.
  ASSERT_EQ(find_dir_entry(file_read, &f, get32le(&pvd[158]), get32le(&pvd[166]), "VIDEO_TS", &dir, &dir_size, &is_dir), 0);
  ASSERT_EQ(is_dir, 1);
  // Looks a file up in VIDEO_TS through the written ISO 9660 directory, independently of the node
  // tree. A missing name records a failure and returns 0 instead of stopping the test.
  auto extent = [&](const std::string& name, uint32_t* sectors_out = nullptr) {
    uint32_t e = 0, size = 0;
    int d = 0;
    EXPECT_EQ(find_dir_entry(file_read, &f, dir, dir_size, name, &e, &size, &d), 0) << name;
    if (sectors_out) *sectors_out = (size + 2047) / 2048;
    return e;
  };
  auto ifo_in_image = [&](const std::string& name) {
    uint32_t n = 0;
    uint32_t e = extent(name, &n);
    std::vector<uint8_t> b(size_t{n} * 2048);
    EXPECT_EQ(file_read(&f, e, n, b.data()), 0);
    return b;
  };
  uint32_t bup_sectors = 0;
  uint32_t vmg_start = extent("VIDEO_TS.IFO");
  // Both copies are checked against the start of VIDEO_TS.IFO, since the BUP holds the same
  // relative values.
  for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) {
    auto b = ifo_in_image(name);
    EXPECT_EQ(get32(b, 12), extent("VIDEO_TS.BUP", &bup_sectors) + bup_sectors - 1 - vmg_start) << name;
    EXPECT_EQ(get32(b, 192), extent("VIDEO_TS.VOB") - vmg_start) << name;
    size_t tt = size_t{get32(b, 196)} * 2048;
    uint32_t titles = get16be(&b[tt]);
    ASSERT_EQ(titles, 2u);
    for (uint32_t i = 0; i < titles; ++i) {
      char vts[16];
      // Title entries refer to a title set by number, which is turned into the name of its IFO;
      // the stored start must be the distance from VIDEO_TS.IFO to that file.
      std::snprintf(vts, sizeof vts, "VTS_%02d_0.IFO", b[tt + 8 + 12 * i + 6]);
      EXPECT_EQ(get32(b, tt + 8 + 12 * i + 8), extent(vts) - vmg_start) << name << " title " << i + 1;
    }
  }
  for (int n = 1; n <= 2; ++n) {
    char base[16];
    std::snprintf(base, sizeof base, "VTS_%02d_", n);
    uint32_t start = extent(std::string(base) + "0.IFO");
    for (const char* kind : {"0.IFO", "0.BUP"}) {
      auto b = ifo_in_image(std::string(base) + kind);
      // Called for the size alone: the next line reads bup_sectors, so it has to be filled in
      // before that.
      extent(std::string(base) + "0.BUP", &bup_sectors);
      EXPECT_EQ(get32(b, 12), extent(std::string(base) + "0.BUP") + bup_sectors - 1 - start) << base << kind;
      EXPECT_EQ(get32(b, 196), extent(std::string(base) + "1.VOB") - start) << base << kind;
      // The authoring XML gives menus to the first title set only, so there is no VTS_02_0.VOB to
      // look up.
      if (n == 1) {
        EXPECT_EQ(get32(b, 192), extent(std::string(base) + "0.VOB") - start) << base << kind;
      }
    }
  }

  // The search over the written image finds the same cell starts as the build collected.
  uint32_t found[256];
  int count = find_cell_boundaries(file_read, &f, image->total_sectors, found, 256);
  EXPECT_EQ(std::vector<uint32_t>(found, found + count), image->layer_breaks);
}

TEST(LayerBreak, SearchNeedsIso9660AndAVideoTsFolder) {
  TempFolder t;
  ASSERT_EQ(t.create(), S_OK);
  // The name matches but the entry is a file, so the search must check the directory flag before
  // it reads the extent as a directory.
  put_file(t.file("VIDEO_TS"), "a file, not a folder");
  auto image = build_plain({t.file("VIDEO_TS")});
  SectorSource source;
  bridge_image_source_init(image.get(), &source);
  uint32_t list[16];
  EXPECT_EQ(find_cell_boundaries(source.read, source.context, source.sector_count, list, 16), 0);
  // Byte 0 of the descriptor is its type and the identifier follows in bytes 1 to 5, so this turns
  // CD001 into XD001.
  bridge_meta_sector(*image, 16)[1] = 'X';  // no CD001
  EXPECT_EQ(find_cell_boundaries(source.read, source.context, source.sector_count, list, 16), 0);
}

}  // namespace
