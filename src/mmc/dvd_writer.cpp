#include "mmc/dvd_writer.h"

#include <algorithm>
#include <cstring>

#include "mmc/writer_steps.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

namespace {

constexpr uint32_t CHUNK_SECTORS = 32;

enum class Group { sequential, plus, overwrite, unsupported };

Group group_of(uint32_t profile) {
  switch (profile) {
    case 0x11: case 0x14: case 0x15: return Group::sequential;
    case 0x1B: case 0x2B: return Group::plus;
    case 0x13: return Group::overwrite;
    default: return Group::unsupported;
  }
}

// Checks and sets the layer 0 size of a DVD+R DL; 0 or JOB_FAILED (logged).
int set_layer_break(MmcDevice* device, uint32_t lb, uint32_t n) {
  const JobContext* ctx = device->context;
  static const uint8_t read_cdb[12] = {0xAD, 0, 0, 0, 0, 0, 0, 0x20, 0, 0x0C, 0, 0};
  uint8_t structure[12] = {};
  uint32_t l0 = 0;
  if (mmc_command(device, read_cdb, 12, MMC_DATA_IN, structure, sizeof structure, 10) == 0) l0 = get32be(structure + 8);
  // Layer 1 never holds more than layer 0, and layer 0 no more than the disc's layer 0 capacity.
  bool valid = lb % 16 == 0 && lb < n && n - lb <= lb && (l0 == 0 || lb <= l0);
  if (!valid) {
    job_log(ctx, LOG_ERROR,
            "Layer break %u is not valid for %u sectors (must be a multiple of 16, at most %u sectors per layer).", lb, n,
            l0);
    return JOB_FAILED;
  }
  static const uint8_t send_cdb[12] = {0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 0x0C, 0, 0};
  uint8_t list[12] = {0x00, 0x0A, 0, 0, 0, 0, 0, 0, uint8_t(lb >> 24), uint8_t(lb >> 16), uint8_t(lb >> 8), uint8_t(lb)};
  SenseCode code = mmc_command(device, send_cdb, 12, MMC_DATA_OUT, list, sizeof list, 10);
  if (code != 0) {
    mmc_log_failure(ctx, "Setting the layer break", code);
    return JOB_FAILED;
  }
  job_log(ctx, LOG_INFO, "Layer break set: layer 0 = %u sectors, layer 1 = %u sectors.", lb, n - lb);
  return JOB_OK;
}

// Closes the track just written and the session (or the disc); JOB_OK or JOB_FAILED (logged).
int close_plus(MmcDevice* device, int finalize) {
  uint8_t info[40];
  int track = 1;
  if (mmc_read_track_information(device, 0xFF, info) == 0 && info[2] > 1) track = info[2] - 1;
  SenseCode code = mmc_close_track_session(device, 1, track);
  if (code != 0) mmc_log_failure(device->context, "Closing the track", code);
  if (!finalize) {
    code = mmc_close_track_session(device, 2, 0);
  } else {
    code = mmc_close_track_session(device, 6, 0);
    if (code != 0) code = mmc_close_track_session(device, 5, 0);
    if (code != 0) code = mmc_close_track_session(device, 2, 0);
  }
  if (code != 0) {
    mmc_log_failure(device->context, "Closing the session", code);
    return JOB_FAILED;
  }
  return JOB_OK;
}

// Everything after the drive was opened; the caller closes it.
int write_on_device(MmcDevice* device, const SectorSource* source, const WriterOptions* options) {
  const JobContext* ctx = device->context;
  const uint32_t n = source->sector_count;
  const uint32_t profile = mmc_get_profile(device);
  const char* name = mmc_profile_name(profile);
  job_log(ctx, LOG_INFO, "Disc: %s", name);
  const Group group = group_of(profile);
  if (group == Group::unsupported) {
    job_log(ctx, LOG_ERROR, "The advanced writer supports DVD-R, DVD-RW, DVD-R DL, DVD+R and DVD+R DL; this disc is %s.",
            name);
    return JOB_UNSUITABLE_DISC;
  }
  if (group != Group::sequential && options->simulate) {
    job_log(ctx, LOG_ERROR,
            "%s discs cannot be simulated: test writing exists only for CD-R/RW and DVD-R/RW in the recording standards.",
            name);
    return JOB_UNSUITABLE_DISC;
  }
  uint8_t track[40];
  bool have_track;
  if (group == Group::overwrite) {
    have_track = mmc_read_track_information(device, 1, track) == 0;
  } else {
    if (int result = mmc_ensure_blank(device, options)) return result;
    have_track = mmc_read_track_information(device, 1, track) == 0;
  }
  if (have_track) {
    uint32_t free_blocks = get32be(track + 16);
    if (free_blocks != 0 && free_blocks < n) {
      if (!options->overburn) {
        job_log(ctx, LOG_ERROR, "The data (%u sectors) is larger than the disc (%u sectors).", n, free_blocks);
        return JOB_NO_SPACE;
      }
      job_log(ctx, LOG_WARNING, "Overburning by %u sectors; most DVD drives refuse this.", n - free_blocks);
    }
  }
  if (options->layer_break > 0) {
    if (profile == 0x2B) {
      if (int result = set_layer_break(device, options->layer_break, n)) return result;
    } else {
      job_log(ctx, LOG_WARNING, "A custom layer break is only possible on DVD+R DL; the disc's own layout is used.");
    }
  }
  mmc_set_speed(device, options->speed, 1);

  uint32_t start = 0, count = n;
  if (group == Group::sequential) {
    if (mmc_set_write_parameters(device, options->simulate, !options->no_underrun_protection, 0, 0, 1)) return JOB_FAILED;
    count = static_cast<uint32_t>((uint64_t{n} + 15) / 16 * 16);
    const uint8_t reserve[10] = {0x53, 0, 0, 0, 0, uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8),
                                 uint8_t(count), 0};
    SenseCode code = mmc_command(device, reserve, 10, MMC_DATA_NONE, nullptr, 0, 60);
    if (code != 0) {
      mmc_log_failure(ctx, "Reserving the track", code);
      return JOB_FAILED;
    }
    if (options->simulate) job_log(ctx, LOG_INFO, "SIMULATION: the laser stays off, nothing will be written.");
    if (SenseCode failed = mmc_read_track_information(device, 0xFF, track)) {
      mmc_log_failure(ctx, "Reading the track information", failed);
      return JOB_FAILED;
    }
  } else if (mmc_read_track_information(device, 0xFF, track) == 0 && (track[7] & 1)) {
    start = get32be(track + 12);
  }

  AlignedBuffer buffer(CHUNK_SECTORS * SECTOR_BYTES);
  if (!buffer) return JOB_FAILED;
  WriteProgress progress;
  progress.start_tick = GetTickCount();
  progress.total = count;
  const char* text = options->simulate ? "Simulating" : "Writing";
  for (uint32_t pos = 0; pos < count;) {
    const uint32_t chunk = std::min(CHUNK_SECTORS, count - pos);
    if (job_cancelled(ctx)) {
      (void)mmc_synchronize_cache(device);  // best effort: the cancel is what is reported
      return JOB_CANCELLED;
    }
    uint32_t from_source = 0;
    if (pos < n) {
      from_source = std::min(chunk, n - pos);
      if (source->read(source->context, pos, from_source, buffer.data()) != 0) {
        job_log(ctx, LOG_ERROR, "Reading the source failed.");
        (void)mmc_synchronize_cache(device);  // best effort: the read failure is what is reported
        return JOB_FAILED;
      }
    }
    std::memset(buffer.data() + size_t{from_source} * SECTOR_BYTES, 0, size_t{chunk - from_source} * SECTOR_BYTES);
    SenseCode code = mmc_write10(device, static_cast<int32_t>(start + pos), static_cast<int>(chunk), buffer.data(),
                                 chunk * SECTOR_BYTES);
    if (code != 0) {
      int result = mmc_write_refused(device, static_cast<long>(start + pos), code);
      (void)mmc_synchronize_cache(device);  // best effort: the refused write is what is reported
      return result;
    }
    pos += chunk;
    progress.done = pos;
    mmc_report_progress(device, &progress, 2048.0, text);
  }
  job_progress(ctx, PHASE_FINALIZING, 100.0, -1, -1, "Flushing the drive cache");
  if (SenseCode code = mmc_synchronize_cache(device)) {
    mmc_log_failure(ctx, "Flushing the drive cache", code);
    mmc_log_host_reason(device, code);
    return JOB_FAILED;
  }
  mmc_wait_ready(device, 1800, "Finishing");
  if (group == Group::plus)
    if (int result = close_plus(device, options->finalize)) return result;
  mmc_log_completion(ctx, options->simulate, progress.start_tick);
  return JOB_OK;
}

}  // namespace

int dvd_write(const std::string& recorder_id, const SectorSource* source, const WriterOptions* options,
              const JobContext* ctx) {
  MmcDevice device;
  if (mmc_open(recorder_id, &device, ctx) != 0) return JOB_FAILED;
  int result = write_on_device(&device, source, options);
  mmc_close(&device);
  return result;
}
