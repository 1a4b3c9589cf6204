// Virtual recorders: CD disc-at-once. SEND CUE SHEET is checked as a drive checks it; the sectors
// then arrive strictly in order from LBA -150 in each track's data form; when the lead-out is
// reached and the cache flushed the session is recorded, and the disc is exported as BIN/CUE
// (raw 2352-byte sectors from LBA 0) beside its user data (<disc>.iso).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cd_sector.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/virtual_recorder.h"

namespace {

constexpr uint32_t GOOD = 0;
constexpr uint32_t INVALID_PARAMETER = vsense(5, 0x26, 0);
constexpr uint32_t INVALID_FIELD = vsense(5, 0x24, 0);
constexpr uint32_t SEQUENCE_ERROR = vsense(5, 0x2C, 0);
constexpr uint32_t INVALID_WRITE_ADDRESS = vsense(5, 0x21, 2);
constexpr uint32_t CANNOT_WRITE = vsense(5, 0x30, 5);
constexpr uint32_t END_OF_USER_AREA = vsense(5, 0x63, 0);
constexpr uint32_t WRITE_ERROR = vsense(3, 0x0C, 0);
// How far past the last possible lead-out a CD can be overburnt (two minutes).
constexpr uint32_t CD_OVERBURN_SECTORS = 9000;

struct DaoTrack {
  int number = 0;
  uint8_t control = 0;   // Q control nibble
  uint8_t form = 0;      // 0x00 audio, 0x10 Mode 1, 0x20 Mode 2
  int32_t start = 0;     // first sector: index 0, else index 1
  int32_t index1 = 0;
  std::vector<int32_t> indexes;  // index 2, 3, ...
  std::string isrc;
};

uint32_t sector_bytes(uint8_t form) { return form == 0x00 ? 2352 : form == 0x10 ? 2048 : 2336; }

std::string msf(int32_t lba) { return format_text(15, "%02d:%02d:%02d", lba / 4500, lba / 75 % 60, lba % 75); }

bool all_of(const std::string& s, int (*accept)(int)) {
  for (unsigned char c : s)
    if (!accept(c)) return false;
  return true;
}

}  // namespace

struct CdDaoSession {
  std::vector<DaoTrack> tracks;
  std::string catalog;
  int32_t leadout = 0;
  int32_t next = -150;   // the only address the next WRITE may start at
  bool multisession = false;

  // The track holding lba (lba within -150 .. leadout - 1).
  const DaoTrack& track_at(int32_t lba) const {
    size_t i = 0;
    while (i + 1 < tracks.size() && tracks[i + 1].start <= lba) ++i;
    return tracks[i];
  }

  // Parses and checks a cue sheet; GOOD or the sense of the first fault.
  uint32_t parse(const uint8_t* data, uint32_t length) {
    if (length < 24 || length % 8) return INVALID_PARAMETER;
    const uint32_t count = length / 8;
    std::string isrc;
    int isrc_track = -1, isrc_parts = 0, catalog_parts = 0;
    bool lead_in = false, lead_out = false;
    int32_t last_time = -151;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = data + 8 * i;
      const uint8_t ctl = e[0] >> 4, adr = e[0] & 0x0F, tno = e[1], index = e[2], form = e[3];
      if (lead_out) return INVALID_PARAMETER;  // nothing may follow the lead-out
      if (adr == 2) {  // media catalog number, two entries before the lead-in
        if (lead_in || catalog_parts >= 2) return INVALID_PARAMETER;
        catalog.append(reinterpret_cast<const char*>(e + 1), catalog_parts == 0 ? 7 : 6);
        if (++catalog_parts == 2 && (catalog.size() != 13 || !all_of(catalog, isdigit))) return INVALID_PARAMETER;
        continue;
      }
      if (catalog_parts == 1) return INVALID_PARAMETER;
      if (adr == 3) {  // ISRC, two entries right before the track's first entry
        if (!lead_in || (isrc_parts == 1 && tno != isrc_track) || isrc_parts >= 2) return INVALID_PARAMETER;
        isrc_track = tno;
        isrc.append(reinterpret_cast<const char*>(e + 2), 6);
        ++isrc_parts;
        continue;
      }
      if (adr != 1 || e[4] != 0 || e[6] >= 60 || e[7] >= 75) return INVALID_PARAMETER;
      const int32_t time = (e[5] * 60 + e[6]) * 75 + e[7] - 150;
      if (!lead_in) {
        if (tno != 0 || index != 0 || time != -150 || (form != 0x01 && form != 0x14 && form != 0x24))
          return INVALID_PARAMETER;
        lead_in = true;
        last_time = time;
        continue;
      }
      if (isrc_parts == 1 || (isrc_parts == 2 && tno != isrc_track)) return INVALID_PARAMETER;
      if (tno == 0xAA) {
        if (index != 1 || tracks.empty() || time <= last_time || (form != 0x01 && form != 0x14 && form != 0x24) ||
            tracks.back().index1 == INT32_MIN)
          return INVALID_PARAMETER;
        leadout = time;
        lead_out = true;
        continue;
      }
      if (form != 0x00 && form != 0x10 && form != 0x20) return INVALID_PARAMETER;
      if (((ctl & 0x4) != 0) != (form != 0x00)) return INVALID_PARAMETER;  // data bit must match the form
      const bool first_entry = tracks.empty() || tracks.back().number != tno;
      if (first_entry) {
        if (tno != tracks.size() + 1 || tno > 99 || index > 1) return INVALID_PARAMETER;
        if (!tracks.empty() && tracks.back().index1 == INT32_MIN) return INVALID_PARAMETER;
        if (tracks.empty() ? (index != 0 || time != -150) : time <= last_time) return INVALID_PARAMETER;
        DaoTrack t;
        t.number = tno;
        t.control = ctl;
        t.form = form;
        t.start = time;
        t.index1 = index == 1 ? time : INT32_MIN;
        if (isrc_parts == 2) {
          if (!all_of(isrc, isalnum)) return INVALID_PARAMETER;
          t.isrc = isrc;
        }
        isrc.clear();
        isrc_parts = 0;
        tracks.push_back(t);
      } else {
        DaoTrack& t = tracks.back();
        const int expected = t.index1 == INT32_MIN ? 1 : 2 + static_cast<int>(t.indexes.size());
        if (index != expected || time <= last_time || form != t.form || ctl != t.control) return INVALID_PARAMETER;
        if (index == 1) t.index1 = time;
        else t.indexes.push_back(time);
      }
      last_time = time;
    }
    if (!lead_out || catalog_parts == 1 || isrc_parts) return INVALID_PARAMETER;
    if (tracks.front().index1 < 0) return INVALID_PARAMETER;  // the first track's pregap is at least 2 s
    return GOOD;
  }

  // The BIN/CUE description of the session, the .bin named bin_name.
  std::string cue_text(const std::string& bin_name) const {
    std::string out;
    if (!catalog.empty()) out += "CATALOG " + catalog + "\r\n";
    out += "FILE \"" + bin_name + "\" BINARY\r\n";
    for (const DaoTrack& t : tracks) {
      const char* kind = t.form == 0x00 ? "AUDIO" : t.form == 0x10 ? "MODE1/2352" : "MODE2/2352";
      out += format_text(63, "  TRACK %02d %s\r\n", t.number, kind);
      std::string flags;
      if (t.control & 0x2) flags += " DCP";
      if (t.control & 0x8) flags += " 4CH";
      if (t.control & 0x1) flags += " PRE";
      if (!flags.empty()) out += "    FLAGS" + flags + "\r\n";
      if (!t.isrc.empty()) out += "    ISRC " + t.isrc + "\r\n";
      if (t.start < t.index1 && t.index1 > 0) out += "    INDEX 00 " + msf(t.start < 0 ? 0 : t.start) + "\r\n";
      out += "    INDEX 01 " + msf(t.index1) + "\r\n";
      for (size_t k = 0; k < t.indexes.size(); ++k)
        out += format_text(63, "    INDEX %02zu ", k + 2) + msf(t.indexes[k]) + "\r\n";
    }
    return out;
  }
};

uint32_t VirtualRecorder::cmd_send_cue_sheet(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
  if (uint32_t c = check_writable()) return c;
  const auto& t = disc_type();
  if (!t.cd) return vsense(5, 0x20, 0);  // not a CD: the command does not exist for this medium
  if ((write_page_[2] & 0x0F) != 2) return SEQUENCE_ERROR;  // write type is not session-at-once
  if (disc_.status != 0) return CANNOT_WRITE;                // disc-at-once needs a blank disc
  if (dao_ && dao_->next != -150) return SEQUENCE_ERROR;     // writing has begun
  uint32_t size = uint32_t(cdb[6]) << 16 | uint32_t(cdb[7]) << 8 | cdb[8];
  if (!data || size == 0 || size > length) return INVALID_FIELD;
  auto session = std::make_shared<CdDaoSession>();
  if (uint32_t c = session->parse(data, size)) return c;
  session->multisession = (write_page_[3] >> 6) == 3;
  dao_ = std::move(session);
  test_written_ = 0;
  if (!test_write_) delete_file(disc_path(".bin"));
  return GOOD;
}

uint32_t VirtualRecorder::dao_write(int32_t lba, uint32_t count, const uint8_t* data, uint32_t length) {
  if (!dao_) return SEQUENCE_ERROR;  // no cue sheet
  CdDaoSession& s = *dao_;
  if (count == 0) return GOOD;
  if (lba != s.next || int64_t{lba} + count > s.leadout) return INVALID_WRITE_ADDRESS;
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < count; ++i) bytes += sector_bytes(s.track_at(lba + static_cast<int32_t>(i)).form);
  if (bytes != length || !data) return INVALID_FIELD;
  if (int64_t{lba} + count > int64_t{disc_.capacity} + CD_OVERBURN_SECTORS) return END_OF_USER_AREA;
  for (auto it = write_errors_.lower_bound(static_cast<uint32_t>(lba < 0 ? 0 : lba));
       it != write_errors_.end() && int64_t{*it} < int64_t{lba} + count;) {
    write_errors_.erase(it);
    return WRITE_ERROR;
  }
  if (test_write_) {
    s.next += static_cast<int32_t>(count);
    return GOOD;
  }
  std::vector<uint8_t> raw;
  raw.reserve(size_t{count} * CD_RAW_SECTOR_BYTES);
  int32_t raw_first = -1;
  const uint8_t* p = data;
  int fd_iso = -1;
  uint32_t result = GOOD;
  for (uint32_t i = 0; i < count && result == GOOD; ++i) {
    const int32_t at = lba + static_cast<int32_t>(i);
    const uint8_t form = s.track_at(at).form;
    const uint32_t n = sector_bytes(form);
    if (at >= 0) {
      uint8_t sector[CD_RAW_SECTOR_BYTES];
      if (form == 0x00) std::memcpy(sector, p, n);
      else if (form == 0x10) cd_encode_mode1(at, p, sector);
      else cd_encode_mode2(at, p, sector);
      if (raw_first < 0) raw_first = at;
      raw.insert(raw.end(), sector, sector + CD_RAW_SECTOR_BYTES);
      if (form == 0x10) {  // Mode 1 user data is also the disc's volume
        if (fd_iso < 0) fd_iso = open_data_file(true);
        if (fd_iso < 0 || ::pwrite(fd_iso, p, 2048, static_cast<off_t>(at) * 2048) != 2048) result = WRITE_ERROR;
      }
    }
    p += n;
  }
  if (fd_iso >= 0) ::close(fd_iso);
  if (result == GOOD && !raw.empty()) {
    File bin;
    std::string path = disc_path(".bin");
    HRESULT hr = path_exists(path) ? bin.open_read_write(path) : bin.create(path);
    if (FAILED(hr) || FAILED(bin.write_at(uint64_t(raw_first) * CD_RAW_SECTOR_BYTES, raw.data(), raw.size())))
      result = WRITE_ERROR;
  }
  if (result != GOOD) return result;
  dirty_data_ = true;
  s.next += static_cast<int32_t>(count);
  return GOOD;
}

uint32_t VirtualRecorder::dao_synchronize() {
  CdDaoSession& s = *dao_;
  if (s.next != s.leadout) return GOOD;  // the session goes on
  if (!test_write_) {
    disc_.tracks.clear();
    for (size_t i = 0; i < s.tracks.size(); ++i) {
      const DaoTrack& t = s.tracks[i];
      VirtualTrack v;
      v.number = static_cast<uint32_t>(t.number);
      v.session = 1;
      v.start = static_cast<uint32_t>(t.index1);
      int32_t end = i + 1 < s.tracks.size() ? s.tracks[i + 1].start : s.leadout;
      v.written = static_cast<uint32_t>(end - t.index1);
      v.open = false;
      disc_.tracks.push_back(v);
    }
    disc_.sessions = 1;
    disc_.status = s.multisession ? 1 : 2;
    std::string cue = s.cue_text(disc_.name + ".bin");
    write_file_atomically(disc_path(".cue"), cue.data(), cue.size());
    save_disc();
  }
  dao_.reset();
  test_written_ = 0;
  go_busy(operation_busy_polls_, 8);
  return GOOD;
}
