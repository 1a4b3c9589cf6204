// A CD disc-at-once session: the cue sheet machine of a virtual recorder.
#include "platform/vrec/cd_dao_session.h"

#include <algorithm>

#include "formats/cd_text.h"
#include "formats/msf.h"
#include "platform/vrec/virtual_sense.h"

using namespace vrec;

namespace {
// Accepted only for the lead-in and lead-out entries; track entries have their own list of forms.
// The lead-in caller masks bit 0x40 off first, so 0x41 passes there but is refused for the
// lead-out.
bool generated_form(uint8_t form) { return form == 0x01 || form == 0x14 || form == 0x24; }
}  // namespace

// Only meaningful for track entries: a lead-out form such as 0x01 would come out as 2. Callers
// stop before the lead-out entry, so that never matters.
uint8_t cd_mode_of_form(uint8_t form) { return form == 0x00 ? 0 : form == 0x10 ? 1 : 2; }
uint32_t cd_bytes_of_mode(uint8_t mode) { return mode == 0 ? CD_FRAME_BYTES : mode == 1 ? 2048 : 2336; }

// Parses into locals and assigns the members only after the last check, so any refusal leaves the
// session as it was. The order enforced is catalog, lead-in, tracks with their ISRCs, then
// lead-out.
uint32_t CdDaoSession::accept(const uint8_t* data, uint32_t length, int32_t lead_in_start, int32_t session_start,
                              uint8_t first_track) {
  if (!cue.empty() && next != start && !done) return sequence_error;  // a write under way keeps its sheet
  bool text = false;
  std::vector<CueEntry> entries;
  std::string new_catalog;
  std::map<uint8_t, std::string> new_isrc;
  bool lead_in = false, lead_out = false;
  int32_t last_lba = session_start;
  // Starting one below first_track makes the first track entry count as a new track: with
  // first_track 1, last_track is 0 and tno 1 matches last_track + 1.
  uint8_t last_track = uint8_t(first_track - 1), last_index = 0, track_form = 0;
  for (uint32_t at = 0; at < length; at += 8) {
    const uint8_t* e = data + at;
    uint8_t adr = e[0] & 0x0F, control = e[0] >> 4;
    if (adr == 2) {  // media catalog number: 7 + 6 characters
      if (lead_in || new_catalog.size() >= 13) return invalid_parameter;
      new_catalog.append(reinterpret_cast<const char*>(e + 1), new_catalog.empty() ? 7 : 6);
      continue;
    }
    if (adr == 3) {  // ISRC of the next track: 6 + 6 characters
      if (!lead_in || lead_out || e[1] == 0 || e[1] > 99 || new_isrc[e[1]].size() >= 12) return invalid_parameter;
      new_isrc[e[1]].append(reinterpret_cast<const char*>(e + 2), 6);
      continue;
    }
    if (adr != 1 || lead_out || e[6] >= 60 || e[7] >= 75) return invalid_parameter;
    int32_t lba = static_cast<int32_t>(Msf::read(e + 5).lba());
    uint8_t tno = e[1], index = e[2], form = e[3];
    if (!lead_in) {
      if (tno != 0 || !generated_form(form & 0xBF) || lba != session_start) return invalid_parameter;
      text = form & 0x40;  // R-W data in the lead-in
      lead_in = true;
      continue;
    }
    if (tno == 0xAA) {
      if (entries.empty() || !generated_form(form) || lba <= last_lba) return invalid_parameter;
      entries.push_back({lba, tno, 1, form, control});
      lead_out = true;
      continue;
    }
    bool new_track = tno == last_track + 1;
    if (tno < 1 || tno > 99 || (!new_track && tno != last_track)) return invalid_parameter;
    // A track opens at index 0 (with a pregap) or directly at index 1; after that its indexes must
    // rise by one, such as 0, 1, 2.
    if (new_track ? index > 1 : index != last_index + 1) return invalid_parameter;
    if (entries.empty() ? lba != session_start : lba <= last_lba) return invalid_parameter;
    // the session's first track opens with its pregap of two seconds
    if (entries.empty() && (tno != first_track || index != 0)) return invalid_parameter;
    // 150 sectors are two seconds at 75 per second: with session_start -150, index 1 may not come
    // before LBA 0.
    if (tno == first_track && index == 1 && lba < session_start + 150) return invalid_parameter;
    bool data_track = control & 0x4;
    if (data_track ? (form != 0x10 && form != 0x20) : form != 0x00) return invalid_parameter;
    // One form per track, since lay_out_session takes the track's mode from its first entry alone.
    if (!new_track && form != track_form) return invalid_parameter;
    entries.push_back({lba, tno, index, form, control});
    last_track = tno, last_index = index, last_lba = lba, track_form = form;
  }
  // Catches a catalog number of which only the first 7 characters came.
  if (!lead_out || (!new_catalog.empty() && new_catalog.size() != 13)) return invalid_parameter;
  for (const auto& [track, code] : new_isrc)
    if (code.size() != 12) return invalid_parameter;
  cue = std::move(entries);
  catalog = std::move(new_catalog);
  isrc = std::move(new_isrc);
  cd_text = text;
  pregap_start = session_start;
  // With CD-TEXT the writes begin in the lead-in and run on into the pregap; otherwise the pregap
  // comes first.
  start = text ? lead_in_start : session_start;
  next = start;
  done = false;
  cd_text_packs.clear();
  cd_text_complete = false;
  return GOOD;
}

// Changes nothing in the session: next moves only through advance, so a refused write can be sent
// again at the same address.
uint32_t CdDaoSession::check_write(int32_t lba, uint32_t count, uint32_t length, uint32_t capacity,
                                   std::vector<uint8_t>& modes) const {
  if (cue.empty()) return sequence_error;
  if (lba != next) return invalid_write_address;
  if (lba < pregap_start) {  // the lead-in: R-W symbols only, up to the first track's pregap
    modes.clear();
    // A write may end exactly at pregap_start but not cross it, because blocks on either side
    // differ in size and content.
    if (int64_t(lba) + count > pregap_start) return invalid_write_address;
    return length == count * CD_TEXT_SUBCHANNEL_BYTES ? GOOD : invalid_field;
  }
  int32_t lead_out = cue.back().lba;
  if (int64_t(lba) + count > lead_out) return invalid_write_address;
  if (int64_t(lba) + count > int64_t(capacity) + VIRTUAL_CD_OVERBURN) return end_of_user_area;
  // the data form of each sector comes from the cue sheet entry it falls in
  modes.assign(count, 0);
  uint64_t bytes = 0;
  // Kept across the loop because sectors and entries both ascend, so the search never restarts.
  size_t entry = 0;
  for (uint32_t i = 0; i < count; ++i) {
    while (entry + 1 < cue.size() && cue[entry + 1].lba <= lba + int32_t(i)) ++entry;
    modes[i] = cd_mode_of_form(cue[entry].form);
    // A write crossing from a 2048-byte track into a 2352-byte one must be split by the host at
    // the boundary.
    if (cd_bytes_of_mode(modes[i]) != cd_bytes_of_mode(modes[0])) return invalid_write_address;  // two block sizes
    bytes += cd_bytes_of_mode(modes[i]);
  }
  return bytes == length ? GOOD : invalid_field;
}

// Needs an accepted sheet, as it reads the last cue entry. Call it after check_write has passed
// the same count: that keeps next from overshooting the lead-out, which the equality test for done
// relies on.
void CdDaoSession::advance(uint32_t count) {
  next += static_cast<int32_t>(count);
  done = next == cue.back().lba;
}

// The packs and the completion flag persist between calls, so a round of packs may span several
// writes. Once a second pack numbered 0 arrives, the rest is ignored.
void CdDaoSession::take_lead_in(const uint8_t* data, uint32_t count) {
  uint8_t packs[4 * CD_TEXT_PACK_BYTES];
  for (uint32_t block = 0; block < count && !cd_text_complete; ++block) {
    cd_text_from_subchannel(data + size_t(block) * CD_TEXT_SUBCHANNEL_BYTES, packs);
    for (int p = 0; p < 4 && !cd_text_complete; ++p) {
      const uint8_t* pack = packs + p * CD_TEXT_PACK_BYTES;
      cd_text_complete = !cd_text_packs.empty() && pack[2] == 0;  // sequence number 0 again
      // Bounds the buffer when no pack numbered 0 comes round again.
      if (!cd_text_complete && cd_text_packs.size() < CD_TEXT_MAX_PACKS * 8 * CD_TEXT_PACK_BYTES)
        cd_text_packs.insert(cd_text_packs.end(), pack, pack + CD_TEXT_PACK_BYTES);
    }
  }
}

void CdDaoSession::lay_out_session(VirtualDisc& disc) const {
  // Tracks before this position belong to earlier sessions and are left alone.
  const size_t first_new = disc.tracks.size();
  for (size_t i = 0; i < cue.size() && cue[i].track != 0xAA; ++i) {
    if (disc.tracks.size() > first_new && disc.tracks.back().number == cue[i].track) {
      uint32_t at = static_cast<uint32_t>(std::max(cue[i].lba, 0));
      // The start set from an index 0 entry was provisional; index 1 replaces it.
      if (cue[i].index == 1) disc.tracks.back().start = at;
      else disc.tracks.back().indexes.push_back(at);
      continue;
    }
    VirtualTrack tr;
    tr.number = cue[i].track;
    tr.session = disc.sessions + 1;
    tr.start = static_cast<uint32_t>(std::max(cue[i].lba, 0));
    tr.mode = cd_mode_of_form(cue[i].form);
    tr.control = cue[i].control;
    tr.open = false;
    if (auto code = isrc.find(tr.number); code != isrc.end()) tr.isrc = code->second;
    disc.tracks.push_back(tr);
  }
  // lengths and pregaps: a track runs to the first entry of the next one (or the lead-out)
  for (size_t i = first_new; i < disc.tracks.size(); ++i) {
    auto& tr = disc.tracks[i];
    // The first entry's LBA is looked up again in the cue because tr.start was clamped to 0 and
    // cannot show a negative pregap start.
    int32_t first = cue.back().lba;
    for (const auto& e : cue)
      if (e.track == tr.number) {
        first = e.lba;
        break;
      }
    // For a first track with index 0 at -150 and index 1 at 0 this gives 150; a track that opens
    // at index 1 gets 0.
    tr.pregap = static_cast<uint32_t>(int32_t(tr.start) - first);
    int32_t end = cue.back().lba;
    for (const auto& e : cue)
      if (i + 1 < disc.tracks.size() && e.track == disc.tracks[i + 1].number) {
        end = e.lba;
        break;
      }
    // The next track's pregap is not counted: with index 1 at 0 and the next track's index 0 at
    // 9850, written is 9850 even if that track's index 1 is at 10000.
    tr.written = static_cast<uint32_t>(end - int32_t(tr.start));
  }
  // Raised only after the loop above has numbered the new tracks with sessions + 1.
  disc.sessions += 1;
  disc.catalog = catalog;
  if (cd_text) disc.cd_text = cd_text_packs;
}

// With the cue empty, check_write refuses every write and accept takes a new sheet even if a write
// was under way.
void CdDaoSession::clear() {
  cue.clear();
  isrc.clear();
  start = next = pregap_start = -150;
  cd_text = cd_text_complete = false;
  cd_text_packs.clear();
  done = false;
}
