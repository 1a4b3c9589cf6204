// Virtual recorders: the commands that report on the drive and the disc, and reads.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/msf.h"
#include "platform/vrec/virtual_recorder.h"

using namespace vrec;

namespace {

// The address of lba as the 4-byte field of an answer: a reserved byte, then M, S, F.
void put_msf(uint8_t* p, uint32_t lba) {
  p[0] = 0;
  Msf::from_lba(lba).write(p + 1);
}

// Test writing exists for CD-R/RW and sequentially written DVD-R/RW only.
bool has_test_write(const VirtualMediaType& t) {
  // A pressed CD has t.cd set too and would pass the test below, so pressed media are ruled out
  // first.
  if (t.pressed) return false;
  using enum MmcProfile;
  return t.cd || t.profile == dvd_r || t.profile == dvd_rw_sequential || t.profile == dvd_r_dl_sequential;
}

}  // namespace

// The answer is built as a header, then the optional profile list, then the optional CD feature.
// With rt 2 the host names one feature: start 0 returns the profile list alone, start 001Eh the CD
// feature alone. With rt 1, start is a lower bound, so 0010h skips the list but still returns
// 001Eh.
uint32_t VirtualRecorder::cmd_get_configuration(const uint8_t* cdb, uint8_t* data, uint32_t length,
                                                uint32_t& transferred) {
  MmcProfile current = loaded_ ? disc_type().profile : MmcProfile::none;
  std::vector<MmcProfile> profiles;
  // When type_ is a pressed type, only the pressed profiles are listed; otherwise the profile of
  // every known type goes in.
  for (const auto& t : virtual_media_types())
    if (t.pressed || !type_->pressed) profiles.push_back(t.profile);
  // Reverse iterators sort in descending order. Sorting also brings equal profiles together, which
  // std::unique needs to drop those that several media types share.
  std::sort(profiles.rbegin(), profiles.rend());
  profiles.erase(std::unique(profiles.begin(), profiles.end()), profiles.end());
  uint8_t rt = cdb[1] & 3;
  uint16_t start = get16be(cdb + 2);
  const bool profile_list = start == 0 || rt == 0;  // feature 0000h
  const size_t list_bytes = profiles.size() * MMC_PROFILE_DESCRIPTOR_BYTES;
  const bool cd_read = rt == 2 ? start == 0x001E : start <= 0x001E;  // feature 001Eh: CD-TEXT and C2 pointers
  std::vector<uint8_t> r(MMC_CONFIGURATION_HEADER_BYTES + (profile_list ? 4 + list_bytes : 0), 0);
  if (profile_list) {
    // This pointer is good only until r grows: the insert for the CD feature below may move the
    // buffer.
    uint8_t* feature = &r[MMC_CONFIGURATION_HEADER_BYTES];
    feature[2] = 0x03;  // version 0, persistent, current
    // The feature's length is a single byte, so the descriptors together must stay below 256
    // bytes.
    feature[3] = uint8_t(list_bytes);
    for (size_t i = 0; i < profiles.size(); ++i)
      mmc_encode_profile_descriptor(profiles[i], profiles[i] == current, feature + 4 + i * MMC_PROFILE_DESCRIPTOR_BYTES);
  }
  if (cd_read) {
    // Byte 2 holds version 2 (shifted left by two, hence 08h) and the current bit, set only while
    // a CD profile is current. The three bytes not listed are zero.
    const uint8_t feature[8] = {0x00, 0x1E, uint8_t(0x08 | (mmc_profile_cd(current) ? 1 : 0)), 4, 0x03};
    r.insert(r.end(), feature, feature + sizeof feature);
  }
  // The header is encoded last because it carries the total length, known only once both features
  // are in.
  mmc_encode_configuration_header(static_cast<uint32_t>(r.size()), current, r.data());
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::next_writable() const { return disc_.next_writable(disc_type().cd, next_cd_pregap()); }

// Block type 0 takes the pause from the mode page, any other a fixed 150 sectors (two seconds).
// The same value feeds next_writable() and the pregap cmd_write10 gives a later track of a
// session, so a MODE SELECT between asking for the address and writing can change both.
uint32_t VirtualRecorder::next_cd_pregap() const {
  const MmcWriteParameters p = write_parameters();
  return p.data_block_type == 0 ? p.audio_pause : 150;
}

uint64_t VirtualRecorder::readable_sectors() {
  // The lock is taken before the refresh because the refresh and the disc change may replace the
  // very state that is read afterwards.
  std::lock_guard guard(lock_);
  // A tray that cannot be read or changed leaves no disc loaded: nothing is readable then.
  if (FAILED(refresh_from_folder()) || FAILED(change_disc_if_open()) || !loaded_) return 0;
  return disc_.readable_sectors();
}

// Fills an MmcDiscInformation from disc_ and leaves the byte layout to the encoder. The numbers
// describe the disc as a drive would: on one that still takes data, the session and track that
// would come next are counted although nothing of them is stored yet.
uint32_t VirtualRecorder::cmd_disc_information(uint8_t* data, uint32_t length, uint32_t& transferred) {
  const auto& t = disc_type();
  const bool open_track = disc_.open_track() != nullptr;
  const bool complete = disc_.status == DiscState::complete;
  // an open session that holds a track (open, or closed without closing the session) is incomplete
  const bool session_started = std::any_of(disc_.tracks.begin(), disc_.tracks.end(),
                                           [&](const VirtualTrack& tr) { return tr.session > disc_.sessions; });
  MmcDiscInformation info;
  // The cast relies on DiscState and MmcDiscStatus giving the same numbers to the same states; a
  // change to one needs the same change to the other.
  info.status = static_cast<MmcDiscStatus>(disc_.status);
  // 3 is a complete last session, 1 an incomplete one, 0 an empty one.
  info.last_session_state = complete ? 3 : open_track || session_started ? 1 : 0;
  info.erasable = t.erasable || t.random_write;
  // disc_.sessions counts closed sessions only, so an unfinished disc has one more. With one
  // closed session of two tracks and nothing open, sessions becomes 2, the loop below sets the
  // first track to 3, and the invisible track raises the last from 2 to 3.
  uint32_t sessions = disc_.sessions + (complete ? 0 : 1);
  uint32_t first_in_last = 1, last_in_last = static_cast<uint32_t>(disc_.tracks.size());
  for (const auto& tr : disc_.tracks)
    if (tr.session < sessions) first_in_last = tr.number + 1;
  if (!complete && !open_track) last_in_last += 1;  // the invisible track
  if (t.random_write) sessions = first_in_last = last_in_last = 1;  // one track over the whole disc, written or not
  info.sessions = static_cast<uint16_t>(sessions);
  info.first_track_last_session = static_cast<uint16_t>(first_in_last);
  info.last_track_last_session = static_cast<uint16_t>(last_in_last);
  if (t.cd && !complete) {
    uint8_t field[4];
    if (disc_.tracks.empty()) {
      field[0] = 0;
      // The lead-in of an empty disc lies before sector 0. It goes to Msf::from_lba directly,
      // since put_msf takes an unsigned address.
      Msf::from_lba(VIRTUAL_CD_LEAD_IN).write(field + 1);
    } else {
      put_msf(field, next_writable());
    }
    // The structure holds the time as one 32-bit number: the reserved byte on top, then M, S and
    // F.
    info.last_session_lead_in = get32be(field);
    put_msf(field, disc_.capacity);
    info.last_possible_lead_out = get32be(field);
  }
  std::vector<uint8_t> r(MMC_DISC_INFORMATION_BYTES);
  mmc_encode_disc_information(info, r.data());
  reply(r, data, length, transferred);
  return GOOD;
}

// Resolves the address to a track number, then works on a copy in tr: the stored track, or a
// made-up one for the invisible track. Sizes and flags are all derived from that copy, so the disc
// itself is not touched.
uint32_t VirtualRecorder::cmd_track_information(const uint8_t* cdb, uint8_t* data, uint32_t length,
                                                uint32_t& transferred) {
  const auto& t = disc_type();
  uint32_t address = get32be(cdb + 2);
  uint32_t count = static_cast<uint32_t>(disc_.tracks.size());
  bool appendable = disc_.status != DiscState::complete && !t.pressed && !t.random_write;
  bool open_last = disc_.open_track() != nullptr;
  // The track that takes the next write: the open one if there is one, else the number after the
  // last. With two closed tracks it is 3; with track 2 still open it is 2.
  uint32_t invisible = open_last ? count : count + 1;
  uint32_t number;
  switch (cdb[1] & 3) {
    case 0:  // by LBA
      number = 0;
      // A reserved track answers for its whole reservation, not just the written part. An open
      // track with neither sectors nor a reservation matches nothing here and is found through the
      // next writable address below.
      for (const auto& tr : disc_.tracks)
        if (address >= tr.start && address < tr.start + std::max(tr.written, tr.reserved)) number = tr.number;
      if (!number && appendable && address >= next_writable() && address < disc_.capacity) number = invisible;
      break;
    // FFh asks for the invisible track. On a disc that takes no more data its number lies past
    // count, so the range check below refuses it.
    case 1: number = address == 0xFF ? invisible : address; break;
    default: return invalid_field;
  }
  if (t.random_write) count = 1;  // the whole disc is one track, written or not
  if (number == 0 || number > (appendable ? invisible : count)) return invalid_field;
  VirtualTrack tr;
  bool blank_track = number > count;
  if (t.random_write) {
    blank_track = false;
    // Before the first write there is no stored track, and the default VirtualTrack stands for the
    // whole disc, just as cmd_write10 adds a default one.
    if (!disc_.tracks.empty()) tr = disc_.tracks[0];
  } else if (!blank_track) {
    // Indexing by number works because new tracks are appended with the number size() + 1, so
    // track n sits at n - 1.
    tr = disc_.tracks[number - 1];
  } else {
    tr.number = number;
    tr.session = disc_.sessions + 1;
    // tr.open is left at its default here, as cmd_write10 leaves it for a new track; the size and
    // next-writable steps below depend on it.
    tr.start = next_writable();
  }
  MmcTrackInformation info;
  info.number = static_cast<uint16_t>(tr.number);
  info.session = static_cast<uint16_t>(tr.session);
  info.track_mode = tr.control;
  info.reserved = tr.reserved != 0;
  info.blank = blank_track;
  info.packet = !t.cd;
  info.data_mode = blank_track ? 0x0F : tr.mode == 2 ? 0x02 : 0x01;
  uint32_t size, free_blocks = 0;
  if (t.random_write) {
    size = disc_.capacity;
    free_blocks = disc_.capacity;
  } else if (tr.reserved) {
    // A track reserved with 1000 sectors and 400 written reports size 1000, 600 free and start +
    // 400 as the next address. Closing through cmd_close sets reserved to 0, after which only the
    // written sectors count.
    size = tr.reserved;
    free_blocks = tr.reserved - tr.written;
  } else if (tr.open && appendable) {
    size = disc_.capacity - tr.start;
    free_blocks = disc_.capacity - tr.start - tr.written;
  } else {
    size = tr.written;
  }
  // A full reservation has no next address even while the track is still open, hence the test on
  // free_blocks.
  info.next_writable_valid = appendable && tr.open && free_blocks > 0;
  info.last_recorded_valid = tr.written != 0;
  info.start = tr.start;
  if (info.next_writable_valid) info.next_writable = tr.start + tr.written;
  info.free_blocks = free_blocks;
  if (!t.cd) info.fixed_packet_size = 16;
  info.size = size;
  // This is the address of the last sector, not a count: a track at 0 with 300 sectors gives 299.
  // The guard keeps an unwritten track from yielding start - 1.
  if (tr.written) info.last_recorded = tr.start + tr.written - 1;
  std::vector<uint8_t> r(MMC_TRACK_INFORMATION_BYTES);
  mmc_encode_track_information(info, r.data());
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_read_toc(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred) {
  // Where the format sits in the top two bits of the control byte, only values 0 to 3 can be
  // expressed, so the CD-TEXT format cannot be asked for that way.
  const uint8_t format = toc_format_in_control_ ? cdb[9] >> 6 : cdb[2] & 0x0F;
  if (format == 5) {  // CD-TEXT: the lead-in's packs
    if (!disc_type().cd || disc_.status == DiscState::blank) return invalid_field;
    std::vector<uint8_t> r(4 + disc_.cd_text.size(), 0);
    // An empty container may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!disc_.cd_text.empty()) std::memcpy(r.data() + 4, disc_.cd_text.data(), disc_.cd_text.size());
    // The length leaves out its own two bytes: with one 18-byte pack the answer is 22 bytes and
    // the field says 20.
    put16be(&r[0], static_cast<uint32_t>(r.size() - 2));
    reply(r, data, length, transferred);
    return GOOD;
  }
  if (format > 2) return invalid_field;
  bool msf = cdb[1] & 0x02;
  std::vector<const VirtualTrack*> tracks;
  // A track that was only reserved, or opened without a sector, has no place in the table. The
  // pointers stay valid because nothing here changes disc_.tracks.
  for (const auto& tr : disc_.tracks)
    if (tr.written) tracks.push_back(&tr);
  if (tracks.empty()) return invalid_field;  // blank disc
  std::vector<uint8_t> r(4, 0);
  // Appends one 8-byte descriptor for formats 0 and 1. The high half of its second byte is ADR 1,
  // the low half the track's control bits.
  auto add = [&](uint8_t number, uint32_t lba, uint8_t control) {
    uint8_t d[8] = {0, uint8_t(0x10 | control), number, 0, 0, 0, 0, 0};
    if (msf) put_msf(d + 4, lba);
    else put32be(d + 4, lba);
    r.insert(r.end(), d, d + 8);
  };
  // sessions on the disc's table of contents: the closed ones (all of them on a closed disc)
  uint32_t closed = disc_.status == DiscState::complete ? std::max<uint32_t>(disc_.sessions, 1) : disc_.sessions;
  // On a complete disc, tracks numbered into a session beyond the closed count are listed with the
  // last session rather than dropped.
  auto session_tracks = [&](uint32_t session) {
    std::vector<const VirtualTrack*> in;
    for (const auto* tr : tracks)
      if (tr->session == session || (disc_.status == DiscState::complete && session == closed && tr->session > closed)) in.push_back(tr);
    return in;
  };
  if (format == 0) {
    // cdb[6] only picks the first descriptor returned; the header still names the whole range.
    // With three tracks and cdb[6] = 2 the host gets tracks 2 and 3 and the lead-out, 28 bytes in
    // all.
    r[2] = 1;
    r[3] = uint8_t(tracks.back()->number);
    for (const auto* tr : tracks)
      if (tr->number >= cdb[6]) add(uint8_t(tr->number), tr->start, tr->control);
    add(0xAA, tracks.back()->start + tracks.back()->written, tracks.back()->control);
  } else if (format == 1) {  // the first track of the last complete session
    if (!closed) return invalid_field;
    auto last = session_tracks(closed);
    if (last.empty()) return invalid_field;
    r[2] = 1;
    r[3] = uint8_t(closed);
    add(uint8_t(last.front()->number), last.front()->start, last.front()->control);
  } else {  // full TOC: A0, A1, A2, the tracks and B0 of every session
    if (!closed) return invalid_field;
    r[2] = 1;
    r[3] = uint8_t(closed);
    // One 11-byte entry of the full TOC: m is the running time field, zero for the points written
    // through here, and p the value that belongs to the point.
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
      // For A0 the byte after the first track number is the disc type: 20h (CD-ROM XA) when the
      // session starts with a mode 2 track, else 0.
      p[0] = uint8_t(first.number), p[1] = uint8_t(disc_.tracks.size() && first.mode == 2 ? 0x20 : 0), p[2] = 0;
      entry(session, uint8_t(0x10 | first.control), 0xA0, none, p);
      // p is reused, so the disc type left by A0 must be cleared: A1 carries the last track number
      // alone.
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
      bool more = session < closed || disc_.status == DiscState::appendable;
      if (more) time(session < closed ? session_tracks(session + 1).front()->start : next_writable(), next);
      else std::memcpy(next, unknown, 3);
      time(disc_.capacity + VIRTUAL_CD_OVERBURN, limit);
      // Written without entry() because B0 uses ADR 5 and fills both time fields: the next program
      // area, and the latest possible lead-out including overburn.
      uint8_t b0[11] = {uint8_t(session), 0x50, 0, 0xB0, next[0], next[1], next[2], 0, limit[0], limit[1], limit[2]};
      r.insert(r.end(), b0, b0 + 11);
    }
  }
  // Both header length bytes are set here for all three formats, once every descriptor is in.
  put16be(&r[0], static_cast<uint32_t>(r.size() - 2));
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_read_capacity(uint8_t* data, uint32_t length, uint32_t& transferred) {
  uint32_t readable = disc_.readable_sectors();
  std::vector<uint8_t> r(8, 0);
  // READ CAPACITY gives the last address, so 1000 readable sectors answer 999. The guard keeps an
  // empty disc from wrapping to FFFFFFFFh; it answers 0.
  put32be(&r[0], readable ? readable - 1 : 0);
  put32be(&r[4], 2048);
  reply(r, data, length, transferred);
  return GOOD;
}

HRESULT VirtualRecorder::read_volume_sectors(uint64_t lba, uint32_t count, uint8_t* buffer, uint32_t& done) {
  // The lock is taken here because read_sectors takes none itself.
  std::lock_guard guard(lock_);
  return read_sectors(lba, count, buffer, done);
}

// Delivers as many leading sectors as it can and reports them in done, even when it returns EIO.
// If the sixth of 16 sectors is faulty, done is 5. Other failures leave done at 0, whatever was
// already copied to the buffer.
HRESULT VirtualRecorder::read_sectors(uint64_t lba, uint32_t count, uint8_t* buffer, uint32_t& done) {
  done = 0;
  if (!loaded_) return HRESULT_FROM_WIN32(ENOMEDIUM);
  uint32_t readable = disc_.readable_sectors();
  uint32_t good = faults_.readable_run(lba, count);
  // The end of the disc cuts the run as a fault does: with 1000 readable sectors, 32 asked at 990
  // give 10.
  if (lba + good > readable) good = lba >= readable ? 0 : static_cast<uint32_t>(readable - lba);
  // A CD without an image has no 2048-byte data file to read at lba * 2048, so its sectors come
  // through read_cd_sectors.
  if (good && disc_type().cd && disc_.image.empty()) {
    if (HRESULT hr = read_cd_sectors(lba, good, buffer); FAILED(hr)) return hr;
  } else if (good) {
    int fd = open_data_file(false);
    if (fd < 0) return hresult_from_errno();
    size_t want = size_t(good) * 2048, got = 0;
    // pread may return less than asked, so the loop goes on from got; an interrupted call is
    // repeated with nothing counted.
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
  if (uint64_t(count) * 2048 > length) return invalid_field;
  // The sum is 64-bit so an address near the top of the range cannot wrap. Past this check lba +
  // count fits in 32 bits, which the overlap test below relies on. A zero-length read is checked
  // too.
  if (uint64_t(lba) + count > disc_.readable_sectors()) return lba_out_of_range;
  if (!count) return GOOD;
  // One sector of overlap with an audio track refuses the whole read: READ (10) returns 2048-byte
  // sectors, which audio has not.
  for (const auto& t : disc_.tracks)
    if (t.mode == 0 && lba < t.start + t.written && lba + count > t.start) return illegal_mode;
  uint32_t done = 0;
  HRESULT hr = read_sectors(lba, count, data, done);
  // Set before the status is decided, so the host still gets the sectors that precede an error.
  transferred = done * 2048;
  if (SUCCEEDED(hr)) return GOOD;
  // EIO becomes a read error of the medium; any other failure is the drive's own, sense 4/44/00
  // (internal target failure).
  return hr == HRESULT_FROM_WIN32(EIO) ? read_error : vsense(4, 0x44, 0);
}

// READ CD of CD-DA (expected sector type 1) or any sector (type 0): an audio sector as its 2352
// bytes; a data sector whole (header codes F8h) or its 2048 user bytes. Whole sectors may carry C2
// error pointers (clear but for an injected C2 error) and the raw P-W or formatted Q sub-channel,
// as far as this drive gives them (one that ignores the sub-channel asked for packs the sectors
// and zeroes the rest of what was asked).
uint32_t VirtualRecorder::cmd_read_cd(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred) {
  const uint8_t expected = (cdb[1] >> 2) & 0x07, fields = cdb[9] & 0xF8, c2 = (cdb[9] >> 1) & 0x03;
  const uint8_t asked_sub = cdb[10] & 0x07;
  // The count is the three bytes 6 to 8; reading four from byte 5 and masking drops the extra one.
  const uint32_t lba = get32be(cdb + 2), count = get32be(cdb + 5) & 0xFFFFFF;
  const bool ignored = read_cd_subchannel_ == ReadCdSubchannel::ignored;
  const bool sub_given = asked_sub == 0 || ignored ||
                         (asked_sub == 1 && read_cd_subchannel_ != ReadCdSubchannel::none) ||
                         (asked_sub == 2 && read_cd_subchannel_ == ReadCdSubchannel::all);
  if (!disc_type().cd || expected > 1 || (cdb[10] & 0xF8) || !sub_given || (fields != 0xF8 && fields != 0x10) ||
      c2 > 1 || (fields != 0xF8 && (c2 || asked_sub)))
    return invalid_field;
  if (uint64_t(lba) + count > disc_.readable_sectors()) return lba_out_of_range;
  // From here asked_sub is what the host wanted and sub what is really put after each sector; they
  // differ only on a drive that ignores the request.
  const uint8_t sub = ignored ? 0 : asked_sub;
  const size_t asked_bytes = size_t(count) * (CD_FRAME_BYTES + (c2 ? MMC_C2_BYTES : 0) +
                                              mmc_subchannel_bytes(static_cast<MmcSubchannel>(asked_sub)));
  // The zero fill at the end writes up to asked_bytes, more than the packed total checked below,
  // so the buffer must hold that much as well.
  if (ignored && fields == 0xF8 && asked_bytes > length) return invalid_field;
  const size_t extra = (c2 ? MMC_C2_BYTES : 0) + mmc_subchannel_bytes(static_cast<MmcSubchannel>(sub));
  uint64_t bytes = 0;
  // Audio and data sectors may be mixed and differ in size, so the total is summed per sector: two
  // audio and one data sector as user data need 2 * 2352 + 2048 = 6752 bytes. This is settled
  // before anything is written to data.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t mode = cd_data_mode(lba + i);
    if (mode && expected == 1) return illegal_mode;
    bytes += (mode && fields == 0x10 ? 2048 : CD_FRAME_BYTES) + extra;
  }
  if (bytes > length) return invalid_field;
  // With C2 pointers asked for, a sector with an injected C2 error has to be delivered and flagged
  // below; without them it counts as unreadable.
  const uint32_t good = faults_.readable_run(lba, count, !c2);
  if (fields == 0xF8) {  // whole frames, read into place, each followed by its C2 pointers and Q
    const size_t stride = CD_FRAME_BYTES + extra;
    // The stride leaves a gap behind each frame, which the loop below fills with C2 pointers
    // first, then sub-channel.
    if (good && FAILED(read_cd_frames(lba, good, data, stride))) return vsense(4, 0x44, 0);
    for (uint32_t i = 0; extra && i < good; ++i) {
      uint8_t* after = data + i * stride + CD_FRAME_BYTES;
      if (c2) {  // a sector with C2 errors comes with every byte flagged
        std::memset(after, faults_.c2_errors.count(lba + i) ? 0xFF : 0, MMC_C2_BYTES);
        after += MMC_C2_BYTES;
      }
      if (sub == 2) mmc_encode_q_position(cd_q_position(lba + i), after);
      if (sub == 1) {  // the Q bits in raw P-W, P set through a pregap's pause
        uint8_t q[MMC_Q_BYTES];
        const MmcQPosition position = cd_q_position(lba + i);
        mmc_encode_q_position(position, q);
        mmc_encode_raw_pw(q, position.index == 0, after);
      }
    }
    transferred = static_cast<uint32_t>(good * stride);
    // Ten sectors asked with 96 bytes of raw sub-channel each come packed as 23520 bytes, and 960
    // zeros bring them to 24480. After a read error only the packed good sectors are reported.
    if (ignored && good == count) {
      std::memset(data + transferred, 0, asked_bytes - transferred);
      transferred = static_cast<uint32_t>(asked_bytes);
    }
    return good == count ? GOOD : read_error;
  }
  // Whole frames are larger than the user data that goes out, so they are read into a member
  // buffer first. It is kept between calls and only grows here.
  std::vector<uint8_t>& frames = read_cd_frames_;
  if (frames.size() < size_t(good) * CD_FRAME_BYTES) frames.resize(size_t(good) * CD_FRAME_BYTES);
  if (good && FAILED(read_cd_frames(lba, good, frames.data()))) return vsense(4, 0x44, 0);
  uint8_t* out = data;
  for (uint32_t i = 0; i < good; ++i) {  // an audio sector whole, a data sector's user data
    const uint8_t* frame = &frames[size_t(i) * CD_FRAME_BYTES];
    const uint8_t mode = cd_data_mode(lba + i);
    // User data starts after 12 sync and 4 header bytes in mode 1; mode 2 has 8 subheader bytes
    // more, hence 24.
    const size_t skip = mode ? (mode == 1 ? 16 : 24) : 0, size = mode ? 2048 : CD_FRAME_BYTES;
    std::memcpy(out, frame + skip, size);
    out += size;
  }
  transferred = static_cast<uint32_t>(out - data);
  return good == count ? GOOD : read_error;
}

// READ SUB-CHANNEL of the media catalog number (format 2) or a track's ISRC (format 3).
uint32_t VirtualRecorder::cmd_read_sub_channel(const uint8_t* cdb, uint8_t* data, uint32_t length,
                                               uint32_t& transferred) {
  const uint8_t format = cdb[3];
  if (!disc_type().cd || !(cdb[2] & 0x40) || (format != 2 && format != 3)) return invalid_field;
  std::vector<uint8_t> r(24);
  if (format == 2) {
    mmc_encode_media_catalog(disc_.catalog, r.data());
  } else {
    // A track that exists but has no sectors yet is treated as not found.
    auto track = std::find_if(disc_.tracks.begin(), disc_.tracks.end(),
                              [&](const VirtualTrack& t) { return t.number == cdb[6] && t.written; });
    if (track == disc_.tracks.end()) return invalid_field;
    mmc_encode_track_isrc(cdb[6], track->control & 0x0F, track->mode == 0 ? track->isrc : "", r.data());
  }
  reply(r, data, length, transferred);
  return GOOD;
}

// The write parameters page is the only one there is, so asking for all pages (3Fh) gives the same
// answer. Except for the changeable mask (control 1), every page control returns the current
// values.
uint32_t VirtualRecorder::cmd_mode_sense(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred) {
  uint8_t page = cdb[2] & 0x3F, control = cdb[2] >> 6;
  if (page != MMC_WRITE_PARAMETERS_PAGE && page != 0x3F) return invalid_field;
  std::vector<uint8_t> r(MMC_MODE_HEADER_BYTES + sizeof write_page_, 0);
  bool protect = faults_.write_protect || (loaded_ && (disc_.write_protected || disc_type().pressed));
  mmc_encode_mode_header(static_cast<uint32_t>(r.size()), protect, r.data());
  // The mask is made in a copy, because write_page_ holds the parameters that later writes use.
  uint8_t page_bytes[sizeof write_page_];
  std::memcpy(page_bytes, write_page_, sizeof page_bytes);
  if (control == 1) {  // changeable fields
    std::memset(page_bytes + 2, 0, sizeof page_bytes - 2);
    page_bytes[2] = 0x7F, page_bytes[3] = 0xFF, page_bytes[4] = 0x0F, page_bytes[8] = 0xFF;
  }
  std::memcpy(&r[MMC_MODE_HEADER_BYTES], page_bytes, sizeof page_bytes);
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_mode_select(const uint8_t* data, uint32_t length) {
  // The 8-byte header and the first two page bytes must be there before the block descriptor
  // length is taken from the header.
  if (length < 8 + 2 || !data) return parameter_list_length;
  const uint8_t* page = data + MMC_MODE_HEADER_BYTES + mmc_mode_block_descriptor_length(data);
  if (page + 2 > data + length) return parameter_list_length;
  if ((page[0] & 0x3F) != MMC_WRITE_PARAMETERS_PAGE) return invalid_parameter;
  // The page counts as no longer than what arrived, whatever its own length byte claims. The
  // minimum of 10 below also keeps the later subtraction of 2 from wrapping.
  uint32_t page_length = std::min<uint32_t>(page[1] + 2u, static_cast<uint32_t>(data + length - page));
  if (page_length < 10) return parameter_list_length;
  uint8_t sent[sizeof write_page_];  // the page as it would stand, the fields not sent kept
  std::memcpy(sent, write_page_, sizeof sent);
  std::memcpy(sent + 2, page + 2, std::min<uint32_t>(page_length, sizeof sent) - 2);
  // All checks run on the merged copy, so a refused MODE SELECT leaves the parameters in force as
  // they were.
  const MmcWriteParameters p = mmc_decode_write_parameters(sent);
  if (p.write_type > 4) return invalid_parameter;
  if (p.data_block_type > 13 || (p.data_block_type >= 4 && p.data_block_type <= 7)) return invalid_parameter;
  if (loaded_ && !disc_type().cd && (p.write_type == 1 || p.write_type == 3)) return invalid_parameter;  // CD-only write types
  if (loaded_ && p.test_write && !has_test_write(disc_type())) return invalid_parameter;
  std::memcpy(write_page_, sent, sizeof sent);
  write_page_[0] = MMC_WRITE_PARAMETERS_PAGE;
  // Any accepted MODE SELECT restarts a test write, even with the same settings: cmd_write10 adds
  // test_.written to the next writable address, so expected addresses go back to the disc's real
  // one.
  test_.on = p.test_write;
  test_.reserved = 0;
  test_.written = 0;
  return GOOD;
}

uint32_t VirtualRecorder::cmd_get_performance(const uint8_t* cdb, uint8_t* data, uint32_t length,
                                              uint32_t& transferred) {
  if (cdb[10] != 0x03) return invalid_field;  // write speed descriptors only
  auto speeds = write_speeds_kbps(disc_type());
  size_t wanted = get16be(cdb + 8);
  // The host states how many descriptors it can take; the speeds after that number are left out.
  if (speeds.size() > wanted) speeds.resize(wanted);
  std::vector<uint8_t> r(MMC_PERFORMANCE_HEADER_BYTES + MMC_WRITE_SPEED_DESCRIPTOR_BYTES * speeds.size(), 0);
  // The length excludes its own four bytes: an 8-byte header and three 16-byte descriptors make 56
  // bytes, and the field says 52.
  put32be(&r[0], static_cast<uint32_t>(r.size() - 4));
  for (size_t i = 0; i < speeds.size(); ++i)
    mmc_encode_write_speed({disc_.capacity ? disc_.capacity - 1 : 0, speeds[i], speeds[i]},
                           &r[MMC_PERFORMANCE_HEADER_BYTES + MMC_WRITE_SPEED_DESCRIPTOR_BYTES * i]);
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_buffer_capacity(uint8_t* data, uint32_t length, uint32_t& transferred) {
  std::vector<uint8_t> r(MMC_BUFFER_CAPACITY_BYTES);
  // The encoder gets the total size, then what is free. The subtraction needs fill to stay at or
  // below BYTES.
  mmc_encode_buffer_capacity({DriveBuffer::BYTES, static_cast<uint32_t>(DriveBuffer::BYTES - buffer_.fill)}, r.data());
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_dvd_structure(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred) {
  if (cdb[7] != MMC_DVD_LAYER_BOUNDARY || disc_type().profile != MmcProfile::dvd_plus_r_dl) return invalid_field;
  std::vector<uint8_t> r(MMC_LAYER_BOUNDARY_BYTES);
  // The break is reported as fixed as soon as the disc is not blank, matching
  // cmd_send_dvd_structure, which refuses a new one from then on.
  mmc_encode_layer_boundary({disc_.layer0_fixed || disc_.status != DiscState::blank, disc_.layer0}, r.data());
  reply(r, data, length, transferred);
  return GOOD;
}
