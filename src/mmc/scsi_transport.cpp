// Opening and closing a drive for the own writers, and the texts of failed drive commands.
#include "mmc/scsi_transport.h"

#include "platform/os/text.h"

JobResult mmc_open(const std::string& unique_id, MmcDevice* device, const JobContext* context) {
  *device = MmcDevice();
  device->context = context;
  HRESULT hr = imapi2_open_recorder(unique_id, device->recorder);
  if (FAILED(hr)) {
    job_log_hresult(context, hr, "Opening recorder");
    return JOB_FAILED;
  }
  hr = device->recorder.query(IID_IDiscRecorder2Ex, device->recorder_ex);
  if (FAILED(hr)) {
    job_log_hresult(context, hr, "Opening the SCSI pass-through");
    device->recorder.reset();
    return JOB_FAILED;
  }
  BSTR client = SysAllocString("Kestrila");
  hr = device->recorder->AcquireExclusiveAccess(VARIANT_FALSE, client);
  SysFreeString(client);
  if (FAILED(hr)) {
    job_log_status(context, recorder_failure(device->recorder.get(), hr), "Getting exclusive access to the drive (is another program using it?)");
    device->recorder_ex.reset();
    device->recorder.reset();
    return JOB_FAILED;
  }
  device->exclusive = true;
  // Notifications left on only let the desktop see the disc change; the write does not depend on it.
  (void)device->recorder->DisableMcn();
  return JOB_OK;
}

void mmc_close(MmcDevice* device) {
  if (device->page_saved && device->recorder_ex) {
    // A drive left with this job's write parameters (a test write, say) would misuse them later.
    if (DriveResult r = drive_select_write_parameters(device->ex(), device->saved_page); !r.ok())
      job_log(device->context, LOG_WARNING, "Restoring the drive's write parameters failed: %s",
              mmc_result_text(r).c_str());
    device->page_saved = false;
  }
  if (device->exclusive && device->recorder) {
    // Nothing is left to report once the job ended: a recorder that keeps notifications off or
    // cannot be released shows it to the next user of the drive, which gets its own error.
    (void)device->recorder->EnableMcn();
    (void)device->recorder->ReleaseExclusiveAccess();
    device->exclusive = false;
  }
  device->recorder_ex.reset();
  device->recorder.reset();
}

const char* mmc_sense_text(const MmcSense& sense) {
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
    if (r.asc == sense.asc && (r.ascq < 0 || r.ascq == sense.ascq)) return r.text;
  if (sense.key == 3) return "medium error";
  if (sense.key == 4) return "hardware error";
  return "drive error";
}

std::string mmc_result_text(const DriveResult& r) {
  if (!r.answered() && !r.text.empty())  // the device layer's own text names the device and the command
    return format_text(600, "%s (0x%08X)", r.text.c_str(), static_cast<unsigned>(r.error));
  if (!r.answered()) {
    const char* name = mmc_opcode_name(r.opcode);
    return (name ? std::string(name) : format_text(15, "command 0x%02X", r.opcode)) + ": " + describe_hresult(r.error, 600);
  }
  return format_text(200, "%s (sense %X/%02X/%02X)", mmc_sense_text(r.sense), r.sense.key, r.sense.asc, r.sense.ascq);
}

void mmc_log_failure(const JobContext* context, const char* action, const DriveResult& result) {
  job_log(context, LOG_ERROR, "%s failed: %s", action, mmc_result_text(result).c_str());
  if (int e = result.host_errno())
    job_log(context, LOG_ERROR, "The recorder could not store the disc: %s",
            describe_hresult(HRESULT_FROM_WIN32(e), 600).c_str());
}
