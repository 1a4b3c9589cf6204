// Rip: the audio tracks of a CD, read with READ CD, into WAV or FLAC files named and tagged from the
// disc's CD-TEXT.
#include <algorithm>

#include "audio/audio_file_writer.h"
#include "formats/cd_text.h"
#include "imapi/recorders.h"
#include "jobs/jobs.h"
#include "platform/imapi2/drive_commands.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "platform/os/output_file.h"
#include "platform/os/text.h"

namespace {

constexpr uint32_t kSectorBytes = 2352;
// Four bytes make one frame, a 16-bit sample for each of two channels, so a sector holds 2352 / 4
// = 588 frames.
constexpr uint32_t kFramesPerSector = kSectorBytes / 4;
constexpr uint32_t kSectorsPerRead = 26;  // 61,152 bytes: within every SG_IO transfer limit
constexpr int kSectorAttempts = 4;        // reads of one sector before it counts as unreadable

// Filled in two steps: find_tracks sets number, start and sectors, then name_track adds path and
// tags. Start and sectors count CD sectors.
struct RipTrack {
  uint32_t number = 0;
  uint32_t start = 0;
  uint32_t sectors = 0;
  std::string path;  // the file it becomes
  AudioTags tags;
};

// A name the file system takes: no '/' or control characters, no leading dot, no trailing dots
// or spaces, at most 200 bytes of whole UTF-8 characters.
std::string safe_file_name(const std::string& text) {
  std::string name;
  // Text that is not valid UTF-8 is taken as Windows-1252 and converted, so the cut below works on
  // whole characters.
  for (char c : utf8_valid(text) ? text : windows1252_to_utf8(text)) {
    const auto u = static_cast<unsigned char>(c);
    name += u < 0x20 || u == 0x7F || c == '/' ? '_' : c;
  }
  // Cut first and trimmed after, because the cut can leave a space or a dot at the end. ".hidden"
  // becomes "_hidden", while "..." is trimmed to nothing, which name_track treats as no title.
  name = std::string(utf8_prefix_bytes(name, 200));
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (!name.empty() && name.front() == '.') name.front() = '_';
  return name;
}

// The disc's CD-TEXT, empty when it has none or the drive does not give it.
CdText read_cd_text(IDiscRecorder2Ex* ex, const JobContext* ctx) {
  CdText text;
  std::vector<uint8_t> packs;
  // No CD-TEXT is an ordinary case and passes without a message; only packs that arrive but cannot
  // be decoded give a warning.
  if (!drive_cd_text_packs(ex, packs).ok() || packs.empty()) return text;
  std::string error;
  if (!cd_text_decode(packs.data(), packs.size() / CD_TEXT_PACK_BYTES, text, error)) {
    job_log(ctx, LOG_WARNING, "The disc's CD-TEXT cannot be read (%s); the tracks are named by number.", error.c_str());
    // A fresh value, so nothing that the failed decoding put into text reaches the names.
    return {};
  }
  return text;
}

// The file name and tags of track number from the CD-TEXT.
void name_track(RipTrack& track, const CdText& text, const std::string& folder, bool flac) {
  const CdTextStrings* own = nullptr;
  // The first comparison keeps the subtraction from going below zero. With first_track 1 and 10
  // entries, track 3 uses entry 2, while track 11 gives 10, which is out of range, and own stays
  // null.
  if (track.number >= uint32_t(text.first_track) && track.number - text.first_track < text.tracks.size())
    own = &text.tracks[track.number - text.first_track];
  auto field = [&](int f) { return own && !(*own)[f].empty() ? (*own)[f] : std::string(); };
  track.tags.title = field(CD_TEXT_TITLE);
  // A track without a performer takes the album's. A title has no such fallback: it stays empty
  // and the file is named by number.
  track.tags.performer = field(CD_TEXT_PERFORMER).empty() ? text.album[CD_TEXT_PERFORMER] : field(CD_TEXT_PERFORMER);
  track.tags.album = text.album[CD_TEXT_TITLE];
  track.tags.album_performer = text.album[CD_TEXT_PERFORMER];
  track.tags.composer = field(CD_TEXT_COMPOSER);
  track.tags.genre = text.album[CD_TEXT_GENRE];
  const std::string title = safe_file_name(track.tags.title);
  // Track 3 titled "Intro" becomes "03 - Intro", and without a title "Track 03", each followed by
  // the format's extension. The leading number keeps tracks with equal titles apart.
  std::string name = title.empty() ? format_text(40, "Track %02u", track.number)
                                   : format_text(40, "%02u - ", track.number) + title;
  track.path = folder + (folder.ends_with('/') ? "" : "/") + name +
               audio_file_format_extension(flac ? AudioFileFormat::flac : AudioFileFormat::wav);
}

// The audio tracks to rip, in order: every one, or those asked for (each must be an audio track
// of the disc). Logs and returns JOB_UNSUITABLE_DISC when there is nothing to rip.
JobResult find_tracks(IDiscRecorder2Ex* ex, const RecorderInfo& recorder, const RipOptions& options,
                      std::vector<RipTrack>& tracks, const JobContext* ctx) {
  MmcProfile profile = MmcProfile::none;
  MmcDiscInformation disc;
  // Evaluated from left to right: the disc information is asked for only when the profile is a CD.
  // The profile starts as none, which the message reports as no disc.
  if (!drive_profile(ex, profile).ok() || !mmc_profile_cd(profile) || !drive_disc_info(ex, disc).ok() ||
      disc.status == MmcDiscStatus::blank) {
    job_log(ctx, LOG_ERROR, "There is no audio CD in %s (%s).", recorder.display_name.c_str(),
            profile == MmcProfile::none ? "no disc" : disc.status == MmcDiscStatus::blank && mmc_profile_cd(profile)
                                                          ? "the disc is blank"
                                                          : mmc_profile_name(profile));
    return JOB_UNSUITABLE_DISC;
  }
  std::vector<RipTrack> audio;
  for (uint32_t n = disc.first_track; n <= disc.last_track_last_session; ++n) {
    MmcTrackInformation info;
    // Fails the whole job, unlike the track check of Read disc: leaving the track out would drop
    // audio without the user knowing.
    if (DriveResult r = drive_cd_track_info(ex, n, info); !r.ok()) {
      job_log(ctx, LOG_ERROR,
              "%s does not describe track %u (READ TRACK INFORMATION and READ TOC failed, sense %02X/%02X/%02X).",
              recorder.display_name.c_str(), n, r.sense.key, r.sense.asc, r.sense.ascq);
      return JOB_FAILED;
    }
    // Keeps tracks that are written, have the data bit 0x04 clear and are not empty. Path and tags
    // stay empty until name_track.
    if (!info.blank && !(info.track_mode & 0x04) && info.size > 0) audio.push_back({n, info.start, info.size, {}, {}});
  }
  // Requested tracks keep the order of the request: asking for 5 and 2 rips 5 first. One number
  // that is not an audio track refuses the whole request.
  for (uint32_t wanted : options.tracks) {
    auto found = std::find_if(audio.begin(), audio.end(), [&](const RipTrack& t) { return t.number == wanted; });
    if (found == audio.end()) {
      job_log(ctx, LOG_ERROR, "The disc in %s has no audio track %u.", recorder.display_name.c_str(), wanted);
      return JOB_UNSUITABLE_DISC;
    }
    tracks.push_back(*found);
  }
  if (options.tracks.empty()) tracks = audio;
  if (tracks.empty()) {
    job_log(ctx, LOG_ERROR, "The disc in %s has no audio tracks to rip.", recorder.display_name.c_str());
    return JOB_UNSUITABLE_DISC;
  }
  return JOB_OK;
}

// Counts sectors over all the tracks of the rip, not the current one. rip_job sums total before
// the first report, which divides by it.
struct RipProgress {
  uint64_t total = 0, done = 0;
  uint32_t start_tick = 0;
};

// With 4,500 of 18,000 sectors done after 30 seconds, it reports 25 percent and 13,500 * 30 /
// 4,500 = 90 seconds left. During the first second the remaining time is -1, unknown.
void report(const JobContext* ctx, RipProgress& p, const RipTrack& track, size_t index, size_t count) {
  uint32_t elapsed_ms = GetTickCount() - p.start_tick;
  int elapsed_s = 0, remaining_s = -1;
  if (elapsed_ms >= 1000 && p.done) {
    elapsed_s = static_cast<int>(elapsed_ms / 1000);
    remaining_s = static_cast<int>(static_cast<double>(p.total - p.done) * elapsed_s / static_cast<double>(p.done));
  }
  std::string text = format_text(79, "Track %u (%zu of %zu)", track.number, index + 1, count);
  job_progress_amount(ctx, p.done * kSectorBytes);
  job_progress(ctx, PHASE_READING, static_cast<double>(p.done) * 100.0 / static_cast<double>(p.total), elapsed_s,
               remaining_s, text.c_str());
}

// Reads count sectors from lba into buffer; after a failed read, each sector is tried on its own
// kSectorAttempts times. An unreadable one is logged with its LBA and fails the read.
JobResult read_sectors(IDiscRecorder2Ex* ex, const RipTrack& track, uint32_t lba, uint32_t count, uint8_t* buffer,
                       const JobContext* ctx) {
  // One good read of the whole run is the normal path. The loop below starts again from the first
  // sector of the run, since a failed read does not tell which sectors arrived.
  if (drive_read_cd_audio(ex, lba, count, buffer).ok()) return JOB_OK;
  for (uint32_t i = 0; i < count; ++i) {
    DriveResult r;
    for (int attempt = 0; attempt < kSectorAttempts; ++attempt) {
      // Each sector goes to its own place in the buffer: with lba 1000, i 3 is LBA 1003 at byte
      // 7,056.
      r = drive_read_cd_audio(ex, lba + i, 1, buffer + size_t(i) * kSectorBytes);
      if (r.ok()) break;
    }
    if (!r.ok()) {
      // When the drive answered, its sense data names the reason and also picks the result below.
      // Otherwise the command itself failed, and its text or HRESULT is logged.
      if (r.answered())
        job_log(ctx, LOG_ERROR, "Unreadable sector at LBA %u in track %u (read %d times; sense %02X/%02X/%02X).",
                lba + i, track.number, kSectorAttempts, r.sense.key, r.sense.asc, r.sense.ascq);
      else
        job_log(ctx, LOG_ERROR, "Unreadable sector at LBA %u in track %u (read %d times; %s).", lba + i,
                track.number, kSectorAttempts, r.text.empty() ? describe_hresult(r.error).c_str() : r.text.c_str());
      return r.answered() ? job_result_from_sense(r.sense.code()) : JOB_FAILED;
    }
    // A full run of 26 sectors can take up to 104 single reads, so a cancel is noticed between
    // sectors.
    if (job_cancelled(ctx)) return JOB_CANCELLED;
  }
  return JOB_OK;
}

// One track into its file, written aside and renamed into place only when every sector was read.
JobResult rip_track(IDiscRecorder2Ex* ex, const RipTrack& track, bool flac, RipProgress& progress, size_t index,
                    size_t count, const JobContext* ctx) {
  // Every return before the commit leaves track.path as it was.
  OutputFile output;
  HRESULT hr = output.create(track.path);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, ("Creating \"" + track.path + "\"").c_str());
    return job_result_from_hresult(hr);
  }
  AudioFileWriter writer;
  // The writer uses the descriptor that output owns, so it is declared later and destroyed first.
  // A failed open is not handled here: it keeps the loop from starting and is logged after it.
  Status s = writer.open(output.file().fd(), track.path, flac ? AudioFileFormat::flac : AudioFileFormat::wav,
                         track.tags, static_cast<int>(track.number));
  std::vector<uint8_t> buffer(size_t(kSectorsPerRead) * kSectorBytes);
  for (uint32_t done = 0; s.ok() && done < track.sectors;) {
    // The last run is whatever remains: 60 sectors are read as 26, 26 and 8.
    const uint32_t run = std::min(kSectorsPerRead, track.sectors - done);
    if (JobResult read = read_sectors(ex, track, track.start + done, run, buffer.data(), ctx)) return read;
    s = writer.write_cd_frames(buffer.data(), run * kFramesPerSector);
    done += run;
    progress.done += run;
    // read_sectors checks for a cancel only after a failed run, so runs that read well rely on
    // this one.
    if (job_cancelled(ctx)) return JOB_CANCELLED;
    report(ctx, progress, track, index, count);
  }
  // Has to come before the commit, so that an error while completing the file still keeps it from
  // getting its final name.
  if (s.ok()) s = writer.finish();
  if (!s.ok()) {
    job_log_status(ctx, s, "Ripping");
    return JOB_FAILED;
  }
  // rip_job made the same test before the first track, but reading takes long enough for a file to
  // turn up since then.
  if (path_exists(track.path)) {  // appeared while the track was read: kept as it is
    job_log(ctx, LOG_ERROR, "%s appeared while the track was read; it is left as it is.", track.path.c_str());
    return JOB_FAILED;
  }
  hr = output.commit();
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, ("Writing \"" + track.path + "\"").c_str());
    return job_result_from_hresult(hr);
  }
  job_log(ctx, LOG_INFO, "Track %u saved: %s", track.number, track.path.c_str());
  return JOB_OK;
}

}  // namespace

// Settles what can be refused early before any audio is read: drive, tracks, names and files in
// the way. After that the tracks are ripped one at a time, and the first failure ends the job.
JobResult rip_job(const RecorderInfo* recorder, const char* folder, const RipOptions* options, const JobContext* ctx) {
  ComPtr<IDiscRecorder2> rec;
  ComPtr<IDiscRecorder2Ex> ex;
  if (HRESULT hr = open_recorder(recorder->unique_id, rec); FAILED(hr)) {
    job_log_hresult(ctx, hr, ("Opening " + recorder->display_name).c_str());
    return job_result_from_hresult(hr);
  }
  if (HRESULT hr = rec.query(IID_IDiscRecorder2Ex, ex); FAILED(hr)) {
    job_log_hresult(ctx, hr, ("Sending commands to " + recorder->display_name).c_str());
    return JOB_FAILED;
  }
  std::vector<RipTrack> tracks;
  if (JobResult found = find_tracks(ex.get(), *recorder, *options, tracks, ctx)) return found;
  const CdText text = read_cd_text(ex.get(), ctx);
  RipProgress progress;
  // All tracks are named and tested before the first is read, so a file in the way of track 9 is
  // found at once and not after eight tracks.
  for (RipTrack& track : tracks) {
    name_track(track, text, folder, options->flac);
    if (path_exists(track.path)) {
      job_log(ctx, LOG_ERROR, "%s already exists; rip into another folder or move it away.", track.path.c_str());
      return JOB_FAILED;
    }
    progress.total += track.sectors;
  }
  job_log(ctx, LOG_INFO, "Ripping %zu track(s) (%s) from %s as %s", tracks.size(),
          format_size(progress.total * kSectorBytes, 39).c_str(), recorder->display_name.c_str(),
          options->flac ? "FLAC" : "WAV");
  // Taken after the lookups above, so that they do not distort the estimate of the time left.
  progress.start_tick = GetTickCount();
  for (size_t i = 0; i < tracks.size(); ++i)
    if (JobResult result = rip_track(ex.get(), tracks[i], options->flac, progress, i, tracks.size(), ctx)) {
      // i counts the tracks already finished, since the failing one is not among them: a failure
      // at i 2 of 10 reports 2 saved. Those files stay in the folder.
      if (i > 0) job_log(ctx, LOG_WARNING, "%zu of %zu track(s) were saved before the rip stopped.", i, tracks.size());
      return result;
    }
  job_progress(ctx, PHASE_DONE, 100.0, -1, 0, "Rip complete");
  job_log(ctx, LOG_INFO, "%zu track(s) ripped into %s", tracks.size(), folder);
  return JOB_OK;
}
