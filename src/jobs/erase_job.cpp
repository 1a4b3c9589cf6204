// Erase and format: blanks a CD-RW or DVD-RW quickly or fully through IMAPI2's eraser, and formats
// a DVD+RW, DVD-RAM, BD-RE or DVD-RW, each with the drive's progress.
#include "imapi/progress_events.h"
#include "imapi/recorders.h"
#include "jobs/jobs.h"
#include "platform/imapi2/formatter.h"
#include "platform/imapi2/imapi2_writers.h"
#include "platform/os/clock.h"

namespace {

// Whether the recorder holds a disc of any kind, as far as the data writer can tell.
bool disc_present(IDiscRecorder2* recorder) {
  // Each step needs the one before it, so the && chain stops at the first failure. A writer that
  // cannot be opened or a type that cannot be read counts as no disc, just like the unknown type.
  ComPtr<IDiscFormat2Data> writer;
  IMAPI_MEDIA_PHYSICAL_TYPE type = IMAPI_MEDIA_TYPE_UNKNOWN;
  return SUCCEEDED(open_data_writer(recorder, writer)) && SUCCEEDED(writer->get_CurrentPhysicalMediaType(&type)) &&
         type != IMAPI_MEDIA_TYPE_UNKNOWN;
}

}  // namespace

// Runs in a fixed order: open the recorder, bind the eraser to it, check the disc, set the erase
// mode, then erase. EraseMedia returns only when the erase has ended, so the calling thread is
// held for that time and progress arrives through the event sink.
JobResult erase_job(const RecorderInfo* recorder, uint32_t full_erase, const JobContext* ctx) {
  ComPtr<IDiscRecorder2> rec;
  HRESULT hr = open_recorder(recorder->unique_id, rec);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Opening recorder");
    return job_result_from_hresult(hr);
  }
  ComPtr<IDiscFormat2Erase> eraser;
  hr = open_disc_format(CLSID_MsftDiscFormat2Erase, IID_IDiscFormat2Erase, rec.get(), eraser);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Opening eraser");
    return job_result_from_hresult(hr);
  }
  VARIANT_BOOL supported = VARIANT_FALSE;
  // A failed query counts as unsupported. Both cases then ask disc_present, so that an empty drive
  // and a disc of the wrong kind get different messages.
  if (FAILED(eraser->IsCurrentMediaSupported(rec.get(), &supported)) || supported == VARIANT_FALSE) {
    if (!disc_present(rec.get())) {
      job_log(ctx, LOG_ERROR, "There is no disc in %s.", recorder->display_name.c_str());
      return JOB_UNSUITABLE_DISC;
    }
    job_log(ctx, LOG_ERROR,
            "The disc in the drive cannot be erased. Only CD-RW and DVD-RW need erasing; DVD+RW, DVD-RAM and BD-RE "
            "can simply be overwritten.");
    return JOB_UNSUITABLE_DISC;
  }
  (void)eraser->put_FullErase(full_erase ? VARIANT_TRUE : VARIANT_FALSE);  // cannot fail on a bound eraser
  job_log(ctx, LOG_INFO, "%s erase started on %s", full_erase ? "Full" : "Quick", recorder->display_name.c_str());
  // The sink is attached only around EraseMedia and detached before hr is looked at, so a failed
  // erase does not leave it connected.
  EventSink* sink = advise_progress_events(eraser.get(), EVENTS_ERASER, ctx);
  hr = eraser->EraseMedia();
  unadvise_progress_events(sink);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Erasing");
    return job_result_from_hresult(hr);
  }
  job_progress(ctx, PHASE_DONE, 100.0, -1, 0, "Erase complete");
  job_log(ctx, LOG_INFO, "Erase complete.");
  return JOB_OK;
}

namespace {

// Each text starts with a space because it is placed directly after a word: "Quick format" plus "
// with spare areas". An unlisted layout gives an empty text and the sentence still reads
// correctly.
const char* format_layout_text(uint32_t layout) {
  switch (layout) {
    case FORMAT_LAYOUT_SPARE_AREAS: return " with spare areas";
    case FORMAT_LAYOUT_NO_SPARE_AREAS: return " without spare areas";
    case FORMAT_LAYOUT_RESTRICTED_OVERWRITE: return " for restricted overwrite";
    case FORMAT_LAYOUT_SEQUENTIAL: return " for sequential recording";
    default: return "";
  }
}

}  // namespace

// Leaves the work to format_media and turns its outcome into log lines and a JobResult. The two
// callbacks share start, and profile is used afterwards to name the disc in the refusals.
JobResult format_job(const RecorderInfo* recorder, const FormatOptions* options, const JobContext* ctx) {
  ComPtr<IDiscRecorder2> rec;
  HRESULT hr = open_recorder(recorder->unique_id, rec);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Opening recorder");
    return job_result_from_hresult(hr);
  }
  uint32_t start = GetTickCount();
  MmcProfile profile = MmcProfile::none;
  // Restarts the clock, so the elapsed time and the estimate count from the announced start and
  // leave out what came before it.
  const auto started = [&] {
    job_log(ctx, LOG_INFO, "%s format%s started on %s", options->full ? "Full" : "Quick",
            format_layout_text(options->layout), recorder->display_name.c_str());
    job_progress(ctx, PHASE_FORMATTING, 0.0, 0, -1, "Formatting");
    start = GetTickCount();
  };
  hr = format_media(rec.get(), *options, profile, started, [&](int progress) {
    const int elapsed = static_cast<int>((GetTickCount() - start) / 1000);
    // Progress runs to 65536, and the time left is scaled from the time used: at 16384 after 30 s,
    // 30 * 49152 / 16384 gives 90 s, shown with 25 percent. Zero progress gives -1, no estimate,
    // and avoids dividing by zero. The 64-bit product is needed because an int could overflow once
    // elapsed passes 32767 s.
    const int remaining = progress > 0 ? static_cast<int>(int64_t(elapsed) * (65536 - progress) / progress) : -1;
    job_progress(ctx, PHASE_FORMATTING, progress * 100.0 / 65536, elapsed, remaining, "Formatting");
  });
  // Only S_OK goes on to the completion messages. The three named codes are about the disc or the
  // chosen layout and end as JOB_UNSUITABLE_DISC; the rest are logged with their code and mapped
  // by job_result_from_hresult.
  switch (hr) {
    case S_OK: break;
    case E_IMAPI_RECORDER_MEDIA_NO_MEDIA:
      job_log(ctx, LOG_ERROR, "There is no disc in %s.", recorder->display_name.c_str());
      return JOB_UNSUITABLE_DISC;
    case E_IMAPI_ERASE_MEDIA_IS_NOT_SUPPORTED:
      job_log(ctx, LOG_ERROR,
              "The disc in the drive (%s) cannot be formatted. Only DVD+RW, DVD-RAM, BD-RE and DVD-RW can; a CD-RW "
              "is erased instead.", mmc_profile_name(profile));
      return JOB_UNSUITABLE_DISC;
    case E_INVALIDARG:
      job_log(ctx, LOG_ERROR,
              "The disc in the drive (%s) cannot be formatted%s: spare areas are for BD-RE, restricted overwrite and "
              "sequential recording for DVD-RW, and the drive must offer the format.",
              mmc_profile_name(profile), format_layout_text(options->layout));
      return JOB_UNSUITABLE_DISC;
    default:
      job_log_hresult(ctx, hr, "Formatting");
      return job_result_from_hresult(hr);
  }
  job_progress(ctx, PHASE_DONE, 100.0, -1, 0, "Format complete");
  job_log(ctx, LOG_INFO, "Format complete.");
  return JOB_OK;
}
