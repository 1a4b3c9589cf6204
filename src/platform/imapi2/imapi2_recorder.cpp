// IMAPI2 stand-in: MsftDiscMaster2 lists the recorders, MsftDiscRecorder2 opens one by its unique
// id and passes command descriptor blocks to its drive.
#include <mutex>

#include "platform/com/com_ptr.h"
#include "platform/imapi2/imapi2.h"
#include "platform/imapi2/imapi2_object.h"
#include "platform/imapi2/recorder_drive.h"

// Hands out two COM objects, one that enumerates drives and one that controls a single drive, and
// registers the class ids that CoCreateInstance resolves to them. A caller takes a unique id from
// the enumerator, initializes a recorder object with it, and from then on each request goes to the
// RecorderDrive found for that id. Raw command blocks need the extended interface, which is
// available only after initialization. Failures pass through one method that keeps their text, so
// that code holding just an HRESULT can fetch the text later.
const CLSID CLSID_MsftDiscMaster2 = {0x4b5a0001, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x00, 0x01}};
const CLSID CLSID_MsftDiscRecorder2 = {0x4b5a0002, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x00, 0x02}};
const CLSID CLSID_MsftDiscFormat2Data = {0x4b5a0003, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x00, 0x03}};
const IID IID_IDiscMaster2 = {0x4b5a1001, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x01}};
const IID IID_IDiscRecorder2 = {0x4b5a1002, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x02}};
const IID IID_IDiscRecorder2Ex = {0x4b5a1003, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x03}};
const IID IID_IDiscFormat2Data = {0x4b5a1004, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x04}};

// These share the signature of imapi2_create, so co_register_class takes them and the template
// instances alike.
[[nodiscard]] HRESULT create_disc_format2_data(REFIID riid, void** ppv);           // imapi2_format_data.cpp
[[nodiscard]] HRESULT create_disc_format2_track_at_once(REFIID riid, void** ppv);  // imapi2_track_at_once.cpp
[[nodiscard]] HRESULT create_disc_format2_erase(REFIID riid, void** ppv);          // imapi2_eraser.cpp

namespace {

// The caller owns the string returned and frees it with SysFreeString. Empty text still yields an
// allocated BSTR, so a null result means only that allocation failed.
[[nodiscard]] HRESULT set_bstr(BSTR* out, const std::string& text) {
  if (!out) return E_POINTER;
  *out = SysAllocString(text.c_str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The drive list is taken once, when the object is constructed, so the count and the indexes stay
// consistent for its lifetime. Seeing a changed set of drives takes a new object.
class DiscMaster final : public Imapi2Object<IDiscMaster2> {
 public:
  [[nodiscard]] HRESULT get_IsSupportedEnvironment(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = recorders_.empty() ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_Count(LONG* value) override {
    if (!value) return E_POINTER;
    *value = static_cast<LONG>(recorders_.size());
    return S_OK;
  }
  [[nodiscard]] HRESULT get_Item(LONG index, BSTR* unique_id) override {
    // Indexes are zero-based: with two recorders, 0 and 1 are valid and 2 is refused. The sign is
    // tested first because a negative LONG cast to size_t would become a huge number.
    if (index < 0 || static_cast<size_t>(index) >= recorders_.size()) return E_INVALIDARG;
    return set_bstr(unique_id, recorders_[index]->unique_id());
  }

 private:
  const IID& interface_id() const override { return IID_IDiscMaster2; }
  std::vector<std::shared_ptr<RecorderDrive>> recorders_ = recorder_drives();
};

// Two interfaces on one object with one reference count. The drive is missing until
// InitializeDiscRecorder succeeds, so methods of the basic interface that need it check for it
// first.
class DiscRecorder final : public Imapi2Object<IDiscRecorder2>, public IDiscRecorder2Ex {
  using Base = Imapi2Object<IDiscRecorder2>;

 public:
  ~DiscRecorder() {
    // Exclusive access is recorded under this object's address, so it has to be given back before
    // that address can be reused. exclusive_ is set only when a drive exists, which makes the
    // dereference valid.
    if (exclusive_) drive_->release_exclusive(this);
  }
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // The extended interface is refused until a drive is attached. That is why send can use drive_
    // without a check: drive_ is never cleared once set.
    if (ppv && riid == IID_IDiscRecorder2Ex && drive_) {
      AddRef();
      *ppv = static_cast<IDiscRecorder2Ex*>(this);
      return S_OK;
    }
    return Base::QueryInterface(riid, ppv);
  }
  // Both interface bases declare the reference counting methods. Forwarding them to Base makes a
  // reference taken through either interface count on the same counter.
  ULONG AddRef() override { return Base::AddRef(); }
  ULONG Release() override { return Base::Release(); }

  [[nodiscard]] HRESULT InitializeDiscRecorder(BSTR unique_id) override {
    // A recorder is bound to one drive for life. An unknown id leaves drive_ null, so the call may
    // be repeated with another id, but after a success it gives E_UNEXPECTED.
    if (drive_) return E_UNEXPECTED;
    drive_ = recorder_drive_by_id(bstr_view(unique_id));
    return drive_ ? S_OK : E_INVALIDARG;
  }
  [[nodiscard]] HRESULT get_ActiveDiscRecorder(BSTR* v) override { return drive_ ? set_bstr(v, drive_->unique_id()) : E_IMAPI_RECORDER_REQUIRED; }
  // The two numbers are the offset and length of the field in the INQUIRY reply, used when the
  // drive has no identity known beforehand.
  [[nodiscard]] HRESULT get_VendorId(BSTR* v) override { return identity(v, &RecorderDrive::known_vendor, 8, 8); }
  [[nodiscard]] HRESULT get_ProductId(BSTR* v) override { return identity(v, &RecorderDrive::known_product, 16, 16); }
  [[nodiscard]] HRESULT get_ProductRevision(BSTR* v) override { return identity(v, &RecorderDrive::known_revision, 32, 4); }
  // Returns an array with a single element, a VARIANT holding the volume name as a BSTR. The
  // caller owns the array.
  [[nodiscard]] HRESULT get_VolumePathNames(SAFEARRAY** value) override {
    if (!value) return E_POINTER;
    if (!drive_) return E_IMAPI_RECORDER_REQUIRED;
    *value = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    if (!*value) return E_OUTOFMEMORY;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(drive_->volume_name().c_str());
    LONG index = 0;
    // SafeArrayPutElement stores a copy of the VARIANT and its string, which leaves the local one
    // to be cleared here.
    HRESULT hr = SafeArrayPutElement(*value, &index, &v);
    (void)VariantClear(&v);  // frees this copy (the array holds its own); v is not null, so it cannot fail
    return hr;
  }
  // The answer is fixed and the drive is not asked; only the return code depends on whether one is
  // attached.
  [[nodiscard]] HRESULT get_DeviceCanLoadMedia(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = VARIANT_TRUE;
    return drive_ ? S_OK : E_IMAPI_RECORDER_REQUIRED;
  }
  [[nodiscard]] HRESULT EjectMedia() override { return start_stop(false); }
  [[nodiscard]] HRESULT CloseTray() override { return start_stop(true); }
  [[nodiscard]] HRESULT AcquireExclusiveAccess(VARIANT_BOOL, BSTR client_name) override {
    if (!drive_) return E_IMAPI_RECORDER_REQUIRED;
    // The name is only checked for being non-empty; it is neither stored nor passed to the drive.
    if (bstr_view(client_name).empty()) return E_IMAPI_RECORDER_CLIENT_NAME_IS_NOT_VALID;
    // The owner key is the DiscRecorder address. Command blocks carry the same address as
    // requester, so the two can be matched.
    HRESULT hr = kept(drive_->acquire_exclusive(this));
    if (SUCCEEDED(hr)) exclusive_ = true;
    return hr;
  }
  [[nodiscard]] HRESULT ReleaseExclusiveAccess() override {
    if (!drive_) return E_IMAPI_RECORDER_REQUIRED;
    // Releasing without holding access is harmless and returns S_OK, because the drive is called
    // only if this object acquired it.
    if (exclusive_) drive_->release_exclusive(this);
    exclusive_ = false;
    return S_OK;
  }
  [[nodiscard]] HRESULT DisableMcn() override { return mcn(false); }
  [[nodiscard]] HRESULT EnableMcn() override { return mcn(true); }

  [[nodiscard]] HRESULT SendCommandNoData(BYTE* cdb, ULONG cdb_size, BYTE sense[18], ULONG timeout) override {
    return send(cdb, cdb_size, sense, timeout, 0, nullptr, 0, nullptr);
  }
  [[nodiscard]] HRESULT SendCommandSendDataToDevice(BYTE* cdb, ULONG cdb_size, BYTE sense[18], ULONG timeout, BYTE* buffer,
                                      ULONG size) override {
    return send(cdb, cdb_size, sense, timeout, 1, buffer, size, nullptr);
  }
  [[nodiscard]] HRESULT SendCommandGetDataFromDevice(BYTE* cdb, ULONG cdb_size, BYTE sense[18], ULONG timeout, BYTE* buffer,
                                       ULONG size, ULONG* fetched) override {
    return send(cdb, cdb_size, sense, timeout, 2, buffer, size, fetched);
  }

 private:
  // Common path of the three SendCommand methods. direction is 0 for no data, 1 for data to the
  // device and 2 for data from it. A command that ends with sense data returns a success code
  // other than S_OK, so callers must not rely on SUCCEEDED alone.
  [[nodiscard]] HRESULT send(BYTE* cdb, ULONG cdb_size, BYTE* sense, ULONG timeout_s, int direction, BYTE* buffer, ULONG size,
               ULONG* fetched) {
    if (!cdb || !sense || (size && !buffer)) return E_POINTER;
    if (cdb_size < 6 || cdb_size > 16) return E_INVALIDARG;
    uint32_t moved = 0;
    // A zero size turns the command into one without data whatever direction was asked for, which
    // matches the null buffer allowed above.
    HRESULT hr = kept(drive_->execute(cdb, cdb_size, size ? direction : 0, buffer, size, timeout_s, sense, moved, this));
    if (fetched) *fetched = moved;
    return hr;
  }
  // Prefers the identity the drive object already knows and sends INQUIRY only when that is empty.
  // If INQUIRY gives nothing either, the caller gets an empty string and S_OK.
  [[nodiscard]] HRESULT identity(BSTR* v, std::string (RecorderDrive::*known)() const, size_t at, size_t n) {
    if (!drive_) return E_IMAPI_RECORDER_REQUIRED;
    std::string text = ((*drive_).*known)();
    return set_bstr(v, text.empty() ? inquiry(at, n) : text);
  }
  // Reads one fixed-width text field from a 36-byte INQUIRY reply and strips its padding. The
  // reply must reach the end of the field: the revision, at 32 with length 4, needs all 36 bytes,
  // while the vendor, at 8 with length 8, needs only 16.
  std::string inquiry(size_t at, size_t n) {
    const MmcCdb cdb = mmc_cdb_inquiry(36);
    uint8_t data[36] = {}, sense[MMC_SENSE_BYTES];
    uint32_t moved = 0;
    // Comparing with S_OK rather than using FAILED also rejects a reply that came with sense data.
    if (kept(drive_->execute(cdb.data(), cdb.length, 2, data, sizeof data, 10, sense, moved, nullptr)) != S_OK ||
        moved < at + n)
      return {};
    std::string s(reinterpret_cast<char*>(data + at), n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // Ejects the disc, or loads it (closes the tray).
  [[nodiscard]] HRESULT start_stop(bool load) {
    if (!drive_) return E_IMAPI_RECORDER_REQUIRED;
    const MmcCdb cdb = mmc_cdb_start_stop_unit(true, load);
    uint8_t sense[MMC_SENSE_BYTES];
    uint32_t moved = 0;
    HRESULT hr = kept(drive_->execute(cdb.data(), cdb.length, 0, nullptr, 0, 60, sense, moved, this));
    // A transport failure leaves no sense data to decode, so it returns before the sense buffer is
    // read.
    if (FAILED(hr)) return hr;
    if (hr == S_OK) return S_OK;
    // MEDIUM REMOVAL PREVENTED: another user holds the drive (or the door is locked).
    if (mmc_decode_sense(sense).code() == mmc_sense_codes::removal_prevented) return E_IMAPI_RECORDER_LOCKED;
    return E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE;
  }
  // Returns S_OK for any attached drive, even one whose set_mcn is the empty base version.
  [[nodiscard]] HRESULT mcn(bool on) {
    if (!drive_) return E_IMAPI_RECORDER_REQUIRED;
    drive_->set_mcn(on);
    return S_OK;
  }

  // Keeps the text of a failure for recorder_failure and passes on its code.
  HRESULT kept(Status status) {
    // The code is copied out before status may be moved from.
    const HRESULT code = status.code;
    if (!status.ok()) failure_ = std::move(status);
    return code;
  }

  const IID& interface_id() const override { return IID_IDiscRecorder2; }
  std::shared_ptr<RecorderDrive> drive_;
  bool exclusive_ = false;
  // Text of the latest failure. Later successes do not clear it, so readers compare its code with
  // the one they hold.
  Status failure_;

 public:
  const Status& last_failure() const { return failure_; }
};

}  // namespace

namespace {

// The stored text is used only if its code equals hr; otherwise hr comes back with empty text, so
// an unrelated earlier failure is not reported.
Status kept_failure(const DiscRecorder* object, HRESULT hr) {
  if (object && object->last_failure().code == hr) return object->last_failure();
  return {hr, {}};
}

}  // namespace

Status recorder_failure(IDiscRecorder2* recorder, HRESULT hr) {
  // The cast gives null for a null pointer or for another implementation of the interface, and
  // kept_failure handles both.
  return kept_failure(dynamic_cast<DiscRecorder*>(recorder), hr);
}

Status recorder_failure(IDiscRecorder2Ex* recorder, HRESULT hr) {
  return kept_failure(dynamic_cast<DiscRecorder*>(recorder), hr);
}

void imapi2_register_classes() {
  static std::once_flag once;
  // Callers may register repeatedly and from several threads; the registrations run once.
  std::call_once(once, [] {
    co_register_class(CLSID_MsftDiscMaster2, imapi2_create<DiscMaster, IDiscMaster2>);
    co_register_class(CLSID_MsftDiscRecorder2, imapi2_create<DiscRecorder, IDiscRecorder2>);
    co_register_class(CLSID_MsftDiscFormat2Data, create_disc_format2_data);
    co_register_class(CLSID_MsftDiscFormat2TrackAtOnce, create_disc_format2_track_at_once);
    co_register_class(CLSID_MsftDiscFormat2Erase, create_disc_format2_erase);
  });
}

// Profiles that differ only in write mode share one media type, such as restricted and sequential
// DVD-RW. A profile not listed maps to unknown.
IMAPI_MEDIA_PHYSICAL_TYPE imapi2_physical_type_of_profile(MmcProfile profile) {
  switch (profile) {
    case MmcProfile::cd_rom: return IMAPI_MEDIA_TYPE_CDROM;
    case MmcProfile::cd_r: return IMAPI_MEDIA_TYPE_CDR;
    case MmcProfile::cd_rw: return IMAPI_MEDIA_TYPE_CDRW;
    case MmcProfile::dvd_rom: return IMAPI_MEDIA_TYPE_DVDROM;
    case MmcProfile::dvd_r: return IMAPI_MEDIA_TYPE_DVDDASHR;
    case MmcProfile::dvd_ram: return IMAPI_MEDIA_TYPE_DVDRAM;
    case MmcProfile::dvd_rw_restricted: case MmcProfile::dvd_rw_sequential: return IMAPI_MEDIA_TYPE_DVDDASHRW;
    case MmcProfile::dvd_r_dl_sequential: case MmcProfile::dvd_r_dl_jump: return IMAPI_MEDIA_TYPE_DVDDASHR_DUALLAYER;
    case MmcProfile::dvd_plus_rw: return IMAPI_MEDIA_TYPE_DVDPLUSRW;
    case MmcProfile::dvd_plus_r: return IMAPI_MEDIA_TYPE_DVDPLUSR;
    case MmcProfile::dvd_plus_rw_dl: return IMAPI_MEDIA_TYPE_DVDPLUSRW_DUALLAYER;
    case MmcProfile::dvd_plus_r_dl: return IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER;
    case MmcProfile::bd_rom: return IMAPI_MEDIA_TYPE_BDROM;
    case MmcProfile::bd_r_sequential: case MmcProfile::bd_r_random: return IMAPI_MEDIA_TYPE_BDR;
    case MmcProfile::bd_re: return IMAPI_MEDIA_TYPE_BDRE;
    default: return IMAPI_MEDIA_TYPE_UNKNOWN;
  }
}

HRESULT imapi2_open_recorder(const std::string& unique_id, ComPtr<IDiscRecorder2>& out) {
  // Registration has to come before CoCreateInstance, which looks the class up.
  imapi2_register_classes();
  // Cleared first and assigned only at the end, so after a failure out is empty and never holds a
  // recorder without a drive.
  out.reset();
  ComPtr<IDiscRecorder2> recorder;
  HRESULT hr = CoCreateInstance(CLSID_MsftDiscRecorder2, nullptr, CLSCTX_ALL, IID_IDiscRecorder2, recorder.put_void());
  if (FAILED(hr)) return hr;
  BSTR id = SysAllocString(unique_id.c_str());
  hr = recorder->InitializeDiscRecorder(id);
  SysFreeString(id);
  if (FAILED(hr)) return hr;
  out = std::move(recorder);
  return S_OK;
}
