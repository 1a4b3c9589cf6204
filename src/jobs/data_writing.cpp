// Data writing through IMAPI2's data writer.
#include "jobs/data_writing.h"

#include <algorithm>

#include "imapi/file_stream.h"
#include "imapi/file_system_image.h"
#include "imapi/progress_events.h"
#include "imapi/recorders.h"
#include "jobs/disc_prompts.h"
#include "jobs/jobs.h"
#include "jobs/verify.h"
#include "platform/os/checksum.h"
#include "platform/imapi2fs/imapi2fs.h"
#include "platform/os/clock.h"
#include "platform/imapi2/imapi2.h"
#include "platform/imapi2/grown_file_system.h"
#include "platform/imapi2/imapi2_writers.h"

namespace {

// The data to write as a stream and its sector count; JOB_OK or the result to return (logged).
JobResult open_data(const DataWriteSource& source, IDiscRecorder2* recorder, IDiscFormat2Data* writer, bool append,
                    ComPtr<IStream>& stream, uint32_t& sectors, const JobContext* ctx) {
  switch (source.kind) {
    case DATA_WRITE_IMAGE_FILE: {
      HRESULT hr = open_file_stream(source.image_path.c_str(), false, stream.put());
      if (FAILED(hr)) {
        job_log_hresult(ctx, hr, ("Opening \"" + source.image_path + "\"").c_str());
        return job_result_from_hresult(hr);
      }
      STATSTG stat{};
      hr = stream->Stat(&stat, STATFLAG_NONAME);
      if (FAILED(hr)) {
        job_log_hresult(ctx, hr, ("Opening \"" + source.image_path + "\"").c_str());
        return job_result_from_hresult(hr);
      }
      if (stat.cbSize % 2048) {
        job_log(ctx, LOG_ERROR,
                "The image size is not a multiple of 2048 bytes. Only 2048-byte sector images (.iso / .img / .udf) "
                "are supported, not raw BIN/CUE.");
        return JOB_FAILED;
      }
      sectors = static_cast<uint32_t>(stat.cbSize / 2048);
      return JOB_OK;
    }
    case DATA_WRITE_SECTOR_SOURCE: {
      IStream* made = source.sector_source ? sector_stream_create(source.sector_source) : nullptr;
      if (!made) {
        job_log(ctx, LOG_ERROR, "Out of memory.");
        return JOB_FAILED;
      }
      *stream.put() = made;
      sectors = source.sector_source->sector_count;
      return JOB_OK;
    }
    default: {
      LONG blocks = 0;
      HRESULT hr = build_file_system_image(source.paths, source.options, recorder, append ? writer : nullptr, stream.put(), &blocks,
                                           ctx);
      if (FAILED(hr)) return job_result_from_hresult(hr);
      STATSTG stat{};
      sectors = SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize ? static_cast<uint32_t>(stat.cbSize / 2048)
                                                                                : static_cast<uint32_t>(blocks);
      return JOB_OK;
    }
  }
}

// Exclusive access to the recorder, taken before the previous session is read and held until the
// write is over, so that no other writer moves the disc's next writable address in between.
struct HeldRecorder {
  IDiscRecorder2* recorder = nullptr;
  HeldRecorder() = default;
  HeldRecorder(const HeldRecorder&) = delete;
  HeldRecorder& operator=(const HeldRecorder&) = delete;
  ~HeldRecorder() { release(); }
  void release() {
    if (recorder) (void)recorder->ReleaseExclusiveAccess();  // a lock that would not go shows to its next user
    recorder = nullptr;
  }
};

JobResult hold_recorder(IDiscRecorder2* recorder, HeldRecorder& held, const JobContext* ctx) {
  BSTR name = SysAllocString("Kestrila");
  HRESULT hr = recorder->AcquireExclusiveAccess(VARIANT_FALSE, name);
  SysFreeString(name);
  if (FAILED(hr)) {
    job_log_status(ctx, recorder_failure(recorder, hr), "Getting exclusive access to the drive (is another program using it?)");
    return job_result_from_hresult(hr);
  }
  held.recorder = recorder;
  return JOB_OK;
}

// An appendable disc whose last session an interrupted burn left unfinished takes no session:
// the new one would be written inside the unfinished one. Says what the disc holds.
JobResult refuse_unfinished_session(IDiscFormat2Data* writer, const JobContext* ctx) {
  IMAPI_FORMAT2_DATA_MEDIA_STATE state = IMAPI_FORMAT2_DATA_MEDIA_STATE_UNKNOWN;
  if (HRESULT hr = writer->get_CurrentMediaStatus(&state); FAILED(hr)) {
    job_log_hresult(ctx, hr, "Reading the disc's state");
    return job_result_from_hresult(hr);
  }
  if (!(state & IMAPI_FORMAT2_DATA_MEDIA_STATE_APPENDABLE) || !(state & IMAPI_FORMAT2_DATA_MEDIA_STATE_NON_EMPTY_SESSION))
    return JOB_OK;
  LONG previous = -1, last = -1;
  if (FAILED(writer->get_StartAddressOfPreviousSession(&previous)) ||
      FAILED(writer->get_LastWrittenAddressOfPreviousSession(&last)))
    previous = -1;
  if (previous >= 0)
    job_log(ctx, LOG_ERROR,
            "The disc holds an unfinished session left by an interrupted burn. No session can be added after it "
            "safely; the sessions burnt before it (up to sector %ld) stay readable.",
            static_cast<long>(last));
  else
    job_log(ctx, LOG_ERROR,
            "The disc holds only an unfinished session left by an interrupted burn and no complete one. "
            "Nothing can be added to it safely.");
  return JOB_UNSUITABLE_DISC;
}

// A used random-writable disc takes files when it holds a file system to grow: the new files go
// after it and its descriptors are replaced at the end. grows receives whether it does; a disc
// whose growing was interrupted is refused, saying why.
JobResult find_growable(IDiscFormat2Data* writer, bool& grows, const JobContext* ctx) {
  LONG previous = -1;
  HRESULT hr = writer->get_StartAddressOfPreviousSession(&previous);
  if (hr == IMAPI_E_FILE_SYSTEM_READ_CONSISTENCY_ERROR) {
    job_log(ctx, LOG_ERROR,
            "The disc's file system was being extended by a burn that was interrupted before it finished; its "
            "descriptors disagree, so nothing is read from it. %s to start the disc afresh.",
            job_control_advice(ctx, CONTROL_OVERWRITE));
    return JOB_UNSUITABLE_DISC;
  }
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Reading the disc's file system");
    return job_result_from_hresult(hr);
  }
  grows = previous >= 0;
  return JOB_OK;
}

// A formatted random-writable disc that holds nothing at its start (no file system, no data) is
// as good as blank: empty receives whether it is.
JobResult find_unused(IDiscRecorder2* recorder, bool& empty, const JobContext* ctx) {
  empty = false;
  ComPtr<IDiscRecorder2Ex> ex;
  HRESULT hr = recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void());
  if (SUCCEEDED(hr)) hr = grown_fs_disc_unused(ex.get(), empty);
  if (FAILED(hr)) {
    job_log_status(ctx, recorder_failure(recorder, hr), "Reading the start of the disc");
    return job_result_from_hresult(hr);
  }
  return JOB_OK;
}

// What a write that stopped left of the disc's previous files.
void log_growth_kept(IDiscFormat2Data* writer, const JobContext* ctx) {
  LONG last = -1;
  HRESULT hr = writer->get_LastWrittenAddressOfPreviousSession(&last);
  if (hr == IMAPI_E_FILE_SYSTEM_READ_CONSISTENCY_ERROR) {
    job_log(ctx, LOG_ERROR,
            "The write stopped while the disc's descriptors were being replaced: the disc does not read consistently "
            "any more and has to be burnt afresh.");
    return;
  }
  if (FAILED(hr) || last < 0) {
    job_log(ctx, LOG_WARNING, "The disc's file system could not be read again after the write stopped.");
    return;
  }
  job_log(ctx, LOG_WARNING,
          "The files burnt before are kept: the disc still reads as its previous file system (sectors 0 to %ld); "
          "the new files were not added.",
          static_cast<long>(last));
}

}  // namespace

void set_burn_verification(IDiscFormat2Data* writer, uint32_t level) {
  ComPtr<IBurnVerification> verification;
  if (writer && SUCCEEDED(writer->QueryInterface(IID_IBurnVerification, verification.put_void())))
    (void)verification->put_BurnVerificationLevel(static_cast<IMAPI_BURN_VERIFICATION_LEVEL>(level));  // silent by design
}

// The SHA-256 the writer's full verification read back from the disc, logged and handed to the host.
void log_verified_checksum(IDiscFormat2Data* writer, const JobContext* ctx) {
  ComPtr<IBurnVerification> verification;
  BSTR sha256 = nullptr;
  if (SUCCEEDED(writer->QueryInterface(IID_IBurnVerification, verification.put_void())) &&
      SUCCEEDED(verification->get_VerifiedChecksum(&sha256)) && sha256 && *sha256) {
    const char* label = checksum_label(ChecksumKind::sha256);
    job_log(ctx, LOG_INFO, "%s of the data written, as read back: %s", label, sha256);
    job_checksum(ctx, label, sha256);
  }
  SysFreeString(sha256);
}

void apply_write_speed(IDiscFormat2Data* writer, double speed, uint32_t family, const JobContext* ctx) {
  uint32_t sectors_per_second = x_to_speed(speed, family);
  if (FAILED(writer->SetWriteSpeed(static_cast<LONG>(sectors_per_second), VARIANT_FALSE))) {
    job_log(ctx, LOG_WARNING, "Could not set write speed; drive default will be used.");
    return;
  }
  if (speed > 0) job_log(ctx, LOG_INFO, "Requested write speed: %.1fx", speed);
  else job_log(ctx, LOG_INFO, "Requested write speed: maximum");
  // The drive writes at the fastest speed it offers up to the one asked for (its slowest when every
  // one is faster).
  std::vector<int> offered = supported_write_speeds(writer);
  if (offered.empty()) return;
  int used = 0, slowest = offered.front();
  for (int s : offered) {
    slowest = std::min(slowest, s);
    if (s <= static_cast<int64_t>(sectors_per_second) && s > used) used = s;
  }
  job_log(ctx, LOG_INFO, "Write speed used: %.1fx", speed_to_x(used ? used : slowest, family));
}

JobResult write_data_disc(const RecorderInfo& recorder, const DataWriteSource& source, const BurnOptions* options, int copy,
                          const JobContext* ctx) {
  ComPtr<IDiscRecorder2> rec;
  HRESULT hr = open_recorder(recorder.unique_id, rec);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Opening recorder");
    return job_result_from_hresult(hr);
  }
  ComPtr<IDiscFormat2Data> writer;
  hr = open_data_writer(rec.get(), writer);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Opening data writer");
    return job_result_from_hresult(hr);
  }
  const int copies = options->copies < 1 ? 1 : options->copies;
  if (JobResult result = prompt_for_writable_disc(recorder.unique_id, rec.get(), writer.get(), copy, copies, ctx)) return result;

  // What is in the drive.
  bool append = source.kind == DATA_WRITE_FILE_LIST;
  bool growing = false;  // a random-writable disc whose file system grows
  IMAPI_FORMAT2_DATA_MEDIA_STATE state = IMAPI_FORMAT2_DATA_MEDIA_STATE_UNKNOWN;
  if (FAILED(writer->get_CurrentMediaStatus(&state))) state = IMAPI_FORMAT2_DATA_MEDIA_STATE_UNKNOWN;
  IMAPI_MEDIA_PHYSICAL_TYPE type = IMAPI_MEDIA_TYPE_UNKNOWN;
  if (FAILED(writer->get_CurrentPhysicalMediaType(&type))) type = IMAPI_MEDIA_TYPE_UNKNOWN;
  LONG total = 0;
  if (FAILED(writer->get_TotalSectorsOnMedia(&total))) total = 0;
  MediaStatus media;
  describe_media(type, static_cast<uint32_t>(total), &media);
  job_log(ctx, LOG_INFO, "Media: %s%s%s", media.type_name.c_str(), media.layer_text.empty() ? "" : ", ",
          media.layer_text.c_str());

  // Media checks.
  const bool blank = state & IMAPI_FORMAT2_DATA_MEDIA_STATE_BLANK;
  const bool appendable = state & IMAPI_FORMAT2_DATA_MEDIA_STATE_APPENDABLE;
  if (state & IMAPI_FORMAT2_DATA_MEDIA_STATE_WRITE_PROTECTED) {
    job_log(ctx, LOG_ERROR, "The disc is write protected.");
    return JOB_UNSUITABLE_DISC;
  }
  if (blank) {
    append = false;
  } else if (!media.rewritable) {
    if (!(source.kind == DATA_WRITE_FILE_LIST && appendable)) {
      job_log(ctx, LOG_ERROR, appendable ? "The disc already contains data. A disc image can only be written to a blank "
                                           "disc (files can be added as a new session)."
                                         : "The disc is finalized (closed) and cannot be written to.");
      return JOB_UNSUITABLE_DISC;
    }
  } else if (options->overwrite) {
    if (type == IMAPI_MEDIA_TYPE_CDRW || type == IMAPI_MEDIA_TYPE_DVDDASHRW) {
      writer.reset();
      rec.reset();
      job_log(ctx, LOG_INFO, "Disc is not blank - performing quick erase first.");
      if (JobResult result = erase_job(&recorder, 0, ctx)) return result;
      hr = open_recorder(recorder.unique_id, rec);
      if (FAILED(hr)) {
        job_log_hresult(ctx, hr, "Opening recorder after the erase");
        return job_result_from_hresult(hr);
      }
      hr = open_data_writer(rec.get(), writer);
      if (FAILED(hr)) {
        job_log_hresult(ctx, hr, "Opening data writer after the erase");
        return job_result_from_hresult(hr);
      }
    } else {
      (void)writer->put_ForceOverwrite(VARIANT_TRUE);  // a refusal shows in Write's result
      job_log(ctx, LOG_INFO, "Existing contents will be overwritten.");
    }
    append = false;
  } else if (!(source.kind == DATA_WRITE_FILE_LIST && appendable)) {
    bool grows = false, unused = false;
    const bool random = state & IMAPI_FORMAT2_DATA_MEDIA_STATE_OVERWRITE_ONLY;
    if (source.kind == DATA_WRITE_FILE_LIST && random)
      if (JobResult result = find_growable(writer.get(), grows, ctx)) return result;
    if (!grows && random)
      if (JobResult result = find_unused(rec.get(), unused, ctx)) return result;
    if (unused) {
      (void)writer->put_ForceOverwrite(VARIANT_TRUE);  // a refusal shows in Write's result
      job_log(ctx, LOG_INFO, "The disc is formatted and holds no data: it is written from its start.");
      append = false;
    } else if (!grows) {
      job_log(ctx, LOG_ERROR, "The disc is not blank. %s or erase it first.", job_control_advice(ctx, CONTROL_OVERWRITE));
      return JOB_UNSUITABLE_DISC;
    } else {
      growing = true;
      job_log(ctx, LOG_INFO, "The disc holds a file system: the files are added to it, the files on it are kept.");
    }
  }

  // From here on no other writer reaches the disc; what it holds is read again under the lock.
  HeldRecorder held;
  if (JobResult result = hold_recorder(rec.get(), held, ctx)) return result;
  if (append)
    if (JobResult result = refuse_unfinished_session(writer.get(), ctx)) return result;
  if (FAILED(writer->get_CurrentPhysicalMediaType(&type))) type = IMAPI_MEDIA_TYPE_UNKNOWN;
  LONG free_sectors = 0;
  if (FAILED(writer->get_FreeSectorsOnMedia(&free_sectors))) free_sectors = 0;
  if (FAILED(writer->get_TotalSectorsOnMedia(&total))) total = 0;

  ComPtr<IStream> stream;
  uint32_t sectors = 0;
  if (JobResult result = open_data(source, rec.get(), writer.get(), append, stream, sectors, ctx)) return result;

  // Space check.
  LONG available = free_sectors > 0 ? free_sectors : total;
  job_log(ctx, LOG_INFO, "Data to write: %s - free space on disc: %s", format_size(uint64_t(sectors) * 2048, 31).c_str(),
          format_size(uint64_t(available > 0 ? available : 0) * 2048, 31).c_str());
  if (available > 0 && int64_t(sectors) > available)
    return job_log_no_space(ctx, DISC_SPACE, sectors, static_cast<uint64_t>(available));

  (void)writer->put_ForceMediaToBeClosed(options->finalize ? VARIANT_TRUE : VARIANT_FALSE);
  (void)writer->put_BufferUnderrunFreeDisabled(options->no_underrun_protection ? VARIANT_TRUE : VARIANT_FALSE);
  uint32_t level = options->verify == VERIFY_QUICK                                               ? 1
                   : options->verify == VERIFY_FULL && source.kind == DATA_WRITE_FILE_LIST ? 2
                                                                                            : 0;
  set_burn_verification(writer.get(), level);
  apply_write_speed(writer.get(), options->speed, media_family_of(type), ctx);
  job_log(ctx, LOG_INFO, "Finalize disc: %s", options->finalize ? "yes" : "no (multisession)");

  EventSink* sink = advise_progress_events(writer.get(), EVENTS_DATA_WRITER, ctx);
  job_progress(ctx, PHASE_PREPARING, -1, -1, -1, "Starting write");
  job_log(ctx, LOG_INFO, "Writing...");
  const uint32_t start = GetTickCount();
  hr = writer->Write(stream.get());
  unadvise_progress_events(sink);
  if (FAILED(hr) && job_cancelled(ctx)) {
    if (growing) {
      job_log(ctx, LOG_WARNING, "Write cancelled.");
      log_growth_kept(writer.get(), ctx);
    } else {
      job_log(ctx, LOG_WARNING, "Write cancelled. A write-once disc is probably unusable now.");
    }
    return JOB_CANCELLED;
  }
  if (FAILED(hr)) {  // a source that could not be read is named by the image stream, a drive's refusal by the recorder
    Status failure = image_stream_failure(stream.get(), hr);
    if (failure.message.empty()) failure = recorder_failure(rec.get(), hr);
    job_log_status(ctx, failure, "Writing the disc");
    if (growing) log_growth_kept(writer.get(), ctx);
    return job_result_from_hresult(hr);
  }
  // A cancel that came while the writer was closing or checking the disc changed nothing: the
  // disc is complete, and the job says so.
  const bool late_cancel = job_cancelled(ctx);
  if (late_cancel)
    job_log(ctx, LOG_WARNING, "The cancel came after the data was written: the disc was completed and closed as asked.");
  const uint32_t ms = GetTickCount() - start;
  const unsigned long s = ms / 1000;
  if (ms > 0) {  // an average over no measurable time would be a made-up figure
    double rate = static_cast<double>(sectors) * 2048.0 / 1048576.0 / (ms / 1000.0);
    job_log(ctx, LOG_INFO, "Write completed in %lu:%02lu (average %.2f MB/s).", s / 60, s % 60, rate);
  } else {
    job_log(ctx, LOG_INFO, "Write completed in %lu:%02lu.", s / 60, s % 60);
  }
  if (level == 2) {  // the writer compared the whole disc with the data it was given
    log_verified_checksum(writer.get(), ctx);
    log_verify_ok(ctx);
  }
  held.release();
  stream.reset();
  writer.reset();
  rec.reset();
  if (late_cancel) return JOB_OK;  // no further check was asked for after the cancel
  if (options->verify == VERIFY_FULL && source.kind == DATA_WRITE_IMAGE_FILE) {
    (void)cycle_tray(recorder.unique_id, ctx);  // a tray that did not cycle shows in the verification
    return verify_image_file(recorder, source.image_path, ctx, options->verify_checksum);
  }
  if (options->verify == VERIFY_FULL && source.kind == DATA_WRITE_SECTOR_SOURCE) {
    (void)cycle_tray(recorder.unique_id, ctx);  // a tray that did not cycle shows in the verification
    return verify_disc(recorder, source.sector_source, ctx, options->verify_checksum);
  }
  return JOB_OK;
}

JobResult write_data_copies(const RecorderInfo& recorder, const DataWriteSource& source, const BurnOptions* options,
                            const JobContext* ctx) {
  const int n = options->copies < 1 ? 1 : options->copies;
  for (int copy = 1; copy <= n; ++copy) {
    if (options->copies > 1) job_log(ctx, LOG_INFO, "=== Copy %d of %d ===", copy, n);
    if (JobResult result = write_data_disc(recorder, source, options, copy, ctx)) return result;
    if (copy < n && job_cancelled(ctx)) {
      job_log(ctx, LOG_WARNING, "Cancelled after copy %d of %d; that copy is complete.", copy, n);
      return JOB_CANCELLED;
    }
    finish_copy(recorder, copy, n, options->eject_when_done, ctx);
  }
  job_progress(ctx, PHASE_DONE, 100.0, -1, 0, "Operation successfully completed");
  job_log(ctx, LOG_INFO, "Operation successfully completed.");
  return JOB_OK;
}
