// The disc a virtual recorder holds: the media table, the addresses derived from its tracks and
// its <disc>.state text.
#include "platform/vrec/virtual_disc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// The table, built on first use (other files' static initialisers ask for it).
const std::vector<VirtualMediaType>& types() {
  // The vector is const and stays in place until the process exits, so pointers from
  // virtual_media_type can be kept. The column order must match the fields of VirtualMediaType,
  // because the rows are plain aggregate initialisers.
  static const std::vector<VirtualMediaType> table = {
    // name       profile capacity   layer0   cd     erase  random pressed product
    {"cd-r", MmcProfile::cd_r, 359849, 0, true, false, false, false, "Virtual CD-R"},
    {"cd-r74", MmcProfile::cd_r, 332850, 0, true, false, false, false, "Virtual CD-R 74"},
    {"cd-rw", MmcProfile::cd_rw, 359849, 0, true, true, false, false, "Virtual CD-RW"},
    {"dvd-r", MmcProfile::dvd_r, 2295104, 0, false, false, false, false, "Virtual DVD-R"},
    {"dvd-rw", MmcProfile::dvd_rw_sequential, 2295104, 0, false, true, false, false, "Virtual DVD-RW"},
    {"dvd-rw-ro", MmcProfile::dvd_rw_restricted, 2295104, 0, false, false, true, false, "Virtual DVD-RW"},  // restricted overwrite
    {"dvd-r-dl", MmcProfile::dvd_r_dl_sequential, 4173824, 0, false, false, false, false, "Virtual DVD-R DL"},
    {"dvd+r", MmcProfile::dvd_plus_r, 2295104, 0, false, false, false, false, "Virtual DVD+R"},
    {"dvd+r-dl", MmcProfile::dvd_plus_r_dl, 4173824, 2086912, false, false, false, false, "Virtual DVD+R DL"},
    {"dvd+rw", MmcProfile::dvd_plus_rw, 2295104, 0, false, false, true, false, "Virtual DVD+RW"},
    {"dvd-ram", MmcProfile::dvd_ram, 2236704, 0, false, false, true, false, "Virtual DVD-RAM"},
    {"bd-r", MmcProfile::bd_r_sequential, 12219392, 0, false, false, false, false, "Virtual BD-R"},
    {"bd-r-dl", MmcProfile::bd_r_sequential, 24438784, 0, false, false, false, false, "Virtual BD-R DL"},
    {"bd-r-tl", MmcProfile::bd_r_sequential, 48878592, 0, false, false, false, false, "Virtual BD-R XL"},
    {"bd-r-ql", MmcProfile::bd_r_sequential, 62500864, 0, false, false, false, false, "Virtual BD-R XL QL"},
    {"bd-re", MmcProfile::bd_re, 12219392, 0, false, false, true, false, "Virtual BD-RE"},
    {"bd-re-dl", MmcProfile::bd_re, 24438784, 0, false, false, true, false, "Virtual BD-RE DL"},
    {"cd-rom", MmcProfile::cd_rom, 0, 0, true, false, false, true, "Virtual CD-ROM"},
    {"dvd-rom", MmcProfile::dvd_rom, 0, 0, false, false, false, true, "Virtual DVD-ROM"},
    {"bd-rom", MmcProfile::bd_rom, 0, 0, false, false, false, true, "Virtual BD-ROM"},
  };
  return table;
}

}  // namespace

// Compares the stored text, so the disc's name, which serialize_virtual_disc leaves out, does not
// count as a difference. A new field takes part only once it is serialised.
bool virtual_disc_differs(const VirtualDisc& a, const VirtualDisc& b) { return serialize_virtual_disc(a) != serialize_virtual_disc(b); }

const VirtualMediaType* virtual_media_type(std::string_view name) {
  // The match is exact and case-sensitive. An empty name matches no row, which is how a state
  // without a type line gets refused.
  for (const auto& t : types())
    if (name == t.name) return &t;
  return nullptr;
}
const std::vector<VirtualMediaType>& virtual_media_types() { return types(); }

// Optional values are written only when set, and parse_virtual_disc leaves the field alone when
// its line is absent. Values go out unescaped, one per line, so none may contain a newline.
std::string serialize_virtual_disc(const VirtualDisc& d) {
  std::ostringstream out;
  out << "type=" << d.type << "\nstatus=" << int(d.status) << "\nwrite_protected=" << d.write_protected
      << "\ncapacity=" << d.capacity << "\nlayer0=" << d.layer0 << "\nlayer0_fixed=" << d.layer0_fixed
      << "\nsessions=" << d.sessions << "\n";
  if (!d.image.empty()) out << "image=" << d.image << "\n";
  if (!d.catalog.empty()) out << "catalog=" << d.catalog << "\n";
  if (!d.cd_text.empty()) {
    static const char digits[] = "0123456789abcdef";
    out << "cd_text=";
    // High half first, two digits a byte: 0x8F becomes "8f". The parser relies on this fixed width
    // to split the text into pairs.
    for (uint8_t b : d.cd_text) out << digits[b >> 4] << digits[b & 15];
    out << "\n";
  }
  if (d.dao_started) out << "dao_started=1\n";
  if (!d.iso_view.empty()) out << "iso_view=" << d.iso_view << "\n";
  for (const auto& t : d.tracks)
    out << "track=" << t.number << ',' << t.session << ',' << t.start << ',' << t.written << ','
        << t.reserved << ',' << t.open << ',' << int(t.mode) << ',' << int(t.control) << ',' << t.pregap << "\n";
  // A second pass, after the whole track list, because the parser attaches isrc and index lines to
  // tracks it has already read.
  for (const auto& t : d.tracks) {
    if (!t.isrc.empty()) out << "isrc=" << t.number << ',' << t.isrc << "\n";
    for (uint32_t lba : t.indexes) out << "index=" << t.number << ',' << lba << "\n";
  }
  return out.str();
}

// Fills d in place and appends tracks, so d should be freshly constructed. On false it may already
// be partly filled; load_disc parses into a local for that reason. Unknown keys are ignored.
bool parse_virtual_disc(const std::string& text, VirtualDisc& d) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first equals sign only, so an image path that contains one survives the round
    // trip.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // Parsed up front for every key; text that is not a number yields 0, and the string keys
    // simply do not use v.
    unsigned long v = std::strtoul(value.c_str(), nullptr, 10);
    if (key == "type") d.type = value;
    else if (key == "status") {
      // Checked before the cast, since DiscState has only the values 0 to 2.
      if (v > 2) return false;
      d.status = static_cast<DiscState>(v);
    }
    else if (key == "write_protected") d.write_protected = v != 0;
    else if (key == "capacity") d.capacity = static_cast<uint32_t>(v);
    else if (key == "layer0") d.layer0 = static_cast<uint32_t>(v);
    else if (key == "layer0_fixed") d.layer0_fixed = v != 0;
    else if (key == "sessions") d.sessions = static_cast<uint32_t>(v);
    else if (key == "image") d.image = value;
    else if (key == "catalog") d.catalog = value;
    else if (key == "cd_text") {
      // Two digits make a byte, so an odd length means the text was cut or damaged.
      if (value.size() % 2) return false;
      d.cd_text.clear();
      for (size_t i = 0; i < value.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = value.substr(i, 2);
        d.cd_text.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16)));
        // strtoul stops at the first character that is not a hex digit, so anything left in the
        // pair refuses the whole state.
        if (*end) return false;
      }
    }
    else if (key == "dao_started") d.dao_started = v != 0;
    else if (key == "iso_view") d.iso_view = value;
    else if (key == "isrc" || key == "index") {
      auto comma = value.find(',');
      unsigned long number = std::strtoul(value.c_str(), nullptr, 10);
      // Track n is taken to be element n - 1, so the number must lie between 1 and the tracks read
      // so far. An isrc line placed before its track line fails here.
      if (comma == std::string::npos || number == 0 || number > d.tracks.size()) return false;
      auto& t = d.tracks[number - 1];
      if (key == "isrc") t.isrc = value.substr(comma + 1);
      else t.indexes.push_back(static_cast<uint32_t>(std::strtoul(value.c_str() + comma + 1, nullptr, 10)));
    }
    else if (key == "track") {
      VirtualTrack t;
      // The last three defaults serve a line with six fields: Mode 1, control 4 (data) and no
      // pregap.
      unsigned long f[9] = {0, 0, 0, 0, 0, 0, 1, 4, 0};
      int fields = std::sscanf(value.c_str(), "%lu,%lu,%lu,%lu,%lu,%lu,%lu,%lu,%lu", &f[0], &f[1], &f[2], &f[3], &f[4],
                               &f[5], &f[6], &f[7], &f[8]);
      // Either the short form or the full one; any other count is a damaged line.
      if (fields != 6 && fields != 9) return false;
      t.mode = static_cast<uint8_t>(f[6] & 3);
      t.control = static_cast<uint8_t>(f[7] & 0xF);
      t.pregap = static_cast<uint32_t>(f[8]);
      t.number = static_cast<uint32_t>(f[0]);
      t.session = static_cast<uint32_t>(f[1]);
      t.start = static_cast<uint32_t>(f[2]);
      t.written = static_cast<uint32_t>(f[3]);
      t.reserved = static_cast<uint32_t>(f[4]);
      t.open = f[5] != 0;
      d.tracks.push_back(t);
    }
  }
  // The type is checked last, as its line may stand anywhere in the text.
  return virtual_media_type(d.type) != nullptr;
}


// Only the last track can be the open one here; the flag on an earlier track is not looked at.
const VirtualTrack* VirtualDisc::open_track() const {
  return !tracks.empty() && tracks.back().open ? &tracks.back() : nullptr;
}

VirtualTrack* VirtualDisc::open_track() {
  return !tracks.empty() && tracks.back().open ? &tracks.back() : nullptr;
}

// Takes the highest end of written data, not a sum, so gaps between tracks count as readable. No
// tracks gives 0.
uint32_t VirtualDisc::readable_sectors() const {
  uint32_t readable = 0;
  for (const auto& t : tracks) readable = std::max(readable, t.start + t.written);
  return readable;
}

// Reserved space counts even while unwritten: a track at 0 with 1000 reserved and 200 written uses
// 1000 sectors, though only 200 are readable.
uint32_t VirtualDisc::used_sectors() const {
  uint32_t used = 0;
  for (const auto& t : tracks) used = std::max(used, t.start + std::max(t.written, t.reserved));
  return used;
}

uint32_t VirtualDisc::next_writable(bool cd, uint32_t cd_pregap) const {
  if (const VirtualTrack* t = open_track()) return t->start + t->written;
  // Without an open track, other media continue directly after the last written or reserved
  // sector, and a blank disc starts at 0.
  if (!cd || tracks.empty()) return used_sectors();
  const VirtualTrack& last = tracks.back();
  uint32_t end = last.start + last.written;
  // sessions counts closed sessions, so a last track within that count means the next track opens
  // a new session. With one closed session ending at 1000, that track starts at 1000 + 11400 =
  // 12400.
  if (last.session <= sessions) return end + (sessions == 1 ? CD_FIRST_SESSION_GAP : CD_LATER_SESSION_GAP);
  // The session is still open, so only the link blocks and the pregap lie between: an end at 1000
  // and a pregap of 150 give 1157.
  return end + CD_LINK_BLOCKS + cd_pregap;
}
