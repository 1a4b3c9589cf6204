// IMAPI2 stand-in: MsftDiscFormat2Data, the media queries (supported media, physical type, media
// state, total and free sectors, write speeds), each computed from MMC answers of the recorder.
#include <cstring>
#include <string>

#include "formats/byte_order.h"
#include "platform/com/com_ptr.h"
#include "platform/imapi2/imapi2.h"
#include "platform/imapi2/imapi2_object.h"

namespace {

bool writable_profile(uint16_t p) {
  switch (p) {
    case 0x09: case 0x0A: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16:
    case 0x1A: case 0x1B: case 0x2A: case 0x2B: case 0x41: case 0x42: case 0x43: return true;
    default: return false;
  }
}
bool random_profile(uint16_t p) { return p == 0x12 || p == 0x13 || p == 0x1A || p == 0x2A || p == 0x43; }
bool cd_profile(uint16_t p) { return p >= 0x08 && p <= 0x0A; }

// One command; 0 good, the packed sense, or 0xFFFFFFFF when the command did not complete.
uint32_t run(IDiscRecorder2Ex* ex, std::initializer_list<uint8_t> bytes, uint8_t* buffer, uint32_t length) {
  uint8_t cdb[16] = {}, sense[18] = {};
  std::memcpy(cdb, bytes.begin(), bytes.size());
  ULONG fetched = 0;
  HRESULT hr = length ? ex->SendCommandGetDataFromDevice(cdb, static_cast<ULONG>(bytes.size()), sense, 10, buffer, length, &fetched)
                      : ex->SendCommandNoData(cdb, static_cast<ULONG>(bytes.size()), sense, 10);
  if (FAILED(hr)) return 0xFFFFFFFF;
  if (hr == S_IMAPI_COMMAND_HAS_SENSE_DATA) return uint32_t(sense[2] & 0x0F) << 16 | sense[12] << 8 | sense[13];
  return 0;
}

HRESULT failure_of(uint32_t code) {
  if (code == 0xFFFFFFFF) return E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE;
  if ((code & 0xFFFF00) == 0x023A00) return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
  if ((code & 0xFFFF00) == 0x020400) return E_IMAPI_RECORDER_MEDIA_BUSY;
  return E_IMAPI_RECORDER_INVALID_RESPONSE_FROM_DEVICE;
}

class FormatData final : public Imapi2Object<IDiscFormat2Data> {
 public:
  ~FormatData() { SysFreeString(client_); }

  HRESULT put_Recorder(IDiscRecorder2* recorder) override {
    if (!recorder) return E_POINTER;
    ComPtr<IDiscRecorder2Ex> ex;
    HRESULT hr = recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void());
    if (FAILED(hr)) return E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED;
    recorder->AddRef();
    recorder_ = ComPtr<IDiscRecorder2>(recorder);
    ex_ = std::move(ex);
    return S_OK;
  }
  HRESULT get_Recorder(IDiscRecorder2** recorder) override {
    if (!recorder) return E_POINTER;
    *recorder = recorder_.get();
    if (*recorder) (*recorder)->AddRef();
    return S_OK;
  }
  HRESULT put_ClientName(BSTR name) override {
    if (bstr_view(name).empty()) return E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID;
    SysFreeString(client_);
    client_ = SysAllocString(name);
    return S_OK;
  }
  HRESULT get_ClientName(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(client_ ? client_ : "");
    return S_OK;
  }
  HRESULT IsRecorderSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) override {
    if (!recorder || !value) return E_POINTER;
    ComPtr<IDiscRecorder2Ex> ex;
    *value = SUCCEEDED(recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void())) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT IsCurrentMediaSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) override {
    if (!recorder || !value) return E_POINTER;
    *value = VARIANT_FALSE;
    ComPtr<IDiscRecorder2Ex> ex;
    if (FAILED(recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void()))) return E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED;
    uint16_t profile = 0;
    if (uint32_t code = current_profile(ex.get(), profile)) return failure_of(code);
    if (writable_profile(profile)) *value = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get_CurrentPhysicalMediaType(IMAPI_MEDIA_PHYSICAL_TYPE* value) override {
    if (!value) return E_POINTER;
    *value = IMAPI_MEDIA_TYPE_UNKNOWN;
    uint16_t profile = 0;
    if (HRESULT hr = media_profile(profile); FAILED(hr)) return hr;
    *value = imapi2_physical_type_of_profile(profile);
    return S_OK;
  }
  HRESULT get_CurrentMediaStatus(IMAPI_FORMAT2_DATA_MEDIA_STATE* value) override {
    if (!value) return E_POINTER;
    *value = IMAPI_FORMAT2_DATA_MEDIA_STATE_UNKNOWN;
    uint16_t profile = 0;
    if (HRESULT hr = media_profile(profile); FAILED(hr)) return hr;
    uint8_t info[34] = {};
    if (uint32_t code = run(ex_.get(), {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, info, sizeof info)) return failure_of(code);
    uint32_t bits = 0;
    if (!writable_profile(profile)) bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_UNSUPPORTED_MEDIA;
    if (random_profile(profile)) bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_OVERWRITE_ONLY;
    switch (info[2] & 3) {
      case 0: bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_BLANK; break;
      case 1:
        bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_APPENDABLE;
        if ((info[2] >> 2 & 3) == 1) bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_NON_EMPTY_SESSION;
        break;
      default:
        if (!random_profile(profile)) bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_FINALIZED;
    }
    uint8_t mode[16] = {};
    if (!run(ex_.get(), {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, sizeof mode, 0}, mode, sizeof mode) && (mode[3] & 0x80))
      bits |= IMAPI_FORMAT2_DATA_MEDIA_STATE_WRITE_PROTECTED;
    *value = static_cast<IMAPI_FORMAT2_DATA_MEDIA_STATE>(bits);
    return S_OK;
  }
  HRESULT get_TotalSectorsOnMedia(LONG* value) override { return sectors(value, nullptr, nullptr); }
  HRESULT get_FreeSectorsOnMedia(LONG* value) override { return sectors(nullptr, value, nullptr); }
  HRESULT get_NextWritableAddress(LONG* value) override {
    HRESULT hr = sectors(nullptr, nullptr, value);
    return SUCCEEDED(hr) && *value < 0 ? E_IMAPI_DF2DATA_INVALID_MEDIA_STATE : hr;
  }
  HRESULT get_SupportedWriteSpeeds(SAFEARRAY** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    uint16_t profile = 0;
    if (HRESULT hr = media_profile(profile); FAILED(hr)) return hr;
    uint8_t data[8 + 16 * 32] = {};
    if (uint32_t code = run(ex_.get(), {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0x03, 0}, data, sizeof data))
      return failure_of(code);
    uint32_t count = std::min<uint32_t>(32, (get32be(data) >= 4 ? get32be(data) - 4 : 0) / 16);
    *value = SafeArrayCreateVector(VT_VARIANT, 0, count);
    if (!*value) return E_OUTOFMEMORY;
    // kB/s of user data to sectors per second: CD speeds count 2352-byte frames, others 2048.
    double sector_bytes = cd_profile(profile) ? 2352.0 : 2048.0;
    for (uint32_t i = 0; i < count; ++i) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_I4;
      v.lVal = static_cast<LONG>(get32be(data + 8 + 16 * i + 12) * 1000.0 / sector_bytes + 0.5);
      LONG index = static_cast<LONG>(i);
      SafeArrayPutElement(*value, &index, &v);
    }
    return S_OK;
  }

 private:
  static uint32_t current_profile(IDiscRecorder2Ex* ex, uint16_t& profile) {
    uint8_t config[8] = {};
    uint32_t code = run(ex, {0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}, config, sizeof config);
    profile = static_cast<uint16_t>(config[6] << 8 | config[7]);
    return code;
  }
  // The loaded disc's profile; fails without a recorder or a disc.
  HRESULT media_profile(uint16_t& profile) {
    if (!ex_) return E_IMAPI_RECORDER_REQUIRED;
    if (uint32_t code = current_profile(ex_.get(), profile)) return failure_of(code);
    if (uint32_t code = run(ex_.get(), {0, 0, 0, 0, 0, 0}, nullptr, 0); (code & 0xFFFF00) == 0x023A00 || !profile)
      return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
    return S_OK;
  }
  // Total and free sectors and the next writable address (-1 when none), from the disc and the
  // last track's information.
  HRESULT sectors(LONG* total, LONG* free_sectors, LONG* nwa) {
    if (total) *total = 0;
    if (free_sectors) *free_sectors = 0;
    if (nwa) *nwa = -1;
    if (!total && !free_sectors && !nwa) return E_POINTER;
    uint16_t profile = 0;
    if (HRESULT hr = media_profile(profile); FAILED(hr)) return hr;
    uint8_t info[34] = {};
    if (uint32_t code = run(ex_.get(), {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, info, sizeof info)) return failure_of(code);
    uint8_t track[40] = {};
    uint8_t last = info[6];
    if (uint32_t code = run(ex_.get(), {0x52, 0x01, 0, 0, 0, last, 0, 0, 40, 0}, track, sizeof track))
      return failure_of(code);
    uint32_t start = get32be(track + 8), size = get32be(track + 24), free_blocks = get32be(track + 16);
    bool nwa_valid = track[7] & 1;
    if (total) *total = static_cast<LONG>(start + size);
    if (cd_profile(profile) && info[21] != 0xFF && total)
      *total = static_cast<LONG>((info[21] * 60 + info[22]) * 75 + info[23] - 150);
    if (free_sectors) *free_sectors = static_cast<LONG>(nwa_valid || random_profile(profile) ? free_blocks : 0);
    if (nwa && nwa_valid) *nwa = static_cast<LONG>(get32be(track + 12));
    return S_OK;
  }

  const IID& interface_id() const override { return IID_IDiscFormat2Data; }
  ComPtr<IDiscRecorder2> recorder_;
  ComPtr<IDiscRecorder2Ex> ex_;
  BSTR client_ = nullptr;
};

}  // namespace

HRESULT create_disc_format2_data(REFIID riid, void** ppv) { return imapi2_create<FormatData, IDiscFormat2Data>(riid, ppv); }
