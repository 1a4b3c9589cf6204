// Virtual recorders: the MMC commands, answered as strictly as a drive answers them.
#include "platform/vrec/virtual_recorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/cd_sector.h"
#include "platform/os/files.h"

namespace {

constexpr uint32_t GOOD = 0;
constexpr uint32_t NO_DISC = vsense(2, 0x3A, 0);
constexpr uint32_t INVALID_OPCODE = vsense(5, 0x20, 0);
constexpr uint32_t INVALID_FIELD = vsense(5, 0x24, 0);
constexpr uint32_t INVALID_PARAMETER = vsense(5, 0x26, 0);
constexpr uint32_t PARAMETER_LENGTH = vsense(5, 0x1A, 0);
constexpr uint32_t SEQUENCE_ERROR = vsense(5, 0x2C, 0);
constexpr uint32_t OUT_OF_RANGE = vsense(5, 0x21, 0);
constexpr uint32_t INVALID_WRITE_ADDRESS = vsense(5, 0x21, 2);
constexpr uint32_t CANNOT_WRITE = vsense(5, 0x30, 5);
constexpr uint32_t NOT_FORMATTED = vsense(5, 0x30, 0x10);
constexpr uint32_t WRITE_PROTECTED = vsense(7, 0x27, 0);
constexpr uint32_t END_OF_USER_AREA = vsense(5, 0x63, 0);
constexpr uint32_t WRITE_ERROR = vsense(3, 0x0C, 0);
constexpr uint32_t READ_ERROR = vsense(3, 0x11, 0);
constexpr uint32_t REMOVAL_PREVENTED = vsense(5, 0x53, 2);
constexpr uint32_t ILLEGAL_MODE = vsense(5, 0x64, 0);
constexpr uint32_t BUFFER_BYTES = 4 << 20;

void put_msf(uint8_t* p, uint32_t lba) {  // p[0] reserved, then M, S, F of lba + 150
  uint32_t a = lba + 150;
  p[0] = 0;
  p[1] = uint8_t(a / 4500);
  p[2] = uint8_t(a / 75 % 60);
  p[3] = uint8_t(a % 75);
}

// Copies a response into the caller's buffer, cut to its length.
void reply(const std::vector<uint8_t>& r, uint8_t* data, uint32_t length, uint32_t& transferred) {
  transferred = std::min<uint32_t>(length, static_cast<uint32_t>(r.size()));
  if (data && transferred) std::memcpy(data, r.data(), transferred);
}

// Test writing exists for CD-R/RW and sequentially written DVD-R/RW only.
bool has_test_write(const VirtualMediaType& t) {
  if (t.pressed) return false;
  return t.cd || t.profile == 0x11 || t.profile == 0x14 || t.profile == 0x15;
}

// Write speeds a drive reports for a kind of disc, in kB/s.
std::vector<uint32_t> write_speeds_kbps(const VirtualMediaType& t) {
  auto times = [](std::initializer_list<double> xs, double base) {
    std::vector<uint32_t> v;
    for (double x : xs) v.push_back(static_cast<uint32_t>(x * base + 0.5));
    std::reverse(v.begin(), v.end());  // fastest first
    return v;
  };
  if (t.pressed) return {};
  if (t.cd) return t.erasable ? times({4, 10, 16, 24}, 176.4) : times({4, 8, 16, 24, 32, 48}, 176.4);
  switch (t.profile) {
    case 0x15: case 0x2B: return times({2.4, 4, 8}, 1385);
    case 0x12: return times({2, 3, 5}, 1385);
    case 0x14: case 0x1A: return times({2, 4, 6, 8}, 1385);
    case 0x41: case 0x43: return times({2, 4, 6}, 4495);
    default: return times({2, 4, 8, 16}, 1385);
  }
}

}  // namespace

uint32_t VirtualRecorder::execute(const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data,
                                  uint32_t length, uint32_t* transferred, uint8_t sense[18], const void* requester) {
  uint32_t moved = 0;
  uint32_t code;
  int progress = -1;
  {
    std::lock_guard guard(lock_);
    sense_progress_ = -1;
    commands_.push_back(cdb_length ? cdb[0] : 0xFF);
    drain_buffer();
    code = (cdb_length == 6 || cdb_length == 10 || cdb_length == 12) ? dispatch(cdb, direction, data, length, moved, requester)
                                                                       : INVALID_FIELD;
    if (code == GOOD && cdb_length && cdb[0] == 0x2A) buffer_fill_ = std::min<uint64_t>(BUFFER_BYTES, buffer_fill_ + length);
    if (code == GOOD && cdb_length && cdb[0] == 0x35) buffer_fill_ = 0;  // flushed
    progress = sense_progress_;
  }
  if (transferred) *transferred = code ? 0 : moved;
  if (sense) {
    std::memset(sense, 0, 18);
    if (code) {
      sense[0] = 0x70;
      sense[2] = uint8_t(code >> 16 & 0x0F);
      sense[7] = 10;
      sense[12] = uint8_t(code >> 8);
      sense[13] = uint8_t(code);
      if (progress >= 0) {  // sense-key specific: progress indication
        sense[15] = 0x80;
        sense[16] = uint8_t(std::min(progress, 65535) >> 8);
        sense[17] = uint8_t(std::min(progress, 65535));
      }
      if (code == WRITE_ERROR) {
        std::lock_guard guard(lock_);
        put32be(sense + 8, store_errno_);
        store_errno_ = 0;
      }
    }
  }
  return code;
}

uint32_t VirtualRecorder::store_failed(HRESULT hr) {
  store_errno_ = (hr & 0xFFFF0000u) == 0x80070000u ? static_cast<uint32_t>(hr & 0xFFFF) : EIO;
  return WRITE_ERROR;
}

// The drive's buffer drains at the write speed in force: every command stands for 10 ms of
// recording (counted in commands, never in time).
void VirtualRecorder::drain_buffer() {
  if (!buffer_fill_ || !loaded_) return;
  auto speeds = write_speeds_kbps(disc_type());  // fastest first
  uint32_t kbps = speeds.empty() ? 0 : speeds.front();
  if (write_speed_kbps_ && write_speed_kbps_ != 0xFFFF) {
    for (auto s = speeds.rbegin(); s != speeds.rend(); ++s)  // the slowest one at or above the one asked
      if (*s >= write_speed_kbps_) {
        kbps = *s;
        break;
      }
  }
  buffer_fill_ -= std::min<uint64_t>(buffer_fill_, uint64_t{kbps} * 10);
}

void VirtualRecorder::go_busy(int polls, uint8_t ascq, bool with_progress) {
  busy_polls_ = std::max(busy_polls_, polls);
  busy_ascq_ = ascq;
  busy_total_ = with_progress ? busy_polls_ : 0;
}

uint32_t VirtualRecorder::dispatch(const uint8_t* cdb, int direction, uint8_t* data, uint32_t length,
                                   uint32_t& transferred, const void* requester) {
  const uint8_t op = cdb[0];
  if (op != 0x28 && op != 0x2A)
    if (HRESULT hr = refresh_from_folder(); FAILED(hr)) return store_failed(hr);
  if (op != 0x1B)
    if (HRESULT hr = change_disc_if_open(); FAILED(hr)) return store_failed(hr);
  if (auto it = refusals_.find(op); it != refusals_.end() && it->second.times > 0) {
    --it->second.times;
    return it->second.sense;
  }
  const bool in = direction == 2, out = direction == 1;
  if (busy_polls_ > 0 && op != 0x12 && op != 0x46) {
    if (busy_total_ > 0) sense_progress_ = static_cast<int>(int64_t(busy_total_ - busy_polls_) * 65536 / busy_total_);
    --busy_polls_;
    return vsense(2, 0x04, busy_ascq_);
  }
  busy_total_ = 0;
  switch (op) {
    case 0x00: return cmd_test_unit_ready();
    case 0x12: return in ? cmd_inquiry(data, length, transferred) : INVALID_FIELD;
    case 0x1B: return cmd_start_stop(cdb, requester);
    case 0x1E: return GOOD;  // PREVENT ALLOW MEDIUM REMOVAL
    case 0x46: return cmd_get_configuration(cdb, data, length, transferred);
    case 0x5A: return cmd_mode_sense(cdb, data, length, transferred);
    case 0x55: return out ? cmd_mode_select(data, std::min<uint32_t>(length, get16be(cdb + 7))) : PARAMETER_LENGTH;
    case 0xBB:  // SET CD SPEED: the drive picks the nearest speed it can do
      write_speed_kbps_ = get16be(cdb + 4);
      return GOOD;
    case 0x5C: return cmd_buffer_capacity(data, length, transferred);
  }
  if (!loaded_) return NO_DISC;
  switch (op) {
    case 0x51: return cmd_disc_information(data, length, transferred);
    case 0x52: return cmd_track_information(cdb, data, length, transferred);
    case 0x43: return cmd_read_toc(cdb, data, length, transferred);
    case 0x25: return cmd_read_capacity(data, length, transferred);
    case 0x28: return in || get16be(cdb + 7) == 0 ? cmd_read10(cdb, data, length, transferred) : INVALID_FIELD;
    case 0xAC: return cmd_get_performance(cdb, data, length, transferred);
    case 0xAD: return cmd_dvd_structure(cdb, data, length, transferred);
    case 0xBF: return out ? cmd_send_dvd_structure(cdb, data, length) : PARAMETER_LENGTH;
    case 0x2A: return out || get16be(cdb + 7) == 0 ? cmd_write10(cdb, data, length) : INVALID_FIELD;
    case 0x53: return cmd_reserve_track(cdb);
    case 0x35: return cmd_synchronize_cache();
    case 0x5B: return cmd_close(cdb);
    case 0xA1: return cmd_blank(cdb);
    case 0x04: return cmd_format_unit(cdb, out ? data : nullptr, length);
    case 0x54: return disc_type().pressed ? CANNOT_WRITE : GOOD;  // SEND OPC INFORMATION
    case 0x5D: return out ? cmd_send_cue_sheet(cdb, data, std::min<uint32_t>(length, get32be(cdb + 5) & 0xFFFFFF)) : PARAMETER_LENGTH;
    default: return INVALID_OPCODE;
  }
}

uint32_t VirtualRecorder::cmd_test_unit_ready() { return loaded_ ? GOOD : NO_DISC; }

uint32_t VirtualRecorder::cmd_inquiry(uint8_t* data, uint32_t length, uint32_t& transferred) {
  std::vector<uint8_t> r(36, ' ');
  std::memset(r.data(), 0, 8);
  r[0] = 0x05;
  r[1] = 0x80;
  r[2] = 0x05;
  r[3] = 0x02;
  r[4] = 31;
  auto put = [&](size_t at, size_t n, const std::string& s) { std::memcpy(&r[at], s.data(), std::min(n, s.size())); };
  put(8, 8, vendor());
  put(16, 16, product());
  put(32, 4, revision());
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_get_configuration(const uint8_t* cdb, uint8_t* data, uint32_t length,
                                                uint32_t& transferred) {
  uint16_t current = loaded_ ? disc_type().profile : 0;
  std::vector<uint16_t> profiles;
  for (const auto& t : virtual_media_types())
    if (t.pressed || !type_->pressed) profiles.push_back(t.profile);
  std::sort(profiles.rbegin(), profiles.rend());
  profiles.erase(std::unique(profiles.begin(), profiles.end()), profiles.end());
  std::vector<uint8_t> r(8, 0);
  put16be(&r[6], current);
  uint8_t rt = cdb[1] & 3;
  uint16_t start = get16be(cdb + 2);
  if (start == 0 || rt == 0) {  // feature 0000h: profile list
    r.insert(r.end(), {0x00, 0x00, 0x03, uint8_t(profiles.size() * 4)});
    for (uint16_t p : profiles) r.insert(r.end(), {uint8_t(p >> 8), uint8_t(p), uint8_t(p == current), 0});
  }
  put32be(&r[0], static_cast<uint32_t>(r.size() - 4));
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::used_sectors() const {
  uint32_t used = 0;
  for (const auto& t : disc_.tracks) used = std::max(used, t.start + std::max(t.written, t.reserved));
  return used;
}

// The next writable address of the open track, or where the next track would start. On a CD the
// next track of a session starts after the link blocks and its pregap (the audio pause of the
// Write Parameters page, two seconds for data), the first track of a later session after the
// lead-out, the next lead-in and the pregap.
uint32_t VirtualRecorder::next_writable() const {
  if (!disc_.tracks.empty() && disc_.tracks.back().open) return disc_.tracks.back().start + disc_.tracks.back().written;
  if (!disc_type().cd || disc_.tracks.empty()) return used_sectors();
  const VirtualTrack& last = disc_.tracks.back();
  uint32_t end = last.start + last.written;
  if (last.session <= disc_.sessions) return end + (disc_.sessions == 1 ? CD_FIRST_SESSION_GAP : CD_LATER_SESSION_GAP);
  return end + CD_LINK_BLOCKS + next_cd_pregap();
}

uint32_t VirtualRecorder::next_cd_pregap() const {
  return (write_page_[4] & 0x0F) == 0 ? get16be(write_page_ + 14) : 150;
}

uint64_t VirtualRecorder::readable_sectors() {
  std::lock_guard guard(lock_);
  // A tray that cannot be read or changed leaves no disc loaded: nothing is readable then.
  if (FAILED(refresh_from_folder()) || FAILED(change_disc_if_open()) || !loaded_) return 0;
  uint32_t readable = 0;
  for (const auto& t : disc_.tracks) readable = std::max(readable, t.start + t.written);
  return readable;
}

uint32_t VirtualRecorder::cmd_disc_information(uint8_t* data, uint32_t length, uint32_t& transferred) {
  const auto& t = disc_type();
  std::vector<uint8_t> r(34, 0);
  r[1] = 32;
  bool open_track = !disc_.tracks.empty() && disc_.tracks.back().open;
  int last_session_state = disc_.status == 2 ? 3 : open_track ? 1 : 0;
  r[2] = uint8_t((t.erasable || t.random_write ? 0x10 : 0) | last_session_state << 2 | disc_.status);
  r[3] = 1;
  uint32_t sessions = disc_.sessions + (disc_.status == 2 ? 0 : 1);
  uint32_t first_in_last = 1, last_in_last = static_cast<uint32_t>(disc_.tracks.size());
  for (const auto& tr : disc_.tracks)
    if (tr.session < sessions) first_in_last = tr.number + 1;
  if (disc_.status != 2 && !open_track) last_in_last += 1;  // the invisible track
  r[4] = uint8_t(sessions);
  r[5] = uint8_t(first_in_last);
  r[6] = uint8_t(last_in_last);
  r[7] = 0x20;  // unrestricted use
  std::memset(&r[16], 0xFF, 8);
  if (t.cd && disc_.status != 2) {
    put_msf(&r[16], next_writable());
    put_msf(&r[20], disc_.capacity);
  }
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_track_information(const uint8_t* cdb, uint8_t* data, uint32_t length,
                                                uint32_t& transferred) {
  const auto& t = disc_type();
  uint32_t address = get32be(cdb + 2);
  uint32_t count = static_cast<uint32_t>(disc_.tracks.size());
  bool appendable = disc_.status != 2 && !t.pressed && !t.random_write;
  bool open_last = count && disc_.tracks.back().open;
  uint32_t invisible = open_last ? count : count + 1;
  uint32_t number;
  switch (cdb[1] & 3) {
    case 0:  // by LBA
      number = 0;
      for (const auto& tr : disc_.tracks)
        if (address >= tr.start && address < tr.start + std::max(tr.written, tr.reserved)) number = tr.number;
      if (!number && appendable && address >= next_writable() && address < disc_.capacity) number = invisible;
      break;
    case 1: number = address == 0xFF ? invisible : address; break;
    default: return INVALID_FIELD;
  }
  if (t.random_write) count = 1;  // the whole disc is one track, written or not
  if (number == 0 || number > (appendable ? invisible : count)) return INVALID_FIELD;
  VirtualTrack tr;
  bool blank_track = number > count;
  if (t.random_write) {
    blank_track = false;
    if (!disc_.tracks.empty()) tr = disc_.tracks[0];
  } else if (!blank_track) {
    tr = disc_.tracks[number - 1];
  } else {
    tr.number = number;
    tr.session = disc_.sessions + 1;
    tr.start = next_writable();
  }
  std::vector<uint8_t> r(40, 0);
  r[1] = 38;
  r[2] = uint8_t(tr.number);
  r[3] = uint8_t(tr.session);
  r[5] = tr.control;
  r[6] = uint8_t((tr.reserved ? 0x80 : 0) | (blank_track ? 0x40 : 0) | (t.cd ? 0 : 0x20) |
                 (blank_track ? 0x0F : tr.mode == 2 ? 0x02 : 0x01));
  uint32_t size, free_blocks = 0;
  if (t.random_write) {
    size = disc_.capacity;
    free_blocks = disc_.capacity;
  } else if (tr.reserved) {
    size = tr.reserved;
    free_blocks = tr.reserved - tr.written;
  } else if (tr.open && appendable) {
    size = disc_.capacity - tr.start;
    free_blocks = disc_.capacity - tr.start - tr.written;
  } else {
    size = tr.written;
  }
  bool nwa_valid = appendable && tr.open && free_blocks > 0;
  r[7] = uint8_t((tr.written ? 0x02 : 0) | (nwa_valid ? 0x01 : 0));
  put32be(&r[8], tr.start);
  if (nwa_valid) put32be(&r[12], tr.start + tr.written);
  put32be(&r[16], free_blocks);
  if (!t.cd) put32be(&r[20], 16);
  put32be(&r[24], size);
  if (tr.written) put32be(&r[28], tr.start + tr.written - 1);
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_read_toc(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred) {
  const uint8_t format = cdb[2] & 0x0F;
  if (format > 2) return INVALID_FIELD;
  bool msf = cdb[1] & 0x02;
  std::vector<const VirtualTrack*> tracks;
  for (const auto& tr : disc_.tracks)
    if (tr.written) tracks.push_back(&tr);
  if (tracks.empty()) return INVALID_FIELD;  // blank disc
  std::vector<uint8_t> r(4, 0);
  auto add = [&](uint8_t number, uint32_t lba, uint8_t control) {
    uint8_t d[8] = {0, uint8_t(0x10 | control), number, 0, 0, 0, 0, 0};
    if (msf) put_msf(d + 4, lba);
    else put32be(d + 4, lba);
    r.insert(r.end(), d, d + 8);
  };
  // sessions on the disc's table of contents: the closed ones (all of them on a closed disc)
  uint32_t closed = disc_.status == 2 ? std::max<uint32_t>(disc_.sessions, 1) : disc_.sessions;
  auto session_tracks = [&](uint32_t session) {
    std::vector<const VirtualTrack*> in;
    for (const auto* tr : tracks)
      if (tr->session == session || (disc_.status == 2 && session == closed && tr->session > closed)) in.push_back(tr);
    return in;
  };
  if (format == 0) {
    r[2] = 1;
    r[3] = uint8_t(tracks.back()->number);
    for (const auto* tr : tracks)
      if (tr->number >= cdb[6]) add(uint8_t(tr->number), tr->start, tr->control);
    add(0xAA, tracks.back()->start + tracks.back()->written, tracks.back()->control);
  } else if (format == 1) {  // the first track of the last complete session
    if (!closed) return INVALID_FIELD;
    auto last = session_tracks(closed);
    if (last.empty()) return INVALID_FIELD;
    r[2] = 1;
    r[3] = uint8_t(closed);
    add(uint8_t(last.front()->number), last.front()->start, last.front()->control);
  } else {  // full TOC: A0, A1, A2, the tracks and B0 of every session
    if (!closed) return INVALID_FIELD;
    r[2] = 1;
    r[3] = uint8_t(closed);
    auto entry = [&](uint32_t session, uint8_t adr_control, uint8_t point, const uint8_t m[3], const uint8_t p[3]) {
      uint8_t d[11] = {uint8_t(session), adr_control, 0, point, m[0], m[1], m[2], 0, p[0], p[1], p[2]};
      r.insert(r.end(), d, d + 11);
    };
    auto time = [](uint32_t lba, uint8_t out[3]) {
      uint8_t t[4];
      put_msf(t, lba);
      std::memcpy(out, t + 1, 3);
    };
    const uint8_t none[3] = {0, 0, 0}, unknown[3] = {0xFF, 0xFF, 0xFF};
    for (uint32_t session = 1; session <= closed; ++session) {
      auto in = session_tracks(session);
      if (in.empty()) continue;
      const VirtualTrack& first = *in.front();
      const VirtualTrack& last = *in.back();
      uint8_t p[3];
      p[0] = uint8_t(first.number), p[1] = uint8_t(disc_.tracks.size() && first.mode == 2 ? 0x20 : 0), p[2] = 0;
      entry(session, uint8_t(0x10 | first.control), 0xA0, none, p);
      p[0] = uint8_t(last.number), p[1] = 0;
      entry(session, uint8_t(0x10 | last.control), 0xA1, none, p);
      time(last.start + last.written, p);
      entry(session, uint8_t(0x10 | last.control), 0xA2, none, p);
      for (const auto* tr : in) {
        time(tr->start, p);
        entry(session, uint8_t(0x10 | tr->control), uint8_t(tr->number), none, p);
      }
      // B0: where the next session's program area starts, FF when the disc takes no more
      uint8_t next[3], limit[3];
      bool more = session < closed || disc_.status == 1;
      if (more) time(session < closed ? session_tracks(session + 1).front()->start : next_writable(), next);
      else std::memcpy(next, unknown, 3);
      time(disc_.capacity + VIRTUAL_CD_OVERBURN, limit);
      uint8_t b0[11] = {uint8_t(session), 0x50, 0, 0xB0, next[0], next[1], next[2], 0, limit[0], limit[1], limit[2]};
      r.insert(r.end(), b0, b0 + 11);
    }
  }
  put16be(&r[0], static_cast<uint32_t>(r.size() - 2));
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_read_capacity(uint8_t* data, uint32_t length, uint32_t& transferred) {
  uint32_t readable = 0;
  for (const auto& t : disc_.tracks) readable = std::max(readable, t.start + t.written);
  std::vector<uint8_t> r(8, 0);
  put32be(&r[0], readable ? readable - 1 : 0);
  put32be(&r[4], 2048);
  reply(r, data, length, transferred);
  return GOOD;
}

HRESULT VirtualRecorder::read_volume_sectors(uint64_t lba, uint32_t count, uint8_t* buffer, uint32_t& done) {
  std::lock_guard guard(lock_);
  return read_sectors(lba, count, buffer, done);
}

HRESULT VirtualRecorder::read_sectors(uint64_t lba, uint32_t count, uint8_t* buffer, uint32_t& done) {
  done = 0;
  if (!loaded_) return HRESULT_FROM_WIN32(ENOMEDIUM);
  uint32_t readable = 0;
  for (const auto& t : disc_.tracks) readable = std::max(readable, t.start + t.written);
  uint32_t good = count;
  for (auto it = unreadable_.lower_bound(static_cast<uint32_t>(lba)); it != unreadable_.end() && *it < lba + count; ++it) {
    good = static_cast<uint32_t>(*it - lba);
    break;
  }
  if (lba + good > readable) good = lba >= readable ? 0 : static_cast<uint32_t>(readable - lba);
  if (good) {
    int fd = open_data_file(false);
    if (fd < 0) return hresult_from_errno();
    size_t want = size_t(good) * 2048, got = 0;
    while (got < want) {
      ssize_t n = ::pread(fd, buffer + got, want - got, static_cast<off_t>(lba * 2048 + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return hresult_from_errno();
      if (n == 0) break;  // past the end of the file: never written, reads as zeros
      got += static_cast<size_t>(n);
    }
    if (got < want) std::memset(buffer + got, 0, want - got);
  }
  done = good;
  return good == count ? S_OK : HRESULT_FROM_WIN32(EIO);
}

uint32_t VirtualRecorder::cmd_read10(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred) {
  uint32_t lba = get32be(cdb + 2), count = get16be(cdb + 7);
  if (uint64_t(count) * 2048 > length) return INVALID_FIELD;
  uint32_t readable = 0;
  for (const auto& t : disc_.tracks) readable = std::max(readable, t.start + t.written);
  if (uint64_t(lba) + count > readable) return OUT_OF_RANGE;
  if (!count) return GOOD;
  for (const auto& t : disc_.tracks)
    if (t.mode == 0 && lba < t.start + t.written && lba + count > t.start) return ILLEGAL_MODE;
  uint32_t done = 0;
  HRESULT hr = read_sectors(lba, count, data, done);
  transferred = done * 2048;
  if (SUCCEEDED(hr)) return GOOD;
  return hr == HRESULT_FROM_WIN32(EIO) ? READ_ERROR : vsense(4, 0x44, 0);
}

uint32_t VirtualRecorder::cmd_mode_sense(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred) {
  uint8_t page = cdb[2] & 0x3F, control = cdb[2] >> 6;
  if (page != 0x05 && page != 0x3F) return INVALID_FIELD;
  std::vector<uint8_t> r(8 + sizeof write_page_, 0);
  put16be(&r[0], static_cast<uint32_t>(r.size() - 2));
  bool protect = write_protected_fault_ || (loaded_ && (disc_.write_protected || disc_type().pressed));
  if (protect) r[3] = 0x80;
  uint8_t page_bytes[sizeof write_page_];
  std::memcpy(page_bytes, write_page_, sizeof page_bytes);
  if (control == 1) {  // changeable fields
    std::memset(page_bytes + 2, 0, sizeof page_bytes - 2);
    page_bytes[2] = 0x7F, page_bytes[3] = 0xFF, page_bytes[4] = 0x0F, page_bytes[8] = 0xFF;
  }
  std::memcpy(&r[8], page_bytes, sizeof page_bytes);
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_mode_select(const uint8_t* data, uint32_t length) {
  if (length < 8 + 2 || !data) return PARAMETER_LENGTH;
  const uint8_t* page = data + 8 + get16be(data + 6);
  if (page + 2 > data + length) return PARAMETER_LENGTH;
  if ((page[0] & 0x3F) != 0x05) return INVALID_PARAMETER;
  uint32_t page_length = std::min<uint32_t>(page[1] + 2u, static_cast<uint32_t>(data + length - page));
  if (page_length < 10) return PARAMETER_LENGTH;
  uint8_t write_type = page[2] & 0x0F, block_type = page[4] & 0x0F;
  if (write_type > 4) return INVALID_PARAMETER;
  if (block_type > 13 || (block_type >= 4 && block_type <= 7)) return INVALID_PARAMETER;
  if (loaded_ && !disc_type().cd && (write_type == 1 || write_type == 3)) return INVALID_PARAMETER;  // CD-only write types
  if (loaded_ && (page[2] & 0x10) && !has_test_write(disc_type())) return INVALID_PARAMETER;
  std::memcpy(write_page_ + 2, page + 2, std::min<uint32_t>(page_length, sizeof write_page_) - 2);
  write_page_[0] = 0x05;
  test_write_ = write_page_[2] & 0x10;
  test_reserved_ = 0;
  test_written_ = 0;
  return GOOD;
}

uint32_t VirtualRecorder::cmd_get_performance(const uint8_t* cdb, uint8_t* data, uint32_t length,
                                              uint32_t& transferred) {
  if (cdb[10] != 0x03) return INVALID_FIELD;  // write speed descriptors only
  auto speeds = write_speeds_kbps(disc_type());
  size_t wanted = get16be(cdb + 8);
  if (speeds.size() > wanted) speeds.resize(wanted);
  std::vector<uint8_t> r(8 + 16 * speeds.size(), 0);
  put32be(&r[0], static_cast<uint32_t>(r.size() - 4));
  for (size_t i = 0; i < speeds.size(); ++i) {
    uint8_t* d = &r[8 + 16 * i];
    put32be(d + 4, disc_.capacity ? disc_.capacity - 1 : 0);
    put32be(d + 8, speeds[i]);
    put32be(d + 12, speeds[i]);
  }
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_buffer_capacity(uint8_t* data, uint32_t length, uint32_t& transferred) {
  std::vector<uint8_t> r(12, 0);
  put16be(&r[0], 10);
  put32be(&r[4], BUFFER_BYTES);
  put32be(&r[8], static_cast<uint32_t>(BUFFER_BYTES - buffer_fill_));
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_dvd_structure(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred) {
  if (cdb[7] != 0x20 || disc_type().profile != 0x2B) return INVALID_FIELD;
  std::vector<uint8_t> r(12, 0);
  put16be(&r[0], 10);
  if (disc_.layer0_fixed || disc_.status != 0) r[4] = 0x80;
  put32be(&r[8], disc_.layer0);
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_send_dvd_structure(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
  if (cdb[7] != 0x20 || disc_type().profile != 0x2B) return INVALID_FIELD;
  if (write_protected_fault_ || disc_.write_protected) return WRITE_PROTECTED;
  if (length < 12 || !data) return PARAMETER_LENGTH;
  uint32_t value = get32be(data + 8);
  if (disc_.layer0_fixed || disc_.status != 0) return INVALID_FIELD;
  if (value == 0 || value % 16 || value > disc_type().layer0) return INVALID_FIELD;
  disc_.layer0 = value;
  disc_.capacity = 2 * value;  // layer 1 never holds more than layer 0
  if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
  return GOOD;
}

uint32_t VirtualRecorder::check_writable() {
  if (write_protected_fault_ || disc_.write_protected) return WRITE_PROTECTED;
  if (disc_type().pressed || (disc_.status == 2 && !disc_type().random_write)) return CANNOT_WRITE;
  return GOOD;
}

uint32_t VirtualRecorder::cmd_write10(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
  if (uint32_t c = check_writable()) return c;
  const auto& t = disc_type();
  int32_t lba = static_cast<int32_t>(get32be(cdb + 2));
  uint32_t count = get16be(cdb + 7);
  uint8_t write_type = write_page_[2] & 0x0F, block_type = write_page_[4] & 0x0F;
  if (t.cd && write_type == 2) return write_cd_dao(lba, count, data, length);
  uint32_t block = 2048;
  uint8_t mode = 1;
  if (t.cd) {
    switch (block_type) {
      case 0: block = CD_FRAME_BYTES, mode = 0; break;
      case 8: break;
      case 10: block = 2336, mode = 2; break;
      default: return ILLEGAL_MODE;
    }
  }
  if (uint64_t(count) * block != length) return INVALID_FIELD;
  if (!count) return GOOD;
  if (lba < 0) return INVALID_WRITE_ADDRESS;
  uint32_t first = static_cast<uint32_t>(lba);
  bool open_track = !disc_.tracks.empty() && disc_.tracks.back().open;
  if (t.random_write) {
    if (uint64_t(first) + count > disc_.capacity) return OUT_OF_RANGE;
    if (t.profile == 0x43 && disc_.status == 0) return NOT_FORMATTED;  // a BD-RE takes FORMAT UNIT first
  } else {
    const bool test_reserved = test_write_ && test_reserved_;
    if (t.profile != 0x1B && t.profile != 0x2B && t.profile != 0x41 && !t.cd && write_type == 2 && !test_reserved &&
        (!open_track || !disc_.tracks.back().reserved))
      return SEQUENCE_ERROR;  // DVD-R disc-at-once needs RESERVE TRACK first
    if (t.cd && open_track && disc_.tracks.back().written && disc_.tracks.back().mode != mode) return ILLEGAL_MODE;
    uint32_t nwa = next_writable() + test_written_;
    if (first != nwa) return INVALID_WRITE_ADDRESS;
    uint64_t limit = uint64_t(disc_.capacity) + (t.cd ? VIRTUAL_CD_OVERBURN : 0);
    if (test_reserved) limit = next_writable() + test_reserved_;
    else if (open_track && disc_.tracks.back().reserved) limit = disc_.tracks.back().start + disc_.tracks.back().reserved;
    if (uint64_t(first) + count > limit)
      return open_track && disc_.tracks.back().reserved ? INVALID_WRITE_ADDRESS : END_OF_USER_AREA;
  }
  for (auto it = write_errors_.lower_bound(first); it != write_errors_.end() && *it < first + count;) {
    write_errors_.erase(it);
    return WRITE_ERROR;
  }
  if (test_write_) {
    if (!t.random_write) test_written_ += count;
    return GOOD;
  }
  // The disc's structure (a new track, not blank any more, a fixed layer break) is stored before
  // the sectors, so a disc that took a write is never found blank, whatever happens next.
  const VirtualDisc before = disc_;
  if (t.profile == 0x2B) disc_.layer0_fixed = true;
  if (t.random_write) {
    if (disc_.tracks.empty()) disc_.tracks.push_back(VirtualTrack());
    disc_.tracks.back().open = false;
    disc_.sessions = 1;
    disc_.status = 2;
  } else {
    if (!open_track) {
      VirtualTrack tr;
      tr.number = static_cast<uint32_t>(disc_.tracks.size() + 1);
      tr.session = disc_.sessions + 1;
      tr.start = first;
      if (t.cd) {  // the drive lays the pregap: the lead-in side of a session's first track, else the pause
        bool first_in_session = disc_.tracks.empty() || disc_.tracks.back().session <= disc_.sessions;
        tr.pregap = first_in_session ? 150 : next_cd_pregap();
      }
      disc_.tracks.push_back(tr);
    }
    auto& tr = disc_.tracks.back();
    if (!tr.written) {
      tr.mode = mode;
      tr.control = mode == 0 ? 0 : 4;
    }
    disc_.status = 1;
  }
  if (HRESULT hr = virtual_disc_differs(before, disc_) ? save_disc() : S_OK; FAILED(hr)) return store_failed(hr);
  if (t.cd) {
    if (uint32_t c = store_cd_sectors(lba, count, mode, data)) return c;
  } else {
    if (open_data_file(true) < 0) return store_failed(hresult_from_errno());
    if (HRESULT hr = write_disc_file(data_file_, uint64_t(first) * 2048, data, size_t(count) * 2048); FAILED(hr))
      return store_failed(hr);
  }
  dirty_data_ = true;
  auto& tr = disc_.tracks.back();
  tr.written = t.random_write ? std::max(tr.written, first + count) : tr.written + count;
  return GOOD;
}

namespace {
uint8_t mode_of_form(uint8_t form) { return form == 0x00 ? 0 : form == 0x10 ? 1 : 2; }
uint32_t bytes_of_mode(uint8_t mode) { return mode == 0 ? CD_FRAME_BYTES : mode == 1 ? 2048 : 2336; }
bool generated_form(uint8_t form) { return form == 0x01 || form == 0x14 || form == 0x24; }
}  // namespace

// Keeps CD sectors as raw 2352-byte frames in <disc>.bin (sync and header made for data sectors)
// and the user data of data sectors in <disc>.iso. Sectors before LBA 0 are not kept. Audio frames
// and Mode 1 user data go to the files as they came; only what the drive adds is staged.
uint32_t VirtualRecorder::store_cd_sectors(int32_t lba, uint32_t count, uint8_t mode, const uint8_t* data) {
  uint32_t in_size = bytes_of_mode(mode);
  int32_t skip = lba < 0 ? std::min<int32_t>(-lba, static_cast<int32_t>(count)) : 0;
  data += size_t(skip) * in_size;
  count -= static_cast<uint32_t>(skip);
  lba += skip;
  if (!count) return GOOD;
  const uint8_t* frames = data;
  const uint8_t* user = data;
  if (mode != 0) {
    cd_frames_.resize(size_t(count) * CD_FRAME_BYTES);
    if (mode == 2) cd_user_.resize(size_t(count) * 2048);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* f = &cd_frames_[size_t(i) * CD_FRAME_BYTES];
      const uint8_t* in = data + size_t(i) * in_size;
      if (mode == 1) {  // the drive adds sync, header, EDC and ECC
        cd_encode_mode1(lba + static_cast<int32_t>(i), in, f);
      } else {
        cd_encode_mode2(lba + static_cast<int32_t>(i), in, f);
        std::memcpy(&cd_user_[size_t(i) * 2048], in + 8, 2048);  // Form 1: after the subheader
      }
    }
    frames = cd_frames_.data();
    if (mode == 2) user = cd_user_.data();
  }
  if (open_bin_file() < 0) return store_failed(hresult_from_errno());
  if (HRESULT hr = write_disc_file(bin_file_, uint64_t(lba) * CD_FRAME_BYTES, frames, size_t(count) * CD_FRAME_BYTES);
      FAILED(hr))
    return store_failed(hr);
  if (mode == 0) return GOOD;
  if (open_data_file(true) < 0) return store_failed(hresult_from_errno());
  if (HRESULT hr = write_disc_file(data_file_, uint64_t(lba) * 2048, user, size_t(count) * 2048); FAILED(hr))
    return store_failed(hr);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_send_cue_sheet(const uint8_t*, const uint8_t* data, uint32_t length) {
  if (uint32_t c = check_writable()) return c;
  if (!disc_type().cd || (write_page_[2] & 0x0F) != 2 || disc_.status != 0) return SEQUENCE_ERROR;
  if (!data || length == 0 || length % 8) return PARAMETER_LENGTH;
  if (!cue_.empty() && dao_next_ != -150 && !dao_done_) return SEQUENCE_ERROR;  // a write under way keeps its sheet
  std::vector<CueEntry> entries;
  std::string catalog;
  std::map<uint8_t, std::string> isrc;
  bool lead_in = false, lead_out = false;
  int32_t last_lba = -150;
  uint8_t last_track = 0, last_index = 0, track_form = 0;
  for (uint32_t at = 0; at < length; at += 8) {
    const uint8_t* e = data + at;
    uint8_t adr = e[0] & 0x0F, control = e[0] >> 4;
    if (adr == 2) {  // media catalog number: 7 + 6 characters
      if (lead_in || catalog.size() >= 13) return INVALID_PARAMETER;
      catalog.append(reinterpret_cast<const char*>(e + 1), catalog.empty() ? 7 : 6);
      continue;
    }
    if (adr == 3) {  // ISRC of the next track: 6 + 6 characters
      if (!lead_in || lead_out || e[1] == 0 || e[1] > 99 || isrc[e[1]].size() >= 12) return INVALID_PARAMETER;
      isrc[e[1]].append(reinterpret_cast<const char*>(e + 2), 6);
      continue;
    }
    if (adr != 1 || lead_out || e[6] >= 60 || e[7] >= 75) return INVALID_PARAMETER;
    int32_t lba = (e[5] * 60 + e[6]) * 75 + e[7] - 150;
    uint8_t tno = e[1], index = e[2], form = e[3];
    if (!lead_in) {
      if (tno != 0 || !generated_form(form) || lba != -150) return INVALID_PARAMETER;
      lead_in = true;
      continue;
    }
    if (tno == 0xAA) {
      if (!last_track || !generated_form(form) || lba <= last_lba) return INVALID_PARAMETER;
      entries.push_back({lba, tno, 1, form, control});
      lead_out = true;
      continue;
    }
    bool new_track = tno == last_track + 1;
    if (tno < 1 || tno > 99 || (!new_track && tno != last_track)) return INVALID_PARAMETER;
    if (new_track ? index > 1 : index != last_index + 1) return INVALID_PARAMETER;
    if (entries.empty() ? lba != -150 : lba <= last_lba) return INVALID_PARAMETER;
    if (entries.empty() && (tno != 1 || index != 0)) return INVALID_PARAMETER;  // track 1 opens with its pregap
    if (tno == 1 && index == 1 && lba < 0) return INVALID_PARAMETER;           // of two seconds
    bool data_track = control & 0x4;
    if (data_track ? (form != 0x10 && form != 0x20) : form != 0x00) return INVALID_PARAMETER;
    if (!new_track && form != track_form) return INVALID_PARAMETER;
    entries.push_back({lba, tno, index, form, control});
    last_track = tno, last_index = index, last_lba = lba, track_form = form;
  }
  if (!lead_out || (!catalog.empty() && catalog.size() != 13)) return INVALID_PARAMETER;
  for (const auto& [track, code] : isrc)
    if (code.size() != 12) return INVALID_PARAMETER;
  cue_ = std::move(entries);
  cue_catalog_ = std::move(catalog);
  cue_isrc_ = std::move(isrc);
  dao_next_ = -150;
  dao_done_ = false;
  return GOOD;
}

uint32_t VirtualRecorder::write_cd_dao(int32_t lba, uint32_t count, const uint8_t* data, uint32_t length) {
  if (cue_.empty()) return SEQUENCE_ERROR;
  if (lba != dao_next_) return INVALID_WRITE_ADDRESS;
  int32_t lead_out = cue_.back().lba;
  if (int64_t(lba) + count > lead_out) return INVALID_WRITE_ADDRESS;
  if (int64_t(lba) + count > int64_t(disc_.capacity) + VIRTUAL_CD_OVERBURN) return END_OF_USER_AREA;
  // the data form of each sector comes from the cue sheet entry it falls in
  std::vector<uint8_t> modes(count);
  uint64_t bytes = 0;
  size_t entry = 0;
  for (uint32_t i = 0; i < count; ++i) {
    while (entry + 1 < cue_.size() && cue_[entry + 1].lba <= lba + int32_t(i)) ++entry;
    modes[i] = mode_of_form(cue_[entry].form);
    if (bytes_of_mode(modes[i]) != bytes_of_mode(modes[0])) return INVALID_WRITE_ADDRESS;  // two block sizes
    bytes += bytes_of_mode(modes[i]);
  }
  if (bytes != length) return INVALID_FIELD;
  if (!count) return GOOD;
  for (auto it = write_errors_.begin(); it != write_errors_.end(); ++it)
    if (int64_t(*it) >= lba && int64_t(*it) < int64_t(lba) + count) {
      write_errors_.erase(it);
      return WRITE_ERROR;
    }
  if (!test_write_) {
    if (!disc_.dao_started) {  // from the first sector on, the disc is no longer blank
      disc_.dao_started = true;
      if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
    }
    uint32_t i = 0;
    while (i < count) {
      uint32_t run = 1;
      while (i + run < count && modes[i + run] == modes[i]) ++run;
      if (uint32_t c = store_cd_sectors(lba + int32_t(i), run, modes[i], data)) return c;
      data += size_t(run) * bytes_of_mode(modes[i]);
      i += run;
    }
    dirty_data_ = true;
  }
  dao_next_ += static_cast<int32_t>(count);
  dao_done_ = dao_next_ == lead_out;
  return GOOD;
}

// The session of a disc-at-once write is on the disc once its last sector was flushed: tracks as
// the cue sheet laid them out, then the lead-out, which keeps the drive busy for a while.
void VirtualRecorder::finish_cd_session() {
  if (!test_write_) {
    for (size_t i = 0; i < cue_.size() && cue_[i].track != 0xAA; ++i) {
      if (disc_.tracks.size() && disc_.tracks.back().number == cue_[i].track) {
        uint32_t at = static_cast<uint32_t>(std::max(cue_[i].lba, 0));
        if (cue_[i].index == 1) disc_.tracks.back().start = at;
        else disc_.tracks.back().indexes.push_back(at);
        continue;
      }
      VirtualTrack tr;
      tr.number = cue_[i].track;
      tr.session = disc_.sessions + 1;
      tr.start = static_cast<uint32_t>(std::max(cue_[i].lba, 0));
      tr.mode = mode_of_form(cue_[i].form);
      tr.control = cue_[i].control;
      tr.open = false;
      if (auto code = cue_isrc_.find(tr.number); code != cue_isrc_.end()) tr.isrc = code->second;
      disc_.tracks.push_back(tr);
    }
    // lengths and pregaps: a track runs to the first entry of the next one (or the lead-out)
    for (size_t i = 0; i < disc_.tracks.size(); ++i) {
      auto& tr = disc_.tracks[i];
      int32_t first = cue_.back().lba;
      for (const auto& e : cue_)
        if (e.track == tr.number) {
          first = e.lba;
          break;
        }
      tr.pregap = static_cast<uint32_t>(int32_t(tr.start) - first);
      int32_t end = cue_.back().lba;
      for (const auto& e : cue_)
        if (i + 1 < disc_.tracks.size() && e.track == disc_.tracks[i + 1].number) {
          end = e.lba;
          break;
        }
      tr.written = static_cast<uint32_t>(end - int32_t(tr.start));
    }
    disc_.sessions += 1;
    disc_.status = (write_page_[3] >> 6) == 3 ? 1 : 2;
    disc_.catalog = cue_catalog_;
    disc_.dao_started = false;
  }
  abandon_dao();
  go_busy(operation_busy_polls_, 8);
}

void VirtualRecorder::abandon_dao() {
  cue_.clear();
  cue_isrc_.clear();
  dao_next_ = -150;
  dao_done_ = false;
}

// <disc>.cue describing <disc>.bin, for the tools that read CD images.
HRESULT VirtualRecorder::export_cue_sheet() {
  std::string text = disc_.catalog.empty() ? "" : "CATALOG " + disc_.catalog + "\n";
  text += "FILE \"" + disc_.name + ".bin\" BINARY\n";
  auto msf = [](uint32_t lba) {
    char t[16];
    std::snprintf(t, sizeof t, "%02u:%02u:%02u", lba / 4500, lba / 75 % 60, lba % 75);
    return std::string(t);
  };
  const bool sessions = !disc_.tracks.empty() && disc_.tracks.back().session > 1;
  uint32_t session = 0;
  for (const auto& tr : disc_.tracks) {
    char line[64];
    if (sessions && tr.session != session) {  // marks each session for the readers that know the remark
      session = tr.session;
      std::snprintf(line, sizeof line, "  REM SESSION %02u\n", session);
      text += line;
    }
    static const char* const kinds[] = {"AUDIO", "MODE1/2352", "MODE2/2352"};
    std::snprintf(line, sizeof line, "  TRACK %02u %s\n", tr.number, kinds[tr.mode % 3]);
    text += line;
    if (tr.mode == 0 && (tr.control & 0xB)) {
      text += "    FLAGS";
      if (tr.control & 0x2) text += " DCP";
      if (tr.control & 0x8) text += " 4CH";
      if (tr.control & 0x1) text += " PRE";
      text += "\n";
    }
    if (!tr.isrc.empty()) text += "    ISRC " + tr.isrc + "\n";
    if (tr.number > 1 && tr.pregap && tr.start >= tr.pregap)
      text += "    INDEX 00 " + msf(tr.start - tr.pregap) + "\n";
    text += "    INDEX 01 " + msf(tr.start) + "\n";
    for (size_t k = 0; k < tr.indexes.size(); ++k) {
      std::snprintf(line, sizeof line, "    INDEX %02zu ", k + 2);
      text += line + msf(tr.indexes[k]) + "\n";
    }
  }
  return write_file_atomically(disc_path(".cue"), text.data(), text.size());
}

uint32_t VirtualRecorder::cmd_reserve_track(const uint8_t* cdb) {
  if (uint32_t c = check_writable()) return c;
  if (disc_type().random_write) return INVALID_FIELD;
  if (!disc_.tracks.empty() && disc_.tracks.back().open) return SEQUENCE_ERROR;
  uint32_t size = get32be(cdb + 5);
  uint32_t start = next_writable();
  if (size == 0 || uint64_t(start) + size > disc_.capacity) return INVALID_FIELD;
  if (test_write_) {
    test_reserved_ = size;
    return GOOD;
  }
  VirtualTrack tr;
  tr.number = static_cast<uint32_t>(disc_.tracks.size() + 1);
  tr.session = disc_.sessions + 1;
  tr.start = start;
  tr.reserved = size;
  disc_.tracks.push_back(tr);
  disc_.status = 1;
  if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_synchronize_cache() {
  if (dirty_data_) {
    if (HRESULT hr = sync_data_files(); FAILED(hr)) return store_failed(hr);
    dirty_data_ = false;
  }
  if (dao_done_) {
    finish_cd_session();
    if (HRESULT hr = test_write_ ? S_OK : save_disc(); FAILED(hr)) return store_failed(hr);
    return GOOD;
  }
  if (test_write_ || disc_type().pressed) return GOOD;
  if (disc_.dao_started && !cue_.empty()) {
    // A flush in the middle of a disc-at-once write ends it: the disc has sectors but no table
    // of contents, and stays unusable.
    abandon_dao();
    disc_.status = 2;
    if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
  return GOOD;
  }
  // A disc-at-once reservation that is full closes the disc by itself.
  uint8_t write_type = write_page_[2] & 0x0F;
  if (!disc_.tracks.empty()) {
    auto& tr = disc_.tracks.back();
    if (disc_type().cd && write_type == 1 && tr.open && tr.written) {  // track-at-once: the track ends here
      if (tr.written < CD_MIN_TRACK_SECTORS) return SEQUENCE_ERROR;
      tr.open = false;
      if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
      return GOOD;
    }
    if (tr.open && tr.reserved && tr.written == tr.reserved && write_type == 2) {
      tr.open = false;
      disc_.sessions += 1;
      disc_.status = 2;
      go_busy(operation_busy_polls_, 8);
    }
  }
  if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_close(const uint8_t* cdb) {
  if (uint32_t c = check_writable()) return c;
  const auto& t = disc_type();
  if (t.random_write) return GOOD;  // nothing to close on random-write media
  uint8_t function = cdb[2] & 0x07;
  uint32_t number = get16be(cdb + 4);
  bool immediate = cdb[1] & 1;
  bool plus = t.profile == 0x1B || t.profile == 0x2B || t.profile == 0x41;
  bool open_track = !disc_.tracks.empty() && disc_.tracks.back().open;
  bool session_has_tracks = !disc_.tracks.empty() && disc_.tracks.back().session == disc_.sessions + 1;
  if (test_write_) {  // every check of a real close, on the track the test write laid; nothing changes
    uint32_t track = open_track ? disc_.tracks.back().number : static_cast<uint32_t>(disc_.tracks.size() + 1);
    uint32_t written = (open_track ? disc_.tracks.back().written : 0) + test_written_;
    if (function == 1) {
      if ((number & 0xFF) != (track & 0xFF) || (!open_track && !test_written_)) return INVALID_FIELD;
      if (!written || (t.cd && written < CD_MIN_TRACK_SECTORS)) return SEQUENCE_ERROR;
    } else if (function == 2 || function == 5 || function == 6) {
      if (!session_has_tracks && !test_written_) return SEQUENCE_ERROR;
      if (function != 2 && !plus) return INVALID_FIELD;
      test_written_ = 0;
    } else {
      return INVALID_FIELD;
    }
    if (immediate) go_busy(operation_busy_polls_, 7);
    return GOOD;
  }
  switch (function) {
    case 1:
      if (!open_track || (number & 0xFF) != (disc_.tracks.back().number & 0xFF)) return INVALID_FIELD;
      if (!disc_.tracks.back().written) return SEQUENCE_ERROR;
      if (t.cd && disc_.tracks.back().written < CD_MIN_TRACK_SECTORS) return SEQUENCE_ERROR;
      disc_.tracks.back().open = false;
      disc_.tracks.back().reserved = 0;
      break;
    case 2: case 5: case 6:
      if (!session_has_tracks) return SEQUENCE_ERROR;
      if (function != 2 && !plus) return INVALID_FIELD;
      for (auto& tr : disc_.tracks) {
        if (tr.open && !tr.written) return SEQUENCE_ERROR;
        tr.open = false;
        tr.reserved = 0;
      }
      disc_.sessions += 1;
      if (function != 2) disc_.status = 2;
      else if (plus) disc_.status = 1;
      else disc_.status = (write_page_[3] >> 6) == 3 ? 1 : 2;
      break;
    default: return INVALID_FIELD;
  }
  if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
  if (immediate) go_busy(operation_busy_polls_, 7);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_blank(const uint8_t* cdb) {
  if (write_protected_fault_ || disc_.write_protected) return WRITE_PROTECTED;
  const auto& t = disc_type();
  if (t.pressed) return CANNOT_WRITE;
  const bool restricted_overwrite = t.profile == 0x13;
  if (!t.erasable && !restricted_overwrite) return INVALID_FIELD;
  uint8_t kind = cdb[1] & 0x07;
  if (kind > 1) return INVALID_FIELD;  // full and minimal blanking only
  if (test_write_) return GOOD;
  if (restricted_overwrite) disc_.type = "dvd-rw";  // blanking brings it back to sequential recording
  // The blank state first: a disc whose state is blank reads nothing, whatever its files still hold.
  disc_.tracks.clear();
  disc_.sessions = 0;
  disc_.status = 0;
  disc_.dao_started = false;
  if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
  close_data_file();
  File data;
  HRESULT hr = data.open_read_write(disc_path(".iso"));
  if (SUCCEEDED(hr)) hr = data.truncate(0);
  if (SUCCEEDED(hr)) hr = delete_file(disc_path(".bin"));
  if (SUCCEEDED(hr)) hr = delete_file(disc_path(".cue"));
  if (FAILED(hr)) return store_failed(hr);
  if (cdb[1] & 0x10) go_busy(operation_busy_polls_ * (kind == 0 ? 4 : 1), 7, true);
  return GOOD;
}

// FORMAT UNIT of a DVD+RW, DVD-RAM or BD-RE: the disc reads as formatted (complete) from then on.
uint32_t VirtualRecorder::cmd_format_unit(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
  if (write_protected_fault_ || disc_.write_protected) return WRITE_PROTECTED;
  const auto& t = disc_type();
  if (t.pressed) return CANNOT_WRITE;
  if (!t.random_write || t.profile == 0x13) return INVALID_FIELD;
  if (!(cdb[1] & 0x10) || (cdb[1] & 0x07) != 1) return INVALID_FIELD;  // a format descriptor list is needed
  if (!data || length < 12 || get16be(data + 2) < 8) return PARAMETER_LENGTH;
  if (test_write_) return INVALID_FIELD;
  if (disc_.status == 0) {
    disc_.status = 2;
    disc_.sessions = 1;
    if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
  }
  if (data[1] & 0x02) go_busy(operation_busy_polls_ * 2, 4, true);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_start_stop(const uint8_t* cdb, const void* requester) {
  bool load_eject = cdb[4] & 0x02, start = cdb[4] & 0x01;
  if (!load_eject) return GOOD;
  if (start) {
    if (HRESULT hr = close_tray(); FAILED(hr)) return store_failed(hr);
    return GOOD;
  }
  if (lock_fd_ >= 0 && requester != lock_owner_) return REMOVAL_PREVENTED;
  if (lock_fd_ < 0 && lock_file_held()) return REMOVAL_PREVENTED;  // another process keeps its disc in
  test_written_ = 0;
  if (HRESULT hr = eject_disc(); FAILED(hr)) return store_failed(hr);
  return GOOD;
}

void VirtualRecorder::fault_busy(int polls, uint8_t ascq) {
  std::lock_guard guard(lock_);
  busy_polls_ = polls;
  busy_ascq_ = ascq;
  busy_total_ = 0;
}

void VirtualRecorder::fault_refuse(uint8_t opcode, uint32_t sense, int times) {
  std::lock_guard guard(lock_);
  refusals_[opcode] = {sense, times};
}

void VirtualRecorder::fault_write_error(uint32_t lba) {
  std::lock_guard guard(lock_);
  write_errors_.insert(lba);
}

void VirtualRecorder::fault_unreadable(uint32_t lba) {
  std::lock_guard guard(lock_);
  unreadable_.insert(lba);
}

void VirtualRecorder::fault_write_protect(bool on) {
  std::lock_guard guard(lock_);
  write_protected_fault_ = on;
}

std::vector<uint8_t> VirtualRecorder::command_log() {
  std::lock_guard guard(lock_);
  return commands_;
}
