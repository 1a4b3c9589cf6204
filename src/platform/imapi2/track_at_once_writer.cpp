// IMAPI2 stand-in: MsftDiscFormat2TrackAtOnce, audio CDs written track-at-once. PrepareMedia sets
// the drive up (track-at-once, audio blocks of 2352 bytes, a 2-second pause before every track),
// AddAudioTrack writes one track at the next writable address (padded with silence to the four
// seconds a track needs) and ends it with SYNCHRONIZE CACHE, ReleaseMedia closes the session, and
// the disc with it unless DoNotFinalizeMedia is set.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "platform/imapi2/imapi2.h"
#include "platform/imapi2/drive_commands.h"
#include "platform/imapi2/format_events.h"

// Records audio tracks on a blank CD, one stream per track, by sending commands straight to the
// drive. A recorder is bound first, and PrepareMedia then checks the disc, takes exclusive access
// and sends the write settings. Each AddAudioTrack asks the drive where it can write next, copies
// the stream there in chunks and fires progress events. ReleaseMedia closes what was written and
// gives the drive back. The prepared flag ties these steps together: it refuses changes to the
// recorder and the write options in between, and refuses tracks outside.
const CLSID CLSID_MsftDiscFormat2TrackAtOnce = {0x4b5a0004, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x00, 0x04}};
const IID IID_IDiscFormat2TrackAtOnce = {0x4b5a1005, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x05}};

namespace {

// One CD sector of audio: 44100 samples x 2 channels x 2 bytes = 176400 bytes a second, divided by
// 75 sectors a second, is 2352.
constexpr uint32_t AUDIO_BLOCK = 2352;
// One write command carries at most 64 x 2352 = 150528 bytes; this is also how much is written
// between two checks for a cancel.
constexpr uint32_t CHUNK_BLOCKS = 64;
// At 75 blocks a second, 300 blocks are the four seconds; PAUSE_BLOCKS is counted the same way,
// 150 / 75 = 2 seconds.
constexpr uint32_t MIN_TRACK_BLOCKS = 300;
constexpr uint16_t PAUSE_BLOCKS = 150;

class TrackAtOnce final : public EventSourceObject<IDiscFormat2TrackAtOnce> {
 public:
  TrackAtOnce() : EventSourceObject(IID_DDiscFormat2TrackAtOnceEvents) {}
  // An object dropped while still prepared gives the drive back, but sends no close command, so
  // the session stays open.
  ~TrackAtOnce() override {
    if (prepared_) binding_.release_exclusive();
  }

  [[nodiscard]] HRESULT put_Recorder(IDiscRecorder2* recorder) override {
    // Exclusive access is held through binding_, so the recorder must stay the same until it has
    // been released.
    if (prepared_) return E_IMAPI_DF2TAO_MEDIA_IS_PREPARED;
    return binding_.bind(recorder, E_IMAPI_DF2TAO_RECORDER_NOT_SUPPORTED);
  }
  [[nodiscard]] HRESULT get_Recorder(IDiscRecorder2** recorder) override { return binding_.get(recorder); }
  [[nodiscard]] HRESULT put_ClientName(BSTR name) override { return binding_.set_client(name, E_IMAPI_DF2TAO_CLIENT_NAME_IS_NOT_VALID); }
  // A blank CD-R or CD-RW that is not write-protected.
  [[nodiscard]] HRESULT IsCurrentMediaSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) override {
    // Unsuitable media is an answer, not an error: the result is S_OK with VARIANT_FALSE. Only a
    // null pointer or a recorder without the extended interface fails.
    if (!recorder || !value) return E_POINTER;
    *value = VARIANT_FALSE;
    ComPtr<IDiscRecorder2Ex> ex;
    if (FAILED(recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void()))) return E_IMAPI_DF2TAO_RECORDER_NOT_SUPPORTED;
    const MmcProfile profile = drive_loaded_profile(ex.get());
    MmcDiscInformation disc;
    // The profile is tested first, so the disc information is requested only for a CD-R or CD-RW.
    if ((profile != MmcProfile::cd_r && profile != MmcProfile::cd_rw) ||
        !drive_disc_info(ex.get(), disc).ok() || disc.status != MmcDiscStatus::blank)
      return S_OK;
    bool write_protected = false;
    (void)drive_write_protected(ex.get(), write_protected);  // a drive without the mode page protects nothing
    if (!write_protected) *value = VARIANT_TRUE;
    return S_OK;
  }
  [[nodiscard]] HRESULT put_BufferUnderrunFreeDisabled(VARIANT_BOOL value) override {
    if (prepared_) return E_IMAPI_DF2TAO_MEDIA_IS_PREPARED;
    bufe_disabled_ = value != VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT put_DoNotFinalizeMedia(VARIANT_BOOL value) override {
    if (prepared_) return E_IMAPI_DF2TAO_MEDIA_IS_PREPARED;
    do_not_finalize_ = value != VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT SetWriteSpeed(LONG sectors_per_second, VARIANT_BOOL) override {
    // -1 is the one negative value let through; the cast turns it into 0xFFFFFFFF, the same value
    // speed_ starts with. The speed is only stored here, and set_up sends it to the drive.
    if (sectors_per_second < 0 && sectors_per_second != -1) return E_INVALIDARG;
    speed_ = static_cast<uint32_t>(sectors_per_second);
    return S_OK;
  }
  [[nodiscard]] HRESULT PrepareMedia() override {
    if (!binding_.ex) return E_IMAPI_DF2TAO_NO_RECORDER_SPECIFIED;
    if (prepared_) return E_IMAPI_DF2TAO_MEDIA_IS_PREPARED;
    VARIANT_BOOL supported = VARIANT_FALSE;
    // The disc is checked before exclusive access is taken, so a refusal here leaves nothing to
    // undo.
    if (FAILED(IsCurrentMediaSupported(binding_.recorder.get(), &supported)) || supported == VARIANT_FALSE)
      return E_IMAPI_DF2TAO_MEDIA_IS_NOT_SUPPORTED;
    if (HRESULT hr = binding_.acquire_exclusive(); FAILED(hr)) return hr;
    HRESULT hr = set_up();
    // prepared_ is still false at this point, so neither ReleaseMedia nor the destructor would
    // release the access; it has to happen here.
    if (FAILED(hr)) {
      binding_.release_exclusive();
      return hr;
    }
    prepared_ = true;
    tracks_written_ = 0;
    return S_OK;
  }
  [[nodiscard]] HRESULT AddAudioTrack(IStream* data) override {
    if (!prepared_) return E_IMAPI_DF2TAO_MEDIA_IS_NOT_PREPARED;
    if (!data) return E_POINTER;
    // A CD holds at most 99 tracks. Preparing requires a blank disc, so the tracks counted since
    // then are the ones that matter.
    if (tracks_written_ >= 99) return E_IMAPI_DF2TAO_TRACK_LIMIT_REACHED;
    // A cancel requested before this call is dropped; only one that arrives while the track is
    // being written counts.
    cancel_ = false;
    STATSTG stat{};
    // The stream must be whole blocks of raw audio: ten seconds are 750 blocks, or 1764000 bytes.
    // The upper bound keeps the block count within 31 bits, so the cast below loses nothing.
    if (FAILED(data->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize == 0 || stat.cbSize % AUDIO_BLOCK ||
        stat.cbSize / AUDIO_BLOCK > 0x7FFFFFFF)
      return E_IMAPI_DF2TAO_STREAM_NOT_SUPPORTED;
    return write_track(data, static_cast<uint32_t>(stat.cbSize / AUDIO_BLOCK));
  }
  [[nodiscard]] HRESULT CancelAddTrack() override {
    // Only raises a flag. write_track looks at it before each chunk, so a chunk already being sent
    // is still completed.
    cancel_ = true;
    return S_OK;
  }
  [[nodiscard]] HRESULT ReleaseMedia() override {
    if (!prepared_) return E_IMAPI_DF2TAO_MEDIA_IS_NOT_PREPARED;
    // Cleared before the close command, so the object is no longer prepared even if closing fails;
    // the access is released in that case too.
    prepared_ = false;
    HRESULT hr = S_OK;
    if (tracks_written_) {  // the Write Parameters page decides whether the disc closes too
      hr = drive_failure(drive_close_track_session(binding_.ex.get(), MMC_CLOSE_SESSION, 0));
    }
    binding_.release_exclusive();
    return hr;
  }
  [[nodiscard]] HRESULT get_NumberOfExistingTracks(LONG* value) override {
    if (!value) return E_POINTER;
    *value = 0;
    if (!binding_.ex) return E_IMAPI_DF2TAO_NO_RECORDER_SPECIFIED;
    MmcDiscInformation disc;
    if (DriveResult r = drive_disc_info(binding_.ex.get(), disc); !r.ok()) return drive_failure(r);
    uint32_t last = disc.last_track_last_session;
    // An open disc that reports 4 as its last track has 3 written ones, while a complete disc that
    // reports 4 has 4. A blank disc gives 0 whatever number it reports.
    if (disc.status != MmcDiscStatus::complete && last) --last;  // not counting the invisible track
    *value = static_cast<LONG>(disc.status == MmcDiscStatus::blank ? 0 : last);
    return S_OK;
  }
  [[nodiscard]] HRESULT get_TotalSectorsOnMedia(LONG* value) override { return sectors(value, nullptr, nullptr); }
  [[nodiscard]] HRESULT get_FreeSectorsOnMedia(LONG* value) override { return sectors(nullptr, value, nullptr); }
  [[nodiscard]] HRESULT get_UsedSectorsOnMedia(LONG* value) override { return sectors(nullptr, nullptr, value); }

 private:
  // Track-at-once, audio, 2352-byte blocks, the pause, closing; speed and power calibration.
  [[nodiscard]] HRESULT set_up() {
    IDiscRecorder2Ex* ex = binding_.ex.get();
    WriteParameters parameters;
    parameters.write_type = 1;
    parameters.underrun_protection = !bufe_disabled_;
    // This value decides what the close in ReleaseMedia does: 3 allows a further session, 0 lets
    // the disc end with this one.
    parameters.multisession = do_not_finalize_ ? 3 : 0;
    parameters.track_mode = 0;  // audio, two channels, no pre-emphasis
    parameters.block_type = 0;  // 2352-byte raw audio
    parameters.audio_pause = PAUSE_BLOCKS;
    if (DriveResult r = drive_set_write_parameters(ex, parameters); !r.ok()) return drive_failure(r);
    // The drive picks the nearest speed it can do, so its answer does not matter.
    (void)drive_set_write_speed(ex, drive_kbps(speed_, true));
    // Calibration comes last, so that it runs with the write parameters and speed already set.
    return drive_failure(drive_calibrate(ex));
  }

  void report(uint32_t action, uint32_t start, uint32_t count, uint32_t done, uint32_t start_tick) {
    WriteUpdate u;
    u.action = action;
    u.start_lba = static_cast<LONG>(start);
    u.sector_count = static_cast<LONG>(count);
    u.last_written_lba = static_cast<LONG>(start + done);
    u.last_read_lba = u.last_written_lba;
    u.track_number = static_cast<LONG>(tracks_written_ + 1);
    // Unsigned subtraction stays correct when the tick counter wraps around between the two
    // readings.
    uint32_t elapsed_ms = GetTickCount() - start_tick;
    u.elapsed = static_cast<LONG>(elapsed_ms / 1000);
    // Scales the time so far to the blocks left: 64 of 300 done in 2000 ms gives 236 x 2000 / 64 =
    // 7375 ms, reported as 7 seconds. The product is formed in 64 bits because it can pass 32.
    // With nothing done yet the answer is -1, which also avoids dividing by zero.
    u.remaining = done ? static_cast<LONG>(uint64_t(count - done) * elapsed_ms / done / 1000) : -1;
    IUnknown* args = tao_event_args_create(u);
    fire_writer_update(point_, self(), args);
    args->Release();
  }

  [[nodiscard]] HRESULT write_track(IStream* data, uint32_t samples) {
    IDiscRecorder2Ex* ex = binding_.ex.get();
    const uint32_t start_tick = GetTickCount();
    // A stream of 200 blocks becomes a track of 300, and it is this padded length that must fit on
    // the disc.
    const uint32_t blocks = std::max(samples, MIN_TRACK_BLOCKS);
    MmcTrackInformation next;
    // The address is read from the drive anew for each track, since the previous track has moved
    // it.
    if (DriveResult r = drive_track_info(ex, MMC_INVISIBLE_TRACK, next); !r.ok()) return drive_failure(r);
    if (!next.next_writable_valid) return E_IMAPI_DF2TAO_MEDIA_IS_NOT_PREPARED;
    if (blocks > next.free_blocks) return E_IMAPI_DF2TAO_NOT_ENOUGH_SPACE;
    report(IMAPI_FORMAT2_TAO_WRITE_ACTION_PREPARING, next.next_writable, blocks, 0, start_tick);
    if (FAILED(data->Seek(0, STREAM_SEEK_SET, nullptr))) return E_IMAPI_DF2TAO_STREAM_NOT_SUPPORTED;
    AlignedBuffer buffer(size_t(CHUNK_BLOCKS) * AUDIO_BLOCK);
    if (!buffer) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (uint32_t done = 0; done < blocks && SUCCEEDED(hr);) {
      // Leaves the loop rather than the method, so that the cache is still synchronized below. A
      // failed write command takes the same way out.
      if (cancel_) {
        hr = E_IMAPI_REQUEST_CANCELLED;
        break;
      }
      // The last chunk may be shorter: 300 blocks go out as 64, 64, 64, 64 and 44.
      uint32_t n = std::min(CHUNK_BLOCKS, blocks - done);
      size_t want = size_t(n) * AUDIO_BLOCK, got = 0;
      // A stream may return less than asked, so reading goes on until the chunk is full or the
      // stream ends. With 200 blocks of samples, the chunk at 192 gets 8 blocks of data and 56 of
      // silence; the one at 256 skips reading and is all silence.
      while (done < samples && got < want) {
        ULONG read = 0;
        if (FAILED(data->Read(buffer.data() + got, static_cast<ULONG>(want - got), &read))) return STG_E_READFAULT;
        if (!read) break;
        got += read;
      }
      std::memset(buffer.data() + got, 0, want - got);  // silence after the samples
      DriveResult r = drive_write10(ex, static_cast<int32_t>(next.next_writable + done), static_cast<uint16_t>(n),
                                    buffer.data(), static_cast<uint32_t>(want));
      if (!r.ok()) {
        hr = drive_failure(r);
        break;
      }
      done += n;
      report(IMAPI_FORMAT2_TAO_WRITE_ACTION_WRITING, next.next_writable, blocks, done, start_tick);
    }
    // SYNCHRONIZE CACHE ends the track, also a cancelled one: the drive leaves what it has written.
    report(IMAPI_FORMAT2_TAO_WRITE_ACTION_FINISHING, next.next_writable, blocks, blocks, start_tick);
    DriveResult flushed = drive_synchronize_cache(ex);
    // An earlier error is kept; a failed flush is reported only when nothing went wrong before it.
    if (SUCCEEDED(hr) && !flushed.ok()) hr = drive_failure(flushed);
    // Counted only once the cache has been flushed without error, so a failed or cancelled track
    // does not make ReleaseMedia close the session.
    if (SUCCEEDED(hr)) ++tracks_written_;
    return hr;
  }

  // Serves the three sector properties; each passes a pointer for its own value and null for the
  // others.
  [[nodiscard]] HRESULT sectors(LONG* total, LONG* free_sectors, LONG* used) {
    for (LONG* p : {total, free_sectors, used})
      if (p) *p = 0;
    if (!binding_.ex) return E_IMAPI_DF2TAO_NO_RECORDER_SPECIFIED;
    MmcTrackInformation next;
    if (DriveResult r = drive_track_info(binding_.ex.get(), MMC_INVISIBLE_TRACK, next); !r.ok()) return drive_failure(r);
    // Without a valid writable address nothing is free, and the start of the track stands for the
    // used part. Otherwise an address of 10000 with 300000 free blocks gives a total of 310000.
    uint32_t nwa = next.next_writable_valid ? next.next_writable : next.start;
    uint32_t free_blocks = next.next_writable_valid ? next.free_blocks : 0;
    if (total) *total = static_cast<LONG>(nwa + free_blocks);
    if (free_sectors) *free_sectors = static_cast<LONG>(free_blocks);
    if (used) *used = static_cast<LONG>(nwa);
    return S_OK;
  }

  const IID& interface_id() const override { return IID_IDiscFormat2TrackAtOnce; }
  RecorderBinding binding_;
  bool bufe_disabled_ = false;
  bool do_not_finalize_ = false;
  uint32_t speed_ = 0xFFFFFFFF;
  // While this is set, exclusive access to the drive is held.
  bool prepared_ = false;
  uint32_t tracks_written_ = 0;
  // Atomic because a cancel may come from another thread while write_track is running.
  std::atomic<bool> cancel_{false};
};

}  // namespace

[[nodiscard]] HRESULT create_disc_format2_track_at_once(REFIID riid, void** ppv) {
  return imapi2_create<TrackAtOnce, IDiscFormat2TrackAtOnce>(riid, ppv);
}
