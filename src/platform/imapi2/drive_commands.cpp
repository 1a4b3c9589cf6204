// MMC commands of the stand-in's writers.
#include "platform/imapi2/drive_commands.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "formats/byte_order.h"
#include "platform/os/clock.h"

namespace {

// The host's reason (an errno) that the recorder gave with its last write error (3/0C/00) on this
// thread, in the sense's command-specific information; 0 when it gave none.
thread_local int t_store_errno = 0;

}  // namespace

uint32_t drive_command(IDiscRecorder2Ex* ex, const uint8_t* cdb, size_t cdb_length, int direction, void* buffer,
                       uint32_t length, int* progress) {
  uint8_t command[16] = {}, sense[18] = {};
  std::memcpy(command, cdb, cdb_length);
  ULONG fetched = 0;
  auto* data = static_cast<BYTE*>(buffer);
  ULONG n = static_cast<ULONG>(cdb_length);
  HRESULT hr = direction == 2   ? ex->SendCommandGetDataFromDevice(command, n, sense, 60, data, length, &fetched)
               : direction == 1 ? ex->SendCommandSendDataToDevice(command, n, sense, 60, data, length)
                                : ex->SendCommandNoData(command, n, sense, 60);
  if (progress) *progress = -1;
  if (FAILED(hr)) return DRIVE_NO_ANSWER;
  if (hr != S_IMAPI_COMMAND_HAS_SENSE_DATA) return 0;
  if (progress && (sense[15] & 0x80)) *progress = sense[16] << 8 | sense[17];
  uint32_t code = uint32_t(sense[2] & 0x0F) << 16 | uint32_t(sense[12]) << 8 | sense[13];
  if (code == 0x030C00) t_store_errno = static_cast<int>(get32be(sense + 8) & 0xFFFF);
  return code;
}

bool drive_busy(uint32_t code) {
  if (code == DRIVE_NO_ANSWER || (code & 0xFFFF00) != 0x020400) return false;
  uint8_t q = code & 0xFF;
  return q == 1 || q == 4 || q == 7 || q == 8;
}

uint32_t drive_wait_ready(IDiscRecorder2Ex* ex, int max_polls, const std::function<void(int)>& on_progress) {
  static const uint8_t tur[6] = {0x00, 0, 0, 0, 0, 0};
  uint32_t code = 0;
  for (int poll = 0; poll < max_polls; ++poll) {
    int progress = -1;
    code = drive_command(ex, tur, 6, 0, nullptr, 0, &progress);
    if (!drive_busy(code)) return code;
    if (on_progress) on_progress(progress);
    Sleep(DRIVE_POLL_MS);
  }
  return code;
}

uint32_t drive_command_retrying(IDiscRecorder2Ex* ex, const uint8_t* cdb, size_t cdb_length, int direction,
                                void* buffer, uint32_t length, int max_tries) {
  uint32_t code = 0;
  for (int attempt = 0; attempt < max_tries; ++attempt) {
    code = drive_command(ex, cdb, cdb_length, direction, buffer, length);
    if (!drive_busy(code)) return code;
    Sleep(20);
  }
  return code;
}

HRESULT drive_failure(uint32_t code) {
  if (code == DRIVE_NO_ANSWER) return E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE;
  uint32_t key = code >> 16, asc = code >> 8 & 0xFF;
  if (key == 2 && asc == 0x3A) return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
  if (drive_busy(code)) return E_IMAPI_RECORDER_MEDIA_BUSY;
  if (key == 7 || (asc == 0x27)) return E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED;
  if (asc == 0x63) return E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA;
  if (asc == 0x30) return E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE;
  if (code == 0x030C00 && t_store_errno) return HRESULT_FROM_WIN32(std::exchange(t_store_errno, 0));  // the host's reason
  if (key == 3 || key == 4) return E_IMAPI_LOSS_OF_STREAMING;
  return E_IMAPI_RECORDER_INVALID_RESPONSE_FROM_DEVICE;
}

uint16_t drive_profile(IDiscRecorder2Ex* ex) {
  static const uint8_t cdb[10] = {0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0};
  uint8_t config[8] = {};
  if (drive_command(ex, cdb, 10, 2, config, sizeof config)) return 0;
  return static_cast<uint16_t>(config[6] << 8 | config[7]);
}

bool drive_writable_profile(uint16_t p) {
  switch (p) {
    case 0x09: case 0x0A: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16:
    case 0x1A: case 0x1B: case 0x2A: case 0x2B: case 0x41: case 0x42: case 0x43: return true;
    default: return false;
  }
}
bool drive_random_profile(uint16_t p) { return p == 0x12 || p == 0x13 || p == 0x1A || p == 0x2A || p == 0x43; }
bool drive_cd_profile(uint16_t p) { return p >= 0x08 && p <= 0x0A; }

uint32_t drive_disc_info(IDiscRecorder2Ex* ex, DriveDiscInfo& info) {
  static const uint8_t cdb[10] = {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0};
  uint8_t d[34] = {};
  info = DriveDiscInfo();
  if (uint32_t code = drive_command(ex, cdb, 10, 2, d, sizeof d)) return code;
  info.status = d[2] & 3;
  info.erasable = d[2] & 0x10;
  info.sessions = uint32_t(d[9]) << 8 | d[4];
  info.first_track_last_session = uint32_t(d[10]) << 8 | d[5];
  info.last_track_last_session = uint32_t(d[11]) << 8 | d[6];
  static const uint8_t sense_cdb[10] = {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 16, 0};
  uint8_t mode[16] = {};
  info.write_protected = !drive_command(ex, sense_cdb, 10, 2, mode, sizeof mode) && (mode[3] & 0x80);
  return 0;
}

uint32_t drive_track_info(IDiscRecorder2Ex* ex, uint32_t number, DriveTrackInfo& info) {
  uint8_t cdb[10] = {0x52, 0x01, uint8_t(number >> 24), uint8_t(number >> 16), uint8_t(number >> 8), uint8_t(number),
                     0, 0, 40, 0};
  uint8_t t[40] = {};
  info = DriveTrackInfo();
  if (uint32_t code = drive_command(ex, cdb, 10, 2, t, sizeof t)) return code;
  info.number = uint32_t(t[32]) << 8 | t[2];
  info.session = uint32_t(t[33]) << 8 | t[3];
  info.blank = t[6] & 0x40;
  info.start = get32be(t + 8);
  info.next_writable_valid = t[7] & 1;
  info.next_writable = get32be(t + 12);
  info.free_blocks = get32be(t + 16);
  info.size = get32be(t + 24);
  return 0;
}

HRESULT drive_set_write_parameters(IDiscRecorder2Ex* ex, const WriteParameters& parameters) {
  static const uint8_t sense_cdb[10] = {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 72, 0};
  uint8_t data[72] = {};
  if (uint32_t code = drive_command(ex, sense_cdb, 10, 2, data, sizeof data)) return drive_failure(code);
  uint32_t descriptors = get16be(data + 6);
  if (descriptors > 8) return E_IMAPI_RECORDER_INVALID_MODE_PARAMETERS;
  uint8_t list[8 + 52] = {};
  uint8_t* page = list + 8;
  std::memcpy(page, data + 8 + descriptors, 52);
  page[0] &= 0x3F;
  page[1] = 50;
  page[2] = uint8_t((parameters.underrun_protection ? 0x40 : 0) | (parameters.write_type & 0x0F));
  page[3] = uint8_t(parameters.multisession << 6 | (parameters.track_mode & 0x0F));
  page[4] = parameters.block_type;
  page[8] = 0;  // CD-DA / CD-ROM session
  page[14] = uint8_t(parameters.audio_pause >> 8), page[15] = uint8_t(parameters.audio_pause);
  uint8_t cdb[10] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, sizeof list, 0};
  uint32_t code = drive_command(ex, cdb, 10, 1, list, sizeof list);
  return code ? drive_failure(code) : S_OK;
}

void drive_set_write_speed(IDiscRecorder2Ex* ex, uint32_t sectors_per_second, bool cd) {
  uint32_t kbps = sectors_per_second == 0xFFFFFFFF
                      ? 0xFFFF
                      : std::min<uint32_t>(0xFFFE, uint32_t(sectors_per_second * (cd ? 2352.0 : 2048.0) / 1000.0 + 0.5));
  uint8_t cdb[12] = {0xBB, 0, 0xFF, 0xFF, uint8_t(kbps >> 8), uint8_t(kbps), 0, 0, 0, 0, 0, 0};
  (void)drive_command(ex, cdb, 12, 0, nullptr, 0);
}

HRESULT drive_calibrate(IDiscRecorder2Ex* ex) {
  static const uint8_t opc[10] = {0x54, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  uint32_t code = drive_command_retrying(ex, opc, 10, 0, nullptr, 0);
  return code && code >> 16 != 5 ? drive_failure(code) : S_OK;
}

HRESULT RecorderBinding::bind(IDiscRecorder2* r, HRESULT not_supported) {
  if (!r) return E_POINTER;
  ComPtr<IDiscRecorder2Ex> raw;
  if (FAILED(r->QueryInterface(IID_IDiscRecorder2Ex, raw.put_void()))) return not_supported;
  r->AddRef();
  recorder = ComPtr<IDiscRecorder2>(r);
  ex = std::move(raw);
  return S_OK;
}

HRESULT RecorderBinding::get(IDiscRecorder2** out) const {
  if (!out) return E_POINTER;
  *out = recorder.get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

HRESULT RecorderBinding::set_client(BSTR name, HRESULT invalid) {
  if (bstr_view(name).empty()) return invalid;
  client = std::string(bstr_view(name));
  return S_OK;
}

HRESULT RecorderBinding::acquire_exclusive() {
  if (!recorder) return E_IMAPI_RECORDER_REQUIRED;
  BSTR name = SysAllocString(client.empty() ? "IMAPI2" : client.c_str());
  HRESULT hr = recorder->AcquireExclusiveAccess(VARIANT_FALSE, name);
  SysFreeString(name);
  return hr;
}

void RecorderBinding::release_exclusive() {
  if (recorder) (void)recorder->ReleaseExclusiveAccess();
}
