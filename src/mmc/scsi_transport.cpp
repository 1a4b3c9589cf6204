// Raw command transport and sense handling.
#include "mmc/scsi_transport.h"

#include <cstring>

#include "formats/byte_order.h"

#include "platform/imapi2/imapi2.h"
#include "mmc/mmc_commands.h"
#include "platform/os/clock.h"

int mmc_open(const std::string& unique_id, MmcDevice* device, const JobContext* context) {
  *device = MmcDevice();
  device->context = context;
  HRESULT hr = imapi2_open_recorder(unique_id, device->recorder);
  if (FAILED(hr)) {
    job_log_hresult(context, hr, "Opening recorder");
    return 1;
  }
  hr = device->recorder.query(IID_IDiscRecorder2Ex, device->recorder_ex);
  if (FAILED(hr)) {
    job_log_hresult(context, hr, "Opening the SCSI pass-through");
    device->recorder.reset();
    return 1;
  }
  BSTR client = SysAllocString("Kestrila");
  hr = device->recorder->AcquireExclusiveAccess(VARIANT_FALSE, client);
  SysFreeString(client);
  if (FAILED(hr)) {
    job_log_status(context, recorder_failure(device->recorder.get(), hr), "Getting exclusive access to the drive (is another program using it?)");
    device->recorder_ex.reset();
    device->recorder.reset();
    return 1;
  }
  device->exclusive = 1;
  // Notifications left on only let the desktop see the disc change; the write does not depend on it.
  (void)device->recorder->DisableMcn();
  return 0;
}

void mmc_close(MmcDevice* device) {
  if (device->saved_page_length != 0 && device->recorder_ex) {
    // A drive left with this job's write parameters (a test write, say) would misuse them later.
    if (SenseCode code = mmc_mode_select(device, device->saved_page, device->saved_page_length))
      job_log(device->context, LOG_WARNING, "Restoring the drive's write parameters failed: %s (sense %X/%02X/%02X)",
              mmc_sense_text(code), code >> 16 & 0xF, code >> 8 & 0xFF, code & 0xFF);
    device->saved_page_length = 0;
  }
  if (device->exclusive && device->recorder) {
    // Nothing is left to report once the job ended: a recorder that keeps notifications off or
    // cannot be released shows it to the next user of the drive, which gets its own error.
    (void)device->recorder->EnableMcn();
    (void)device->recorder->ReleaseExclusiveAccess();
    device->exclusive = 0;
  }
  device->recorder_ex.reset();
  device->recorder.reset();
}

SenseCode mmc_command(MmcDevice* device, const uint8_t* cdb, int cdb_length, int direction, void* buffer,
                      uint32_t length, uint32_t timeout_s) {
  uint8_t command[16] = {};
  uint8_t sense[18] = {};
  ULONG fetched = 0;
  std::memcpy(command, cdb, static_cast<size_t>(cdb_length));
  HRESULT hr = E_POINTER;
  IDiscRecorder2Ex* ex = device->recorder_ex.get();
  auto* data = static_cast<BYTE*>(buffer);
  if (!ex) hr = E_POINTER;
  else if (direction == MMC_DATA_OUT && length)
    hr = ex->SendCommandSendDataToDevice(command, static_cast<ULONG>(cdb_length), sense, timeout_s, data, length);
  else if (direction == MMC_DATA_IN && length)
    hr = ex->SendCommandGetDataFromDevice(command, static_cast<ULONG>(cdb_length), sense, timeout_s, data, length, &fetched);
  else
    hr = ex->SendCommandNoData(command, static_cast<ULONG>(cdb_length), sense, timeout_s);
  if (hr == S_IMAPI_COMMAND_HAS_SENSE_DATA) {
    SenseCode code = (sense[2] & 0x0F) << 16 | sense[12] << 8 | sense[13];
    if (code == 0x30C00) device->host_errno = static_cast<int>(get32be(sense + 8) & 0xFFFF);
    return code;
  }
  if (SUCCEEDED(hr)) return 0;
  job_log(device->context, LOG_ERROR, "SCSI command 0x%02X: %s", cdb[0],
          status_text(recorder_failure(device->recorder.get(), hr)).c_str());
  return -1;
}

void mmc_log_host_reason(MmcDevice* device, SenseCode code) {
  if (code != 0x30C00 || device->host_errno == 0) return;
  job_log(device->context, LOG_ERROR, "The recorder could not store the disc: %s",
          describe_hresult(HRESULT_FROM_WIN32(device->host_errno), 600).c_str());
  device->host_errno = 0;
}

const char* mmc_sense_text(SenseCode code) {
  if (code == -1) return "drive error";
  int key = code >> 16 & 0xF, asc = code >> 8 & 0xFF, ascq = code & 0xFF;
  struct Row {
    int asc, ascq;  // ascq -1 = any
    const char* text;
  };
  static const Row rows[] = {
      {0x04, 0x08, "long write in progress"},
      {0x04, 0x07, "operation in progress"},
      {0x20, -1, "command not supported"},
      {0x24, -1, "invalid field in command (option not supported by this drive/disc)"},
      {0x26, -1, "invalid field in parameter list"},
      {0x2C, -1, "command sequence error"},
      {0x3A, -1, "no disc in drive"},
      {0x21, 0x02, "invalid address for write"},
      {0x21, -1, "address out of range"},
      {0x30, 0x05, "cannot write: incompatible disc"},
      {0x30, -1, "incompatible disc"},
      {0x63, -1, "end of user area reached (disc full / overburn refused)"},
      {0x64, -1, "illegal mode for this track"},
      {0x73, 0x03, "power calibration area almost full"},
      {0x73, -1, "power calibration error"},
      {0x0C, -1, "write error"},
      {0x72, -1, "session fixation error"},
      {0x28, -1, "disc changed"},
      {0x29, -1, "drive was reset"},
  };
  for (const auto& r : rows)
    if (r.asc == asc && (r.ascq < 0 || r.ascq == ascq)) return r.text;
  if (key == 3) return "medium error";
  if (key == 4) return "hardware error";
  return "drive error";
}

void mmc_log_failure(const JobContext* context, const char* action, SenseCode code) {
  job_log(context, LOG_ERROR, "%s failed: %s (sense %X/%02X/%02X)", action, mmc_sense_text(code), code >> 16 & 0xF,
          code >> 8 & 0xFF, code & 0xFF);
}

int mmc_is_busy(SenseCode code) {
  if (code <= 0 || (code & 0xFFF00) != 0x20400) return 0;
  int ascq = code & 0xFF;
  return ascq == 1 || ascq == 4 || ascq == 7 || ascq == 8;
}

void mmc_wait_ready(MmcDevice* device, int seconds, const char* text) {
  static const uint8_t test_unit_ready[6] = {0x00, 0, 0, 0, 0, 0};
  static const uint8_t disc_information[10] = {0x51, 0, 0, 0, 0, 0, 0, 0, 0x22, 0};
  const long polls = 2L * seconds;
  for (long i = 0; i < polls; ++i) {
    SenseCode code = mmc_command(device, test_unit_ready, 6, MMC_DATA_NONE, nullptr, 0, 10);
    if (code == 0) {
      uint8_t info[34];
      if (!mmc_is_busy(mmc_command(device, disc_information, 10, MMC_DATA_IN, info, sizeof info, 10))) return;
    } else if (!mmc_is_busy(code) && (code < 0 || (code >> 16 & 0xF) != 6)) {
      return;
    }
    if (i % 4 == 0) job_progress(device->context, PHASE_FINALIZING, -1.0, -1, -1, text);
    Sleep(500);
  }
  job_log(device->context, LOG_WARNING, "The drive is still busy after %d seconds.", seconds);
}
