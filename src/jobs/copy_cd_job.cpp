// Copy CD: every session of a CD, read with READ CD as raw 2352-byte sectors with their Q
// sub-channel, into a BIN/CUE pair that burns back into the same disc: track modes and flags,
// pregaps and index points from the Q sub-channel, the catalog and ISRCs, and the lead-in's CD-TEXT.
// A drive that refuses or ignores the formatted Q is read with raw P-W (Q taken out of it), one that
// gives no sub-channel without it (pregaps from the track information).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "formats/cd_cue_text.h"
#include "imapi/recorders.h"
#include "jobs/jobs.h"
#include "platform/imapi2/drive_commands.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "platform/os/output_file.h"
#include "platform/os/text.h"

namespace {

constexpr uint32_t kSectorBytes = MMC_RAW_SECTOR_BYTES;
// Sectors a READ CD asks for: first the most a Linux transfer can take (1,022,976 bytes with the Q),
// halved while the drive or its transport refuses that much, down to what every SG_IO transfer takes.
constexpr uint32_t kLargestRead = 432;
constexpr uint32_t kSmallestRead = 27;     // 63,936 bytes
constexpr int kSectorAttempts = 4;         // reads of one sector before it counts as unreadable
constexpr uint32_t kSessionPregap = 150;   // the pregap of a later session's first track

// A track as the copy finds it: READ TRACK INFORMATION, then what the Q sub-channel adds.
struct CopyTrack {
  CueTrackLayout cue;
  uint32_t size = 0;         // sectors from index 1 as the drive reports them
  uint32_t pregap_start = 0; // the first LBA whose Q says index 0 of this track (start when none)
};

// A run of sectors read in one go: a session from its first pregap to its last track's end.
struct CopyRange {
  uint32_t start = 0, end = 0;
};

struct CopyPlan {
  std::vector<CopyTrack> tracks;
  std::vector<CopyRange> ranges;
  std::string catalog;
  std::vector<uint8_t> cd_text_packs;
  CdText cd_text;
  uint64_t sectors = 0;
};

std::string with_extension(const std::string& cue_path, const char* extension) {
  const size_t slash = cue_path.rfind('/'), dot = cue_path.rfind('.');
  const bool has_dot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_dot ? cue_path.substr(0, dot) : cue_path) + extension;
}

std::string leaf_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The tracks and sessions of the CD, its catalog, ISRCs and CD-TEXT. Logs and returns
// JOB_UNSUITABLE_DISC for anything but a written CD.
JobResult plan_copy(IDiscRecorder2Ex* ex, const RecorderInfo& recorder, CopyPlan& plan, const JobContext* ctx) {
  MmcProfile profile = MmcProfile::none;
  MmcDiscInformation disc;
  if (!drive_profile(ex, profile).ok() || !mmc_profile_cd(profile) || !drive_disc_info(ex, disc).ok() ||
      disc.status == MmcDiscStatus::blank) {
    job_log(ctx, LOG_ERROR, "There is no written CD in %s to copy (%s).", recorder.display_name.c_str(),
            profile == MmcProfile::none                                        ? "no disc"
            : mmc_profile_cd(profile) && disc.status == MmcDiscStatus::blank ? "the disc is blank"
                                                                               : mmc_profile_name(profile));
    return JOB_UNSUITABLE_DISC;
  }
  for (uint32_t n = disc.first_track; n <= disc.last_track_last_session; ++n) {
    MmcTrackInformation info;
    if (DriveResult r = drive_cd_track_info(ex, n, info); !r.ok()) {
      job_log(ctx, LOG_ERROR,
              "%s does not describe track %u (READ TRACK INFORMATION and READ TOC failed, sense %02X/%02X/%02X).",
              recorder.display_name.c_str(), n, r.sense.key, r.sense.asc, r.sense.ascq);
      return JOB_FAILED;
    }
    if (info.blank || info.size == 0) continue;  // the next track of an appendable disc
    CopyTrack track;
    track.cue.number = n;
    track.cue.session = info.session;
    track.cue.mode = (info.track_mode & 0x04) ? (info.data_mode == 2 ? 2 : 1) : 0;
    track.cue.control = info.track_mode & 0x0F;
    track.cue.start = info.start;
    track.size = info.size;
    track.pregap_start = info.start;
    plan.tracks.push_back(track);
  }
  if (plan.tracks.empty()) {
    job_log(ctx, LOG_ERROR, "The disc in %s has no written tracks to copy.", recorder.display_name.c_str());
    return JOB_UNSUITABLE_DISC;
  }
  for (size_t i = 0; i < plan.tracks.size(); ++i) {
    const CueTrackLayout& t = plan.tracks[i].cue;
    const uint32_t end = t.start + plan.tracks[i].size;
    if (i == 0 || t.session != plan.tracks[i - 1].cue.session)
      plan.ranges.push_back({i == 0 ? 0 : t.start - std::min(t.start, kSessionPregap), end});
    plan.ranges.back().end = std::max(plan.ranges.back().end, end);
  }
  for (const CopyRange& r : plan.ranges) plan.sectors += r.end - r.start;
  // The catalog, ISRCs and CD-TEXT are extras a drive may not give: a refusal leaves them out.
  (void)drive_media_catalog(ex, plan.catalog);  // empty on failure: the copy has no CATALOG line
  for (CopyTrack& t : plan.tracks)
    if (t.cue.mode == 0) (void)drive_track_isrc(ex, static_cast<uint8_t>(t.cue.number), t.cue.isrc);  // empty on failure
  if (drive_cd_text_packs(ex, plan.cd_text_packs).ok() && !plan.cd_text_packs.empty()) {
    std::string error;
    if (!cd_text_decode(plan.cd_text_packs.data(), plan.cd_text_packs.size() / CD_TEXT_PACK_BYTES, plan.cd_text,
                        error)) {
      job_log(ctx, LOG_WARNING, "The disc's CD-TEXT cannot be read (%s); the copy has none.", error.c_str());
      plan.cd_text_packs.clear();
      plan.cd_text = CdText();
    }
  } else {
    plan.cd_text_packs.clear();
  }
  return JOB_OK;
}

// What the Q sub-channel of the sector at lba says about the track it lies in: where its pregap
// starts and where its indexes 2, 3, ... begin. Q that fails its CRC or names no track is passed
// over (false).
bool note_q(CopyPlan& plan, uint32_t lba, const uint8_t* q_bytes) {
  MmcQPosition q;
  if (!mmc_decode_q_position(q_bytes, q)) return false;
  auto track = std::find_if(plan.tracks.begin(), plan.tracks.end(),
                            [&](const CopyTrack& t) { return t.cue.number == q.track; });
  if (track == plan.tracks.end()) return false;
  if (q.index == 0 && lba < track->cue.start) {
    track->pregap_start = std::min(track->pregap_start, lba);
  } else if (q.index >= 2 && lba > track->cue.start) {
    std::vector<uint32_t>& indexes = track->cue.indexes;
    if (indexes.size() < size_t(q.index - 1)) indexes.resize(q.index - 1, UINT32_MAX);
    indexes[q.index - 2] = std::min(indexes[q.index - 2], lba);
  }
  return true;
}

// Without sub-channel the track information is all there is: a gap between a track's end and the
// next track of its session is that track's pregap, and a later session's first track has the
// standard two seconds.
void pregaps_from_track_information(CopyPlan& plan) {
  for (size_t i = 1; i < plan.tracks.size(); ++i) {
    CopyTrack& t = plan.tracks[i];
    const CopyTrack& before = plan.tracks[i - 1];
    const uint32_t before_end = before.cue.start + before.size;
    if (t.cue.session != before.cue.session)
      t.pregap_start = t.cue.start - std::min(t.cue.start, kSessionPregap);
    else if (before_end < t.cue.start)
      t.pregap_start = before_end;
  }
}

// The indexes in order, a gap left by unreadable Q closed; the pregap from its first sector.
void finish_layout(CopyPlan& plan) {
  for (CopyTrack& t : plan.tracks) {
    t.cue.pregap = t.cue.start - t.pregap_start;
    auto& indexes = t.cue.indexes;
    indexes.erase(std::remove(indexes.begin(), indexes.end(), UINT32_MAX), indexes.end());
    std::sort(indexes.begin(), indexes.end());
  }
}

struct CopyProgress {
  uint64_t total = 0, done = 0;
  uint32_t start_tick = 0;
};

void report(const JobContext* ctx, const CopyProgress& p) {
  const uint32_t elapsed_ms = GetTickCount() - p.start_tick;
  int elapsed_s = 0, remaining_s = -1;
  if (elapsed_ms >= 1000 && p.done) {
    elapsed_s = static_cast<int>(elapsed_ms / 1000);
    remaining_s = static_cast<int>(static_cast<double>(p.total - p.done) * elapsed_s / static_cast<double>(p.done));
  }
  const std::string text = format_text(79, "Sector %llu of %llu", static_cast<unsigned long long>(p.done),
                                       static_cast<unsigned long long>(p.total));
  job_progress_amount(ctx, p.done * kSectorBytes);
  job_progress(ctx, PHASE_READING, static_cast<double>(p.done) * 100.0 / static_cast<double>(p.total), elapsed_s,
               remaining_s, text.c_str());
}

// The reason a read of the sector at lba failed, for its log line.
std::string read_failure(const DriveResult& r, uint32_t c2_bytes) {
  if (c2_bytes) return format_text(79, "C2 errors in %u bytes", c2_bytes);
  if (r.answered()) return format_text(79, "sense %02X/%02X/%02X", r.sense.key, r.sense.asc, r.sense.ascq);
  return r.text.empty() ? describe_hresult(r.error) : r.text;
}

// Bytes of a sector the drive flagged in its C2 error pointers.
uint32_t c2_flagged(const uint8_t* pointers) {
  uint32_t count = 0;
  for (size_t i = 0; i < MMC_C2_BYTES; ++i) count += static_cast<uint32_t>(__builtin_popcount(pointers[i]));
  return count;
}

// Reads one sector on its own, kSectorAttempts times at most, with C2 pointers when the drive has
// them (a sector read without error but with flagged bytes is read again). A sector that stays
// unreadable is logged with its LBA and counted, its bytes left zero. JOB_FAILED when the drive
// stopped answering.
JobResult read_single(IDiscRecorder2Ex* ex, uint32_t lba, bool c2, MmcSubchannel sub, uint8_t* sector, uint8_t* q,
                      uint64_t& bad, const JobContext* ctx) {
  const size_t sub_bytes = mmc_subchannel_bytes(sub);
  std::vector<uint8_t> one(MMC_RAW_SECTOR_BYTES + MMC_C2_BYTES + sub_bytes);
  DriveResult r;
  uint32_t flagged = 0;
  int reads = 0;
  while (reads < kSectorAttempts) {
    r = drive_read_cd_raw(ex, lba, 1, c2, sub, one.data());
    ++reads;
    if (!r.answered()) break;
    flagged = r.ok() && c2 ? c2_flagged(one.data() + MMC_RAW_SECTOR_BYTES) : 0;
    if (r.ok() && !flagged) {
      std::memcpy(sector, one.data(), MMC_RAW_SECTOR_BYTES);
      std::memcpy(q, one.data() + MMC_RAW_SECTOR_BYTES + (c2 ? MMC_C2_BYTES : 0), sub_bytes);
      return JOB_OK;
    }
  }
  job_log(ctx, LOG_ERROR, "Unreadable sector at LBA %u (read %d times; %s).", lba, reads,
          read_failure(r, flagged).c_str());
  ++bad;
  std::memset(sector, 0, MMC_RAW_SECTOR_BYTES);
  std::memset(q, 0, sub_bytes);
  return r.answered() ? JOB_OK : JOB_FAILED;
}

// True when a read failed for a reason other than the disc (a medium or hardware error): a
// transfer too large for the drive or the transport, tried again smaller.
bool maybe_too_large(const DriveResult& r) { return !r.answered() || (r.sense.key != 3 && r.sense.key != 4); }

// Sectors the choice of sub-channel reads at once, and how far a drive's Q may lag behind or run
// ahead of the sector it comes with.
constexpr uint32_t kProbeSectors = 4;
constexpr int64_t kQDrift = 10;

// Whether some sector of an answer of count sectors from lba, each followed by sub, carries a Q of
// its own: mode 1, CRC right, its absolute address near the sector's LBA. Sectors packed without
// the sub-channel asked for (or zeros where it should be) carry none.
bool answer_has_q(const uint8_t* answer, uint32_t lba, uint32_t count, MmcSubchannel sub) {
  const size_t stride = kSectorBytes + mmc_subchannel_bytes(sub);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* after = answer + i * stride + kSectorBytes;
    uint8_t q[MMC_Q_BYTES];
    if (sub == MmcSubchannel::raw_pw) mmc_q_from_raw_pw(after, q);
    else std::memcpy(q, after, MMC_Q_BYTES);
    MmcQPosition position;
    if (mmc_decode_q_position(q, position) && std::abs(int64_t{position.absolute} - int64_t{lba + i}) <= kQDrift)
      return true;
  }
  return false;
}

// Why one sub-channel cannot be read from a drive, empty when it can.
struct SubchannelVerdict {
  std::string verb;    // "refuses", "ignores", "answers short to"
  std::string reason;  // for the log line
  bool usable() const { return verb.empty(); }
};

// READ CD of count sectors from lba with sub: refused (illegal request), answered with fewer bytes
// than asked, or answered without the sub-channel asked for makes it unusable. A failure of the
// disc or the transport does not: the copy meets it again where it reads.
SubchannelVerdict try_subchannel(IDiscRecorder2Ex* ex, uint32_t lba, uint32_t count, MmcSubchannel sub) {
  std::vector<uint8_t> answer(size_t(count) * (kSectorBytes + MMC_RAW_PW_BYTES));
  const DriveResult r = drive_read_cd_raw(ex, lba, count, false, sub, answer.data());
  if (r.answered() && r.sense.key == 5) return {"refuses", read_failure(r, 0)};
  if (!r.answered() && r.transferred > 0) return {"answers short to", read_failure(r, 0)};
  if (r.ok() && sub != MmcSubchannel::none && !answer_has_q(answer.data(), lba, count, sub))
    return {"ignores", "its answer holds no Q naming the sectors read"};
  return {};
}

// The sub-channel the drive gives with READ CD, tried on the first sectors of range: formatted Q,
// else raw P-W, else none; logs the way it reads and what that leaves unknown. JOB_FAILED (logged)
// for a drive that cannot give whole sectors at all.
JobResult choose_subchannel(IDiscRecorder2Ex* ex, const CopyRange& range, const std::string& name, MmcSubchannel& sub,
                            const JobContext* ctx) {
  const uint32_t count = std::min(kProbeSectors, range.end - range.start);
  SubchannelVerdict without_q;
  for (MmcSubchannel tried : {MmcSubchannel::formatted_q, MmcSubchannel::raw_pw, MmcSubchannel::none}) {
    const SubchannelVerdict verdict = try_subchannel(ex, range.start, count, tried);
    if (verdict.usable()) {
      sub = tried;
      break;
    }
    if (tried == MmcSubchannel::formatted_q) without_q = verdict;
    if (tried == MmcSubchannel::none) {
      job_log(ctx, LOG_ERROR, "%s does not read whole CD sectors (READ CD %s, %s), so it cannot copy a CD.",
              name.c_str(), verdict.verb == "refuses" ? "refused" : "answered short", verdict.reason.c_str());
      return JOB_FAILED;
    }
  }
  if (sub == MmcSubchannel::formatted_q) {
    job_log(ctx, LOG_INFO, "Reading whole sectors with their formatted Q sub-channel.");
  } else if (sub == MmcSubchannel::raw_pw) {
    job_log(ctx, LOG_INFO,
            "%s %s the formatted Q sub-channel (%s); reading whole sectors with the raw P-W sub-channel and "
            "taking each sector's Q from it (CRC checked).",
            name.c_str(), without_q.verb.c_str(), without_q.reason.c_str());
  } else {
    job_log(ctx, LOG_WARNING,
            "%s gives no sub-channel with READ CD (%s); reading whole sectors without it. Pregaps come from the track "
            "information; index points after index 1 cannot be learned and are left out.",
            name.c_str(), without_q.reason.c_str());
  }
  return JOB_OK;
}

// Every range into bin at each sector's LBA, the Q sub-channel noted as it comes.
JobResult copy_sectors(IDiscRecorder2Ex* ex, CopyPlan& plan, MmcSubchannel sub, File& bin, const std::string& bin_path,
                       uint64_t& bad, const JobContext* ctx) {
  const bool c2 = drive_reports_c2(ex);
  const size_t sub_bytes = mmc_subchannel_bytes(sub);
  const size_t stride = kSectorBytes + sub_bytes;
  std::vector<uint8_t> answer(size_t(kLargestRead) * stride);  // sectors, each followed by its sub-channel
  uint64_t q_passed_over = 0;
  uint32_t per_read = kLargestRead;
  CopyProgress progress{plan.sectors, 0, GetTickCount()};
  for (const CopyRange& range : plan.ranges) {
    for (uint32_t lba = range.start; lba < range.end;) {
      const uint32_t run = std::min(per_read, range.end - lba);
      const DriveResult read = drive_read_cd_raw(ex, lba, run, false, sub, answer.data());
      if (!read.ok() && per_read > kSmallestRead && maybe_too_large(read)) {
        per_read = std::max(kSmallestRead, per_read / 2);
        continue;
      }
      for (uint32_t i = 0; i < run; ++i) {
        uint8_t* sector = &answer[i * stride];
        if (!read.ok())
          if (JobResult r = read_single(ex, lba + i, c2, sub, sector, sector + kSectorBytes, bad, ctx)) return r;
        uint8_t q[MMC_Q_BYTES];
        if (sub == MmcSubchannel::raw_pw) mmc_q_from_raw_pw(sector + kSectorBytes, q);
        if (sub != MmcSubchannel::none &&
            !note_q(plan, lba + i, sub == MmcSubchannel::raw_pw ? q : sector + kSectorBytes))
          ++q_passed_over;
        if (!read.ok() && job_cancelled(ctx)) return JOB_CANCELLED;
      }
      if (HRESULT hr = bin.write_strided_at(uint64_t(lba) * kSectorBytes, answer.data(), run, kSectorBytes, stride);
          FAILED(hr)) {
        job_log_hresult(ctx, hr, ("Writing \"" + bin_path + "\"").c_str());
        return job_result_from_hresult(hr);
      }
      lba += run;
      progress.done += run;
      if (job_cancelled(ctx)) return JOB_CANCELLED;
      report(ctx, progress);
    }
  }
  if (sub == MmcSubchannel::none) pregaps_from_track_information(plan);
  if (q_passed_over)
    job_log(ctx, LOG_WARNING, "The Q sub-channel of %llu sector(s) failed its CRC or named no track; their neighbours "
            "give the pregaps and index points.", static_cast<unsigned long long>(q_passed_over));
  finish_layout(plan);
  return JOB_OK;
}

// Writes text (or bytes) into output, created aside; logs a failure naming path.
JobResult write_output(OutputFile& output, const std::string& path, const void* data, size_t bytes,
                       const JobContext* ctx) {
  HRESULT hr = output.create(path);
  if (SUCCEEDED(hr)) hr = output.file().write_all(data, bytes);
  if (FAILED(hr)) job_log_hresult(ctx, hr, ("Writing \"" + path + "\"").c_str());
  return FAILED(hr) ? job_result_from_hresult(hr) : JOB_OK;
}

using Outputs = std::vector<std::pair<OutputFile*, std::string>>;

// Renames the outputs into place in order (the cue sheet last); one that appeared meanwhile is left alone.
JobResult commit_outputs(const Outputs& outputs, const JobContext* ctx) {
  for (const auto& [output, path] : outputs)
    if (path_exists(path)) {
      job_log(ctx, LOG_ERROR, "%s appeared while the disc was read; it is left as it is.", path.c_str());
      return JOB_FAILED;
    }
  for (const auto& [output, path] : outputs)
    if (HRESULT hr = output->commit(); FAILED(hr)) {
      job_log_hresult(ctx, hr, ("Writing \"" + path + "\"").c_str());
      return job_result_from_hresult(hr);
    }
  return JOB_OK;
}

}  // namespace

JobResult copy_cd_job(const RecorderInfo* recorder, const char* cue_path, const JobContext* ctx) {
  const std::string cue = cue_path, bin = with_extension(cue, ".bin"), cdt = with_extension(cue, ".cdt");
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
  CopyPlan plan;
  if (JobResult planned = plan_copy(ex.get(), *recorder, plan, ctx)) return planned;
  const bool has_text = !plan.cd_text_packs.empty();
  OutputFile bin_output, cue_output, cdt_output;
  Outputs outputs = {{&bin_output, bin}};
  if (has_text) outputs.push_back({&cdt_output, cdt});
  outputs.push_back({&cue_output, cue});
  for (const auto& [output, path] : outputs)
    if (path_exists(path)) {
      job_log(ctx, LOG_ERROR, "%s already exists; copy to another name or move it away.", path.c_str());
      return JOB_FAILED;
    }
  job_log(ctx, LOG_INFO, "Copying %zu track(s) in %zu session(s), %llu sectors (%s), from %s",
          plan.tracks.size(), plan.ranges.size(), static_cast<unsigned long long>(plan.sectors),
          format_size(plan.sectors * kSectorBytes, 39).c_str(), recorder->display_name.c_str());
  if (HRESULT hr = bin_output.create(bin); FAILED(hr)) {
    job_log_hresult(ctx, hr, ("Creating \"" + bin + "\"").c_str());
    return job_result_from_hresult(hr);
  }
  MmcSubchannel sub = MmcSubchannel::formatted_q;
  if (JobResult chosen = choose_subchannel(ex.get(), plan.ranges.front(), recorder->display_name, sub, ctx))
    return chosen;
  uint64_t bad = 0;
  if (JobResult copied = copy_sectors(ex.get(), plan, sub, bin_output.file(), bin, bad, ctx)) return copied;
  if (bad) {
    job_log(ctx, LOG_ERROR, "%llu sector(s) stayed unreadable; no copy was saved.", static_cast<unsigned long long>(bad));
    return JOB_FAILED;
  }
  CueDiscLayout layout;
  layout.bin_name = leaf_name(bin);
  layout.cd_text_file = has_text ? leaf_name(cdt) : "";
  layout.catalog = plan.catalog;
  layout.cd_text = plan.cd_text;
  for (const CopyTrack& t : plan.tracks) layout.tracks.push_back(t.cue);
  const std::string sheet = cd_cue_sheet_text(layout);
  if (JobResult r = write_output(cue_output, cue, sheet.data(), sheet.size(), ctx)) return r;
  if (has_text)
    if (JobResult r = write_output(cdt_output, cdt, plan.cd_text_packs.data(), plan.cd_text_packs.size(), ctx)) return r;
  if (JobResult r = commit_outputs(outputs, ctx)) return r;
  job_progress(ctx, PHASE_DONE, 100.0, -1, 0, "Copy complete");
  if (!plan.catalog.empty()) job_log(ctx, LOG_INFO, "Catalog number: %s", plan.catalog.c_str());
  if (has_text) job_log(ctx, LOG_INFO, "CD-TEXT saved: %s", cdt.c_str());
  job_log(ctx, LOG_INFO, "Disc copied: %s", cue.c_str());
  return JOB_OK;
}
