// The .ccd branch of the loader: a CloneCD control file over a raw 2352-byte .img.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "image/descriptor_input.h"
#include "platform/os/text.h"

namespace {

// Bounds the memory a control file can claim through [Entry] sections; those past the limit are
// ignored with their lines.
constexpr size_t kMaxEntries = 256;
constexpr size_t kMaxCdTextBytes = 8 * CD_TEXT_MAX_PACKS * CD_TEXT_PACK_BYTES;  // eight blocks

struct TocEntry {
  // -1 matches neither a track number nor 0xA2, so an entry without a Point line has no effect on
  // the layout.
  int64_t point = -1;
  int64_t session = 1;
  int64_t control = 0;
  int64_t plba = 0;
};

// -1 means that the line was absent: a missing mode falls back to the entry's control bits, and a
// missing index gives no pregap.
struct TrackSection {
  int64_t mode = -1;
  int64_t index0 = -1;
  int64_t index1 = -1;
};

// Hexadecimal after "0x", else a signed decimal; 0 for anything else. Clamped to the int32 range.
int64_t ccd_number(std::string_view value) {
  size_t i = value.find_first_not_of(" \t");
  if (i == std::string_view::npos) return 0;
  value.remove_prefix(i);
  int base = 10;
  bool negative = false;
  // The prefix is recognised only at the very start. In "-0x10" the sign selects decimal, and the
  // digits end at the x, giving 0.
  if (value.size() > 1 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    base = 16;
    value.remove_prefix(2);
  } else if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
    negative = value[0] == '-';
    value.remove_prefix(1);
  }
  int64_t result = 0;
  for (char c : value) {
    int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
              : base == 16 && c >= 'A' && c <= 'F'                               ? c - 'A' + 10
                                                                                  : -1;
    // Text after the digits is ignored, which lets a section header such as "[TRACK 5]" pass its "
    // 5]" and get 5.
    if (digit < 0) break;
    // Above 2^40 further digits are dropped. The value then still lies outside the int32 range and
    // is clamped below, while the 64-bit product cannot overflow.
    if (result <= (int64_t{1} << 40)) result = result * base + digit;
  }
  if (negative) result = -result;
  if (result > INT32_MAX) return INT32_MAX;
  if (result < INT32_MIN) return INT32_MIN;
  return result;
}

struct ControlFile {
  int64_t scrambled = 0;
  int64_t sessions = 1;
  std::string catalog;
  std::vector<TocEntry> entries;
  // Indexed directly by track number; slot 0 is not filled because accepted numbers start at 1.
  TrackSection tracks[IMAGE_MAX_TRACKS + 1];
  std::vector<uint8_t> cd_text;  // [CDText] entries: packs of 16 bytes, their CRCs added
  bool has_cd_text = false, cd_text_damaged = false;
};

// "Entry N=80 00 00 ..." of [CDText]: the sixteen hexadecimal bytes of a pack, which gets its CRC
// here; anything else marks the section damaged.
void add_cd_text_entry(std::string_view value, ControlFile& ccd) {
  uint8_t pack[CD_TEXT_PACK_BYTES] = {};
  size_t n = 0;
  for (size_t from = value.find_first_not_of(" \t\r"); from != std::string_view::npos;
       from = value.find_first_not_of(" \t\r", from)) {
    // For the last token find_first_of returns npos; npos - from is still longer than the rest, so
    // substr takes everything left.
    const std::string_view digits = value.substr(from, value.find_first_of(" \t\r", from) - from);
    // The digits are checked here because ccd_number would stop quietly at a bad character and
    // return a wrong byte. A seventeenth byte is refused before it can be stored.
    if (n == 16 || digits.size() > 2 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
      ccd.cd_text_damaged = true;
      return;
    }
    pack[n++] = static_cast<uint8_t>(ccd_number("0x" + std::string(digits)));
    from += digits.size();
  }
  // A short pack is refused, and so is one more than eight full blocks can hold.
  if (n != 16 || ccd.cd_text.size() >= kMaxCdTextBytes) {
    ccd.cd_text_damaged = true;
    return;
  }
  const uint16_t crc = cd_text_crc(pack);
  // The CRC goes in with its high byte first, as CD-TEXT packs store it.
  pack[16] = static_cast<uint8_t>(crc >> 8), pack[17] = static_cast<uint8_t>(crc);
  ccd.cd_text.insert(ccd.cd_text.end(), pack, pack + CD_TEXT_PACK_BYTES);
}

void parse_control_file(std::string_view text, ControlFile& ccd) {
  enum { NONE, DISC, ENTRY, TRACK, CD_TEXT } section = NONE;
  int track = 0;
  std::string_view line;
  while (next_line(text, line)) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    if (line[0] == '[') {
      // Each header first clears the section, so lines under an unknown header, or one refused for
      // its number, are skipped and do not land in the previous section.
      section = NONE;
      if (line.substr(0, 6) == "[Disc]") {
        section = DISC;
      } else if (line.substr(0, 6) == "[Entry") {
        if (ccd.entries.size() < kMaxEntries) {
          // Each header opens a new entry whatever number it carries; the Point line decides what
          // the entry describes.
          ccd.entries.emplace_back();
          section = ENTRY;
        }
      } else if (line.substr(0, 8) == "[CDText]") {
        section = CD_TEXT;
        ccd.has_cd_text = true;
      } else if (line.substr(0, 6) == "[TRACK") {
        int64_t n = ccd_number(line.substr(6));
        if (n >= 1 && n <= IMAGE_MAX_TRACKS) {
          track = static_cast<int>(n);
          section = TRACK;
        }
      }
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || section == NONE) continue;
    // Blanks before the equals sign are dropped, so "PLBA = 150" matches as "PLBA=150" does. Keys
    // are compared with case.
    std::string key = trim_right(line.substr(0, eq));
    std::string_view value = line.substr(eq + 1);
    if (section == DISC) {
      if (key == "DataTracksScrambled") ccd.scrambled = ccd_number(value);
      if (key == "Sessions") ccd.sessions = ccd_number(value);
      if (key == "CATALOG") {
        size_t skip = value.find_first_not_of(' ');
        std::string_view code = skip == std::string_view::npos ? std::string_view() : value.substr(skip);
        // A catalog number has 13 digits; a value of any other length is ignored.
        if (code.size() == 13) ccd.catalog = std::string(code);
      }
    } else if (section == CD_TEXT) {
      if (key.substr(0, 6) == "Entry ") add_cd_text_entry(value, ccd);
    } else if (section == ENTRY) {
      // An entry exists here, because ENTRY is set only right after one was added.
      TocEntry& e = ccd.entries.back();
      if (key == "Point") e.point = ccd_number(value);
      if (key == "Session") e.session = ccd_number(value);
      if (key == "Control") e.control = ccd_number(value);
      if (key == "PLBA") e.plba = ccd_number(value);
    } else {
      // A repeated section for the same track writes to the same slot, so its later values win.
      TrackSection& t = ccd.tracks[track];
      if (key == "MODE") t.mode = ccd_number(value);
      if (key == "INDEX 0") t.index0 = ccd_number(value);
      if (key == "INDEX 1") t.index1 = ccd_number(value);
    }
  }
}

// Frames between INDEX 0 and INDEX 1: 15000 and 15150 give 150. A missing or reversed pair gives
// 0, since an absent INDEX 1 is -1 and fails the comparison.
int64_t track_pregap(const TrackSection& t) {
  return t.index0 >= 0 && t.index0 < t.index1 ? t.index1 - t.index0 : 0;
}

}  // namespace

Status load_clonecd(const std::string& path, DiscImagePtr& out) {
  DiscImagePtr image(disc_image_new("CCD"));
  if (!image) return load_fail(E_OUTOFMEMORY, "out of memory");
  std::string text;
  if (HRESULT hr = read_descriptor(path, CLONECD_LIMIT, text); FAILED(hr))
    return load_fail(hr, "cannot read the .ccd file");
  auto ccd = std::make_unique<ControlFile>();
  parse_control_file(text, *ccd);
  if (ccd->scrambled != 0) return load_fail(E_FAIL, "CloneCD images with scrambled data tracks are not supported");
  // All sessions are counted, but the layout below uses only the entries of session 1.
  image->session_count = ccd->sessions > 1 ? static_cast<int32_t>(ccd->sessions) : 1;
  copy_text(image->catalog, sizeof image->catalog, ccd->catalog);
  std::string data = companion_file(path, ".img");
  if (exists_but_not_regular(data))
    return load_fail(HRESULT_FROM_WIN32(EINVAL), "the .img file belonging to the .ccd is not a regular file");
  if (!file_exists(data))
    return load_fail(HRESULT_FROM_WIN32(ENOENT), "the .img file belonging to the .ccd was not found");
  int file = disc_image_add_file(image.get(), data.c_str(), 0);
  // Without a lead-out entry the last track ends with the last whole sector of the .img; the 0xA2
  // entry of session 1 overrides that.
  int64_t leadout = static_cast<int64_t>(image->files[file].size / 2352);
  for (const TocEntry& e : ccd->entries)
    if (e.session == 1 && e.point == 0xA2) leadout = e.plba;

  // Going by number yields ascending tracks whatever the order of the entries, and adds at most
  // one track per number.
  for (int t = 1; t <= IMAGE_MAX_TRACKS; ++t) {
    const TocEntry* entry = nullptr;
    // There is no early exit, so the last of several entries for the same track counts.
    for (const TocEntry& e : ccd->entries)
      if (e.session == 1 && e.point == t) entry = &e;
    if (!entry) continue;
    const TrackSection& section = ccd->tracks[t];
    ImageTrack& track = image->tracks[image->track_count];
    track.number = t;
    // The mode of the [TRACK] section wins if it is 0 to 2; otherwise control bit 0x4 tells data
    // from audio, and data is taken as Mode 1.
    track.mode = section.mode >= 0 && section.mode <= 2 ? static_cast<TrackMode>(section.mode)
                 : (entry->control & 0x4)                ? TRACK_MODE1
                                                         : TRACK_AUDIO;
    track.control = static_cast<uint32_t>(entry->control) & 0x0B;
    int64_t pregap = track_pregap(section);
    // PLBA is the position of INDEX 1, so the stored data starts earlier by the pregap.
    int64_t start = entry->plba - pregap;
    int64_t end = leadout;
    const TocEntry* next = nullptr;
    // Finds the lowest higher track number, which need not be t + 1, as numbers may have gaps and
    // entries may be in any order.
    for (const TocEntry& e : ccd->entries)
      if (e.session == 1 && e.point > t && e.point <= IMAGE_MAX_TRACKS && (!next || e.point < next->point)) next = &e;
    // This track ends where the next one's pregap begins: a next PLBA of 15150 with a 150-frame
    // pregap gives 15000.
    if (next) end = next->plba - track_pregap(ccd->tracks[next->point]);
    // These limits make the casts below fit: the pregap cannot exceed PLBA, and the length is from
    // 1 to INT32_MAX.
    if (start < 0 || end <= entry->plba || end - entry->plba > INT32_MAX)
      return load_fail(E_FAIL, "track %d has an invalid layout in the .ccd", t);
    if (static_cast<uint64_t>(end) * 2352 > image->files[file].size)
      return load_fail(E_FAIL, "track %d runs past the end of the .img file (is the image file complete?)", t);
    if (end - start != 0) {
      // One segment covers pregap and body, since both lie back to back in the .img.
      ImageSegment& seg = track.segments[track.segment_count++];
      seg.from_file = 1;
      seg.file_index = file;
      seg.file_offset = static_cast<uint64_t>(start) * 2352;
      seg.file_sector_size = 2352;
      // In raw data sectors the content follows 12 sync and 4 header bytes; audio uses the sector
      // from its first byte.
      seg.data_offset = track.mode == TRACK_AUDIO ? 0 : 16;
      seg.sector_count = static_cast<uint32_t>(end - start);
    }
    track.pregap = static_cast<int32_t>(pregap);
    track.length = static_cast<int32_t>(end - entry->plba);
    image->track_count++;
  }
  if (image->track_count == 0) return load_fail(E_FAIL, "no tracks found in the .ccd");
  // One damaged entry sets the pack count to 0, so the section's readable packs are not used
  // either.
  if (ccd->has_cd_text)
    disc_image_load_cd_text_packs(image.get(), ccd->cd_text.data(),
                                  ccd->cd_text_damaged ? 0 : ccd->cd_text.size() / CD_TEXT_PACK_BYTES,
                                  "The [CDText] section of the .ccd");
  disc_image_complete(image.get(), true);
  out = std::move(image);
  return {};
}
