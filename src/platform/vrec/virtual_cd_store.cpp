// Virtual recorders: the CD store. <disc>.bin is the store of record: every sector once, as the raw
// 2352-byte frame a drive records (sync, header, EDC and ECC made here for data sectors).
// <disc>.iso, the user data of the data sectors at their LBAs, is a view derived from it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/cd_cue_text.h"
#include "formats/cd_sector.h"
#include "formats/cd_text.h"
#include "formats/msf.h"
#include "platform/os/files.h"
#include "platform/vrec/virtual_recorder.h"

using namespace vrec;

namespace {

constexpr uint32_t kRun = 256;  // sectors read or derived at a time
const char* const kSyncedView = "synced";

// Names this boot of the host. A view derived in it survives the end of the process, which leaves
// the host's page cache in place, but not a crash of the host; empty when the host does not say.
const std::string& this_boot() {
  static const std::string id = [] {
    File f;
    char text[64] = {};
    size_t done = 0;
    if (FAILED(f.open_read("/proc/sys/kernel/random/boot_id")) || FAILED(f.read_at(0, text, sizeof text - 1, done)))
      return std::string();
    std::string t(text, done);
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t;
  }();
  return id;
}

// The block type of the data sector at lba (1 Mode 1, 2 Mode 2), or 0 for an audio sector or one
// outside every track. A track's data runs from its pregap (as far as the track before it ends).
uint8_t data_mode_at(const VirtualDisc& d, uint64_t lba) {
  uint32_t previous_end = 0;
  for (const auto& t : d.tracks) {
    uint32_t from = std::max(previous_end, t.start >= t.pregap ? t.start - t.pregap : 0);
    previous_end = t.start + t.written;
    if (lba >= from && lba < previous_end) return t.mode;
  }
  return 0;
}

}  // namespace

// Sectors before LBA 0 are not kept. Audio frames go to the .bin as they came; data sectors are
// framed here, the drive's part of them (sync, header, EDC and ECC) made once. The user data of
// data sectors also goes to the .iso as it came, left for the host to write back in its own time:
// only the .bin is flushed.
uint32_t VirtualRecorder::store_cd_sectors(int32_t lba, uint32_t count, uint8_t mode, const uint8_t* data) {
  uint32_t in_size = cd_bytes_of_mode(mode);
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
      if (mode == 1) {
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
  HRESULT hr = open_data_file(true) < 0 ? hresult_from_errno() : S_OK;
  if (SUCCEEDED(hr)) hr = data_file_.file.write_at(uint64_t(lba) * 2048, user, size_t(count) * 2048);
  if (FAILED(hr)) {
    iso_behind_ = true;  // derived again from the .bin at the flush
    return store_failed(hr);
  }
  return GOOD;
}

uint32_t VirtualRecorder::store_cd_pregap(const VirtualTrack& track) {
  const uint32_t from = track.start - std::min(track.start, track.pregap);
  if (track.mode == 0 || from == track.start) return GOOD;
  const std::vector<uint8_t> zeros(size_t(track.start - from) * cd_bytes_of_mode(track.mode));
  return store_cd_sectors(static_cast<int32_t>(from), track.start - from, track.mode, zeros.data());
}

HRESULT VirtualRecorder::read_cd_frames(uint64_t lba, uint32_t count, uint8_t* frames, size_t stride) {
  size_t got = 0;
  if (path_exists(disc_path(".bin"))) {
    if (open_bin_file() < 0) return hresult_from_errno();
    if (HRESULT hr = bin_file_.file.read_strided_at(lba * CD_FRAME_BYTES, frames, count, CD_FRAME_BYTES, stride, got);
        FAILED(hr))
      return hr;
  }
  for (size_t k = got / CD_FRAME_BYTES; k < count; ++k) {  // past the end of the .bin: never written, zeros
    const size_t skip = k == got / CD_FRAME_BYTES ? got % CD_FRAME_BYTES : 0;
    std::memset(frames + k * stride + skip, 0, CD_FRAME_BYTES - skip);
  }
  return S_OK;
}

uint8_t VirtualRecorder::cd_data_mode(uint64_t lba) const { return data_mode_at(disc_, lba); }

// A sector belongs to the track whose pregap or body holds it; the blocks between a track's end and
// the next pregap (run-out and link blocks) still carry the track before.
MmcQPosition VirtualRecorder::cd_q_position(uint32_t lba) const {
  MmcQPosition q;
  q.absolute = static_cast<int32_t>(lba);
  const VirtualTrack* owner = nullptr;
  for (const auto& t : disc_.tracks) {
    if (lba + (t.start >= t.pregap ? t.pregap : t.start) < t.start && owner) break;
    owner = &t;
    if (lba < t.start) break;
  }
  if (!owner) return q;
  q.control = owner->control & 0x0F;
  q.track = static_cast<uint8_t>(owner->number);
  if (lba < owner->start) {
    q.index = 0;
    q.relative = owner->start - lba;
    return q;
  }
  q.index = 1;
  q.relative = lba - owner->start;
  for (size_t k = 0; k < owner->indexes.size() && lba >= owner->indexes[k]; ++k) q.index = static_cast<uint8_t>(k + 2);
  return q;
}

HRESULT VirtualRecorder::read_cd_sectors(uint64_t lba, uint32_t count, uint8_t* buffer) {
  std::vector<uint8_t> frames;
  for (uint32_t done = 0; done < count;) {
    uint32_t run = std::min(kRun, count - done);
    frames.resize(size_t(run) * CD_FRAME_BYTES);
    if (HRESULT hr = read_cd_frames(lba + done, run, frames.data()); FAILED(hr)) return hr;
    for (uint32_t i = 0; i < run; ++i) {
      uint8_t* out = buffer + size_t(done + i) * 2048;
      uint8_t mode = data_mode_at(disc_, lba + done + i);
      if (mode) std::memcpy(out, &frames[size_t(i) * CD_FRAME_BYTES + (mode == 1 ? 16 : 24)], 2048);
      else std::memset(out, 0, 2048);
    }
    done += run;
  }
  return S_OK;
}

// The view holds every sector up to the end of the last data sector.
HRESULT VirtualRecorder::derive_iso_view() {
  uint32_t end = 0;
  for (const auto& t : disc_.tracks)
    if (t.mode != 0) end = std::max(end, t.start + t.written);
  if (open_data_file(true) < 0) return hresult_from_errno();
  std::vector<uint8_t> user;
  for (uint32_t lba = 0; lba < end;) {
    uint32_t run = std::min(kRun, end - lba);
    user.resize(size_t(run) * 2048);
    if (HRESULT hr = read_cd_sectors(lba, run, user.data()); FAILED(hr)) return hr;
    if (HRESULT hr = data_file_.file.write_at(uint64_t(lba) * 2048, user.data(), user.size()); FAILED(hr)) return hr;
    lba += run;
  }
  if (HRESULT hr = data_file_.file.truncate(uint64_t(end) * 2048); FAILED(hr)) return hr;
  iso_behind_ = false;
  return confirm_iso_view();
}

// The host writes the view back in its own time; after a crash of the host it is derived again
// (iso_view_stale), unless the host cannot tell its boots apart: then it goes to storage now.
HRESULT VirtualRecorder::confirm_iso_view() {
  if (iso_behind_) return derive_iso_view();
  if (this_boot().empty()) {
    if (open_data_file(true) < 0) return hresult_from_errno();
    if (HRESULT hr = data_file_.file.sync(); FAILED(hr)) return hr;
    disc_.iso_view = kSyncedView;
  } else {
    disc_.iso_view = this_boot();
  }
  cd_writing_ = false;
  return S_OK;
}

bool VirtualRecorder::iso_view_stale(const VirtualDisc& d) const {
  const VirtualMediaType* t = virtual_media_type(d.type);
  if (!t || !t->cd || t->pressed || d.status == DiscState::blank) return false;
  return d.iso_view != kSyncedView && (this_boot().empty() || d.iso_view != this_boot());
}

// <disc>.cue describing <disc>.bin, for the tools that read CD images.
HRESULT VirtualRecorder::export_cue_sheet() {
  CueDiscLayout layout;
  layout.bin_name = disc_.name + ".bin";
  layout.catalog = disc_.catalog;
  std::string error;
  if (disc_.cd_text.empty() ||
      !cd_text_decode(disc_.cd_text.data(), disc_.cd_text.size() / CD_TEXT_PACK_BYTES, layout.cd_text, error))
    layout.cd_text = CdText();
  for (const auto& tr : disc_.tracks)
    layout.tracks.push_back({tr.number, tr.session, tr.mode, tr.control, tr.start, tr.pregap, tr.indexes, tr.isrc});
  const std::string text = cd_cue_sheet_text(layout);
  return write_file_atomically(disc_path(".cue"), text.data(), text.size());
}
