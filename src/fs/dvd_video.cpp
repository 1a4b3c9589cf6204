// DVD-Video rules of the bridge image, video-compilation recognition and the DVD-Video driver.
#include "fs/dvd_video.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "formats/byte_order.h"
#include "fs/layer_break.h"
#include "platform/os/text.h"

namespace {

// Recognises video compilations and applies the DVD-Video rules at three points of a bridge build.
// The tree is checked before layout, the VIDEO_TS files are then placed in player order, and the
// IFO and BUP files are corrected last, because the corrections are computed from final sectors
// and sizes. Corrected contents are held in the nodes, so source files are not modified. What was
// changed goes into the image's patch log, which the driver splits into job messages after a
// successful build.
constexpr uint32_t kSector = 2048;

BridgeNode* find_child(BridgeNode* folder, std::string_view name, bool want_folder) {
  // A null folder gives null, so the name helpers below can be called without first checking that
  // VIDEO_TS exists.
  if (!folder) return nullptr;
  for (auto& c : folder->children)
    if (c->is_folder == want_folder && equals_ignore_case(c->name, name)) return c.get();
  return nullptr;
}

BridgeNode* video_ts_folder(BridgeImage& image) { return find_child(image.root.get(), "VIDEO_TS", true); }

BridgeNode* vts_file(BridgeNode* video_ts, int title_set, int part, const char* kind) {
  char name[32];
  std::snprintf(name, sizeof name, "VTS_%02d_%d.%s", title_set, part, kind);
  return find_child(video_ts, name, false);
}

BridgeNode* vmg_file(BridgeNode* video_ts, const char* kind) {
  char name[32];
  std::snprintf(name, sizeof name, "VIDEO_TS.%s", kind);
  return find_child(video_ts, name, false);
}

uint32_t sectors_of(const BridgeNode* node) {
  // A missing file counts as 0 sectors, which lets the sums in patch_ifo include optional files;
  // 2049 bytes count as 2.
  return node ? static_cast<uint32_t>((node->size + kSector - 1) / kSector) : 0;
}

void add_patch_line(BridgeImage& image, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add_patch_line(BridgeImage& image, const char* format, ...) {
  std::string& log = image.patch_log;
  // Leaves room for a newline and at least 7 characters: a log of 1015 grows to 1016 with the
  // newline and takes 7 more, reaching the limit of 1023. Longer lines are cut, and later ones are
  // dropped once the log passes 1015.
  if (log.size() > 1015) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (!log.empty()) log.push_back('\n');
  log.append(line, std::min(std::strlen(line), BRIDGE_PATCH_LOG_CHARS - log.size()));
}

// The file's bytes padded with zeros to whole sectors and one more sector; false when it is larger
// than an IFO can be or cannot be read.
bool read_for_patching(const BridgeNode& node, std::vector<uint8_t>& bytes) {
  if (node.size > DVD_MAX_IFO_BYTES) return false;
  File file;
  if (FAILED(file.open_read(node.source_path))) return false;
  try {
    // A file of 5000 bytes gets 6144 + 2048 = 8192 bytes. The spare sector means that even an
    // empty file yields a buffer whose header can be inspected.
    bytes.assign((node.size + kSector - 1) / kSector * kSector + kSector, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t done = 0;
  // A short read counts as failure, so a partly filled buffer never becomes a patch.
  return SUCCEEDED(file.read_at(0, bytes.data(), node.size, done)) && done == node.size;
}

// One pass of an IFO correction over one file (the IFO or its BUP).
struct PatchPass {
  BridgeImage& image;
  BridgeNode& file;
  // Set for the IFO and clear for its BUP, so that a correction made to both is logged once.
  bool first_pass;
  std::vector<uint8_t> bytes;
  bool changed = false;

  void set_field(uint32_t offset, uint32_t value, const char* label) {
    uint32_t old = get32be(bytes.data() + offset);
    // An equal value leaves changed alone; a file with nothing to correct gets no patch and keeps
    // its source contents.
    if (old == value) return;
    put32be(bytes.data() + offset, value);
    changed = true;
    if (first_pass) add_patch_line(image, "%s: %s corrected (%u -> %u).", file.name.c_str(), label, old, value);
  }

  void finish() {
    // Moves the buffer into the node, padding included, while node.size keeps the real length. The
    // pass must not use bytes afterwards.
    if (changed) file.patch = std::make_unique<std::vector<uint8_t>>(std::move(bytes));
  }
};

// Title search pointers hold each title set's start relative to the first sector of VIDEO_TS.IFO.
void patch_title_table(PatchPass& pass, BridgeNode* video_ts, const BridgeNode& vmg_ifo) {
  const uint64_t size = pass.file.size;
  const uint8_t* b = pass.bytes.data();
  // The table's sector number comes from the file, so the product is made in 64 bits and checked
  // against the size before anything is read there.
  uint64_t t = uint64_t{get32be(b + 196)} * kSector;
  if (size < t + 8) return;
  uint32_t titles = get16be(b + t);
  if (titles == 0 || size < t + 20) return;
  for (uint32_t i = 1; i <= titles && t + 8 + 12 * uint64_t{i} <= size; ++i) {
    // Entries are 12 bytes long after an 8-byte header. With the table at 2048, title 2 starts at
    // 2068, its title set number is at 2074 and its start sector at 2076.
    uint64_t entry = t + 8 + 12 * uint64_t{i - 1};
    uint32_t title_set = pass.bytes[entry + 6];
    BridgeNode* ifo = title_set >= 1 && title_set <= 99 ? vts_file(video_ts, static_cast<int>(title_set), 0, "IFO") : nullptr;
    // An empty IFO has data sector 0, so the subtraction below would wrap round; its entry is left
    // as it is.
    if (!ifo || ifo->size == 0) continue;
    // With VIDEO_TS.IFO at sector 600 and the title set's IFO at 5000, the entry becomes 4400. The
    // BUP gets the same number, since both passes measure from the IFO.
    uint32_t m = ifo->data_sector - vmg_ifo.data_sector;
    uint32_t o = get32be(b + entry + 8);
    if (m == o) continue;
    put32be(pass.bytes.data() + entry + 8, m);
    pass.changed = true;
    if (pass.first_pass)
      add_patch_line(pass.image, "Title %u: title set %u start sector set to %u (was %u).", i, title_set, m, o);
  }
}

// Corrects one IFO and its BUP (title set n, 0 for the VMG).
void patch_ifo(BridgeImage& image, BridgeNode* video_ts, int n, BridgeNode* ifo, BridgeNode* bup) {
  if (!ifo) return;  // without the IFO there is nothing to measure a BUP against; it stays as it is
  const uint32_t I = sectors_of(ifo);
  // Without a BUP, the set's end is computed as if a BUP of the IFO's size followed.
  const uint32_t B = bup ? sectors_of(bup) : I;
  BridgeNode* files[2] = {ifo, bup};
  for (int p = 0; p < 2; ++p) {
    if (!files[p]) continue;
    PatchPass pass{image, *files[p], p == 0, {}};
    if (!read_for_patching(pass.file, pass.bytes)) {
      add_patch_line(image, "%s could not be read for patching.", pass.file.name.c_str());
      // The two files are handled independently: a failed IFO does not keep its BUP from being
      // corrected.
      continue;
    }
    const uint8_t* b = pass.bytes.data();
    if (n == 0) {
      if (pass.file.size < 200 || std::memcmp(b, "DVDVIDEO-VMG", 12) != 0) {
        add_patch_line(image, "%s is not a valid VMG IFO; left unchanged.", pass.file.name.c_str());
        continue;
      }
      uint32_t V = sectors_of(vmg_file(video_ts, "VOB"));
      // These sums assume IFO, VOB and BUP lie in that order without gaps, as
      // dvd_video_place_files asks for them. With I = 10, V = 100 and B = 10, the last sector is
      // 119, the IFO ends at 9 and the menu VOB starts at 10.
      pass.set_field(12, I + V + B - 1, "last sector of VMG");
      pass.set_field(28, I - 1, "last sector of VMGI");
      pass.set_field(192, V > 0 ? I : 0, "VMGM_VOBS start");
      patch_title_table(pass, video_ts, *ifo);
    } else {
      if (pass.file.size < 232 || std::memcmp(b, "DVDVIDEO-VTS", 12) != 0) {
        add_patch_line(image, "%s is not a valid VTS IFO; left unchanged.", pass.file.name.c_str());
        continue;
      }
      uint32_t M = sectors_of(vts_file(video_ts, n, 0, "VOB"));
      uint32_t S = 0;
      for (int part = 1; part <= 9; ++part) S += sectors_of(vts_file(video_ts, n, part, "VOB"));
      // With I = 10, a menu of M = 50, titles of S = 1000 and B = 10, the set ends at 1069, the
      // menu starts at 10 and the titles at 60. Without a menu, its start becomes 0 and the titles
      // follow the IFO directly.
      pass.set_field(12, I + M + S + B - 1, "last sector of title set");
      pass.set_field(28, I - 1, "last sector of VTSI");
      pass.set_field(192, M > 0 ? I : 0, "VTSM_VOBS start");
      pass.set_field(196, I + M, "VTSTT_VOBS start");
    }
    pass.finish();
  }
}

void collect_title_set_breaks(BridgeImage& image, BridgeNode& ifo) {
  std::vector<uint8_t> own;
  // Prefers the corrected bytes and reads the source only when there is no patch. Failures return
  // quietly because patch_ifo has already logged them for the same file.
  const std::vector<uint8_t>* bytes = ifo.patch.get();
  if (!bytes) {
    if (!read_for_patching(ifo, own)) return;
    bytes = &own;
  }
  if (ifo.size < 232 || std::memcmp(bytes->data(), "DVDVIDEO-VTS", 12) != 0) return;
  uint32_t list[BRIDGE_LAYER_BREAKS];
  int count = static_cast<int>(image.layer_breaks.size());
  // Positions from earlier title sets go in first, and the new count includes them. The copy fits
  // only while the list holds at most BRIDGE_LAYER_BREAKS entries.
  std::copy(image.layer_breaks.begin(), image.layer_breaks.end(), list);
  count = collect_cell_starts(bytes->data(), ifo.size, ifo.data_sector, list, static_cast<int>(BRIDGE_LAYER_BREAKS), count);
  image.layer_breaks.assign(list, list + count);
}

bool holds_folder(const std::string& path, const char* name) {
  std::string inner = path_join(path, name);
  return inner.size() <= 1023 && is_directory(inner);
}

bool is_video_selection(std::span<const std::string> paths, const char* folder) {
  for (const std::string& path : paths)
    if (equals_ignore_case(bridge_leaf_name(path), folder)) return true;
  // Looking inside a folder is limited to a single path; with several paths, one of them must
  // itself have the wanted name.
  return paths.size() == 1 && holds_folder(paths[0], folder);
}

}  // namespace

Status dvd_video_check_tree(BridgeImage& image) {
  BridgeNode* video_ts = video_ts_folder(image);
  if (!video_ts) return status_fail(HRESULT_FROM_WIN32(ENOENT), "no VIDEO_TS folder found");
  // The lookup ignores case, so a folder found as "video_ts" is renamed here. This has to precede
  // the making of identifiers, which are derived from name.
  video_ts->name = "VIDEO_TS";
  bool has_audio_ts = false;
  // Files count as well as folders, so a file named AUDIO_TS also stops the folder from being
  // added, which would put the same name twice in the root.
  for (auto& c : image.root->children) has_audio_ts |= equals_ignore_case(c->name, "AUDIO_TS");
  if (!has_audio_ts) {
    auto audio_ts = std::make_unique<BridgeNode>();
    audio_ts->name = "AUDIO_TS";
    audio_ts->is_folder = true;
    audio_ts->time = image.build_time;
    audio_ts->parent = image.root.get();
    image.root->children.push_back(std::move(audio_ts));
  }
  return {};
}

void dvd_video_place_files(BridgeImage& image, uint32_t* cursor) {
  BridgeNode* video_ts = video_ts_folder(image);
  for (const char* kind : {"IFO", "VOB", "BUP"})
    if (BridgeNode* f = vmg_file(video_ts, kind)) bridge_place_file(image, *f, cursor);
  for (int n = 1; n <= 99; ++n) {
    // A title set without its IFO is skipped here, VOBs and BUP included. Gaps in the numbering do
    // no harm, since every number up to 99 is tried.
    if (!vts_file(video_ts, n, 0, "IFO")) continue;
    bridge_place_file(image, *vts_file(video_ts, n, 0, "IFO"), cursor);
    // Part 0 is the menu VOB and must directly follow the IFO; patch_ifo relies on this order.
    for (int part = 0; part <= 9; ++part)
      if (BridgeNode* vob = vts_file(video_ts, n, part, "VOB")) bridge_place_file(image, *vob, cursor);
    if (BridgeNode* bup = vts_file(video_ts, n, 0, "BUP")) bridge_place_file(image, *bup, cursor);
  }
}

void dvd_video_patch(BridgeImage& image) {
  BridgeNode* video_ts = video_ts_folder(image);
  BridgeNode* vmg_ifo = vmg_file(video_ts, "IFO");
  if (!vmg_ifo) add_patch_line(image, "VIDEO_TS.IFO is missing: this is not a playable DVD-Video folder.");
  patch_ifo(image, video_ts, 0, vmg_ifo, vmg_file(video_ts, "BUP"));
  for (int n = 1; n <= 99; ++n) {
    BridgeNode* ifo = vts_file(video_ts, n, 0, "IFO");
    if (!ifo) continue;
    patch_ifo(image, video_ts, n, ifo, vts_file(video_ts, n, 0, "BUP"));
    // Runs after patch_ifo so that the corrected IFO is the one examined.
    collect_title_set_breaks(image, *ifo);
  }
  std::sort(image.layer_breaks.begin(), image.layer_breaks.end());
}

bool is_dvd_video_selection(std::span<const std::string> paths) { return is_video_selection(paths, "VIDEO_TS"); }

bool is_bluray_selection(std::span<const std::string> paths) { return is_video_selection(paths, "BDMV"); }

int choose_layout(std::span<const std::string> paths, const DataDiscOptions* options) {
  int layout = options ? options->layout : LAYOUT_AUTO;
  // A tree overrides even an explicit video layout. Otherwise an explicit layout wins, and a
  // folder holding both VIDEO_TS and BDMV is taken as DVD-Video, which is tested first.
  if (options && !options->tree.empty()) return LAYOUT_DATA;
  if (layout == LAYOUT_DATA || layout == LAYOUT_DVD_VIDEO || layout == LAYOUT_BLURAY_VIDEO) return layout;
  if (is_dvd_video_selection(paths)) return LAYOUT_DVD_VIDEO;
  if (is_bluray_selection(paths)) return LAYOUT_BLURAY_VIDEO;
  return LAYOUT_DATA;
}

DataDiscOptions bluray_options(std::span<const std::string> paths, const DataDiscOptions* options) {
  DataDiscOptions out = options ? *options : DataDiscOptions{};
  out.file_systems = FS_UDF;
  out.udf_revision = 0x250;
  if (!out.volume_label || !*out.volume_label) out.volume_label = "BLURAY";
  // A single folder such as "film" gives up its own level so that BDMV lands at the root; when
  // BDMV itself is the path, it must remain a folder.
  if (paths.size() == 1 && !equals_ignore_case(bridge_leaf_name(paths[0]), "BDMV")) out.contents_at_root = 1;
  return out;
}

int build_dvd_video_image(std::span<const std::string> paths, const DataDiscOptions* options, BridgeImage** out,
                          const JobContext* ctx) {
  *out = nullptr;
  std::string label(utf8_prefix_bytes(options && options->volume_label ? options->volume_label : "", 95));
  if (label.empty()) label = "DVD_VIDEO";
  job_progress(ctx, PHASE_BUILDING_IMAGE, -1, -1, -1, "Building DVD-Video file system");
  if (Status built = build_bridge_image(paths, label.c_str(), true, out); !built.ok()) {
    job_log(ctx, LOG_ERROR, "DVD-Video: %s", built.message.c_str());
    return JOB_FAILED;
  }
  job_log(ctx, LOG_INFO, "DVD-Video: ISO9660 + UDF 1.02 bridge, VIDEO_TS files placed in player order.");
  std::string_view log = bridge_patch_log(*out);
  while (!log.empty()) {
    size_t end = log.find('\n');
    std::string_view line = log.substr(0, end);
    // The line is a view into the patch log without a terminator of its own, so its length is
    // passed along.
    job_log(ctx, LOG_INFO, "IFO patch: %.*s", static_cast<int>(line.size()), line.data());
    if (end == std::string_view::npos) break;
    log.remove_prefix(end + 1);
  }
  uint32_t breaks[16];
  // The buffer holds 16 positions, so the logged number stops at 16 even when the image has more.
  int n = bridge_layer_breaks(*out, breaks, 16);
  if (n > 0) job_log(ctx, LOG_INFO, "%d cell boundary layer-break position(s) available for DVD+R DL.", n);
  return JOB_OK;
}
