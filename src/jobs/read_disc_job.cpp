// Read disc: the disc's data track, sector by sector, into an image file.
#include <cstring>

#include "imapi/recorders.h"
#include "jobs/disc_volume.h"
#include "jobs/jobs.h"
#include "platform/imapi2/drive_commands.h"
#include "platform/os/checksum.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "platform/os/output_file.h"
#include "platform/os/text.h"

// Refuses a drive step by step: no volume path, a failed open, a disc held by another program, a
// size that is unknown or zero. Each refusal logs its own reason and returns null with *size still
// 0, so the caller only has to stop. On success *size is above zero.
std::unique_ptr<Volume> open_volume(const RecorderInfo& recorder, uint64_t* size, const JobContext* ctx) {
  *size = 0;
  if (recorder.volume.empty()) {
    job_log(ctx, LOG_ERROR, "The drive has no volume device, so it cannot be read.");
    return nullptr;
  }
  std::unique_ptr<Volume> volume;
  Status opened = open_recorder_volume(recorder.volume, volume);
  if (!opened.ok()) {
    job_log_status(ctx, opened, "Opening the disc for reading");
    return nullptr;
  }
  if (volume->in_use_elsewhere()) {
    job_log(ctx, LOG_ERROR, "The recorder is in use by another program; try again when it has finished.");
    return nullptr;
  }
  uint64_t length = 0;
  if (FAILED(volume->length(length)) || length == 0) {
    job_log(ctx, LOG_ERROR, "Could not determine the size of the disc (is a disc inserted?).");
    return nullptr;
  }
  *size = length;
  return volume;
}

// Tries the whole block three times, then falls back to single sectors so that one bad spot costs
// one sector and not the block. Unreadable sectors do not fail the call: it returns JOB_OK and
// adds them to *bad_sectors, which it never resets, so the caller starts the count at zero. The
// fallback reads full sectors, so the buffer needs room for count rounded up to whole sectors.
JobResult read_volume(Volume* volume, uint64_t offset, uint8_t* buffer, uint32_t count, const JobContext* ctx,
                      uint64_t* bad_sectors) {
  uint32_t done = 0;
  for (int attempt = 0; attempt < 3; ++attempt)
    if (SUCCEEDED(volume->read_at(offset, buffer, count, done)) && done == count) return JOB_OK;
  if (count == 0) return JOB_OK;
  for (uint32_t k = 0; k < count; k += VOLUME_SECTOR_BYTES) {
    if (FAILED(volume->read_at(offset + k, buffer + k, VOLUME_SECTOR_BYTES, done)) || done < VOLUME_SECTOR_BYTES) {
      // The failed read may have left part of a sector behind. Zeros of the full length keep every
      // later sector at its own offset in the image. With 2048-byte sectors, offset 65536 and k
      // 4096 are logged as LBA 34.
      std::memset(buffer + k, 0, VOLUME_SECTOR_BYTES);
      ++*bad_sectors;
      job_log(ctx, LOG_WARNING, "Unreadable sector at LBA %llu (filled with zeros).",
              static_cast<unsigned long long>((offset + k) / VOLUME_SECTOR_BYTES));
    }
    // Checked after each sector because a damaged area can make every single read slow.
    if (job_cancelled(ctx)) return JOB_CANCELLED;
  }
  return JOB_OK;
}

// The disc's tracks by kind, from READ DISC and READ TRACK INFORMATION: an audio CD has nothing an
// image file of 2048-byte sectors could hold, so it is refused (JOB_UNSUITABLE_DISC, logged); a
// disc with several sessions or audio beside data is described. A drive that does not answer
// leaves the decision to the volume (JOB_OK).
static JobResult check_data_tracks(const RecorderInfo& recorder, const JobContext* ctx) {
  ComPtr<IDiscRecorder2> rec;
  ComPtr<IDiscRecorder2Ex> ex;
  if (FAILED(open_recorder(recorder.unique_id, rec)) || FAILED(rec.query(IID_IDiscRecorder2Ex, ex))) return JOB_OK;
  MmcProfile profile = MmcProfile::none;
  if (!drive_profile(ex.get(), profile).ok() ||
      (profile != MmcProfile::cd_rom && profile != MmcProfile::cd_r && profile != MmcProfile::cd_rw))
    return JOB_OK;  // only CDs carry audio tracks
  MmcDiscInformation disc;
  // A blank disc has no tracks to sort by kind, so it passes here like a drive that gives no
  // answer.
  if (!drive_disc_info(ex.get(), disc).ok() || disc.status == MmcDiscStatus::blank) return JOB_OK;
  int audio = 0, data = 0;
  uint16_t data_session = 0;
  uint32_t session_start = 0;  // of the last session holding data
  for (uint32_t n = disc.first_track; n <= disc.last_track_last_session; ++n) {
    MmcTrackInformation track;
    // A track the drive does not describe counts as neither kind. The refusal below therefore
    // rests on at least one track known to be audio and none known to be data.
    if (!drive_track_info(ex.get(), n, track).ok() || track.blank) continue;
    // Bit 0x04 of the track mode is set for a data track and clear for audio.
    if (track.track_mode & 0x04) {
      ++data;
      // Only the first data track of a session sets the start. With data tracks at 0 in session 1,
      // and at 12000 and 20000 in session 2, the result is 12000 and session 2.
      if (track.session != data_session) session_start = track.start;
      data_session = track.session;
    } else {
      ++audio;
    }
  }
  if (audio > 0 && data == 0) {
    job_log(ctx, LOG_ERROR,
            "The disc in %s is an audio CD (%d track(s)) with no data track; Read disc saves data tracks as an "
            "ISO image. Copy the whole disc to BIN/CUE with the copy-cd command (kestrila-cli copy-cd --out FILE.cue), or "
            "rip its tracks into audio files with the rip command (kestrila-cli rip --out FOLDER).",
            recorder.display_name.c_str(), audio);
    return JOB_UNSUITABLE_DISC;
  }
  if (audio > 0)
    job_log(ctx, LOG_WARNING, "The disc also holds %d audio track(s); they are not part of the image.", audio);
  // State 3 means the last session is complete; otherwise it is still open or empty and is not
  // counted. Three sessions give 3 in the first case and 2 in the second, and the note below needs
  // at least two closed ones.
  const uint16_t closed = disc.last_session_state == 3 ? disc.sessions : static_cast<uint16_t>(disc.sessions - 1);
  if (closed > 1)
    job_log(ctx, LOG_INFO, "The disc has %u sessions; the image holds them all, read through session %u, whose "
            "file system is the disc's latest. It starts at sector %u: readers of the image take the first "
            "session's unless told that start (isoinfo -T %u).",
            unsigned{closed}, unsigned{data_session}, session_start, session_start);
  return JOB_OK;
}

// Both done and size are divisors, so call it only after a block has been read. The remaining time
// stays at -1, unknown, during the first second. After 10 seconds with 100 MB of 500 MB done, it
// is 400 * 10 / 100 = 40 seconds.
static void report_read_progress(const JobContext* ctx, uint32_t start_tick, uint64_t done, uint64_t size) {
  // Unsigned subtraction stays right when the tick counter wraps around between the two readings.
  uint32_t elapsed_ms = GetTickCount() - start_tick;
  int elapsed_s = 0, remaining_s = -1;
  if (elapsed_ms >= 1000) {
    elapsed_s = static_cast<int>(elapsed_ms / 1000);
    remaining_s = static_cast<int>(static_cast<double>(size - done) * elapsed_s / static_cast<double>(done));
  }
  std::string text = format_text(79, "Sector %llu of %llu", static_cast<unsigned long long>(done / VOLUME_SECTOR_BYTES),
                                 static_cast<unsigned long long>(size / VOLUME_SECTOR_BYTES));
  job_progress(ctx, PHASE_READING, static_cast<double>(done) * 100.0 / static_cast<double>(size), elapsed_s,
               remaining_s, text.c_str());
}

// Opens the volume, rules out audio discs, then copies block by block into an output that takes
// its final name only on commit. Once the output exists, failures set result and leave the loop,
// so that volume and output are released in one place below.
JobResult read_disc_job(const RecorderInfo* recorder, const char* output_path, const JobContext* ctx) {
  uint64_t size = 0;
  std::unique_ptr<Volume> volume = open_volume(*recorder, &size, ctx);
  if (!volume) return JOB_UNSUITABLE_DISC;
  // JOB_OK is zero, so any other result ends the job here, already logged if the disc was refused.
  if (JobResult checked = check_data_tracks(*recorder, ctx)) return checked;
  job_log(ctx, LOG_INFO, "Reading %llu sectors (%s) from %s", static_cast<unsigned long long>(size / VOLUME_SECTOR_BYTES),
          format_size(size, 39).c_str(), recorder->display_name.c_str());
  // Must come before the output is created: committing over a file that the volume reads from
  // would replace the source with its own copy.
  for (const std::string& input : volume->source_files())
    if (same_file(output_path, input)) {
      job_log(ctx, LOG_ERROR, "The output %s is a file the disc is read from; choose another file.", output_path);
      return JOB_FAILED;
    }
  // Written aside and renamed into place at the end: a failed or cancelled read leaves whatever
  // the output path held before.
  OutputFile output;
  HRESULT hr = output.create(output_path);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, ("Creating \"" + std::string(output_path) + "\"").c_str());
    return job_result_from_hresult(hr);
  }
  AlignedBuffer buffer(VOLUME_TRANSFER_BYTES);
  uint32_t start_tick = GetTickCount();
  JobResult result = JOB_OK;
  uint64_t done = 0, bad = 0;
  Checksum checksum(ChecksumKind::sha256);
  // A failed allocation only sets result: the loop is then skipped and the common path below
  // abandons the output.
  if (!buffer) {
    job_log(ctx, LOG_ERROR, "Out of memory.");
    result = JOB_FAILED;
  }
  while (result == JOB_OK && done < size) {
    // The minimum is taken in 64 bits before the cast, so a large remainder is not cut off. With
    // 65,536-byte transfers, a disc of 143,360 bytes is read as 65,536, 65,536 and 12,288.
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(VOLUME_TRANSFER_BYTES, size - done));
    result = read_volume(volume.get(), done, buffer.data(), chunk, ctx, &bad);
    if (result != 0) break;
    // The checksum covers the bytes handed to the file, zero-filled sectors included, so it
    // describes the image and not what the disc once held.
    checksum.update(buffer.data(), chunk);
    hr = output.file().write_all(buffer.data(), chunk);
    if (FAILED(hr)) {
      job_log_hresult(ctx, hr, ("Writing \"" + std::string(output_path) + "\"").c_str());
      result = job_result_from_hresult(hr);
      break;
    }
    done += chunk;
    // read_volume looks for a cancel only while reading single sectors, so blocks that read well
    // need this check.
    if (job_cancelled(ctx)) {
      result = JOB_CANCELLED;
      break;
    }
    report_read_progress(ctx, start_tick, done, size);
  }
  volume.reset();
  if (result == JOB_OK) {
    // A failed commit turns the result into a failure, which sends it through abandon below like
    // any other.
    hr = output.commit();
    if (FAILED(hr)) {
      job_log_hresult(ctx, hr, ("Writing \"" + std::string(output_path) + "\"").c_str());
      result = job_result_from_hresult(hr);
    }
  }
  if (result != JOB_OK) {
    output.abandon();  // no partial image is left behind
    return result;
  }
  // Bad sectors leave the job successful; this total and the warnings for each sector are what
  // tell the user that the image has gaps.
  if (bad != 0)
    job_log(ctx, LOG_WARNING, "%llu sector(s) could not be read and were zero-filled.", static_cast<unsigned long long>(bad));
  job_progress(ctx, PHASE_DONE, 100.0, -1, 0, "Read complete");
  const std::string hex = checksum.finish_hex();
  job_log(ctx, LOG_INFO, "SHA-256 of the image: %s", hex.c_str());
  job_checksum(ctx, checksum_label(checksum.kind()), hex.c_str());
  job_log(ctx, LOG_INFO, "Disc image saved: %s", output_path);
  return JOB_OK;
}
