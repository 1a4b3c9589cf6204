// IMAPI2 stand-in: MsftDiscFormat2Erase, quick (minimal) or full BLANK of a CD-RW or DVD-RW with
// Update events whose elapsed and expected seconds come from the drive's progress indication.
#include <algorithm>

#include "platform/os/clock.h"
#include "platform/imapi2/imapi2.h"
#include "platform/imapi2/drive_commands.h"
#include "platform/imapi2/format_events.h"

// Blanks a rewritable disc through the bound recorder and reports the time taken and expected to
// event listeners while the drive works. A recorder has to be set before EraseMedia, which checks
// the loaded disc, takes exclusive access, runs blank and gives the access back. blank sends the
// command, turns each busy poll into an Update event, then reads the disc information to confirm
// the result. The choice of full or quick is kept between calls.
const CLSID CLSID_MsftDiscFormat2Erase = {0x4b5a0005, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x00, 0x05}};
const IID IID_IDiscFormat2Erase = {0x4b5a1006, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x06}};

namespace {

bool erasable_profile(MmcProfile p) {
  return p == MmcProfile::cd_rw || p == MmcProfile::dvd_rw_restricted || p == MmcProfile::dvd_rw_sequential;
}

// Seconds a drive typically needs before it reports any progress.
LONG first_estimate(MmcProfile profile, bool full) {
  // Only a starting value for blank: it stands until the drive reports progress above 0 or the
  // elapsed time passes it.
  if (!full) return profile == MmcProfile::cd_rw ? 60 : 90;
  return profile == MmcProfile::cd_rw ? 600 : 3600;
}

class Eraser final : public EventSourceObject<IDiscFormat2Erase> {
 public:
  Eraser() : EventSourceObject(IID_DDiscFormat2EraseEvents) {}

  [[nodiscard]] HRESULT put_Recorder(IDiscRecorder2* recorder) override {
    return binding_.bind(recorder, E_IMAPI_ERASE_RECORDER_NOT_SUPPORTED);
  }
  [[nodiscard]] HRESULT get_Recorder(IDiscRecorder2** recorder) override { return binding_.get(recorder); }
  [[nodiscard]] HRESULT put_ClientName(BSTR name) override { return binding_.set_client(name, E_IMAPI_ERASE_CLIENT_NAME_IS_NOT_VALID); }
  [[nodiscard]] HRESULT IsCurrentMediaSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) override {
    if (!recorder || !value) return E_POINTER;
    *value = VARIANT_FALSE;
    ComPtr<IDiscRecorder2Ex> ex;
    if (FAILED(recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void()))) return E_IMAPI_ERASE_RECORDER_NOT_SUPPORTED;
    MmcDiscInformation disc;
    // A missing disc, another profile or unreadable disc information is an answer, not an error:
    // value stays VARIANT_FALSE and the call succeeds.
    if (!erasable_profile(drive_loaded_profile(ex.get())) || !drive_disc_info(ex.get(), disc).ok())
      return S_OK;
    bool write_protected = false;
    (void)drive_write_protected(ex.get(), write_protected);  // a drive without the mode page protects nothing
    if (!write_protected) *value = VARIANT_TRUE;
    return S_OK;
  }
  [[nodiscard]] HRESULT put_FullErase(VARIANT_BOOL value) override {
    full_ = value != VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_FullErase(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = full_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT EraseMedia() override {
    if (!binding_.ex) return E_IMAPI_RECORDER_REQUIRED;
    const MmcProfile profile = drive_loaded_profile(binding_.ex.get());
    if (profile == MmcProfile::none) return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
    if (!erasable_profile(profile)) return E_IMAPI_ERASE_MEDIA_IS_NOT_SUPPORTED;
    // Taken after the profile checks, so a refused disc never locks the drive. From here blank's
    // result is held until the release has run, whether it failed or not.
    if (HRESULT hr = binding_.acquire_exclusive(); FAILED(hr)) return hr;
    HRESULT hr = blank(profile);
    binding_.release_exclusive();
    return hr;
  }

 private:
  [[nodiscard]] HRESULT blank(MmcProfile profile) {
    const uint32_t start = GetTickCount();
    LONG expected = first_estimate(profile, full_);
    fire_erase_update(point_, self(), 0, expected);
    DriveResult r = drive_blank(binding_.ex.get(), full_ ? 0 : 1, [&](int progress) {
      // Unsigned subtraction keeps the difference right even if the tick counter wraps to 0 during
      // the erase.
      LONG elapsed = static_cast<LONG>((GetTickCount() - start) / 1000);
      // Elapsed time divided by the fraction done: 30 s at progress 16384, a quarter of 65536,
      // gives 120 s. At 0 or -1 the last estimate stays, which also avoids a division by zero. The
      // product needs 64 bits, as it passes the LONG range from 32768 s on.
      if (progress > 0) expected = static_cast<LONG>(int64_t(elapsed) * 65536 / progress);
      // Listeners never see a total smaller than the elapsed time, even when the drive outlasts
      // the estimate.
      expected = std::max(expected, elapsed);
      fire_erase_update(point_, self(), elapsed, expected);
    });
    if (!r.ok()) return drive_failure(r);
    MmcDiscInformation disc;
    if (DriveResult info = drive_disc_info(binding_.ex.get(), disc); !info.ok()) return drive_failure(info);
    if (disc.status != MmcDiscStatus::blank) return E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE;  // the drive said done, the disc is not blank
    LONG elapsed = static_cast<LONG>((GetTickCount() - start) / 1000);
    // Equal values mark the end. A failed or unconfirmed erase returns earlier, without this
    // event.
    fire_erase_update(point_, self(), elapsed, elapsed);
    return S_OK;
  }

  const IID& interface_id() const override { return IID_IDiscFormat2Erase; }
  RecorderBinding binding_;
  bool full_ = false;
};

}  // namespace

[[nodiscard]] HRESULT create_disc_format2_erase(REFIID riid, void** ppv) { return imapi2_create<Eraser, IDiscFormat2Erase>(riid, ppv); }
