/*
 * Turns a path into a loaded DiscImage and answers questions about its layout. disc_image_load
 * lets load_any pick a parser by extension, with load_plain for files without a descriptor. The
 * parser fills files, tracks and segments, then disc_image_complete gives the tracks their
 * addresses. The session and description functions read those addresses, so they make sense only
 * after that step. Remarks for the user collect in the image's notes on the way, and CD-TEXT is
 * kept as encoded packs that are decoded on request.
 */
#include "image/disc_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#include "formats/msf.h"
#include "image/descriptor_input.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

const char* track_mode_name(TrackMode mode) {
  switch (mode) {
    case TRACK_AUDIO: return "Audio";
    case TRACK_MODE1: return "Mode 1";
    case TRACK_MODE2: return "Mode 2 XA";
    default: return "";
  }
}

// Everything starts zeroed, which the counters, segments and empty strings depend on. Returns null
// when memory runs out instead of throwing; the caller owns the result.
DiscImage* disc_image_new(const char* format_tag) {
  auto* image = new (std::nothrow) DiscImage{};
  if (!image) return nullptr;
  copy_text(image->format_tag, sizeof image->format_tag, format_tag);
  image->session_count = 1;
  return image;
}

void disc_image_free(DiscImage* image) { delete image; }

bool disc_image_is_plain_data(const DiscImage* image) {
  return image && image->track_count == 1 && image->tracks[0].mode == TRACK_MODE1;
}

void disc_image_add_note(DiscImage* image, const char* format, ...) {
  size_t used = std::strlen(image->notes);
  // When the buffer is nearly full, further notes are dropped. Otherwise the note gets whatever
  // room is left after a separating space.
  if (used + 4 > IMAGE_NOTES_SIZE - 1) return;
  if (used) image->notes[used++] = ' ';
  va_list args;
  va_start(args, format);
  std::string note = vformat_text(IMAGE_NOTES_SIZE, format, args);
  va_end(args);
  copy_text(image->notes + used, IMAGE_NOTES_SIZE - used, note);
}

// Returns the index of the file, or -1 when the table is full. A path that is already listed keeps
// its first entry, including its needs_decoding value.
int disc_image_add_file(DiscImage* image, const char* path, int needs_decoding) {
  for (int i = 0; i < image->file_count; ++i)
    if (std::strcmp(image->files[i].path, path) == 0) return i;
  if (image->file_count >= IMAGE_MAX_FILES) return -1;
  ImageFile& file = image->files[image->file_count];
  file = ImageFile{};
  copy_text(file.path, sizeof file.path, utf8_prefix(path, IMAGE_PATH_CHARS - 1));
  file.needs_decoding = needs_decoding;
  uint64_t size = 0;
  // An unreadable file gets size 0, which a parser then sees as holding no sectors.
  file.size = SUCCEEDED(data_file_size(path, size)) ? size : 0;  // the parsers check a file before adding it
  return image->file_count++;
}

namespace {

// Puts a segment without file data in front of the others and raises pregap by the same amount, so
// segment counts and pregap stay in step. When the segment table is full, neither changes.
void extend_pregap(ImageTrack& track, int32_t sectors) {
  if (sectors == 0 || track.segment_count >= IMAGE_MAX_SEGMENTS) return;
  for (int i = track.segment_count; i > 0; --i) track.segments[i] = track.segments[i - 1];
  track.segments[0] = ImageSegment{};
  track.segments[0].sector_count = static_cast<uint32_t>(sectors);
  track.segment_count++;
  track.pregap += sectors;
}

}  // namespace

void disc_image_finish_cd_layout(DiscImage* image) {
  if (image->track_count <= 0) return;
  ImageTrack* tracks = image->tracks;
  // Starting one pregap below zero puts the first track's INDEX 01 at LBA 0 when its pregap is
  // exactly 150 sectors.
  int64_t address = -CD_PREGAP_SECTORS;
  bool mode2 = false;
  // Session numbers are overwritten during the loop, so the last number the descriptor gave has to
  // be remembered separately. Sessions 1, 1, 3 become 1, 1, 2, and a first track in session 2
  // becomes session 1.
  int32_t given = tracks[0].session;  // the descriptor's numbers, counted again from 1 without gaps
  for (int i = 0; i < image->track_count; ++i) {
    ImageTrack& t = tracks[i];
    // Already the renumbered value, since the previous pass of the loop wrote it.
    const int32_t previous_session = i > 0 ? tracks[i - 1].session : 1;
    const bool starts_session = i == 0 || t.session > given;
    if (i > 0 && t.session > given) given = t.session;
    t.session = starts_session && i > 0 ? previous_session + 1 : previous_session;
    // The data bit follows the mode, whatever control value the parser supplied.
    if (t.mode != TRACK_AUDIO)
      t.control |= 0x4;
    else
      t.control &= ~0x4u;
    if (starts_session) {
      // The gap between sessions belongs to no track, so it moves only the running address.
      if (i > 0) address += previous_session == 1 ? CD_GAP_AFTER_FIRST_SESSION : CD_GAP_AFTER_LATER_SESSION;
      // The first track of each session needs at least two seconds of pregap; a longer one is
      // kept.
      if (t.pregap < CD_PREGAP_SECTORS) extend_pregap(t, CD_PREGAP_SECTORS - t.pregap);
    } else if (t.mode != tracks[i - 1].mode && t.pregap < CD_PREGAP_SECTORS) {
      disc_image_add_note(image,
                          "Track %d changes mode; its pregap was extended to 2 seconds as the CD standard requires.",
                          t.number);
      extend_pregap(t, CD_PREGAP_SECTORS - t.pregap);
    }
    // lba is the address after the pregap. If track 1 has 1000 sectors at LBA 0, a second track
    // with a 150-sector pregap gets LBA 1150. The pregap must have its final length by now, so the
    // extension comes first.
    t.lba = static_cast<int32_t>(address + t.pregap);
    address += static_cast<int64_t>(t.pregap) + t.length;
    mode2 = mode2 || t.mode == TRACK_MODE2;
  }
  image->leadout_lba = static_cast<int32_t>(address);
  // One Mode 2 track is enough to set the format for the whole image, but a value the parser
  // already stored is kept.
  if (mode2 && image->session_format == 0) image->session_format = 0x20;
}

int disc_image_session_total(const DiscImage* image) {
  // Relies on session numbers not falling from track to track, as the layout step leaves them. The
  // minimum of 1 covers tracks whose session was left at 0, such as a plain DVD image that skips
  // the CD layout.
  return image->track_count > 0 ? std::max(1, image->tracks[image->track_count - 1].session) : 1;
}

// Gives the half-open range [first, end) of track indexes; both are 0 when the session has no
// tracks, so callers test first == end.
void disc_image_session_tracks(const DiscImage* image, int session, int* first, int* end) {
  *first = *end = 0;
  for (int i = 0; i < image->track_count; ++i) {
    if (std::max(1, image->tracks[i].session) != session) continue;
    // end is still 0 only until the first match.
    if (*end == 0) *first = i;
    *end = i + 1;
  }
}

// The address where the session's first pregap begins. A session without tracks yields the image's
// lead-out.
int32_t disc_image_session_start(const DiscImage* image, int session) {
  int first = 0, end = 0;
  disc_image_session_tracks(image, session, &first, &end);
  if (first == end) return image->leadout_lba;
  return first == 0 ? -CD_PREGAP_SECTORS : image->tracks[first].lba - image->tracks[first].pregap;
}

int32_t disc_image_session_lead_out(const DiscImage* image, int session) {
  int first = 0, end = 0;
  disc_image_session_tracks(image, session, &first, &end);
  if (first == end) return image->leadout_lba;
  const ImageTrack& last = image->tracks[end - 1];
  // For a session before the last one this lies below the next session's start, because the gap
  // between them is not counted.
  return last.lba + last.length;
}

void disc_image_describe_track(const DiscImage* image, int track_index, char* text, size_t capacity) {
  if (!text || capacity == 0) return;
  // An index out of range gives an empty string.
  if (track_index < 0 || track_index >= image->track_count) {
    text[0] = '\0';
    return;
  }
  const ImageTrack& t = image->tracks[track_index];
  auto len = static_cast<uint32_t>(t.length);
  Msf length = Msf::from_frames(len);
  Msf pregap = Msf::from_frames(static_cast<uint32_t>(t.pregap));
  std::string line = format_text(SIZE_MAX, "Track %02d  %-9s  %s  (%u sectors, LBA %d)%s%s", t.number,
                                 track_mode_name(t.mode), length.text().c_str(), len, t.lba,
                                 t.pregap ? "  pregap " : "", "");
  // Shown as minutes, seconds and frames: 150 sectors read 0:02:00.
  if (t.pregap) line += format_text(SIZE_MAX, "%u:%02u:%02u", pregap.minute, unsigned{pregap.second}, unsigned{pregap.frame});
  if (t.control & 0x1) line += "  pre-emphasis";
  if (t.isrc[0]) line += format_text(SIZE_MAX, "  ISRC %s", t.isrc);
  copy_text(text, capacity, line);
}

void disc_image_complete(DiscImage* image, bool add_sessions_note) {
  if (add_sessions_note && image->session_count > 1)
    disc_image_add_note(image, "The image has %d sessions; only the first session is written.", image->session_count);
  // A single Mode 1 track longer than a CD can hold is taken as DVD or BD data. The flag may also
  // have been set by the parser.
  if (image->track_count == 1 && image->tracks[0].mode == TRACK_MODE1 && image->tracks[0].length > CD_MAX_SECTORS)
    image->dvd_bd_data = 1;
  if (image->dvd_bd_data) {
    // Such discs have no pregap or sessions, so the track starts at LBA 0 and the CD layout, which
    // would add a pregap, is skipped.
    image->tracks[0].lba = 0;
    image->leadout_lba = image->tracks[0].length;
    return;
  }
  disc_image_finish_cd_layout(image);
}

namespace {

constexpr uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

Status load_plain(const std::string& path, DiscImagePtr& out) {
  DiscImagePtr image(disc_image_new("ISO"));
  if (!image) return load_fail(E_OUTOFMEMORY, "out of memory");
  uint64_t usize = 0;
  if (HRESULT hr = data_file_size(path, usize); FAILED(hr) || usize == 0)
    return load_fail(FAILED(hr) ? hr : E_FAIL, "cannot read the image file");
  uint8_t head[16] = {};
  {
    File file;
    size_t done = 0;
    // A failed or short read clears the buffer, so no sync pattern can match and the file's size
    // and name decide the format.
    if (FAILED(file.open_read(path)) || FAILED(file.read_at(0, head, sizeof head, done)) || done < sizeof head)
      std::memset(head, 0, sizeof head);
  }
  int file_index = disc_image_add_file(image.get(), path.c_str(), 0);
  ImageTrack& track = image->tracks[0];
  track.number = 1;
  ImageSegment& seg = track.segments[0];
  seg.from_file = 1;
  seg.file_index = file_index;
  // A raw data sector has its mode in byte 15, after the 12 sync bytes and a 3-byte address. Other
  // mode values do not count as a match.
  bool synced = std::memcmp(head, kSync, sizeof kSync) == 0 && (head[15] == 1 || head[15] == 2);
  // A size can fit both sector sizes: 301056 bytes are 128 * 2352 and 147 * 2048. Without a sync
  // pattern such a file is read as 2048-byte sectors. A .bin of 235200 bytes fits only 2352 and is
  // taken as 100 audio sectors.
  bool raw = usize % 2352 == 0 && (synced || (usize % 2048 != 0 && ends_with_ignore_case(path, ".bin")));
  if (raw) {
    track.mode = synced ? (head[15] == 1 ? TRACK_MODE1 : TRACK_MODE2) : TRACK_AUDIO;
    seg.file_sector_size = 2352;
    seg.data_offset = synced ? 16 : 0;
    copy_text(image->format_tag, sizeof image->format_tag, "BIN");
  } else if (usize % 2048 == 0) {
    track.mode = TRACK_MODE1;
    seg.file_sector_size = 2048;
    seg.data_offset = 0;
  } else {
    return load_fail(
        E_FAIL,
        "the image size is not a whole number of 2048- or 2352-byte sectors; if it has a .cue/.ccd/.mds "
        "descriptor, open that instead");
  }
  uint64_t sectors = usize / seg.file_sector_size;
  // Keeps the casts to 32 bits below from losing bits.
  if (sectors > INT32_MAX) return load_fail(E_FAIL, "the image file is too large");
  track.length = static_cast<int32_t>(sectors);
  seg.sector_count = static_cast<uint32_t>(sectors);
  track.segment_count = 1;
  if (!raw && track.length > CD_MAX_SECTORS) image->dvd_bd_data = 1;
  image->track_count = 1;
  disc_image_complete(image.get(), true);
  out = std::move(image);
  return {};
}

// True when every address of the layout fits the 32-bit fields.
bool layout_fits(const DiscImage* image) {
  // Sums in 64 bits what the layout has already stored in 32-bit fields, so an overflow is noticed
  // before the image is handed out.
  int64_t total = CD_PREGAP_SECTORS;
  for (int i = 0; i < image->track_count; ++i) {
    total += int64_t{image->tracks[i].pregap} + image->tracks[i].length;
    if (i > 0 && image->tracks[i].session != image->tracks[i - 1].session) total += CD_GAP_AFTER_FIRST_SESSION;
  }
  return total <= INT32_MAX;
}

Status load_any(const std::string& path, DiscImagePtr& out, int depth) {
  if (ends_with_ignore_case(path, ".cue")) return load_cue_sheet(path, out);
  if (ends_with_ignore_case(path, ".ccd")) return load_clonecd(path, out);
  if (ends_with_ignore_case(path, ".nrg")) return load_nero(path, out);
  if (ends_with_ignore_case(path, ".mds")) return load_alcohol(path, out);
  // Opening a data file directly leads to its descriptor, tried in the order below: with both a
  // .ccd and a .cue beside disc.img, the .ccd is used. depth allows this redirection only once.
  if (depth == 0 && (ends_with_ignore_case(path, ".img") || ends_with_ignore_case(path, ".mdf") ||
                     ends_with_ignore_case(path, ".bin"))) {
    for (const char* ext : {".ccd", ".mds", ".cue"}) {
      std::string descriptor = companion_file(path, ext);
      if (file_exists(descriptor)) return load_any(descriptor, out, depth + 1);
    }
  }
  return load_plain(path, out);
}

// Descriptors may name data files anywhere; each one outside the descriptor's folder is named in
// a warning, so a user sees what else the image reads.
void note_files_outside(DiscImage* image, const char* path) {
  // Paths are compared with the folder of the path the user gave, and the outcome is only a note;
  // loading goes on.
  const std::string folder = descriptor_folder(path);
  for (int i = 0; i < image->file_count; ++i) {
    std::string outside = outside_folder(folder, image->files[i].path);
    if (!outside.empty())
      disc_image_add_note(image, "Data file %s is outside the folder of the image descriptor.",
                          std::string(utf8_prefix_bytes(outside, 511)).c_str());
  }
}

}  // namespace

// *image is written only on success, and the caller then owns it. Failures carry the parser's
// code, with the user's path put in front of the reason.
Status disc_image_load(const char* path, DiscImage** image) {
  if (!path || !image) return status_fail(E_POINTER, "no image given");
  // The parsers allocate strings and vectors, so running out of memory arrives as an exception and
  // is turned into a status here.
  try {
    DiscImagePtr loaded;
    // A pipe or socket would block the open; a block device is read as a plain image.
    Status result =
        exists_but_not_regular(path) && !is_block_device(path) && !is_directory(path)
            ? load_fail(HRESULT_FROM_WIN32(EINVAL), "the image is not a regular file (a pipe, socket or device)")
            : load_any(path, loaded, 0);
    // Must follow a successful load, since loaded is empty otherwise.
    if (result.ok() && !layout_fits(loaded.get())) result = load_fail(E_FAIL, "the image is too large");
    if (!result.ok()) return status_fail(result.code, std::string(path) + ": " + result.message);
    note_files_outside(loaded.get(), path);
    *image = loaded.release();
    return {};
  } catch (const std::bad_alloc&) {
    return status_fail(E_OUTOFMEMORY, std::string(path) + ": out of memory");
  }
}

void disc_image_set_cd_text(DiscImage* image, const CdText& text) {
  std::vector<std::string> warnings;
  std::vector<uint8_t> packs = cd_text_encode(text, &warnings);
  // Passing the warning through "%s" keeps a percent sign in it from being read as a format.
  for (const std::string& warning : warnings) disc_image_add_note(image, "%s", warning.c_str());
  if (!packs.empty()) std::memcpy(image->cd_text, packs.data(), packs.size());  // no text gives no packs
  // Stored as a count of packs, not bytes; 0 means the image has no CD-TEXT.
  image->cd_text_packs = static_cast<int32_t>(packs.size() / CD_TEXT_PACK_BYTES);
}

// Without packs the result is false with error left empty. text is reset first, so nothing from an
// earlier call remains.
bool disc_image_cd_text(const DiscImage* image, CdText& text, std::string& error) {
  text = CdText();
  error.clear();
  if (image->cd_text_packs <= 0) return false;
  return cd_text_decode(image->cd_text, static_cast<size_t>(image->cd_text_packs), text, error);
}

std::vector<std::string> disc_image_describe_cd_text(const DiscImage* image) {
  CdText text;
  std::string error;
  // The outcome is passed on along with text and error, so missing or undecodable CD-TEXT is
  // described too.
  const bool decoded = disc_image_cd_text(image, text, error);
  return cd_text_describe_outcome(decoded, text, error);
}
