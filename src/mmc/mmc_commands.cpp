// The own writers' job-level steps on an opened drive.
#include "mmc/mmc_commands.h"

#include <cstring>

#include "platform/os/clock.h"
#include "platform/os/text.h"

void mmc_set_speed(MmcDevice* device, double speed, bool dvd) {
  // 8x on a DVD asks for 8 * 1385 = 11080 kB/s; 0 stands for the maximum.
  DriveResult r = drive_set_write_speed(device->ex(), speed > 0 ? speed * (dvd ? 1385.0 : 176.4) : 0);
  if (!r.ok() && speed > 0)
    job_log(device->context, LOG_WARNING, "The drive did not accept the requested speed; it will choose one itself.");
}

void mmc_report_progress(MmcDevice* device, WriteProgress* p, double bytes_per_sector, const char* text) {
  uint32_t now = GetTickCount();
  // The unsigned difference stays right when the tick count wraps. The last report passes however
  // soon it comes, so the display reaches 100 percent.
  if (now - p->last_tick < 700 && p->done < p->total) return;
  p->last_tick = now;
  uint32_t elapsed_ms = now - p->start_tick;
  uint32_t elapsed_s = elapsed_ms / 1000;
  double percent = p->total ? static_cast<double>(p->done) * 100.0 / static_cast<double>(p->total) : -1.0;
  int remaining_s = -1;
  // Scales the elapsed time by what is left: 500 of 2000 done in 10 s gives 1500 * 10 / 500 = 30
  // s. The first two seconds give no estimate, and done > 0 guards the division.
  if (elapsed_ms >= 2000 && p->done > 0)
    remaining_s = static_cast<int>((p->total - p->done) * elapsed_s / p->done);
  std::string line = text;
  MmcBufferCapacity buffer;
  if (drive_buffer_capacity(device->ex(), buffer).ok() && buffer.size != 0) {
    // A size of 2000000 with 500000 blank is 75 percent full. The signed difference turns a blank
    // above the size into a negative fill, which keeps the plain text.
    int fill = static_cast<int>((static_cast<int64_t>(buffer.size) - static_cast<int64_t>(buffer.blank)) * 100.0 /
                                buffer.size);
    if (fill >= 0) {
      // The average since the start, over milliseconds so that it holds at every report.
      double rate = elapsed_ms > 0 ? p->done * bytes_per_sector / 1048576.0 / (elapsed_ms / 1000.0) : 0.0;
      line = format_text(PROGRESS_TEXT_CHARS, "%s  |  %.2f MB/s  |  buffer %d%%", text, rate, fill);
    }
  }
  line = std::string(utf8_prefix(line, PROGRESS_TEXT_CHARS));
  job_progress_amount(device->context, static_cast<uint64_t>(static_cast<double>(p->done) * bytes_per_sector));
  job_progress(device->context, PHASE_WRITING, percent, static_cast<int>(elapsed_s), remaining_s, line.c_str());
}

DriveProgress mmc_wait_progress(const MmcDevice* device, const char* text) {
  constexpr uint32_t polls_between_reports = 2000 / DRIVE_POLL_MS;
  // The callback owns a copy of the text and its own poll counter, so it may outlive the caller's
  // string, and each new wait reports at once. DRIVE_POLL_MS must not exceed 2000, or the modulo
  // would divide by zero.
  return [context = device->context, text = std::string(text), polls = uint32_t{0}](int) mutable {
    if (polls++ % polls_between_reports == 0) job_progress(context, PHASE_FINALIZING, -1.0, -1, -1, text.c_str());
  };
}

JobResult mmc_set_write_parameters(MmcDevice* device, bool test_write, bool underrun_protection, uint8_t multisession,
                                   uint8_t session_format, bool data_track) {
  uint8_t page[MMC_WRITE_PARAMETERS_PAGE_BYTES];
  if (DriveResult r = drive_read_write_parameters(device->ex(), page); !r.ok()) {
    mmc_log_failure(device->context, "Reading write parameters", r);
    return JOB_FAILED;
  }
  // Only the fields set below change; the others go back as the drive reported them.
  MmcWriteParameters p = mmc_decode_write_parameters(page);
  // Saved before the select, so mmc_close restores the page even when the select fails. A second
  // call on the same open device would save this job's settings instead of the drive's.
  std::memcpy(device->saved_page, page, sizeof page);
  device->saved_page[2] &= static_cast<uint8_t>(~0x10);  // never restore a test write
  device->page_saved = true;
  p.underrun_protection = underrun_protection;
  p.test_write = test_write;
  p.write_type = 2;  // session-at-once
  p.multisession = multisession;
  if (data_track) {
    p.track_mode = 5;
    p.data_block_type = 8;  // Mode 1, 2048 bytes
  } else {
    p.data_block_type = 0;  // raw audio, 2352 bytes
  }
  p.session_format = session_format;
  mmc_encode_write_parameters(p, page);
  if (DriveResult r = drive_select_write_parameters(device->ex(), page); !r.ok()) {
    mmc_log_failure(device->context, test_write ? "Enabling simulation (test write)" : "Setting write parameters", r);
    return JOB_FAILED;
  }
  return JOB_OK;
}

JobResult mmc_ensure_blank(MmcDevice* device, const WriterOptions* options) {
  MmcDiscInformation info;
  if (DriveResult r = drive_disc_info(device->ex(), info); !r.ok()) {
    mmc_log_failure(device->context, "Reading disc information", r);
    return JOB_UNSUITABLE_DISC;
  }
  // Only a blank status passes; a disc that could still be appended to is treated like a full one.
  if (info.status == MmcDiscStatus::blank) return JOB_OK;
  // Erasing destroys data, so it takes both a rewritable disc and the overwrite option.
  if (!info.erasable || !options->overwrite) {
    if (info.erasable)
      job_log(device->context, LOG_ERROR, "This operation needs a blank disc. %s to erase this rewritable one.",
              job_control_advice(device->context, CONTROL_OVERWRITE));
    else
      job_log(device->context, LOG_ERROR, "This operation needs a blank disc.");
    return JOB_UNSUITABLE_DISC;
  }
  job_log(device->context, LOG_INFO, "Disc is not blank - quick erasing it first.");
  if (DriveResult r = drive_blank(device->ex(), 1, mmc_wait_progress(device, "Erasing")); !r.ok()) {
    mmc_log_failure(device->context, "Erasing", r);
    return JOB_FAILED;
  }
  // The status is read again because a successful erase command alone does not prove the disc
  // blank.
  if (DriveResult r = drive_disc_info(device->ex(), info); !r.ok() || info.status != MmcDiscStatus::blank) {
    job_log(device->context, LOG_ERROR, "The disc could not be erased.");
    return JOB_FAILED;
  }
  return JOB_OK;
}

namespace {

// Each query may fail by itself and then leaves its defaults in info, so mmc_query_disc returns
// JOB_OK even when no fact could be read.
void query_open_disc(MmcDevice* device, DiscInfo* info) {
  info->profile = drive_loaded_profile(device->ex());
  MmcDiscInformation disc;
  const bool have_disc = drive_disc_info(device->ex(), disc).ok();
  if (have_disc) info->blank = disc.status == MmcDiscStatus::blank;
  if (mmc_profile_cd(info->profile)) {
    if (have_disc) info->capacity = mmc_cd_lead_out_lba(disc);
    return;
  }
  // Unknown facts stay 0: the callers fall back to the disc's own layout.
  MmcTrackInformation track;
  // On a blank disc track 1 starting at 0 with 2295104 free blocks gives a capacity of 2295104.
  if (drive_track_info(device->ex(), 1, track).ok()) info->capacity = track.start + track.free_blocks;
  MmcLayerBoundary boundary;
  // The boundary is asked for only on DVD+R DL, and the break counts as changeable only until it
  // has been initialized.
  if (info->profile == MmcProfile::dvd_plus_r_dl && drive_layer_boundary(device->ex(), boundary).ok()) {
    info->layer0_capacity = boundary.layer0_capacity;
    info->layer_break_changeable = !boundary.initialized;
  }
}

}  // namespace

JobResult mmc_query_disc(const std::string& unique_id, DiscInfo* info, const JobContext* context) {
  *info = DiscInfo();
  MmcDevice device;
  if (JobResult opened = mmc_open(unique_id, &device, context); opened != JOB_OK) return opened;
  query_open_disc(&device, info);
  mmc_close(&device);
  return JOB_OK;
}
