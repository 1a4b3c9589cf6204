/*
 * Writes one sector source to a DVD as a single track. dvd_write opens the drive, hands it to
 * write_on_device and closes it whatever the result, so an early return in between still gives the
 * drive back. The disc's group decides the steps around the shared write loop: sequential discs
 * need write parameters and a reserved track before the first write, plus discs need track and
 * session closed after the cache flush, restricted overwrite needs neither. MmcDevice carries the
 * drive, the job context and the saved parameter page through the helpers.
 */
#include "mmc/dvd_writer.h"

#include <algorithm>
#include <cstring>

#include "mmc/writer_steps.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

namespace {

// Two DVD error correction blocks of 16 sectors, so full chunks keep the position on a block
// boundary: 0, 32, 64.
constexpr uint32_t CHUNK_SECTORS = 32;

enum class Group { sequential, plus, overwrite, unsupported };

// A profile not listed here is refused before anything is erased or written. A new disc type needs
// its case here and its path in write_on_device.
Group group_of(MmcProfile profile) {
  switch (profile) {
    case MmcProfile::dvd_r: case MmcProfile::dvd_rw_sequential: case MmcProfile::dvd_r_dl_sequential:
      return Group::sequential;
    case MmcProfile::dvd_plus_r: case MmcProfile::dvd_plus_r_dl: return Group::plus;
    case MmcProfile::dvd_rw_restricted: return Group::overwrite;
    default: return Group::unsupported;
  }
}

// Checks and sets the layer 0 size of a DVD+R DL; JOB_OK or JOB_FAILED (logged).
JobResult set_layer_break(MmcDevice* device, uint32_t lb, uint32_t n) {
  const JobContext* ctx = device->context;
  MmcLayerBoundary boundary;
  (void)drive_layer_boundary(device->ex(), boundary);  // unread, the layer 0 capacity is 0: no limit to check
  const uint32_t l0 = boundary.layer0_capacity;
  // Layer 1 never holds more than layer 0, and layer 0 no more than the disc's layer 0 capacity.
  bool valid = lb % 16 == 0 && lb < n && n - lb <= lb && (l0 == 0 || lb <= l0);
  // Testing lb < n first keeps the unsigned n - lb from wrapping. With lb = 2000000 and n =
  // 3900000 layer 1 gets 1900000 sectors, which fits; with n = 4100000 it would get 2100000, more
  // than layer 0, and is refused.
  if (!valid) {
    job_log(ctx, LOG_ERROR,
            "Layer break %u is not valid for %u sectors (must be a multiple of 16, at most %u sectors per layer).", lb, n,
            l0);
    return JOB_FAILED;
  }
  if (DriveResult r = drive_set_layer_boundary(device->ex(), lb); !r.ok()) {
    mmc_log_failure(ctx, "Setting the layer break", r);
    return JOB_FAILED;
  }
  job_log(ctx, LOG_INFO, "Layer break set: layer 0 = %u sectors, layer 1 = %u sectors.", lb, n - lb);
  return JOB_OK;
}

// CLOSE TRACK/SESSION with its wait reported as progress.
DriveResult close_track_session(MmcDevice* device, uint8_t function, uint16_t number) {
  const char* text = function == MMC_CLOSE_TRACK ? "Closing track" : "Closing session / finalizing disc";
  return drive_close_track_session(device->ex(), function, number, mmc_wait_progress(device, text));
}

// Closes the track just written and the session (or the disc); JOB_OK or JOB_FAILED (logged).
JobResult close_plus(MmcDevice* device, int finalize) {
  MmcTrackInformation next;
  uint16_t track = 1;
  // After the write the invisible track is the one behind the track just written, so number 2
  // means closing track 1. An unread or lower number leaves 1, never 0.
  if (drive_track_info(device->ex(), MMC_INVISIBLE_TRACK, next).ok() && next.number > 1) track = next.number - 1;
  // A refused track close is only logged; the session close below decides the result.
  if (DriveResult r = close_track_session(device, MMC_CLOSE_TRACK, track); !r.ok())
    mmc_log_failure(device->context, "Closing the track", r);
  DriveResult r;
  if (!finalize) {
    r = close_track_session(device, MMC_CLOSE_SESSION, 0);
  } else {  // the finalizing forms of DVD+R DL and DVD+R, then a plain session close
    // Each form is tried only when the one before it failed, and only the last failure reaches the
    // log.
    r = close_track_session(device, 6, 0);
    if (!r.ok()) r = close_track_session(device, 5, 0);
    if (!r.ok()) r = close_track_session(device, MMC_CLOSE_SESSION, 0);
  }
  if (!r.ok()) {
    mmc_log_failure(device->context, "Closing the session", r);
    return JOB_FAILED;
  }
  return JOB_OK;
}

// Everything after the drive was opened; the caller closes it.
JobResult write_on_device(MmcDevice* device, const SectorSource* source, const WriterOptions* options) {
  const JobContext* ctx = device->context;
  const uint32_t n = source->sector_count;
  const MmcProfile profile = drive_loaded_profile(device->ex());
  const char* name = mmc_profile_name(profile);
  job_log(ctx, LOG_INFO, "Disc: %s", name);
  const Group group = group_of(profile);
  if (group == Group::unsupported) {
    job_log(ctx, LOG_ERROR, "The advanced writer supports DVD-R, DVD-RW, DVD-R DL, DVD+R and DVD+R DL; this disc is %s.",
            name);
    return JOB_UNSUITABLE_DISC;
  }
  // The test write flag is set only in the sequential branch below, so on the other groups a
  // simulation would write for real.
  if (group != Group::sequential && options->simulate) {
    job_log(ctx, LOG_ERROR,
            "%s discs cannot be simulated: test writing exists only for CD-R/RW and DVD-R/RW in the recording standards.",
            name);
    return JOB_UNSUITABLE_DISC;
  }
  // Restricted overwrite discs are rewritten in place and need no blank disc.
  if (group != Group::overwrite)
    if (JobResult result = mmc_ensure_blank(device, options); result != JOB_OK) return result;
  MmcTrackInformation track;
  if (drive_track_info(device->ex(), 1, track).ok()) {  // unread, the drive finds out about the room itself
    uint32_t free_blocks = track.free_blocks;
    // A free size of 0 counts as unknown. With 2295104 free and n = 2300000 the job ends here, or
    // with overburn goes on after a warning of 4896 sectors.
    if (free_blocks != 0 && free_blocks < n) {
      if (!options->overburn) {
        job_log(ctx, LOG_ERROR, "The data (%u sectors) is larger than the disc (%u sectors).", n, free_blocks);
        return JOB_NO_SPACE;
      }
      job_log(ctx, LOG_WARNING, "Overburning by %u sectors; most DVD drives refuse this.", n - free_blocks);
    }
  }
  if (options->layer_break > 0) {
    if (profile == MmcProfile::dvd_plus_r_dl) {
      if (JobResult result = set_layer_break(device, options->layer_break, n); result != JOB_OK) return result;
    } else {
      job_log(ctx, LOG_WARNING, "A custom layer break is only possible on DVD+R DL; the disc's own layout is used.");
    }
  }
  mmc_set_speed(device, options->speed, true);

  uint32_t start = 0, count = n;
  if (group == Group::sequential) {
    // The write type must be in place before the track is reserved. The page saved in this call is
    // what mmc_close restores, also after a later failure.
    if (JobResult result = mmc_set_write_parameters(device, options->simulate, !options->no_underrun_protection, 0, 0, true);
        result != JOB_OK)
      return result;
    // Rounds up to whole blocks of 16, so n = 33 reserves 48; the 64-bit sum cannot wrap. The loop
    // must then write all of count, not just n.
    count = static_cast<uint32_t>((uint64_t{n} + 15) / 16 * 16);
    if (DriveResult r = drive_reserve_track(device->ex(), count); !r.ok()) {
      mmc_log_failure(ctx, "Reserving the track", r);
      return JOB_FAILED;
    }
    if (options->simulate) job_log(ctx, LOG_INFO, "SIMULATION: the laser stays off, nothing will be written.");
    if (DriveResult r = drive_track_info(device->ex(), MMC_INVISIBLE_TRACK, track); !r.ok()) {
      mmc_log_failure(ctx, "Reading the track information", r);
      return JOB_FAILED;
    }
  } else if (drive_track_info(device->ex(), MMC_INVISIBLE_TRACK, track).ok() && track.next_writable_valid) {
    // Plus and overwrite discs begin where the drive says; without a valid address start stays 0.
    start = track.next_writable;
  }

  AlignedBuffer buffer(CHUNK_SECTORS * SECTOR_BYTES);
  if (!buffer) return JOB_FAILED;
  WriteProgress progress;
  progress.start_tick = GetTickCount();
  progress.total = count;
  const char* text = options->simulate ? "Simulating" : "Writing";
  for (uint32_t pos = 0; pos < count;) {
    const uint32_t chunk = std::min(CHUNK_SECTORS, count - pos);
    // Checked before each chunk, so a cancel waits for at most one read and write.
    if (job_cancelled(ctx)) {
      mmc_flush_after_stop(device);
      return JOB_CANCELLED;
    }
    // For n = 33 and count = 48 the second chunk has 16 sectors: 1 comes from the source, 15 are
    // padding.
    uint32_t from_source = 0;
    if (pos < n) {
      from_source = std::min(chunk, n - pos);
      if (source->read(source->context, pos, from_source, buffer.data()) != 0) {
        job_log(ctx, LOG_ERROR, "Reading the source failed.");
        mmc_flush_after_stop(device);
        return JOB_FAILED;
      }
    }
    // The buffer still holds the previous chunk, so the padding has to be cleared or old data
    // would land on the disc.
    std::memset(buffer.data() + size_t{from_source} * SECTOR_BYTES, 0, size_t{chunk - from_source} * SECTOR_BYTES);
    DriveResult r = drive_write10(device->ex(), static_cast<int32_t>(start + pos), static_cast<uint16_t>(chunk),
                                  buffer.data(), chunk * SECTOR_BYTES);
    if (!r.ok()) {
      JobResult result = mmc_write_refused(device, static_cast<long>(start + pos), n, pos, r);
      mmc_flush_after_stop(device);
      return result;
    }
    pos += chunk;
    progress.done = pos;
    mmc_report_progress(device, &progress, 2048.0, text);
  }
  job_progress(ctx, PHASE_FINALIZING, 100.0, -1, -1, "Flushing the drive cache");
  // Accepted writes may still sit in the drive's cache, so a write error can first show here, and
  // closing has to wait for it.
  if (DriveResult r = drive_synchronize_cache(device->ex(), mmc_wait_progress(device, "Finishing")); !r.ok()) {
    mmc_log_failure(ctx, "Flushing the drive cache", r);
    return JOB_FAILED;
  }
  // Session-at-once on the sequential discs ends the session without a close command.
  if (group == Group::plus)
    if (JobResult result = close_plus(device, options->finalize); result != JOB_OK) return result;
  mmc_log_completion(ctx, options->simulate, progress.start_tick);
  return JOB_OK;
}

}  // namespace

JobResult dvd_write(const std::string& recorder_id, const SectorSource* source, const WriterOptions* options,
                    const JobContext* ctx) {
  MmcDevice device;
  if (JobResult opened = mmc_open(recorder_id, &device, ctx); opened != JOB_OK) return opened;
  JobResult result = write_on_device(&device, source, options);
  mmc_close(&device);
  return result;
}
