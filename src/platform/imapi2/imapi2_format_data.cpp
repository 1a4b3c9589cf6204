// IMAPI2 stand-in: MsftDiscFormat2Data. The media queries (supported media, physical type, media
// state, total and free sectors, write speeds, sessions) are computed from MMC answers of the
// recorder; Write runs the data write of imapi2_data_write.h with Update events and IBurnVerification.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/imapi2/imapi2.h"
#include "platform/imapi2/data_writer.h"
#include "platform/imapi2/drive_commands.h"
#include "platform/imapi2/format_events.h"

// A const at namespace scope is private to its own file unless an earlier declaration makes it
// extern. An id added here therefore needs an extern declaration in an included header before
// other files can link to it.
const IID IID_IBurnVerification = {0x4b5a1007, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x07}};
const IID IID_IMultisession = {0x4b5a1008, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x08}};
const IID IID_IMultisessionSequential = {0x4b5a1009, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x09}};
const IID IID_IStreamStartAddress = {0x4b5a1020, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x20}};

namespace {

// A media query's failure: no disc, a busy drive, or an answer the query cannot use.
[[nodiscard]] HRESULT failure_of(const DriveResult& r) {
  // Tested first because a command that got no answer has no sense data to judge. The transport
  // error in r is not passed on: every such case becomes this one code.
  if (!r.answered()) return E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE;
  // Sense key 2 means the drive is not ready, and the additional code tells why: 02/3A is an empty
  // drive, 02/04 a drive still working or loading. Any other sense, for example 05/24 for a
  // rejected field in the command, falls through to the invalid-response code.
  if (r.sense.key == 2 && r.sense.asc == 0x3A) return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
  if (r.sense.key == 2 && r.sense.asc == 0x04) return E_IMAPI_RECORDER_MEDIA_BUSY;
  return E_IMAPI_RECORDER_INVALID_RESPONSE_FROM_DEVICE;
}

// Holds the null check for the one-line getters, which can then pass the caller's pointer straight
// through.
[[nodiscard]] HRESULT give(LONG* out, LONG value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// The multisession facts of the disc when the writer handed them out.
class MultisessionSequential final : public Imapi2Object<IMultisessionSequential> {
 public:
  // The facts are copied and the recorder is kept with a reference of its own, released in the
  // destructor, so this object may outlive the FormatData that made it. The recorder must not be
  // null, since it is used at once.
  MultisessionSequential(const SessionFacts& facts, IDiscRecorder2* recorder) : facts_(facts), recorder_(recorder) {
    recorder_->AddRef();
  }
  ~MultisessionSequential() { recorder_->Release(); }
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // interface_id() names only IMultisessionSequential, so its parent interface has to be matched
    // here. Any other id is left to the base class.
    if (ppv && riid == IID_IMultisession) {
      AddRef();
      *ppv = static_cast<IMultisession*>(this);
      return S_OK;
    }
    return Imapi2Object::QueryInterface(riid, ppv);
  }
  [[nodiscard]] HRESULT get_IsSupportedOnCurrentMediaState(VARIANT_BOOL* v) override { return flag(v, facts_.appendable); }
  [[nodiscard]] HRESULT put_InUse(VARIANT_BOOL value) override {
    // Turning the flag off is accepted on any disc; turning it on needs an appendable one. A
    // refused call leaves in_use_ as it was.
    if (value != VARIANT_FALSE && !facts_.appendable) return E_IMAPI_DF2DATA_INVALID_MEDIA_STATE;
    in_use_ = value != VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_InUse(VARIANT_BOOL* v) override { return flag(v, in_use_); }
  [[nodiscard]] HRESULT get_ImportRecorder(IDiscRecorder2** value) override {
    if (!value) return E_POINTER;
    // The caller receives a counted reference and has to release it; the one held by this object
    // stays until destruction.
    recorder_->AddRef();
    *value = recorder_;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_IsFirstDataSession(VARIANT_BOOL* v) override { return flag(v, facts_.first_data_session); }
  [[nodiscard]] HRESULT get_StartAddressOfPreviousSession(LONG* v) override { return give(v, facts_.previous_start); }
  [[nodiscard]] HRESULT get_LastWrittenAddressOfPreviousSession(LONG* v) override { return give(v, facts_.previous_last_written); }
  [[nodiscard]] HRESULT get_NextWritableAddress(LONG* v) override { return give(v, facts_.next_writable); }
  [[nodiscard]] HRESULT get_FreeSectorsOnMedia(LONG* v) override { return give(v, facts_.free_sectors); }

 private:
  // Gives callers exactly VARIANT_TRUE (-1) or VARIANT_FALSE (0), so that a comparison with
  // VARIANT_TRUE works.
  [[nodiscard]] static HRESULT flag(VARIANT_BOOL* v, bool value) {
    if (!v) return E_POINTER;
    *v = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  const IID& interface_id() const override { return IID_IMultisessionSequential; }
  // Fixed at construction: a later write or disc change does not show here, and a caller must
  // fetch the interfaces again to see the new state.
  SessionFacts facts_;
  IDiscRecorder2* recorder_;
  bool in_use_ = false;
};

// Joins the media queries and the write on one bound recorder. Queries go to the drive afresh on
// each call, through media_profile and then sectors or session_facts, and keep no media state
// between calls. The setters store into settings_, which Write hands to data_write_stream together
// with hooks for events, cancelling and the checksum. writing_ keeps a second Write out and makes
// put_Recorder and the write settings fail while one runs.
class FormatData final : public EventSourceObject<IDiscFormat2Data>, public IBurnVerification {
  using Base = EventSourceObject<IDiscFormat2Data>;

 public:
  FormatData() : Base(IID_DDiscFormat2DataEvents) {}

  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // Lookup goes outwards in steps: IBurnVerification here, the connection point container in
    // EventSourceObject, the rest in Imapi2Object. The cast matters, because each interface base
    // has its own address within the object.
    if (ppv && riid == IID_IBurnVerification) {
      AddRef();
      *ppv = static_cast<IBurnVerification*>(this);
      return S_OK;
    }
    return Base::QueryInterface(riid, ppv);
  }
  // More than one base declares AddRef and Release. Overriding both here sends calls made through
  // any interface pointer to the same single count.
  ULONG AddRef() override { return Base::AddRef(); }
  ULONG Release() override { return Base::Release(); }

  [[nodiscard]] HRESULT put_Recorder(IDiscRecorder2* recorder) override {
    // Rebinding is refused during a write because the running write uses the recorder held by
    // binding_.
    if (writing_) return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
    return binding_.bind(recorder, E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED);
  }
  [[nodiscard]] HRESULT get_Recorder(IDiscRecorder2** recorder) override { return binding_.get(recorder); }
  [[nodiscard]] HRESULT put_ClientName(BSTR name) override { return binding_.set_client(name, E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID); }
  [[nodiscard]] HRESULT get_ClientName(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(binding_.client.c_str());
    return S_OK;
  }
  [[nodiscard]] HRESULT IsRecorderSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) override {
    if (!recorder || !value) return E_POINTER;
    ComPtr<IDiscRecorder2Ex> ex;
    *value = SUCCEEDED(recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void())) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT IsCurrentMediaSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) override {
    if (!recorder || !value) return E_POINTER;
    *value = VARIANT_FALSE;
    ComPtr<IDiscRecorder2Ex> ex;
    // Works on the recorder passed in, not on the bound one, so it can be asked before
    // put_Recorder. A disc that cannot be written is no error: the call succeeds with
    // VARIANT_FALSE.
    if (FAILED(recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void()))) return E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED;
    MmcProfile profile;
    if (DriveResult r = drive_profile(ex.get(), profile); !r.ok()) return failure_of(r);
    if (mmc_profile_writable(profile)) *value = VARIANT_TRUE;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_CurrentPhysicalMediaType(IMAPI_MEDIA_PHYSICAL_TYPE* value) override {
    if (!value) return E_POINTER;
    *value = IMAPI_MEDIA_TYPE_UNKNOWN;
    MmcProfile profile;
    if (HRESULT hr = media_profile(profile); FAILED(hr)) return hr;
    *value = imapi2_physical_type_of_profile(profile);
    return S_OK;
  }
  [[nodiscard]] HRESULT get_CurrentMediaStatus(IMAPI_FORMAT2_DATA_MEDIA_STATE* value) override {
    if (!value) return E_POINTER;
    *value = IMAPI_FORMAT2_DATA_MEDIA_STATE_UNKNOWN;
    MmcProfile profile;
    if (HRESULT hr = media_profile(profile); FAILED(hr)) return hr;
    MmcDiscInformation info;
    if (DriveResult r = drive_disc_info(binding_.ex.get(), info); !r.ok()) return failure_of(r);
    // The bits add up. An appendable write-once disc whose last session state is 1 gives 0x4 |
    // 0x1000 = 0x1004; a write-protected random-writable disc that is neither blank nor appendable
    // gives 0x1 | 0x2000 = 0x2001.
    uint32_t bits = 0;
    if (!mmc_profile_writable(profile)) bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_UNSUPPORTED_MEDIA;
    if (mmc_profile_random_writable(profile)) bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_OVERWRITE_ONLY;
    switch (info.status) {
      case MmcDiscStatus::blank: bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_BLANK; break;
      case MmcDiscStatus::appendable:
        bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_APPENDABLE;
        if (info.last_session_state == 1) bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_NON_EMPTY_SESSION;
        break;
      default:
        // Random-writable media are left out because their sectors can be written again even when
        // the disc reports itself complete.
        if (!mmc_profile_random_writable(profile)) bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_FINALIZED;
    }
    bool write_protected = false;
    (void)drive_write_protected(binding_.ex.get(), write_protected);  // a drive without the mode page protects nothing
    if (write_protected) bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_WRITE_PROTECTED;
    *value = static_cast<IMAPI_FORMAT2_DATA_MEDIA_STATE>(bits);
    return S_OK;
  }
  [[nodiscard]] HRESULT get_TotalSectorsOnMedia(LONG* value) override { return sectors(value, nullptr, nullptr); }
  [[nodiscard]] HRESULT get_FreeSectorsOnMedia(LONG* value) override {
    // A null value needs no check of its own: all three pointers are then null and sectors returns
    // E_POINTER. On success the count is the last track's, which free_after_file_system replaces
    // on random-writable media unless overwriting is forced.
    if (HRESULT hr = sectors(nullptr, value, nullptr); FAILED(hr)) return hr;
    return settings_.force_overwrite ? S_OK : free_after_file_system(*value);
  }
  [[nodiscard]] HRESULT get_NextWritableAddress(LONG* value) override {
    HRESULT hr = sectors(nullptr, nullptr, value);
    // sectors succeeds with -1 when there is no writable address, and that is turned into a
    // failure here. SUCCEEDED must be tested first, since a null value comes back as E_POINTER and
    // must not be read.
    return SUCCEEDED(hr) && *value < 0 ? E_IMAPI_DF2DATA_INVALID_MEDIA_STATE : hr;
  }
  [[nodiscard]] HRESULT get_SupportedWriteSpeeds(SAFEARRAY** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    MmcProfile profile;
    if (HRESULT hr = media_profile(profile); FAILED(hr)) return hr;
    std::vector<MmcWriteSpeed> speeds;
    if (DriveResult r = drive_write_speeds(binding_.ex.get(), speeds); !r.ok()) return failure_of(r);
    const uint32_t count = static_cast<uint32_t>(speeds.size());
    *value = SafeArrayCreateVector(VT_VARIANT, 0, count);
    if (!*value) return E_OUTOFMEMORY;
    // kB/s of user data to sectors per second: CD speeds count 2352-byte frames, others 2048.
    double sector_bytes = mmc_profile_cd(profile) ? 2352.0 : 2048.0;
    for (uint32_t i = 0; i < count; ++i) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_I4;
      // Adding 0.5 before the cast rounds to the nearest whole sector. On a DVD 2770 kB/s is
      // 2770000 / 2048 = 1352.54, which becomes 1353 where plain truncation would give 1352; on a
      // CD 706 kB/s gives 300.
      v.lVal = static_cast<LONG>(speeds[i].write_kbps * 1000.0 / sector_bytes + 0.5);
      LONG index = static_cast<LONG>(i);
      if (HRESULT hr = SafeArrayPutElement(*value, &index, &v); FAILED(hr)) {
        (void)SafeArrayDestroy(*value);  // a partial list is not handed out; hr is the failure
        *value = nullptr;
        return hr;
      }
    }
    return S_OK;
  }

  [[nodiscard]] HRESULT put_BufferUnderrunFreeDisabled(VARIANT_BOOL value) override {
    return set(settings_.buffer_underrun_free_disabled, value);
  }
  [[nodiscard]] HRESULT put_ForceMediaToBeClosed(VARIANT_BOOL value) override { return set(settings_.force_media_to_be_closed, value); }
  [[nodiscard]] HRESULT put_ForceOverwrite(VARIANT_BOOL value) override { return set(settings_.force_overwrite, value); }
  [[nodiscard]] HRESULT get_StartAddressOfPreviousSession(LONG* value) override {
    if (!value) return E_POINTER;
    SessionFacts facts;
    if (HRESULT hr = session_facts(facts); FAILED(hr)) return hr;
    *value = facts.previous_start;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_LastWrittenAddressOfPreviousSession(LONG* value) override {
    if (!value) return E_POINTER;
    SessionFacts facts;
    if (HRESULT hr = session_facts(facts); FAILED(hr)) return hr;
    *value = facts.previous_last_written;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_MultisessionInterfaces(SAFEARRAY** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    SessionFacts facts;
    // Also the guard for the constructor call below: without a bound recorder this fails before
    // the recorder pointer is used.
    if (HRESULT hr = session_facts(facts); FAILED(hr)) return hr;
    *value = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    if (!*value) return E_OUTOFMEMORY;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = static_cast<IMultisessionSequential*>(new MultisessionSequential(facts, binding_.recorder.get()));
    LONG index = 0;
    HRESULT hr = SafeArrayPutElement(*value, &index, &v);
    (void)VariantClear(&v);  // drops this reference (the array holds its own); v is not null, so it cannot fail
    return hr;
  }
  [[nodiscard]] HRESULT SetWriteSpeed(LONG sectors_per_second, VARIANT_BOOL) override {
    if (writing_) return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
    // -1 is the one negative value let through, and the cast below stores it as 0xFFFFFFFF. The
    // rotation argument is ignored.
    if (sectors_per_second < 0 && sectors_per_second != -1) return E_INVALIDARG;
    settings_.write_speed = static_cast<uint32_t>(sectors_per_second);
    return S_OK;
  }
  [[nodiscard]] HRESULT Write(IStream* data) override {
    if (!binding_.ex) return E_IMAPI_RECORDER_REQUIRED;
    // exchange tests and claims the flag in one step, so of two threads calling together only one
    // goes on. The recorder check stands before it because a return after the claim would have to
    // clear the flag again.
    if (writing_.exchange(true)) return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
    // Clears a cancel left over from an earlier write, which would otherwise stop this one as soon
    // as it is polled.
    cancel_ = false;
    settings_.client_name = binding_.client.c_str();
    DataWriteHooks hooks;
    hooks.update = [this](const WriteUpdate& u) {
      // The arguments object starts with a reference count of 1 owned by this lambda. It is
      // released after the sinks were called; a sink that wants to keep it must add its own
      // reference.
      IUnknown* args = data_event_args_create(u);
      fire_writer_update(point_, self(), args);
      args->Release();
    };
    hooks.cancelled = [this] { return cancel_.load(); };
    // Emptied before the write starts, so a write that fails or runs without full verification
    // does not leave the previous disc's checksum to be read.
    verified_.clear();
    hooks.verified = [this](const std::string& sha256) { verified_ = sha256; };
    HRESULT hr = data_write_stream(binding_.recorder.get(), data, settings_, hooks);
    // Reached on success and failure alike, since the result is only held in hr. Until then the
    // setters and another Write are turned away.
    writing_ = false;
    return hr;
  }
  [[nodiscard]] HRESULT CancelWrite() override {
    if (!writing_) return E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS;
    // Only raises the flag that the write polls through hooks.cancelled. S_OK means the request
    // was noted, not that writing has stopped; the outcome is what Write returns.
    cancel_ = true;
    return S_OK;
  }

  [[nodiscard]] HRESULT put_BurnVerificationLevel(IMAPI_BURN_VERIFICATION_LEVEL value) override {
    if (value > IMAPI_BURN_VERIFICATION_FULL) return E_INVALIDARG;
    if (writing_) return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
    settings_.verification = value;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_VerifiedChecksum(BSTR* sha256) override {
    if (!sha256) return E_POINTER;
    *sha256 = SysAllocString(verified_.c_str());
    return *sha256 ? S_OK : E_OUTOFMEMORY;
  }
  [[nodiscard]] HRESULT get_BurnVerificationLevel(IMAPI_BURN_VERIFICATION_LEVEL* value) override {
    if (!value) return E_POINTER;
    *value = static_cast<IMAPI_BURN_VERIFICATION_LEVEL>(settings_.verification);
    return S_OK;
  }

 private:
  // Shared by the boolean settings. Any value other than VARIANT_FALSE counts as true, so a caller
  // passing 1 instead of -1 is understood.
  [[nodiscard]] HRESULT set(bool& field, VARIANT_BOOL value) {
    if (writing_) return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
    field = value != VARIANT_FALSE;
    return S_OK;
  }
  // The loaded disc's profile; fails without a recorder or a disc.
  [[nodiscard]] HRESULT media_profile(MmcProfile& profile) {
    if (!binding_.ex) return E_IMAPI_RECORDER_REQUIRED;
    if (DriveResult r = drive_profile(binding_.ex.get(), profile); !r.ok()) return failure_of(r);
    DriveResult ready = drive_command(binding_.ex.get(), mmc_cdb_test_unit_ready());
    // Either sign of an empty drive is enough. Other not-ready answers to TEST UNIT READY are let
    // through, and the caller's next command then reports its own failure.
    if (ready.sense.code() == mmc_sense_codes::no_medium || profile == MmcProfile::none)
      return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
    return S_OK;
  }
  [[nodiscard]] HRESULT session_facts(SessionFacts& facts) {
    MmcProfile profile;
    if (HRESULT hr = media_profile(profile); FAILED(hr)) return hr;
    return data_session_facts(binding_.ex.get(), facts);
  }
  // Total and free sectors and the next writable address (-1 when none), from the disc and the
  // last track's information.
  [[nodiscard]] HRESULT sectors(LONG* total, LONG* free_sectors, LONG* nwa) {
    // Defaults are stored before anything can fail, so after an error the caller finds 0 sectors
    // and the address -1. Each caller passes only the pointers it wants filled.
    if (total) *total = 0;
    if (free_sectors) *free_sectors = 0;
    if (nwa) *nwa = -1;
    if (!total && !free_sectors && !nwa) return E_POINTER;
    MmcProfile profile;
    if (HRESULT hr = media_profile(profile); FAILED(hr)) return hr;
    MmcDiscInformation info;
    if (DriveResult r = drive_disc_info(binding_.ex.get(), info); !r.ok()) return failure_of(r);
    MmcTrackInformation track;
    if (DriveResult r = drive_track_info(binding_.ex.get(), info.last_track_last_session, track); !r.ok())
      return failure_of(r);
    // The end of the last track: a start of 1000 and a size of 5000 give 6000. On a CD the
    // lead-out address replaces it when the disc information yields one other than 0.
    if (total) *total = static_cast<LONG>(track.start + track.size);
    if (uint32_t lead_out = mmc_cd_lead_out_lba(info); mmc_profile_cd(profile) && lead_out && total)
      *total = static_cast<LONG>(lead_out);
    // The free block count is used only if the track has a valid next writable address or the
    // medium is random-writable; for a closed write-once disc the answer is 0.
    const bool free_known = track.next_writable_valid || mmc_profile_random_writable(profile);
    if (free_sectors) *free_sectors = static_cast<LONG>(free_known ? track.free_blocks : 0);
    if (nwa && track.next_writable_valid) *nwa = static_cast<LONG>(track.next_writable);
    return S_OK;
  }

  // On random-writable media the sectors a write leaves free without overwriting: after the file
  // system it grows (data_session_facts), the capacity when it holds none; value kept on others.
  [[nodiscard]] HRESULT free_after_file_system(LONG& value) {
    MmcProfile profile;
    if (HRESULT hr = media_profile(profile); FAILED(hr)) return hr;
    if (!mmc_profile_random_writable(profile)) return S_OK;
    SessionFacts facts;
    if (HRESULT hr = data_session_facts(binding_.ex.get(), facts); FAILED(hr)) return hr;
    // Assigned only after every query has succeeded; on a failure value still holds the track's
    // count from sectors, and the caller must go by the returned error.
    value = facts.free_sectors;
    return S_OK;
  }

  const IID& interface_id() const override { return IID_IDiscFormat2Data; }
  RecorderBinding binding_;
  DataWriteSettings settings_;
  // Atomic because CancelWrite may come from another thread while Write is running; the other
  // members have no such protection.
  std::atomic<bool> writing_{false};
  std::atomic<bool> cancel_{false};
  std::string verified_;  // the SHA-256 the last Write's full verification read back
};

}  // namespace

// FormatData is local to this file, so code elsewhere can obtain one only through this function.
[[nodiscard]] HRESULT create_disc_format2_data(REFIID riid, void** ppv) { return imapi2_create<FormatData, IDiscFormat2Data>(riid, ppv); }
