// Audio CD: probes the files, checks the disc (kind, blank or quick-erased, room for what the drive
// will lay out) before anything is decoded, decodes them, lays them out as audio tracks, and writes
// them track-at-once through IMAPI2 with 2-second gaps, or disc-at-once with the own CD writer when
// gapless writing, a simulation or overburning is asked.
#include <algorithm>
#include <cstring>
#include <functional>

#include "audio/audio_decoder.h"
#include "formats/msf.h"
#include "jobs/audio_tracks.h"
#include "image/disc_image.h"
#include "imapi/data_sources.h"
#include "imapi/file_stream.h"
#include "imapi/progress_events.h"
#include "imapi/recorders.h"
#include "jobs/cd_image_burn.h"
#include "jobs/cd_image_fan_out.h"
#include "jobs/disc_prompts.h"
#include "jobs/jobs.h"
#include "jobs/recorders_burn.h"
#include "platform/os/files.h"
#include "platform/os/text.h"
#include "platform/imapi2/imapi2_writers.h"

namespace {

constexpr uint32_t AUDIO_SECTOR = 2352;
constexpr int32_t MIN_TRACK_SECTORS = 300;
constexpr int32_t GAP_SECTORS = 150;
constexpr uint64_t AUDIO_FRAMES_PER_SECTOR = AUDIO_SECTOR / 4;
// Blocks a drive leaves between two tracks written one by one.
constexpr int32_t LINK_SECTORS = 7;

// Probes every file and registers it (a file listed twice is registered once); file_of_track
// gets each track's file index and sectors its length in CD sectors as the decoder will deliver it.
// JOB_OK or JOB_FAILED (logged).
JobResult probe_files(DiscImage* image, std::span<const std::string> paths, std::vector<int>& file_of_track,
                      std::vector<uint64_t>& sectors, std::vector<AudioTags>& tags, const JobContext* ctx) {
  for (int i = 0; i < static_cast<int>(paths.size()); ++i) {
    const std::string& path = paths[static_cast<size_t>(i)];
    const std::string name = path_file_name(path);
    AudioInfo info{};
    double duration = 0;
    tags.emplace_back();
    if (Status probed = audio_probe(path.c_str(), &info, &duration, &tags.back()); !probed.ok()) {
      job_log(ctx, LOG_ERROR, "%s", probed.message.c_str());
      return JOB_FAILED;
    }
    int file = disc_image_add_file(image, path.c_str(), 1);
    if (file < 0) {
      job_log(ctx, LOG_ERROR, "%s: an audio CD takes at most %d different files.", name.c_str(), IMAGE_MAX_FILES);
      return JOB_FAILED;
    }
    file_of_track.push_back(file);
    sectors.push_back((info.frames + AUDIO_FRAMES_PER_SECTOR - 1) / AUDIO_FRAMES_PER_SECTOR);
    job_log(ctx, LOG_INFO, "Track %d: %s (%s, %u Hz, %u ch%s)", i + 1, name.c_str(), info.format_name, info.sample_rate,
            info.channels, info.bit_perfect ? ", bit-perfect" : ", converted to 44.1 kHz stereo");
  }
  return JOB_OK;
}

// The disc's CD-TEXT: the album's title and performer as asked, else from the files' album tags
// (the performer shared by every track when none names the album's); each track's title,
// performer and composer from its file.
CdText cd_text_from_tags(const std::vector<AudioTags>& tags, const BurnOptions* options) {
  CdText text;
  text.tracks.resize(tags.size());
  std::string album, album_performer, shared = tags.empty() ? "" : tags.front().performer;
  for (size_t i = 0; i < tags.size(); ++i) {
    const AudioTags& t = tags[i];
    if (album.empty()) album = t.album;
    if (album_performer.empty()) album_performer = t.album_performer;
    if (t.performer != shared) shared.clear();
    text.tracks[i][CD_TEXT_TITLE] = t.title;
    text.tracks[i][CD_TEXT_PERFORMER] = t.performer;
    text.tracks[i][CD_TEXT_COMPOSER] = t.composer;
  }
  text.album[CD_TEXT_TITLE] = options->album_title.empty() ? album : options->album_title;
  text.album[CD_TEXT_PERFORMER] = !options->album_performer.empty() ? options->album_performer
                                  : !album_performer.empty()        ? album_performer
                                                                    : shared;
  return text;
}

// The sectors the drive uses for tracks of these lengths: each at least 4 seconds, and between two
// tracks the 2-second pause (unless gapless) and, track-at-once, the link blocks. The first track's
// pause lies before the program area.
uint64_t sectors_on_disc(const std::vector<uint64_t>& sectors, bool track_at_once, bool gapless) {
  uint64_t total = 0;
  for (uint64_t s : sectors) total += std::max<uint64_t>(s, MIN_TRACK_SECTORS);
  const uint64_t between = (gapless ? 0 : GAP_SECTORS) + (track_at_once ? LINK_SECTORS : 0);
  return total + (sectors.size() - 1) * between;
}

// The disc for copy k of n, checked before anything is decoded or written: a blank CD-R or CD-RW
// (a used CD-RW is quick-erased first when overwrite is set) with room for needed sectors, beyond
// which only an overburn may go. JOB_OK or the job's result (logged).
JobResult check_disc(const RecorderInfo& recorder, size_t tracks, uint64_t needed, const BurnOptions* options, int k,
                     int n, const JobContext* ctx) {
  MediaStatus status;
  const auto is_cd = [&] {
    return status.physical_type == IMAPI_MEDIA_TYPE_CDR || status.physical_type == IMAPI_MEDIA_TYPE_CDRW;
  };
  if (k > 1) {
    // The disc just written may still be in the drive: ask until one that can be used is there.
    auto usable = [&] {
      return query_media_status(recorder.unique_id, &status, ctx) == 0 && status.present && is_cd() &&
             (status.blank || (status.rewritable && options->overwrite));
    };
    if (JobResult result = prompt_for_writable_disc_loop(recorder.unique_id, usable, k, n, ctx)) return result;
  } else if (JobResult result = prompt_for_disc(recorder, &status, k, n, ctx)) {
    return result;
  }
  if (!is_cd()) {
    job_log(ctx, LOG_ERROR, "Audio CDs need a blank CD-R or CD-RW, but the disc is %s.", status.type_name.c_str());
    return JOB_UNSUITABLE_DISC;
  }
  if (status.write_protected) {
    job_log(ctx, LOG_ERROR, "The disc is write protected.");
    return JOB_UNSUITABLE_DISC;
  }
  if (!status.blank) {
    if (!status.rewritable) {
      job_log(ctx, LOG_ERROR, "The disc is not blank; audio CDs need a blank CD-R or CD-RW.");
      return JOB_UNSUITABLE_DISC;
    }
    if (!options->overwrite) {
      job_log(ctx, LOG_ERROR, "The disc is not blank. %s or erase it first.", job_control_advice(ctx, CONTROL_OVERWRITE));
      return JOB_UNSUITABLE_DISC;
    }
    job_log(ctx, LOG_INFO, "Disc is not blank - performing quick erase first.");
    if (JobResult result = erase_job(&recorder, 0, ctx)) return result;
    if (query_media_status(recorder.unique_id, &status, ctx) != 0) return JOB_FAILED;  // logged
    if (!status.blank) {
      job_log(ctx, LOG_ERROR, "The disc could not be erased.");
      return JOB_FAILED;
    }
  }
  Msf needed_length = Msf::from_frames(needed);
  Msf free_length = Msf::from_frames(status.free_sectors);
  job_log(ctx, LOG_INFO, "Audio: %zu track(s), %u:%02u total; disc has %u:%02u free.", tracks, needed_length.minute,
          unsigned{needed_length.second}, free_length.minute, unsigned{free_length.second});
  if (status.free_sectors > 0 && status.free_sectors < needed && !options->overburn) {
    (void)job_log_no_space(ctx, DISC_SPACE, needed, status.free_sectors);  // returned below
    job_log(ctx, LOG_ERROR, "The tracks do not fit on this CD (%s to try anyway).",
            job_control_advice(ctx, CONTROL_OVERBURN));
    return JOB_NO_SPACE;
  }
  return JOB_OK;
}

// The decoded sectors of a track's file.
int32_t track_sectors(const DiscImage* image, const std::vector<int>& file_of_track, int track) {
  return static_cast<int32_t>(image->files[file_of_track[static_cast<size_t>(track)]].size / AUDIO_SECTOR);
}

// One audio track per listed file, with the gap before every track but the first.
void lay_out_tracks(DiscImage* image, const std::vector<int>& file_of_track) {
  image->track_count = static_cast<int32_t>(file_of_track.size());
  for (int i = 0; i < image->track_count; ++i) {
    ImageTrack& t = image->tracks[i];
    t = ImageTrack{};
    t.number = i + 1;
    t.mode = TRACK_AUDIO;
    const int file = file_of_track[static_cast<size_t>(i)];
    const int32_t sectors = track_sectors(image, file_of_track, i);
    if (i > 0) {
      t.pregap = GAP_SECTORS;
      t.segments[t.segment_count++] = ImageSegment{0, 0, 0, 0, 0, GAP_SECTORS, 0};
    }
    t.segments[t.segment_count++] = ImageSegment{1, file, 0, AUDIO_SECTOR, 0, static_cast<uint32_t>(sectors), 0};
    if (sectors < MIN_TRACK_SECTORS)
      t.segments[t.segment_count++] = ImageSegment{0, 0, 0, 0, 0, static_cast<uint32_t>(MIN_TRACK_SECTORS - sectors), 0};
    t.length = sectors < MIN_TRACK_SECTORS ? MIN_TRACK_SECTORS : sectors;
  }
  disc_image_finish_cd_layout(image);
}

// Reads frames frames of CD audio from a decoded track file at frame first into out.
[[nodiscard]] Status read_frames(const std::string& path, uint64_t first, uint64_t frames, uint8_t* out) {
  File file;
  HRESULT hr = file.open_read(path);
  size_t done = 0;
  if (SUCCEEDED(hr)) hr = file.read_at(first * 4, out, static_cast<size_t>(frames * 4), done);
  if (SUCCEEDED(hr) && done != frames * 4) hr = STG_E_READFAULT;
  return FAILED(hr) ? status_from_hresult(hr, "cannot read the decoded audio " + path) : Status{};
}

// Gapless tracks whose samples follow one another exactly. A track's whole sectors come from its
// decoded file; a last sector it fills only in part is a joint sector, holding its last frames and
// the next file's first ones, and the next track goes on after those in its file. A track that
// would be shorter than the drive's 300 sectors is padded with silence instead, and the next one
// starts at the beginning of its file; so is the last. The joint sectors go into one more
// temporary file beside the decoded ones.
[[nodiscard]] Status lay_out_gapless(DiscImage* image, const std::vector<int>& file_of_track) {
  const int count = static_cast<int>(file_of_track.size());
  if (image->file_count >= IMAGE_MAX_FILES) return status_fail(E_OUTOFMEMORY, "too many files for the joint sectors");
  const int joint_file = image->file_count;
  const std::string joint_path = path_join(path_folder(image->files[file_of_track[0]].path), "kstrack-joints.pcm");
  std::vector<uint8_t> joints;
  image->track_count = count;
  uint64_t start = 0;  // frames of the track's file that the joint before it took
  for (int i = 0; i < count; ++i) {
    ImageTrack& t = image->tracks[i];
    t = ImageTrack{};
    t.number = i + 1;
    t.mode = TRACK_AUDIO;
    const ImageFile& file = image->files[file_of_track[static_cast<size_t>(i)]];
    const uint64_t left = file.audio_frames - start;
    const uint64_t whole = left / AUDIO_FRAMES_PER_SECTOR, rest = left % AUDIO_FRAMES_PER_SECTOR;
    if (whole > 0)
      t.segments[t.segment_count++] = ImageSegment{1, file_of_track[static_cast<size_t>(i)], start * 4, AUDIO_SECTOR, 0,
                                                   static_cast<uint32_t>(whole), 0};
    const uint64_t sectors = whole + (rest ? 1 : 0);
    uint64_t next_start = 0;
    if (rest) {
      std::vector<uint8_t> sector(AUDIO_SECTOR, 0);
      if (Status read = read_frames(file.path, start + whole * AUDIO_FRAMES_PER_SECTOR, rest, sector.data()); !read.ok())
        return read;
      const uint64_t borrowed = AUDIO_FRAMES_PER_SECTOR - rest;
      const ImageFile* next = i + 1 < count ? &image->files[file_of_track[static_cast<size_t>(i) + 1]] : nullptr;
      if (next && sectors >= uint64_t{MIN_TRACK_SECTORS} &&
          next->audio_frames >= borrowed + uint64_t{MIN_TRACK_SECTORS} * AUDIO_FRAMES_PER_SECTOR) {
        if (Status read = read_frames(next->path, 0, borrowed, sector.data() + rest * 4); !read.ok()) return read;
        next_start = borrowed;
      }
      t.segments[t.segment_count++] = ImageSegment{1, joint_file, joints.size(), AUDIO_SECTOR, 0, 1, 0};
      joints.insert(joints.end(), sector.begin(), sector.end());
    }
    t.length = static_cast<int32_t>(std::max<uint64_t>(sectors, MIN_TRACK_SECTORS));
    if (sectors < uint64_t{MIN_TRACK_SECTORS})
      t.segments[t.segment_count++] = ImageSegment{0, 0, 0, 0, 0, static_cast<uint32_t>(MIN_TRACK_SECTORS - sectors), 0};
    start = next_start;
  }
  if (!joints.empty()) {
    if (HRESULT hr = write_file_atomically(joint_path, joints.data(), joints.size()); FAILED(hr))
      return status_from_hresult(hr, "cannot write " + joint_path);
    ImageFile& entry = image->files[joint_file];
    entry = ImageFile{};
    copy_text(entry.path, sizeof entry.path, joint_path);
    entry.temporary = 1;
    entry.size = joints.size();
    ++image->file_count;
  }
  disc_image_finish_cd_layout(image);
  return {};
}

// What a cancel during track `track` of `count` left on the disc: its tracks, the last one cut
// short when the drive kept it, and whether it was closed.
void log_cancelled_disc(const RecorderInfo& recorder, IDiscFormat2TrackAtOnce* writer, int track, int count,
                        const JobContext* ctx) {
  LONG tracks = 0;
  MediaStatus status;
  if (FAILED(writer->get_NumberOfExistingTracks(&tracks)) || query_media_status(recorder.unique_id, &status, nullptr)) {
    job_log(ctx, LOG_WARNING, "Cancelled while writing track %d of %d; what the disc now holds could not be read.",
            track, count);
    return;
  }
  const char* state = status.blank ? "is still blank"
                      : status.finalized ? "was closed: it cannot be written again"
                                         : "was not closed";
  job_log(ctx, LOG_WARNING, "Cancelled while writing track %d of %d. The disc holds %ld track(s)%s and %s.", track, count,
          static_cast<long>(tracks), tracks >= track ? ", the last one cut short," : "", state);
}

// Opens the decoded sectors of track (0-based) as a stream for AddAudioTrack.
using TrackOpener = std::function<HRESULT(int track, IStream** out)>;

// Every track through AddAudioTrack, then ReleaseMedia; the copy's result. A cancel is followed by
// what the disc now holds.
JobResult write_tracks(const RecorderInfo& recorder, IDiscFormat2TrackAtOnce* writer, const DiscImage* image,
                       const TrackOpener& open_track, const JobContext* ctx) {
  const int count = image->track_count;
  EventSink* sink = advise_progress_events(writer, EVENTS_TRACK_AT_ONCE, ctx);
  JobResult result = JOB_OK;
  int track = 0;  // the track being written
  uint64_t disc_sectors = 0, before = 0;
  for (int i = 0; i < count; ++i) disc_sectors += static_cast<uint64_t>(image->tracks[i].length);
  for (int j = 1; j <= count && result == JOB_OK; ++j) {
    ComPtr<IStream> stream;
    HRESULT hr = open_track(j - 1, stream.put());
    if (FAILED(hr)) {
      job_log_hresult(ctx, hr, "Opening decoded track");
      result = job_result_from_hresult(hr);
      break;
    }
    set_event_track(sink, j, count, before, disc_sectors);
    before += static_cast<uint64_t>(image->tracks[j - 1].length);
    job_log(ctx, LOG_INFO, "Writing track %d", j);
    track = j;
    hr = writer->AddAudioTrack(stream.get());
    stream.reset();
    if (job_cancelled(ctx)) result = JOB_CANCELLED;
    else if (FAILED(hr)) {
      job_log_hresult(ctx, hr, "Writing audio track");
      result = job_result_from_hresult(hr);
    }
  }
  unadvise_progress_events(sink);
  job_progress(ctx, PHASE_FINALIZING, 100, -1, -1, "Closing disc");
  HRESULT hr = writer->ReleaseMedia();
  if (result == JOB_OK && FAILED(hr)) {
    job_log_hresult(ctx, hr, "Finalizing the disc");
    result = job_result_from_hresult(hr);
  }
  if (result == JOB_OK && job_cancelled(ctx))  // every track was written; closing the disc is not undone
    job_log(ctx, LOG_WARNING, "The cancel came after the last track was written: the disc was completed as asked.");
  if (result == JOB_CANCELLED) log_cancelled_disc(recorder, writer, track, count, ctx);
  return result;
}

// One track-at-once copy (copy k of n); the first copy's disc was checked before decoding, each
// later one is checked here.
JobResult write_copy(const RecorderInfo& recorder, const DiscImage* image, const std::vector<int>& file_of_track,
                     const TrackOpener& open_track, uint64_t needed, const BurnOptions* options, int k, int n,
                     const JobContext* ctx) {
  if (n > 1) job_log(ctx, LOG_INFO, "=== Copy %d of %d ===", k, n);
  if (k > 1)
    if (JobResult result = check_disc(recorder, file_of_track.size(), needed, options, k, n, ctx)) return result;
  ComPtr<IDiscRecorder2> rec;
  HRESULT hr = open_recorder(recorder.unique_id, rec);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Opening recorder");
    return job_result_from_hresult(hr);
  }
  ComPtr<IDiscFormat2TrackAtOnce> writer;
  hr = open_disc_format(CLSID_MsftDiscFormat2TrackAtOnce, IID_IDiscFormat2TrackAtOnce, rec.get(), writer);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Opening audio writer");
    return job_result_from_hresult(hr);
  }
  VARIANT_BOOL supported = VARIANT_FALSE;
  if (FAILED(writer->IsCurrentMediaSupported(rec.get(), &supported)) || supported == VARIANT_FALSE) {
    job_log(ctx, LOG_ERROR, "Audio CDs need a blank CD-R or CD-RW in the drive.");
    return JOB_UNSUITABLE_DISC;
  }
  // Setters on an unprepared writer cannot fail.
  (void)writer->put_BufferUnderrunFreeDisabled(options->no_underrun_protection ? VARIANT_TRUE : VARIANT_FALSE);
  (void)writer->put_DoNotFinalizeMedia(options->finalize ? VARIANT_FALSE : VARIANT_TRUE);
  (void)writer->SetWriteSpeed(static_cast<LONG>(x_to_speed(options->speed, 1)), VARIANT_FALSE);
  hr = writer->PrepareMedia();
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Preparing the disc");
    return job_result_from_hresult(hr);
  }
  JobResult result = write_tracks(recorder, writer.get(), image, open_track, ctx);
  writer.reset();
  rec.reset();
  if (result) return result;
  finish_copy(recorder, k, n, options->eject_when_done, ctx);
  return JOB_OK;
}

// The audio files probed and planned once, for one recorder or several: the image with a track per
// file, the sectors each track and the whole disc take, and the CD-TEXT from the tags.
struct AudioPlan {
  DiscImagePtr image;
  std::vector<int> file_of_track;
  std::vector<uint64_t> sectors;
  CdText text;
  bool disc_at_once = false;
  uint64_t needed = 0;
  int copies = 1;
};

JobResult plan_audio_cd(std::span<const std::string> paths, const BurnOptions* options, AudioPlan& plan,
                        const JobContext* ctx) {
  if (paths.empty()) {
    job_log(ctx, LOG_ERROR, "No audio files were selected.");
    return JOB_FAILED;
  }
  if (paths.size() > IMAGE_MAX_TRACKS) {
    job_log(ctx, LOG_ERROR, "An audio CD can hold at most 99 tracks.");
    return JOB_FAILED;
  }
  plan.image.reset(disc_image_new("AUDIO"));
  if (!plan.image) {
    job_log(ctx, LOG_ERROR, "Out of memory.");
    return JOB_FAILED;
  }
  // A missing file is named with the system's reason before any decoder looks at it.
  if (HRESULT hr = check_sources(paths, nullptr, ctx); FAILED(hr)) return job_result_from_hresult(hr);
  std::vector<AudioTags> tags;
  if (JobResult result = probe_files(plan.image.get(), paths, plan.file_of_track, plan.sectors, tags, ctx))
    return result;
  plan.text = cd_text_from_tags(tags, options);
  plan.disc_at_once = options->gapless || options->simulate || options->overburn || !plan.text.empty();
  plan.needed = sectors_on_disc(plan.sectors, !plan.disc_at_once, options->gapless);
  plan.copies = options->copies < 1 ? 1 : options->copies;
  return JOB_OK;
}

// After the decode: the tracks laid out, the CD-TEXT attached, the image's notes and the route
// logged. JOB_FAILED (logged) when the joint sectors of gapless tracks cannot be made.
JobResult finish_audio_image(AudioPlan& plan, const BurnOptions* options, const JobContext* ctx) {
  if (!options->gapless) {
    lay_out_tracks(plan.image.get(), plan.file_of_track);
  } else if (Status laid = lay_out_gapless(plan.image.get(), plan.file_of_track); !laid.ok()) {
    job_log_status(ctx, laid, "Joining the gapless tracks");
    disc_image_remove_temp_files(plan.image.get());
    return JOB_FAILED;
  }
  disc_image_set_cd_text(plan.image.get(), plan.text);
  if (plan.image->notes[0]) job_log(ctx, LOG_WARNING, "%s", plan.image->notes);
  if (plan.disc_at_once)
    job_log(ctx, LOG_INFO, "Writing disc-at-once%s%s.", options->gapless ? ", gapless" : " with 2 second gaps",
            plan.text.empty() ? "" : ", with CD-TEXT");
  else
    job_log(ctx, LOG_INFO, "Writing track-at-once with 2 second gaps.");
  return JOB_OK;
}

}  // namespace

JobResult audio_cd_job(const RecorderInfo* recorder, std::span<const std::string> paths,
                       const BurnOptions* options, const JobContext* ctx) {
  AudioPlan plan;
  if (JobResult result = plan_audio_cd(paths, options, plan, ctx)) return result;
  const int n = plan.copies;
  if (JobResult result = check_disc(*recorder, plan.sectors.size(), plan.needed, options, 1, n, ctx)) return result;
  if (JobResult result = decode_image_audio(plan.image.get(), ctx)) return result;
  if (JobResult result = finish_audio_image(plan, options, ctx)) return result;
  if (plan.disc_at_once) return cd_image_burn(*recorder, plan.image.get(), options, ctx);
  const TrackOpener open_file = [&](int track, IStream** out) {
    return open_file_stream(plan.image->files[plan.file_of_track[static_cast<size_t>(track)]].path, false, out);
  };
  for (int k = 1; k <= n; ++k) {
    if (JobResult result = write_copy(*recorder, plan.image.get(), plan.file_of_track, open_file, plan.needed, options, k, n, ctx)) {
      disc_image_remove_temp_files(plan.image.get());
      return result;
    }
  }
  disc_image_remove_temp_files(plan.image.get());
  job_progress(ctx, PHASE_DONE, 100, -1, 0, "Audio CD complete");
  job_log(ctx, LOG_INFO, "Audio CD successfully written.");
  return JOB_OK;
}

JobResult audio_cd_to_recorders(std::span<RecorderBurn> recorders, std::span<const std::string> paths,
                                const BurnOptions* options, const JobContext* ctx) {
  AudioPlan plan;
  if (JobResult result = plan_audio_cd(paths, options, plan, ctx)) return result;
  const int n = plan.copies;
  const uint64_t needed = plan.needed;
  // Every first disc is checked before the files are decoded, once, for all recorders.
  burn_at_once(recorders, [&](RecorderBurn& burn, uint32_t) {
    return check_disc(burn.recorder, plan.sectors.size(), needed, options, 1, n, &burn.ctx);
  });
  if (std::none_of(recorders.begin(), recorders.end(), [](const RecorderBurn& burn) { return burn.result == JOB_OK; }))
    return recorders_burn_result(recorders, ctx);
  if (JobResult result = decode_image_audio(plan.image.get(), ctx)) {
    for (RecorderBurn& burn : recorders)
      if (burn.result == JOB_OK) burn.result = result;
    return result;
  }
  if (JobResult result = finish_audio_image(plan, options, ctx)) {
    for (RecorderBurn& burn : recorders)
      if (burn.result == JOB_OK) burn.result = result;
    return result;
  }
  if (plan.disc_at_once) return cd_image_burn_to_recorders(recorders, plan.image.get(), options, ctx);
  // Each round of copies reads the decoded tracks once for every recorder still burning.
  const DiscImage* image = plan.image.get();
  for (int k = 1; k <= n; ++k) {
    uint32_t active = 0;
    for (const RecorderBurn& burn : recorders) active += burn.result == JOB_OK;
    if (active == 0) break;
    CdImageFanOut shared(image, active, ctx);
    if (!shared.ok()) {
      for (RecorderBurn& burn : recorders)
        if (burn.result == JOB_OK) burn.result = JOB_FAILED;
      break;
    }
    burn_at_once(
        recorders,
        [&](RecorderBurn& burn, uint32_t i) {
          const TrackOpener open_shared = [&](int track, IStream** out) {
            *out = shared.track_stream(i, track, static_cast<uint32_t>(image->tracks[track].pregap),
                                       static_cast<uint32_t>(track_sectors(image, plan.file_of_track, track)));
            return *out ? S_OK : E_OUTOFMEMORY;
          };
          const JobResult result = write_copy(burn.recorder, image, plan.file_of_track, open_shared, needed, options, k, n, &burn.ctx);
          shared.finish(i);
          return result;
        },
        [&](uint32_t i) { shared.finish(i); });
  }
  for (RecorderBurn& burn : recorders) {
    if (burn.result != JOB_OK) continue;
    job_progress(&burn.ctx, PHASE_DONE, 100, -1, 0, "Audio CD complete");
    job_log(&burn.ctx, LOG_INFO, "Audio CD successfully written.");
  }
  disc_image_remove_temp_files(plan.image.get());
  return recorders_burn_result(recorders, ctx);
}
