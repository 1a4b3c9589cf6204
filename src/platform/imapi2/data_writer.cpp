// The data writer's MMC sequence: validate, format, set up, calibrate, write, close, verify.
#include "platform/imapi2/data_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/os/checksum.h"
#include "platform/os/clock.h"
#include "platform/com/com_ptr.h"
#include "platform/os/files.h"
#include "platform/imapi2/drive_commands.h"
#include "platform/imapi2/grown_file_system.h"
#include "platform/imapi2/imapi2_writers.h"

namespace {

constexpr uint32_t CHUNK_SECTORS = 128;    // one WRITE(10) of 256 KiB
constexpr uint32_t CD_MIN_TRACK = 300;     // a CD track holds at least four seconds
constexpr uint32_t QUICK_SAMPLES = 8;      // sectors read back between the first and the last

bool dash_r_profile(MmcProfile p) {
  return p == MmcProfile::dvd_r || p == MmcProfile::dvd_rw_sequential || p == MmcProfile::dvd_r_dl_sequential ||
         p == MmcProfile::dvd_r_dl_jump;
}
bool bd_r_profile(MmcProfile p) { return p == MmcProfile::bd_r_sequential || p == MmcProfile::bd_r_random; }

// Everything one write needs to know and keep.
struct Job {
  IDiscRecorder2Ex* ex = nullptr;
  IStream* stream = nullptr;
  const DataWriteSettings* settings = nullptr;
  const DataWriteHooks* hooks = nullptr;
  MmcProfile profile = MmcProfile::none;
  uint32_t sectors = 0;       // sectors of the stream
  uint32_t blocks = 0;        // sectors written (a CD track is padded to 300)
  uint32_t start = 0;         // first LBA
  uint32_t track = 0;         // number of the track being written (sequential media)
  uint32_t start_tick = 0;
  bool grow = false;          // a session after the file system of a random-writable disc
  GrownDescriptors descriptors;  // then copied over the disc's
  WriteUpdate last;
};

void report(Job& job, uint32_t action, uint32_t done) {
  WriteUpdate u;
  u.action = action;
  u.start_lba = static_cast<LONG>(job.start);
  u.sector_count = static_cast<LONG>(job.blocks);
  u.last_written_lba = static_cast<LONG>(job.start + done);
  u.last_read_lba = u.last_written_lba;
  uint32_t elapsed_ms = GetTickCount() - job.start_tick;
  u.elapsed = static_cast<LONG>(elapsed_ms / 1000);
  u.remaining = done && done < job.blocks ? static_cast<LONG>(uint64_t(job.blocks - done) * elapsed_ms / done / 1000)
                : done >= job.blocks && job.blocks ? 0 : -1;
  MmcBufferCapacity capacity;
  if (action == IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA && drive_buffer_capacity(job.ex, capacity).ok()) {
    u.total_buffer = static_cast<LONG>(capacity.size);
    u.used_buffer = static_cast<LONG>(capacity.size >= capacity.blank ? capacity.size - capacity.blank : 0);
  }
  job.last = u;
  if (job.hooks->update) job.hooks->update(u);
}

bool cancelled(const Job& job) { return job.hooks->cancelled && job.hooks->cancelled(); }

// Reads exactly count sectors of the stream at its current position; a short stream reads as zeros.
[[nodiscard]] HRESULT read_stream(IStream* stream, uint8_t* buffer, uint32_t count) {
  size_t want = size_t(count) * 2048, got = 0;
  while (got < want) {
    ULONG n = 0;
    HRESULT hr = stream->Read(buffer + got, static_cast<ULONG>(want - got), &n);
    if (FAILED(hr)) return hr;
    if (n == 0) break;
    got += n;
  }
  if (got < want) std::memset(buffer + got, 0, want - got);
  return S_OK;
}

// A stream laid out for a first sector (a session that continues the disc) goes there or nowhere:
// IMAPI_E_DISC_MISMATCH when the disc's next writable address is another one.
[[nodiscard]] HRESULT check_start_address(const Job& job) {
  ComPtr<IStreamStartAddress> laid_out;
  if (FAILED(job.stream->QueryInterface(IID_IStreamStartAddress, laid_out.put_void()))) return S_OK;
  LONG start = 0;
  if (HRESULT hr = laid_out->get_StartAddress(&start); FAILED(hr)) return hr;
  return start >= 0 && static_cast<uint32_t>(start) == job.start ? S_OK : IMAPI_E_DISC_MISMATCH;
}

// The first sector a stream is laid out for (IStreamStartAddress), -1 when it does not say.
[[nodiscard]] HRESULT laid_out_start(IStream* stream, LONG& start) {
  start = -1;
  ComPtr<IStreamStartAddress> laid_out;
  if (FAILED(stream->QueryInterface(IID_IStreamStartAddress, laid_out.put_void()))) return S_OK;
  return laid_out->get_StartAddress(&start);
}

// Reads count sectors of the stream at sector first.
[[nodiscard]] HRESULT stream_sectors(IStream* stream, uint32_t first, uint32_t count, std::vector<uint8_t>& out) {
  out.assign(size_t{count} * 2048, 0);
  if (HRESULT hr = stream->Seek(int64_t{first} * 2048, STREAM_SEEK_SET, nullptr); FAILED(hr)) return hr;
  return read_stream(stream, out.data(), count);
}

// A session laid out for the end of the file system on a random-writable disc: it goes there and
// its descriptors are taken for the start of the disc (IMAPI_E_DISC_MISMATCH when the disc's file
// system ends elsewhere or its descriptors differ).
[[nodiscard]] HRESULT plan_growth(Job& job, uint32_t laid_out) {
  GrownFileSystem disc;
  if (HRESULT hr = grown_fs_probe(job.ex, disc); FAILED(hr)) return hr;
  if (!disc.found || disc.next_writable != laid_out) return IMAPI_E_DISC_MISMATCH;
  std::vector<uint8_t> head, anchor;
  if (HRESULT hr = stream_sectors(job.stream, 16, 16, head); FAILED(hr)) return hr;
  if (HRESULT hr = stream_sectors(job.stream, 256, 1, anchor); FAILED(hr)) return hr;
  if (HRESULT hr = grown_fs_descriptors(head.data(), anchor.data(), disc, job.descriptors); FAILED(hr)) return hr;
  job.grow = true;
  job.start = laid_out;
  return S_OK;
}

// The size check against the medium and the place where the data goes.
[[nodiscard]] HRESULT validate(Job& job) {
  report(job, IMAPI_FORMAT2_DATA_WRITE_ACTION_VALIDATING_MEDIA, 0);
  if (DriveResult r = drive_command(job.ex, mmc_cdb_test_unit_ready()); !r.ok() && !r.busy()) return drive_failure(r);
  job.profile = drive_loaded_profile(job.ex);
  if (job.profile == MmcProfile::none) return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
  if (!mmc_profile_writable(job.profile)) return E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED;
  MmcDiscInformation disc;
  if (DriveResult r = drive_disc_info(job.ex, disc); !r.ok()) return drive_failure(r);
  bool write_protected = false;
  (void)drive_write_protected(job.ex, write_protected);  // a drive without the mode page protects nothing
  if (write_protected) return E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED;
  STATSTG stat{};
  if (FAILED(job.stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize == 0 || stat.cbSize % 2048 ||
      stat.cbSize / 2048 > 0x7FFFFFFF)
    return E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED;
  job.sectors = static_cast<uint32_t>(stat.cbSize / 2048);
  job.blocks = mmc_profile_cd(job.profile) ? std::max(job.sectors, CD_MIN_TRACK) : job.sectors;
  uint32_t available;
  if (mmc_profile_random_writable(job.profile)) {
    LONG laid_out = -1;
    if (HRESULT hr = laid_out_start(job.stream, laid_out); FAILED(hr)) return hr;
    const bool grow = laid_out > 0 && disc.status != MmcDiscStatus::blank && !job.settings->force_overwrite;
    if (disc.status != MmcDiscStatus::blank && !job.settings->force_overwrite && !grow) return E_IMAPI_DF2DATA_MEDIA_NOT_BLANK;
    MmcTrackInformation track;
    if (DriveResult r = drive_track_info(job.ex, 1, track); !r.ok()) return drive_failure(r);
    job.start = 0;
    if (grow)
      if (HRESULT hr = plan_growth(job, static_cast<uint32_t>(laid_out)); FAILED(hr)) return hr;
    available = track.size > job.start ? track.size - job.start : 0;
  } else {
    if (disc.status == MmcDiscStatus::complete || disc.status == MmcDiscStatus::other)
      return E_IMAPI_DF2DATA_INVALID_MEDIA_STATE;
    MmcTrackInformation track;
    if (DriveResult r = drive_track_info(job.ex, MMC_INVISIBLE_TRACK, track); !r.ok()) return drive_failure(r);
    if (!track.next_writable_valid) return E_IMAPI_DF2DATA_INVALID_MEDIA_STATE;
    // A session or track that an interrupted write left open is not continued: what this write
    // adds would land inside it.
    if (disc.last_session_state == 1 || track.next_writable != track.start) return E_IMAPI_DF2DATA_INVALID_MEDIA_STATE;
    job.start = track.next_writable;
    job.track = track.number;
    available = track.free_blocks;
  }
  if (HRESULT hr = check_start_address(job); FAILED(hr)) return hr;
  if (job.blocks > available) return E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA;
  return S_OK;
}

// A blank DVD+RW or BD-RE is formatted before its first write.
[[nodiscard]] HRESULT format_if_needed(Job& job) {
  if (job.profile != MmcProfile::dvd_plus_rw && job.profile != MmcProfile::bd_re) return S_OK;
  MmcDiscInformation disc;
  if (DriveResult r = drive_disc_info(job.ex, disc); !r.ok()) return drive_failure(r);
  if (disc.status != MmcDiscStatus::blank) return S_OK;
  report(job, IMAPI_FORMAT2_DATA_WRITE_ACTION_FORMATTING_MEDIA, 0);
  // Quick, immediate, one descriptor: the whole disc, format type 26h on a DVD+RW, 00h on a BD-RE.
  uint8_t list[MMC_FORMAT_LIST_BYTES];
  mmc_encode_format_list({0xFFFFFFFF, job.profile == MmcProfile::dvd_plus_rw ? MMC_FORMAT_DVD_PLUS_RW : MMC_FORMAT_FULL},
                         false, list);
  return drive_failure(drive_format_unit(job.ex, list, sizeof list));
}

// Write parameters (CD and DVD-R/RW only), speed and power calibration.
[[nodiscard]] HRESULT set_up(Job& job) {
  report(job, IMAPI_FORMAT2_DATA_WRITE_ACTION_INITIALIZING_HARDWARE, 0);
  const bool cd = mmc_profile_cd(job.profile);
  if (cd || dash_r_profile(job.profile)) {
    WriteParameters parameters;
    parameters.write_type = cd ? 1 : 0;  // track-at-once / incremental
    parameters.underrun_protection = !job.settings->buffer_underrun_free_disabled;
    parameters.multisession = job.settings->force_media_to_be_closed ? 0 : 3;
    parameters.track_mode = cd ? 4 : 5;
    parameters.block_type = 8;  // Mode 1, 2048 bytes
    if (DriveResult r = drive_set_write_parameters(job.ex, parameters); !r.ok()) return drive_failure(r);
  }
  // The drive picks the nearest speed it can do, so its answer does not matter.
  (void)drive_set_write_speed(job.ex, drive_kbps(job.settings->write_speed, cd));
  if (mmc_profile_random_writable(job.profile)) return S_OK;
  report(job, IMAPI_FORMAT2_DATA_WRITE_ACTION_CALIBRATING_POWER, 0);
  return drive_failure(drive_calibrate(job.ex));
}

// The sectors themselves; stops between writes when cancelled.
[[nodiscard]] HRESULT write_blocks(Job& job) {
  AlignedBuffer buffer(size_t(CHUNK_SECTORS) * 2048);
  if (!buffer) return E_OUTOFMEMORY;
  if (FAILED(job.stream->Seek(0, STREAM_SEEK_SET, nullptr))) return E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED;
  report(job, IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA, 0);
  uint32_t last_percent = 0, last_tick = GetTickCount();
  for (uint32_t done = 0; done < job.blocks;) {
    if (cancelled(job)) return E_IMAPI_REQUEST_CANCELLED;
    uint32_t n = std::min(CHUNK_SECTORS, job.blocks - done);
    uint32_t from_stream = done < job.sectors ? std::min(n, job.sectors - done) : 0;
    if (from_stream) {
      if (HRESULT hr = read_stream(job.stream, buffer.data(), from_stream); FAILED(hr)) return hr;
    }
    if (from_stream < n) std::memset(buffer.data() + size_t(from_stream) * 2048, 0, size_t(n - from_stream) * 2048);
    DriveResult r = drive_write10(job.ex, static_cast<int32_t>(job.start + done), static_cast<uint16_t>(n), buffer.data(),
                                  n * 2048);
    if (!r.ok()) return drive_failure(r);
    done += n;
    uint32_t percent = static_cast<uint32_t>(uint64_t(done) * 100 / job.blocks), now = GetTickCount();
    if (percent != last_percent || now - last_tick >= 500 || done == job.blocks) {
      last_percent = percent, last_tick = now;
      report(job, IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA, done);
    }
  }
  return S_OK;
}

[[nodiscard]] HRESULT flush(Job& job) { return drive_failure(drive_synchronize_cache(job.ex)); }

[[nodiscard]] HRESULT close(Job& job, uint8_t function, uint32_t number) {
  return drive_failure(drive_close_track_session(job.ex, function, static_cast<uint16_t>(number)));
}

// Flush, then close the track and the session (or the disc) of sequential media.
[[nodiscard]] HRESULT finish(Job& job) {
  report(job, IMAPI_FORMAT2_DATA_WRITE_ACTION_FINALIZATION, job.blocks);
  if (HRESULT hr = flush(job); FAILED(hr)) return hr;
  // the new session's descriptors replace the disc's once all its data is there
  if (job.grow) return grown_fs_commit(job.ex, job.descriptors);
  if (mmc_profile_random_writable(job.profile)) return S_OK;
  // track-at-once on a CD: the flush ended the track
  if (!mmc_profile_cd(job.profile))
    if (HRESULT hr = close(job, MMC_CLOSE_TRACK, job.track); FAILED(hr)) return hr;
  uint8_t session = MMC_CLOSE_SESSION;  // CD and DVD-R: the Write Parameters page says whether the disc closes too
  if (job.settings->force_media_to_be_closed) {
    if (mmc_profile_plus_r(job.profile)) session = job.profile == MmcProfile::dvd_plus_r_dl ? 6 : 5;
    else if (bd_r_profile(job.profile)) session = 6;
  }
  return close(job, session, 0);
}

// One READ(10) of count sectors at lba compared with the same sectors of the stream.
[[nodiscard]] HRESULT compare(Job& job, uint32_t first, uint32_t count, uint8_t* disc, uint8_t* data) {
  if (!drive_read10(job.ex, job.start + first, static_cast<uint16_t>(count), disc, count * 2048).ok())
    return E_IMAPI_BURN_VERIFICATION_FAILED;
  if (FAILED(job.stream->Seek(int64_t(first) * 2048, STREAM_SEEK_SET, nullptr)) ||
      FAILED(read_stream(job.stream, data, count)))
    return E_IMAPI_BURN_VERIFICATION_FAILED;
  return std::memcmp(disc, data, size_t(count) * 2048) ? E_IMAPI_BURN_VERIFICATION_FAILED : S_OK;
}

// Quick: the first and last sectors and a few between; full: every sector written.
[[nodiscard]] HRESULT verify(Job& job) {
  uint32_t level = job.settings->verification;
  if (level == IMAPI_BURN_VERIFICATION_NONE) return S_OK;
  report(job, IMAPI_FORMAT2_DATA_WRITE_ACTION_VERIFYING, job.blocks);
  AlignedBuffer disc(size_t(CHUNK_SECTORS) * 2048), data(size_t(CHUNK_SECTORS) * 2048);
  if (!disc || !data) return E_OUTOFMEMORY;
  if (level == IMAPI_BURN_VERIFICATION_QUICK) {
    std::vector<uint32_t> sectors = {0, job.sectors - 1};
    for (uint32_t k = 1; k <= QUICK_SAMPLES; ++k) sectors.push_back(uint32_t(uint64_t(job.sectors) * k / (QUICK_SAMPLES + 1)));
    for (uint32_t s : sectors)
      if (HRESULT hr = compare(job, s, 1, disc.data(), data.data()); FAILED(hr)) return hr;
    return S_OK;
  }
  Checksum read_back(ChecksumKind::sha256);
  for (uint32_t done = 0; done < job.sectors;) {
    uint32_t n = std::min(CHUNK_SECTORS, job.sectors - done);
    if (HRESULT hr = compare(job, done, n, disc.data(), data.data()); FAILED(hr)) return hr;
    read_back.update(disc.data(), size_t(n) * 2048);
    done += n;
  }
  if (job.hooks->verified) job.hooks->verified(read_back.finish_hex());
  return S_OK;
}

[[nodiscard]] HRESULT run(Job& job) {
  if (HRESULT hr = validate(job); FAILED(hr)) return hr;
  if (HRESULT hr = format_if_needed(job); FAILED(hr)) return hr;
  if (HRESULT hr = set_up(job); FAILED(hr)) return hr;
  HRESULT hr = write_blocks(job);
  if (hr == E_IMAPI_REQUEST_CANCELLED) {
    (void)flush(job);  // what reached the drive stays on the disc, unclosed
    return hr;
  }
  if (FAILED(hr)) return hr;
  if (hr = finish(job); FAILED(hr)) return hr;
  if (hr = verify(job); FAILED(hr)) return hr;
  report(job, IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED, job.blocks);
  return S_OK;
}

}  // namespace

HRESULT data_write_stream(IDiscRecorder2* recorder, IStream* stream, const DataWriteSettings& settings,
                          const DataWriteHooks& hooks) {
  if (!recorder) return E_IMAPI_RECORDER_REQUIRED;
  if (!stream) return E_POINTER;
  ComPtr<IDiscRecorder2Ex> ex;
  if (FAILED(recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void()))) return E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED;
  BSTR client = SysAllocString(settings.client_name);
  HRESULT hr = recorder->AcquireExclusiveAccess(VARIANT_FALSE, client);
  SysFreeString(client);
  if (FAILED(hr)) return hr;
  Job job;
  job.ex = ex.get();
  job.stream = stream;
  job.settings = &settings;
  job.hooks = &hooks;
  job.start_tick = GetTickCount();
  hr = run(job);
  // The write's result is what counts; a recorder that could not be released shows to its next user.
  (void)recorder->ReleaseExclusiveAccess();
  return hr;
}

HRESULT data_session_facts(IDiscRecorder2Ex* ex, SessionFacts& facts) {
  facts = SessionFacts();
  const MmcProfile profile = drive_loaded_profile(ex);
  if (profile == MmcProfile::none) return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
  MmcDiscInformation disc;
  if (DriveResult r = drive_disc_info(ex, disc); !r.ok()) return drive_failure(r);
  if (mmc_profile_random_writable(profile)) {
    MmcTrackInformation track;
    if (DriveResult r = drive_track_info(ex, 1, track); !r.ok()) return drive_failure(r);
    facts.free_sectors = static_cast<LONG>(track.free_blocks);
    facts.next_writable = 0;
    GrownFileSystem grown;
    if (disc.status == MmcDiscStatus::blank) return S_OK;
    if (HRESULT hr = grown_fs_probe(ex, grown); FAILED(hr)) return hr;
    if (!grown.found) return S_OK;
    // a file system from sector 0 grows: the new session follows it
    facts.appendable = true;
    facts.first_data_session = false;
    facts.previous_start = 0;
    facts.previous_last_written = static_cast<LONG>(grown.end - 1);
    facts.next_writable = static_cast<LONG>(grown.next_writable);
    facts.free_sectors = static_cast<LONG>(track.size > grown.next_writable ? track.size - grown.next_writable : 0);
    return S_OK;
  }
  MmcTrackInformation next;
  const bool open = disc.status == MmcDiscStatus::blank || disc.status == MmcDiscStatus::appendable;
  if (open && drive_track_info(ex, MMC_INVISIBLE_TRACK, next).ok() && next.next_writable_valid) {
    facts.appendable = disc.status == MmcDiscStatus::appendable;
    facts.next_writable = static_cast<LONG>(next.next_writable);
    facts.free_sectors = static_cast<LONG>(next.free_blocks);
  }
  // the last closed session: every track before the first one of the open session, or of the
  // last session of a closed disc; a CD's audio tracks hold no data session
  uint32_t last_session = disc.status == MmcDiscStatus::complete ? disc.sessions : disc.sessions - 1u;
  const bool cd = mmc_profile_cd(profile);
  for (uint32_t number = 1; last_session >= 1 && number <= disc.last_track_last_session; ++number) {
    MmcTrackInformation track;
    const bool known = drive_track_info(ex, number, track).ok();
    if (known && (track.blank || !track.size)) continue;
    if (!known || !cd || (track.track_mode & 0x04)) facts.first_data_session = false;  // an unknown track may hold data
    if (!known || track.session != last_session) continue;
    if (facts.previous_start < 0) facts.previous_start = static_cast<LONG>(track.start);
    facts.previous_last_written = static_cast<LONG>(track.start + track.size - 1);
  }
  return S_OK;
}
