/*
 * Burns a finished CD layout to a blank disc, session by session, over one opened drive.
 * cd_dao_write opens the device, lets check_disc reject unsuitable discs before anything is
 * burned, then hands over to write_sessions and closes the device whatever came out. Each session
 * must go through the same order: write parameters, address check, cue sheet, CD-TEXT lead-in
 * (first session only), sectors, cache flush. One WriteProgress runs through all sessions, so the
 * percentage covers the whole job. The first step that does not return JOB_OK ends the job with
 * that result.
 */
#include "mmc/cd_dao_writer.h"

#include <algorithm>
#include <cstring>

#include "formats/msf.h"
#include "image/image_reader.h"
#include "mmc/writer_steps.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

namespace {

// Size of the stack buffer for one session's cue sheet; a layout that needs more makes the build
// return a negative length and fails the job.
constexpr int CUE_SHEET_BYTES = 4096;
// Room for the largest chunk (32 sectors) at the largest raw sector size, so one buffer serves
// tracks of every mode.
constexpr size_t TRANSFER_BYTES = 32 * 2352;

// Sectors per WRITE(10), chosen by mode because sector sizes differ. 27 audio sectors are 27 *
// 2352 = 63504 bytes, just under 64 KiB, where 28 would be 65856. No value may exceed 32, or the
// transfer buffer becomes too small.
uint32_t chunk_sectors(TrackMode mode) { return mode == TRACK_AUDIO ? 27 : mode == TRACK_MODE2 ? 28 : 32; }

std::string msf_text(uint32_t sectors) {
  Msf length = Msf::from_frames(sectors);
  return format_text(31, "%u:%02u:%02u", length.minute, unsigned{length.second}, unsigned{length.frame});
}

// Checks the disc: profile, blank state and room. JOB_OK or the job's result (logged).
JobResult check_disc(MmcDevice* device, const DiscImage* image, const WriterOptions* options) {
  const JobContext* ctx = device->context;
  const MmcProfile profile = drive_loaded_profile(device->ex());
  if (profile != MmcProfile::cd_r && profile != MmcProfile::cd_rw) {
    job_log(ctx, LOG_ERROR, "This needs a CD-R or CD-RW (the drive reports: %s).", mmc_profile_name(profile));
    return JOB_UNSUITABLE_DISC;
  }
  // Runs before the blanking check, which may erase a rewritable disc: a job that cannot be
  // carried out must not cost the user the disc's contents.
  if (JobResult result = cd_dao_check_route(image, options, ctx); result != JOB_OK) return result;
  if (JobResult result = mmc_ensure_blank(device, options); result != JOB_OK) return result;
  MmcDiscInformation info;
  uint32_t len = static_cast<uint32_t>(image->leadout_lba), cap = 0;
  // Read after the blanking step, so that it describes the disc as it will be written. If the
  // query fails, cap also stays 0 and the room check below is skipped rather than failing the job.
  if (drive_disc_info(device->ex(), info).ok()) cap = mmc_cd_lead_out_lba(info);  // 0: the drive does not say
  const int sessions = disc_image_session_total(image);
  if (sessions > 1)
    job_log(ctx, LOG_INFO, "Disc-at-once (session-at-once): %d track(s) in %d sessions, %s; disc capacity %s.",
            image->track_count, sessions, msf_text(len).c_str(), msf_text(cap).c_str());
  else
    job_log(ctx, LOG_INFO, "Disc-at-once (session-at-once): %d track(s), %s; disc capacity %s.", image->track_count,
            msf_text(len).c_str(), msf_text(cap).c_str());
  if (cap != 0 && cap < len) {
    // Cannot wrap, since cap < len holds here. The seconds in the warning are rounded down: 200
    // excess sectors at 75 per second are reported as 2 seconds.
    uint32_t excess = len - cap;
    if (!options->overburn) {
      job_log(ctx, LOG_ERROR, "The image is %u sectors larger than the disc. Enable overburning to try anyway.", excess);
      return JOB_NO_SPACE;
    }
    job_log(ctx, LOG_WARNING, "Overburning by %u sectors (%u seconds). Not every drive or disc can do this.", excess,
            excess / MSF_FRAMES_PER_SECOND);
  }
  return JOB_OK;
}

// The session format of the write parameters: CD-ROM XA for a session with a Mode 2 track.
uint8_t session_format(const DiscImage* image, int session) {
  // A single session takes the format stored for the whole image; with several sessions each one
  // is judged by its own tracks below.
  if (disc_image_session_total(image) == 1) return static_cast<uint8_t>(image->session_format);
  int first = 0, end = 0;
  disc_image_session_tracks(image, session, &first, &end);
  // The track range is half-open, so end is the first track of the next session. One Mode 2 track
  // is enough to decide; the image's own format is preferred when it is not 0.
  for (int i = first; i < end; ++i)
    if (image->tracks[i].mode == TRACK_MODE2) return image->session_format ? static_cast<uint8_t>(image->session_format) : 0x20;
  return 0;
}

// A later session goes where the drive starts the next one: its first track at the invisible
// track's start. JOB_OK, or JOB_FAILED (logged) when the drive lays it elsewhere than the image.
JobResult check_session_address(MmcDevice* device, const DiscImage* image, int session) {
  const JobContext* ctx = device->context;
  MmcTrackInformation next;
  if (DriveResult r = drive_track_info(device->ex(), 0xFF, next); !r.ok()) {
    mmc_log_failure(ctx, "Reading where the next session starts", r);
    return JOB_FAILED;
  }
  int first = 0, end = 0;
  disc_image_session_tracks(image, session, &first, &end);
  const int32_t wanted = image->tracks[first].lba;
  // Both sides are compared as 64-bit signed values, so a large unsigned drive address cannot be
  // mistaken for a negative LBA. The layout's addresses are already fixed, so a mismatch cannot be
  // adjusted here and ends the job.
  if (!next.blank || static_cast<int64_t>(next.start) != wanted) {
    job_log(ctx, LOG_ERROR,
            "The drive starts session %d at LBA %u, but the image has its first track (track %d) at LBA %d; the "
            "sessions before it stay on the disc.",
            session, next.start, image->tracks[first].number, wanted);
    return JOB_FAILED;
  }
  return JOB_OK;
}

// Speed and power calibration before the first session (a refused calibration is a warning).
void prepare_disc(MmcDevice* device, const WriterOptions* options) {
  const JobContext* ctx = device->context;
  mmc_set_speed(device, options->speed, false);
  // Calibration fires the laser at the disc's test area, so a simulation skips it.
  if (options->simulate) {
    job_log(ctx, LOG_INFO, "SIMULATION: the laser stays off, nothing will be written.");
  } else {
    job_progress(ctx, PHASE_CALIBRATING, -1.0, -1, -1, "Performing OPC (power calibration)");
    if (DriveResult r = drive_calibrate(device->ex()); !r.ok())
      job_log(ctx, LOG_WARNING, "Power calibration reported: %s", mmc_result_text(r).c_str());
  }
}

// Write parameters and the cue sheet of one session; every session but the last keeps the disc
// open for the next. JOB_OK or JOB_FAILED (logged).
JobResult prepare_session(MmcDevice* device, const DiscImage* image, int session, const WriterOptions* options) {
  const JobContext* ctx = device->context;
  const bool last = session == disc_image_session_total(image);
  // 0 closes the disc and 3 lets another session follow. Three sessions with finalize give 3, 3,
  // 0; without finalize they give 3, 3, 3, and the disc stays appendable.
  const uint8_t multisession = last && options->finalize ? 0 : 3;
  if (JobResult result = mmc_set_write_parameters(device, options->simulate, !options->no_underrun_protection,
                                                  multisession, session_format(image, session), false);
      result != JOB_OK)
    return result;
  // This can only be asked once the previous session is finished, which is why each session is
  // prepared inside the loop and not all of them up front.
  if (session > 1) {
    if (JobResult result = check_session_address(device, image, session); result != JOB_OK) return result;
  } else {
    MmcTrackInformation track;
    // Only the success of this query counts; the returned track data is not used.
    if (DriveResult r = drive_track_info(device->ex(), 1, track); !r.ok()) {
      mmc_log_failure(ctx, "Reading the track information", r);
      return JOB_FAILED;
    }
  }
  uint8_t cue[CUE_SHEET_BYTES];
  int length = disc_image_build_cue_sheet(image, session, cue, sizeof cue);
  if (length < 0) {
    job_log(ctx, LOG_ERROR, "Too many cue sheet entries.");
    return JOB_FAILED;
  }
  // Sent after the write parameters, because the drive checks the sheet against the mode they
  // select. The sectors written next must match it exactly in order, count and size.
  if (DriveResult r = drive_send_cue_sheet(device->ex(), cue, static_cast<uint32_t>(length)); !r.ok()) {
    mmc_log_failure(ctx, "Sending the cue sheet (the drive rejected this track layout)", r);
    return JOB_FAILED;
  }
  return JOB_OK;
}

// The lead-in from where the drive says it starts up to the first track's pregap, its R-W
// sub-channel carrying the CD-TEXT packs over and over, four to a block. JOB_OK or the job's result.
JobResult write_cd_text_lead_in(MmcDevice* device, const DiscImage* image) {
  const JobContext* ctx = device->context;
  MmcDiscInformation info;
  if (DriveResult r = drive_disc_info(device->ex(), info); !r.ok()) {
    mmc_log_failure(ctx, "Reading where the lead-in starts", r);
    return JOB_FAILED;
  }
  uint8_t field[4];
  // Unpacks the 32-bit value high byte first; minute, second and frame are the lower three bytes,
  // hence the read from field + 1.
  for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(info.last_session_lead_in >> (24 - 8 * i));
  const Msf start_msf = Msf::read(field + 1);
  // Lead-in times sit at the top of the MSF scale, just before it wraps to 00:00:00. Minutes from
  // 90 up are therefore moved down by one full wrap, which turns them into negative addresses
  // ahead of the pregap.
  const int64_t start = start_msf.lba() - (start_msf.minute >= 90 ? MSF_WRAP_FRAMES : 0);
  // All ones means the drive gave no address. A start at or after the pregap would leave no
  // lead-in to fill, so it is refused too.
  if (info.last_session_lead_in == 0xFFFFFFFF || start >= -CD_PREGAP_SECTORS) {
    job_log(ctx, LOG_ERROR, "The drive does not say where the lead-in starts, so the CD-TEXT cannot be written.");
    return JOB_FAILED;
  }
  // Must be above 0, since it is the divisor of the modulo below; write_sessions calls this only
  // when there are packs.
  const auto packs = static_cast<uint32_t>(image->cd_text_packs);
  job_log(ctx, LOG_INFO, "Writing CD-TEXT (%u packs) in the lead-in.", packs);
  job_progress(ctx, PHASE_WRITING, 0.0, -1, -1, "Writing CD-TEXT in the lead-in");
  constexpr uint32_t kBlocks = 64;
  uint8_t buffer[kBlocks * CD_TEXT_SUBCHANNEL_BYTES];
  uint8_t four[4 * CD_TEXT_PACK_BYTES];
  // Kept across blocks and writes so the pack sequence never restarts midway. With 6 packs the
  // first block carries 0 1 2 3, the second 4 5 0 1, the third 2 3 4 5.
  uint32_t pack = 0;
  for (int64_t lba = start; lba < -CD_PREGAP_SECTORS;) {
    // The last write is cut short to end exactly where the pregap begins: 100 remaining blocks go
    // out as 64 and then 36.
    const auto n = static_cast<uint32_t>(std::min<int64_t>(kBlocks, -CD_PREGAP_SECTORS - lba));
    for (uint32_t b = 0; b < n; ++b) {
      for (int k = 0; k < 4; ++k, pack = (pack + 1) % packs)
        std::memcpy(four + k * CD_TEXT_PACK_BYTES, image->cd_text + size_t(pack) * CD_TEXT_PACK_BYTES, CD_TEXT_PACK_BYTES);
      cd_text_to_subchannel(four, buffer + size_t(b) * CD_TEXT_SUBCHANNEL_BYTES);
    }
    if (job_cancelled(ctx)) {
      mmc_flush_after_stop(device);
      return JOB_CANCELLED;
    }
    DriveResult r = drive_write10(device->ex(), static_cast<int32_t>(lba), static_cast<uint16_t>(n), buffer,
                                  n * CD_TEXT_SUBCHANNEL_BYTES);
    if (!r.ok()) {
      mmc_log_failure(ctx, "Writing the lead-in's CD-TEXT", r);
      mmc_flush_after_stop(device);
      return JOB_FAILED;
    }
    lba += n;
  }
  return JOB_OK;
}

// Streams every sector of a session from its first pregap and finishes it with its lead-out.
JobResult write_session(MmcDevice* device, const DiscImage* image, int session, CdTrackRead read, void* read_context,
                        const WriterOptions* options, WriteProgress* progress) {
  const JobContext* ctx = device->context;
  AlignedBuffer buffer(TRANSFER_BYTES);
  if (!buffer) return JOB_FAILED;
  int first = 0, end = 0;
  disc_image_session_tracks(image, session, &first, &end);
  // Set once per session and only advanced by what was written, never reset per track: the tracks
  // must follow each other without gaps, pregaps included.
  int32_t lba = disc_image_session_start(image, session);
  // The last track's number, not the track count, so an image numbered 5 to 8 shows "track 5 of
  // 8".
  const int last_number = image->tracks[image->track_count - 1].number;
  for (int t = first; t < end; ++t) {
    const ImageTrack& track = image->tracks[t];
    const uint32_t chunk = chunk_sectors(track.mode), sector_size = track_data_size(track.mode);
    const uint32_t n = static_cast<uint32_t>(track.pregap) + static_cast<uint32_t>(track.length);
    std::string text = format_text(63, "%s track %d of %d", options->simulate ? "Simulating" : "Writing", track.number,
                                   last_number);
    // p counts from the start of the pregap, as the read callback expects. An audio track with a
    // pregap of 150 and a length of 1000 takes 42 writes of 27 sectors and a last one of 16.
    for (uint32_t p = 0; p < n;) {
      const uint32_t c = std::min(chunk, n - p);
      if (job_cancelled(ctx)) {
        mmc_flush_after_stop(device);
        return JOB_CANCELLED;
      }
      if (read(read_context, t, p, c, buffer.data()) != 0) {
        job_log(ctx, LOG_ERROR, "Reading the image failed.");
        mmc_flush_after_stop(device);
        return JOB_FAILED;
      }
      DriveResult r = drive_write10(device->ex(), lba, static_cast<uint16_t>(c), buffer.data(), c * sector_size);
      if (!r.ok()) {
        // The whole job's total and the sectors written so far go in, so a full disc can be
        // reported with both sizes.
        JobResult result = mmc_write_refused(device, static_cast<long>(lba), progress->total, progress->done, r);
        mmc_flush_after_stop(device);
        return result;
      }
      progress->done += c;
      mmc_report_progress(device, progress, 2352.0, text.c_str());
      p += c;
      lba += static_cast<int32_t>(c);
    }
  }
  job_progress(ctx, PHASE_FINALIZING, 100.0, -1, -1, "Writing lead-out");
  // Writes return once the drive has buffered the data, so the session is complete only after this
  // flush; a failure here fails the job even though every write succeeded.
  if (DriveResult r = drive_synchronize_cache(device->ex(), mmc_wait_progress(device, "Writing lead-out")); !r.ok()) {
    mmc_log_failure(ctx, "Finishing the session", r);
    return JOB_FAILED;
  }
  return JOB_OK;
}

// Every session in turn, the CD-TEXT in the first one's lead-in.
JobResult write_sessions(MmcDevice* device, const DiscImage* image, CdTrackRead read, void* read_context,
                         const WriterOptions* options) {
  const JobContext* ctx = device->context;
  const int sessions = disc_image_session_total(image);
  WriteProgress progress;
  // Taken before calibration, so the completion time includes it.
  progress.start_tick = GetTickCount();
  // Summed over all sessions before the first write, with pregaps, to match how write_session
  // counts done; otherwise the progress would not end at the total.
  for (int t = 0; t < image->track_count; ++t)
    progress.total += static_cast<uint64_t>(image->tracks[t].pregap) + static_cast<uint64_t>(image->tracks[t].length);
  prepare_disc(device, options);
  for (int session = 1; session <= sessions; ++session) {
    if (sessions > 1) {
      int first = 0, end = 0;
      disc_image_session_tracks(image, session, &first, &end);
      const int from = image->tracks[first].number, to = image->tracks[end - 1].number;
      job_log(ctx, LOG_INFO, "Session %d of %d: %s from LBA %d.", session, sessions,
              (from == to ? format_text(31, "track %d", from) : format_text(31, "tracks %d-%d", from, to)).c_str(),
              disc_image_session_start(image, session));
    }
    if (JobResult result = prepare_session(device, image, session, options); result != JOB_OK) return result;
    // Must come between the cue sheet and the first sectors, because the addresses rise from the
    // lead-in straight into the first pregap.
    if (session == 1 && image->cd_text_packs > 0)
      if (JobResult result = write_cd_text_lead_in(device, image); result != JOB_OK) return result;
    if (JobResult result = write_session(device, image, session, read, read_context, options, &progress);
        result != JOB_OK)
      return result;
  }
  if (sessions > 1)
    job_log(ctx, LOG_INFO, "%d sessions written; the disc is %s.", sessions,
            options->finalize ? "closed" : "left open for another session");
  mmc_log_completion(ctx, options->simulate, progress.start_tick);
  return JOB_OK;
}

}  // namespace

JobResult cd_dao_write(const std::string& recorder_id, const DiscImage* image, CdTrackRead read, void* read_context,
                       const WriterOptions* options, const JobContext* ctx) {
  MmcDevice device;
  // A failed open has already released the recorder, so returning without mmc_close leaks nothing.
  if (JobResult opened = mmc_open(recorder_id, &device, ctx); opened != JOB_OK) return opened;
  JobResult result = check_disc(&device, image, options);
  if (result == JOB_OK) result = write_sessions(&device, image, read, read_context, options);
  // Reached on failure and cancellation too, so the drive gets its saved write parameters back and
  // exclusive access ends.
  mmc_close(&device);
  return result;
}

// Needs no drive, so a caller can ask before opening one; check_disc asks again for every burn. A
// single-session image passes with or without simulation.
JobResult cd_dao_check_route(const DiscImage* image, const WriterOptions* options, const JobContext* ctx) {
  const int sessions = disc_image_session_total(image);
  if (sessions > 1 && options->simulate) {
    job_log(ctx, LOG_ERROR,
            "The image has %d sessions, and a simulation cannot write more than one: the drive places each later "
            "session after the one really written before it. Burn without simulation.",
            sessions);
    return JOB_FAILED;
  }
  return JOB_OK;
}
