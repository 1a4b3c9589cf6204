/*
 * Turns an MMC cue sheet, a run of 8-byte entries, into the text of a .cue file. CueSession::parse
 * walks the entries once, in order, checks each against the state left by those before it, and
 * fills the tracks and catalog that cue_text then prints. cue_text relies on what a successful
 * parse guarantees, such as a real index 1 in each track, so it must not run after a failed one.
 * Times are kept as sectors relative to LBA 0, so the first pregap is negative.
 */
#include "platform/cd_cue_export.h"

#include <cctype>
#include <climits>
#include <vector>

#include "platform/text.h"

namespace {

struct DaoTrack {
  int number = 0;
  uint8_t control = 0;   // Q control nibble
  uint8_t form = 0;      // 0x00 audio, 0x10 Mode 1, 0x20 Mode 2
  int32_t start = 0;     // first sector: index 0, else index 1
  // Holds INT32_MIN while parse has seen only the track's index 0.
  int32_t index1 = 0;
  std::vector<int32_t> indexes;  // index 2, 3, ...
  std::string isrc;
};

// Counts from the start of the .bin, so the disc's 150-sector offset is not added back: 4650 gives
// 01:02:00. lba must not be negative.
std::string msf(int32_t lba) { return format_text(15, "%02d:%02d:%02d", lba / 4500, lba / 75 % 60, lba % 75); }

bool all_of(const std::string& s, int (*accept)(int)) {
  // The unsigned type matters: the ctype functions are undefined for negative values other than
  // EOF.
  for (unsigned char c : s)
    if (!accept(c)) return false;
  return true;
}

struct CueSession {
  std::vector<DaoTrack> tracks;
  std::string catalog;
  int32_t leadout = 0;

  // Parses a cue sheet; false when it is not a well-formed session.
  bool parse(const uint8_t* data, uint32_t length) {
    if (length < 24 || length % 8) return false;
    const uint32_t count = length / 8;
    std::string isrc;
    int isrc_track = -1, isrc_parts = 0, catalog_parts = 0;
    bool lead_in = false, lead_out = false;
    int32_t last_time = -151;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = data + 8 * i;
      const uint8_t ctl = e[0] >> 4, adr = e[0] & 0x0F, tno = e[1], index = e[2], form = e[3];
      if (lead_out) return false;  // nothing may follow the lead-out
      if (adr == 2) {  // media catalog number, two entries before the lead-in
        if (lead_in || catalog_parts >= 2) return false;
        // The two entries carry 7 and 6 digits, 13 together.
        catalog.append(reinterpret_cast<const char*>(e + 1), catalog_parts == 0 ? 7 : 6);
        if (++catalog_parts == 2 && (catalog.size() != 13 || !all_of(catalog, isdigit))) return false;
        continue;
      }
      if (catalog_parts == 1) return false;
      if (adr == 3) {  // ISRC, two entries right before the track's first entry
        if (!lead_in || (isrc_parts == 1 && tno != isrc_track) || isrc_parts >= 2) return false;
        isrc_track = tno;
        isrc.append(reinterpret_cast<const char*>(e + 2), 6);
        ++isrc_parts;
        continue;
      }
      if (adr != 1 || e[4] != 0 || e[6] >= 60 || e[7] >= 75) return false;
      // Disc time to LBA: 00:02:00 is 2 * 75 - 150 = 0, and 00:00:00 is -150.
      const int32_t time = (e[5] * 60 + e[6]) * 75 + e[7] - 150;
      if (!lead_in) {
        if (tno != 0 || index != 0 || time != -150 || (form != 0x01 && form != 0x14 && form != 0x24))
          return false;
        lead_in = true;
        last_time = time;
        continue;
      }
      // Half an ISRC, or a full one for another track, may not precede a position entry.
      if (isrc_parts == 1 || (isrc_parts == 2 && tno != isrc_track)) return false;
      if (tno == 0xAA) {
        if (index != 1 || tracks.empty() || time <= last_time || (form != 0x01 && form != 0x14 && form != 0x24) ||
            tracks.back().index1 == INT32_MIN)
          return false;
        leadout = time;
        lead_out = true;
        continue;
      }
      if (form != 0x00 && form != 0x10 && form != 0x20) return false;
      if (((ctl & 0x4) != 0) != (form != 0x00)) return false;  // data bit must match the form
      const bool first_entry = tracks.empty() || tracks.back().number != tno;
      if (first_entry) {
        // Tracks run 1, 2, 3 without gaps and open with index 0 or, lacking a pregap, index 1.
        if (tno != tracks.size() + 1 || tno > 99 || index > 1) return false;
        if (!tracks.empty() && tracks.back().index1 == INT32_MIN) return false;
        // The first track must open with index 0 at the very start of its pregap; later ones must
        // lie past the previous entry.
        if (tracks.empty() ? (index != 0 || time != -150) : time <= last_time) return false;
        DaoTrack t;
        t.number = tno;
        t.control = ctl;
        t.form = form;
        t.start = time;
        t.index1 = index == 1 ? time : INT32_MIN;
        if (isrc_parts == 2) {
          if (!all_of(isrc, isalnum)) return false;
          t.isrc = isrc;
        }
        // Emptied so that the next track's ISRC is collected from scratch.
        isrc.clear();
        isrc_parts = 0;
        tracks.push_back(t);
      } else {
        DaoTrack& t = tracks.back();
        // Indexes must come without gaps: with 2 and 3 already stored, size is 2 and the next must
        // be 4.
        const int expected = t.index1 == INT32_MIN ? 1 : 2 + static_cast<int>(t.indexes.size());
        if (index != expected || time <= last_time || form != t.form || ctl != t.control) return false;
        if (index == 1) t.index1 = time;
        else t.indexes.push_back(time);
      }
      last_time = time;
    }
    // An ISRC still held here was claimed by no track's first entry.
    if (!lead_out || catalog_parts == 1 || isrc_parts) return false;
    if (tracks.front().index1 < 0) return false;  // the first track's pregap is at least 2 s
    return true;
  }

  // The BIN/CUE description of the session, the .bin named bin_name.
  std::string cue_text(const std::string& bin_name) const {
    std::string out;
    if (!catalog.empty()) out += "CATALOG " + catalog + "\n";
    out += "FILE \"" + bin_name + "\" BINARY\n";
    for (const DaoTrack& t : tracks) {
      const char* kind = t.form == 0x00 ? "AUDIO" : t.form == 0x10 ? "MODE1/2352" : "MODE2/2352";
      out += format_text(63, "  TRACK %02d %s\n", t.number, kind);
      std::string flags;
      // The data bit 0x4 gets no flag, as the track's mode already tells it.
      if (t.control & 0x2) flags += " DCP";
      if (t.control & 0x8) flags += " 4CH";
      if (t.control & 0x1) flags += " PRE";
      if (!flags.empty()) out += "    FLAGS" + flags + "\n";
      if (!t.isrc.empty()) out += "    ISRC " + t.isrc + "\n";
      // The .bin starts at LBA 0, so the first track's pregap from -150 to 0 is not in it. With
      // index 1 at 0 no INDEX 00 is written; with index 1 at 150 the start is clamped and INDEX 00
      // reads 00:00:00.
      if (t.start < t.index1 && t.index1 > 0) out += "    INDEX 00 " + msf(t.start < 0 ? 0 : t.start) + "\n";
      out += "    INDEX 01 " + msf(t.index1) + "\n";
      for (size_t k = 0; k < t.indexes.size(); ++k)
        out += format_text(63, "    INDEX %02zu ", k + 2) + msf(t.indexes[k]) + "\n";
    }
    return out;
  }
};

}  // namespace

std::string cd_cue_text_from_cue_sheet(const uint8_t* cue_sheet, size_t length, const std::string& bin_name) {
  CueSession session;
  // The length is checked before the cast, which would otherwise cut a huge value down to a small,
  // plausible one.
  if (!cue_sheet || length > UINT32_MAX || !session.parse(cue_sheet, static_cast<uint32_t>(length))) return {};
  return session.cue_text(bin_name);
}
