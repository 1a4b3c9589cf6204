// Erase: blanks a CD-RW or DVD-RW quickly or fully through IMAPI2's eraser, with its progress.
#include "imapi/progress_events.h"
#include "imapi/recorders.h"
#include "jobs/jobs.h"
#include "platform/imapi2/imapi2_writers.h"

namespace {

// Whether the recorder holds a disc of any kind, as far as the data writer can tell.
bool disc_present(IDiscRecorder2* recorder) {
  ComPtr<IDiscFormat2Data> writer;
  IMAPI_MEDIA_PHYSICAL_TYPE type = IMAPI_MEDIA_TYPE_UNKNOWN;
  return SUCCEEDED(open_data_writer(recorder, writer)) && SUCCEEDED(writer->get_CurrentPhysicalMediaType(&type)) &&
         type != IMAPI_MEDIA_TYPE_UNKNOWN;
}

}  // namespace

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
