// Virtual recorders: the commands that write, reserve, close, blank and format, checked as
// strictly as a drive checks them.
#include <algorithm>
#include <cstring>

#include "formats/byte_order.h"
#include "platform/vrec/virtual_recorder.h"

using namespace vrec;

namespace {
// DVD+R (DL) and BD-R: written at the next writable address without a reservation, closed by
// track and session with the finalizing close functions.
bool plus_style(const VirtualMediaType& t) { return mmc_profile_plus_r(t.profile) || t.profile == MmcProfile::bd_r_sequential; }
}  // namespace

uint32_t VirtualRecorder::check_writable() {
  if (faults_.write_protect || disc_.write_protected) return write_protected;
  if (disc_type().pressed || (disc_.status == DiscState::complete && !disc_type().random_write)) return cannot_write;
  return GOOD;
}

uint32_t VirtualRecorder::cmd_send_dvd_structure(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
  if (cdb[7] != MMC_DVD_LAYER_BOUNDARY || disc_type().profile != MmcProfile::dvd_plus_r_dl) return invalid_field;
  if (faults_.write_protect || disc_.write_protected) return write_protected;
  if (length < MMC_LAYER_BOUNDARY_BYTES || !data) return parameter_list_length;
  uint32_t value = mmc_decode_layer_boundary(data).layer0_capacity;
  if (disc_.layer0_fixed || disc_.status != DiscState::blank) return invalid_field;
  if (value == 0 || value % 16 || value > disc_type().layer0) return invalid_field;
  disc_.layer0 = value;
  disc_.capacity = 2 * value;  // layer 1 never holds more than layer 0
  if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_write10(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
  if (uint32_t c = check_writable()) return c;
  const auto& t = disc_type();
  int32_t lba = static_cast<int32_t>(get32be(cdb + 2));
  uint32_t count = get16be(cdb + 7);
  const MmcWriteParameters wp = write_parameters();
  const uint8_t write_type = wp.write_type, block_type = wp.data_block_type;
  if (t.cd && write_type == 2) return write_cd_dao(lba, count, data, length);
  uint32_t block = 2048;
  uint8_t mode = 1;
  if (t.cd) {
    switch (block_type) {
      case 0: block = CD_FRAME_BYTES, mode = 0; break;
      case 8: break;
      case 10: block = 2336, mode = 2; break;
      default: return illegal_mode;
    }
  }
  if (uint64_t(count) * block != length) return invalid_field;
  if (!count) return GOOD;
  if (lba < 0) return invalid_write_address;
  uint32_t first = static_cast<uint32_t>(lba);
  bool open_track = disc_.open_track() != nullptr;
  if (t.random_write) {
    if (uint64_t(first) + count > disc_.capacity) return lba_out_of_range;
    if (t.profile == MmcProfile::bd_re && disc_.status == DiscState::blank) return not_formatted;  // a BD-RE takes FORMAT UNIT first
  } else {
    const bool test_reserved = test_.on && test_.reserved;
    if (!plus_style(t) && !t.cd && write_type == 2 && !test_reserved &&
        (!open_track || !disc_.tracks.back().reserved))
      return sequence_error;  // DVD-R disc-at-once needs RESERVE TRACK first
    if (t.cd && open_track && disc_.tracks.back().written && disc_.tracks.back().mode != mode) return illegal_mode;
    uint32_t nwa = next_writable() + test_.written;
    if (first != nwa) return invalid_write_address;
    uint64_t limit = uint64_t(disc_.capacity) + (t.cd ? VIRTUAL_CD_OVERBURN : 0);
    if (test_reserved) limit = next_writable() + test_.reserved;
    else if (open_track && disc_.tracks.back().reserved) limit = disc_.tracks.back().start + disc_.tracks.back().reserved;
    if (uint64_t(first) + count > limit)
      return open_track && disc_.tracks.back().reserved ? invalid_write_address : end_of_user_area;
  }
  if (faults_.take_write_error(first, count)) return write_error;
  if (test_.on) {
    if (!t.random_write) test_.written += count;
    return GOOD;
  }
  // The disc's structure (a new track, not blank any more, a fixed layer break) is stored before
  // the sectors, so a disc that took a write is never found blank, whatever happens next.
  const VirtualDisc before = disc_;
  if (t.profile == MmcProfile::dvd_plus_r_dl) disc_.layer0_fixed = true;
  if (t.random_write) {
    if (disc_.tracks.empty()) disc_.tracks.push_back(VirtualTrack());
    disc_.tracks.back().open = false;
    disc_.sessions = 1;
    disc_.status = DiscState::complete;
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
    disc_.status = DiscState::appendable;
    if (t.cd) {  // the view is unconfirmed from now until the flush
      disc_.iso_view.clear();
      cd_writing_ = true;
    }
  }
  if (HRESULT hr = virtual_disc_differs(before, disc_) ? save_disc() : S_OK; FAILED(hr)) return store_failed(hr);
  if (t.cd) {
    if (!disc_.tracks.back().written)
      if (uint32_t c = store_cd_pregap(disc_.tracks.back())) return c;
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

uint32_t VirtualRecorder::cmd_send_cue_sheet(const uint8_t*, const uint8_t* data, uint32_t length) {
  if (uint32_t c = check_writable()) return c;
  if (!disc_type().cd || write_parameters().write_type != 2) return sequence_error;
  if (!data || length == 0 || length % 8) return parameter_list_length;
  if (disc_.status == DiscState::blank) return dao_.accept(data, length, VIRTUAL_CD_LEAD_IN, -150, 1);
  // An appendable disc takes a session at once after its last closed session: the sheet starts
  // with the first track's pregap before the next writable address, the lead-in before that.
  const bool session_open = std::any_of(disc_.tracks.begin(), disc_.tracks.end(),
                                        [&](const VirtualTrack& tr) { return tr.session > disc_.sessions; });
  if (disc_.status != DiscState::appendable || session_open || disc_.tracks.size() >= 99) return sequence_error;
  const int32_t pregap_start = static_cast<int32_t>(next_writable()) - 150;
  return dao_.accept(data, length, pregap_start - VIRTUAL_CD_LEAD_IN_SECTORS, pregap_start,
                     static_cast<uint8_t>(disc_.tracks.size() + 1));
}

uint32_t VirtualRecorder::write_cd_dao(int32_t lba, uint32_t count, const uint8_t* data, uint32_t length) {
  std::vector<uint8_t> modes;
  if (uint32_t c = dao_.check_write(lba, count, length, disc_.capacity, modes)) return c;
  if (!count) return GOOD;
  if (faults_.take_write_error(lba, count)) return write_error;
  if (!test_.on) {
    if (!disc_.dao_started || !disc_.iso_view.empty()) {  // from the first sector on, the disc is no longer blank
      disc_.dao_started = true;
      disc_.iso_view.clear();
      cd_writing_ = true;
      if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
    }
    if (modes.empty()) dao_.take_lead_in(data, count);
    uint32_t i = 0;
    while (i < count && !modes.empty()) {
      uint32_t run = 1;
      while (i + run < count && modes[i + run] == modes[i]) ++run;
      if (uint32_t c = store_cd_sectors(lba + int32_t(i), run, modes[i], data)) return c;
      data += size_t(run) * cd_bytes_of_mode(modes[i]);
      i += run;
    }
    dirty_data_ = true;
  }
  dao_.advance(count);
  return GOOD;
}

// The session of a disc-at-once write is on the disc once its last sector was flushed: tracks as
// the cue sheet laid them out, then the lead-out, which keeps the drive busy for a while.
void VirtualRecorder::finish_cd_session() {
  if (!test_.on) {
    dao_.lay_out_session(disc_);
    disc_.status = multi_session() ? DiscState::appendable : DiscState::complete;
    disc_.dao_started = false;
  }
  dao_.clear();
  busy_.start(busy_.after_operation, 8);
}

uint32_t VirtualRecorder::cmd_reserve_track(const uint8_t* cdb) {
  if (uint32_t c = check_writable()) return c;
  if (disc_type().random_write) return invalid_field;
  if (!disc_.tracks.empty() && disc_.tracks.back().open) return sequence_error;
  uint32_t size = get32be(cdb + 5);
  uint32_t start = next_writable();
  if (size == 0 || uint64_t(start) + size > disc_.capacity) return invalid_field;
  if (test_.on) {
    test_.reserved = size;
    return GOOD;
  }
  VirtualTrack tr;
  tr.number = static_cast<uint32_t>(disc_.tracks.size() + 1);
  tr.session = disc_.sessions + 1;
  tr.start = start;
  tr.reserved = size;
  disc_.tracks.push_back(tr);
  disc_.status = DiscState::appendable;
  if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_synchronize_cache() {
  if (dirty_data_) {
    if (HRESULT hr = sync_data_files(); FAILED(hr)) return store_failed(hr);
    dirty_data_ = false;
  }
  if (test_.on || disc_type().pressed) {
    if (dao_.done) finish_cd_session();
    return GOOD;
  }
  if (dao_.done) {
    finish_cd_session();
  } else if (disc_.dao_started && !dao_.cue.empty()) {
    // A flush in the middle of a disc-at-once write ends it: the disc has sectors but no table
    // of contents, and stays unusable.
    dao_.clear();
    disc_.status = DiscState::complete;
  } else if (uint32_t c = end_track_or_reservation()) {
    return c;
  }
  if (disc_type().cd && disc_.status != DiscState::blank && disc_.iso_view.empty())
    if (HRESULT hr = cd_writing_ ? confirm_iso_view() : derive_iso_view(); FAILED(hr)) return store_failed(hr);
  if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
  return GOOD;
}

// What a flush ends: a CD track written at once, or a DVD disc-at-once reservation that is full,
// which closes the disc by itself.
uint32_t VirtualRecorder::end_track_or_reservation() {
  VirtualTrack* tr = disc_.open_track();
  if (!tr) return GOOD;
  const uint8_t write_type = write_parameters().write_type;
  if (disc_type().cd && write_type == 1 && tr->written) {
    if (tr->written < CD_MIN_TRACK_SECTORS) return sequence_error;
    tr->open = false;
  } else if (tr->reserved && tr->written == tr->reserved && write_type == 2) {
    tr->open = false;
    disc_.sessions += 1;
    disc_.status = DiscState::complete;
    busy_.start(busy_.after_operation, 8);
  }
  return GOOD;
}

uint32_t VirtualRecorder::cmd_close(const uint8_t* cdb) {
  if (uint32_t c = check_writable()) return c;
  const auto& t = disc_type();
  if (t.random_write) return GOOD;  // nothing to close on random-write media
  uint8_t function = cdb[2] & 0x07;
  uint32_t number = get16be(cdb + 4);
  bool immediate = cdb[1] & 1;
  bool plus = plus_style(t);
  bool open_track = disc_.open_track() != nullptr;
  bool session_has_tracks = !disc_.tracks.empty() && disc_.tracks.back().session == disc_.sessions + 1;
  if (test_.on) {  // every check of a real close, on the track the test write laid; nothing changes
    uint32_t track = open_track ? disc_.tracks.back().number : static_cast<uint32_t>(disc_.tracks.size() + 1);
    uint32_t written = (open_track ? disc_.tracks.back().written : 0) + test_.written;
    if (function == 1) {
      if ((number & 0xFF) != (track & 0xFF) || (!open_track && !test_.written)) return invalid_field;
      if (!written || (t.cd && written < CD_MIN_TRACK_SECTORS)) return sequence_error;
    } else if (function == 2 || function == 5 || function == 6) {
      if (!session_has_tracks && !test_.written) return sequence_error;
      if (function != 2 && !plus) return invalid_field;
      test_.written = 0;
    } else {
      return invalid_field;
    }
    if (immediate) busy_.start(busy_.after_operation, 7);
    return GOOD;
  }
  switch (function) {
    case 1:
      if (!open_track || (number & 0xFF) != (disc_.tracks.back().number & 0xFF)) return invalid_field;
      if (!disc_.tracks.back().written) return sequence_error;
      if (t.cd && disc_.tracks.back().written < CD_MIN_TRACK_SECTORS) return sequence_error;
      disc_.tracks.back().open = false;
      disc_.tracks.back().reserved = 0;
      break;
    case 2: case 5: case 6:
      if (!session_has_tracks) return sequence_error;
      if (function != 2 && !plus) return invalid_field;
      for (auto& tr : disc_.tracks) {
        if (tr.open && !tr.written) return sequence_error;
        tr.open = false;
        tr.reserved = 0;
      }
      disc_.sessions += 1;
      if (function != 2) disc_.status = DiscState::complete;
      else if (plus) disc_.status = DiscState::appendable;
      else disc_.status = multi_session() ? DiscState::appendable : DiscState::complete;
      break;
    default: return invalid_field;
  }
  if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
  if (immediate) busy_.start(busy_.after_operation, 7);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_blank(const uint8_t* cdb) {
  if (faults_.write_protect || disc_.write_protected) return write_protected;
  const auto& t = disc_type();
  if (t.pressed) return cannot_write;
  const bool restricted_overwrite = t.profile == MmcProfile::dvd_rw_restricted;
  if (!t.erasable && !restricted_overwrite) return invalid_field;
  uint8_t kind = cdb[1] & 0x07;
  if (kind > 1) return invalid_field;  // full and minimal blanking only
  if (test_.on) return GOOD;
  if (restricted_overwrite) disc_.type = "dvd-rw";  // blanking brings it back to sequential recording
  if (uint32_t failed = store_empty_disc(DiscState::blank, 0); failed != GOOD) return failed;
  if (cdb[1] & 0x10) busy_.start(busy_.after_operation * (kind == 0 ? 4 : 1), 7, true);
  return GOOD;
}

// The disc emptied: no tracks, no lead-in content (catalog, CD-TEXT), the given state, and no data
// left in its files. The state is stored first: a disc whose state is empty reads nothing, whatever
// its files still hold.
uint32_t VirtualRecorder::store_empty_disc(DiscState status, uint32_t sessions) {
  disc_.tracks.clear();
  disc_.catalog.clear();
  disc_.cd_text.clear();
  disc_.sessions = sessions;
  disc_.status = status;
  disc_.dao_started = false;
  if (HRESULT hr = save_disc(); FAILED(hr)) return store_failed(hr);
  close_data_file();
  File data;
  HRESULT hr = data.open_read_write(disc_path(".iso"));
  if (SUCCEEDED(hr)) hr = data.truncate(0);
  if (SUCCEEDED(hr)) hr = delete_file(disc_path(".bin"));
  if (SUCCEEDED(hr)) hr = delete_file(disc_path(".cue"));
  return FAILED(hr) ? store_failed(hr) : GOOD;
}

namespace {

// Sectors a BD-RE keeps for its spare areas when formatted with them.
uint32_t bd_spare_sectors(uint32_t capacity) { return capacity / 31 & ~0x7FFu; }

}  // namespace

MmcFormatCapacities VirtualRecorder::format_capacities() const {
  const auto& t = disc_type();
  MmcFormatCapacities c;
  c.current_kind = disc_.status == DiscState::blank && t.random_write ? 1 : 2;
  c.current_blocks = disc_.capacity ? disc_.capacity : t.capacity;
  switch (t.profile) {
    using enum MmcProfile;
    case dvd_plus_rw: c.formats = {{t.capacity, MMC_FORMAT_DVD_PLUS_RW, 0, 0}}; break;
    case dvd_ram: c.formats = {{t.capacity, MMC_FORMAT_FULL, 0, 2048}}; break;
    case dvd_rw_sequential: case dvd_rw_restricted:
      c.formats = {{t.capacity, MMC_FORMAT_FULL, 0, 16}, {t.capacity, MMC_FORMAT_DVD_RW_QUICK, 0, 16}};
      break;
    case bd_re: {
      uint32_t with_spare = t.capacity - bd_spare_sectors(t.capacity);
      c.formats = {{with_spare, MMC_FORMAT_FULL, 0, 0}, {with_spare, MMC_FORMAT_BD_SPARE, 0, 0},
                   {t.capacity, MMC_FORMAT_BD_NO_SPARE, 0, 0}};
      break;
    }
    default: break;  // nothing to format
  }
  return c;
}

uint32_t VirtualRecorder::cmd_read_format_capacities(uint8_t* data, uint32_t length, uint32_t& transferred) {
  reply(mmc_encode_format_capacities(format_capacities()), data, length, transferred);
  return GOOD;
}

// FORMAT UNIT with one of the formats READ FORMAT CAPACITIES offers: a DVD+RW, DVD-RAM or BD-RE
// reads as formatted and empty from then on, a DVD-RW becomes a restricted-overwrite disc. The
// drive stays busy reporting its progress: a format that certifies the whole disc takes eight
// times the polls of a quick one.
uint32_t VirtualRecorder::cmd_format_unit(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
  if (faults_.write_protect || disc_.write_protected) return write_protected;
  const auto& t = disc_type();
  if (t.pressed) return cannot_write;
  if (!(cdb[1] & 0x10) || (cdb[1] & 0x07) != 1) return invalid_field;  // a format descriptor list is needed
  MmcFormatDescriptor f;
  bool certify = false;
  if (!mmc_decode_format_list(data, length, f, certify)) return parameter_list_length;
  const MmcFormatCapacities offered = format_capacities();
  if (offered.formats.empty()) return invalid_field;  // CD, DVD±R, BD-R: nothing to format
  const MmcFormatDescriptor* match = nullptr;
  for (const auto& o : offered.formats)
    if (o.type == f.type) match = &o;
  if (!match || (f.blocks != 0xFFFFFFFF && f.blocks > match->blocks)) return invalid_parameter;
  const bool bd = t.profile == MmcProfile::bd_re;
  if (bd && f.subtype == MMC_BD_QUICK_REFORMAT && f.type != MMC_FORMAT_FULL && disc_.status == DiscState::blank)
    return invalid_parameter;  // a quick reformat needs a formatted disc
  if (test_.on) return invalid_field;
  bool full = certify;
  if (t.profile == MmcProfile::dvd_rw_sequential || t.profile == MmcProfile::dvd_rw_restricted)
    full = f.type == MMC_FORMAT_FULL;
  else if (bd && f.type != MMC_FORMAT_FULL)
    full = f.subtype == MMC_BD_FULL_CERTIFICATION;
  if (t.profile == MmcProfile::dvd_rw_sequential) disc_.type = "dvd-rw-ro";
  disc_.capacity = match->blocks;
  if (uint32_t failed = store_empty_disc(DiscState::complete, 1); failed != GOOD) return failed;
  if (data[1] & 0x02) busy_.start(busy_.after_operation * (full ? 16 : 2), 4, true);
  return GOOD;
}
