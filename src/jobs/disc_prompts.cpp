#include "jobs/disc_prompts.h"

#include "platform/os/clock.h"
#include "platform/os/text.h"

namespace {

constexpr size_t PROMPT_CHARS = 199;

// Has a virtual recorder's changer load a blank disc; a failure is logged.
void load_blank(const std::string& unique_id, const JobContext* ctx) {
  if (HRESULT hr = load_blank_disc(unique_id); FAILED(hr)) job_log_hresult(ctx, hr, "Loading a blank disc from the changer");
}

// Asks with text; JOB_OK to look again after pause_ms, else the loop's result. The answer that a
// disc is in has a changer load one.
JobResult ask(const std::string& unique_id, const JobContext* ctx, const std::string& text, uint32_t pause_ms) {
  if (!ctx || !ctx->prompt) {
    job_log(ctx, LOG_ERROR, "%s", text.c_str());
    return JOB_UNSUITABLE_DISC;
  }
  if (job_prompt(ctx, text.c_str()) == 0) return JOB_CANCELLED;
  load_blank(unique_id, ctx);
  Sleep(pause_ms);
  return JOB_OK;
}

}  // namespace

JobResult prompt_for_disc(const RecorderInfo& recorder, MediaStatus* status, int copy, int copies, const JobContext* ctx) {
  for (;;) {
    if (query_media_status(recorder.unique_id, status, ctx) != 0) return JOB_FAILED;  // logged: no recorder to ask for
    if (status->present) return JOB_OK;
    if (job_cancelled(ctx)) return JOB_CANCELLED;
    std::string text = copies > 1
                           ? format_text(PROMPT_CHARS, "Please insert a blank disc for copy %d of %d.", copy, copies)
                           : std::string("No disc found. Please insert a blank disc.");
    if (JobResult result = ask(recorder.unique_id, ctx, text, 2000)) return result;
  }
}

JobResult prompt_for_writable_disc_loop(const std::string& unique_id, const std::function<bool()>& has_disc, int copy,
                                        int copies, const JobContext* ctx) {
  for (;;) {
    if (has_disc()) return JOB_OK;
    if (job_cancelled(ctx)) return JOB_CANCELLED;
    std::string text =
        copies > 1 ? format_text(PROMPT_CHARS, "Please insert a writable disc for copy %d of %d.", copy, copies)
                   : std::string("No writable disc found. Please insert a blank or appendable disc.");
    if (JobResult result = ask(unique_id, ctx, text, 1500)) return result;
  }
}

void finish_copy(const RecorderInfo& recorder, int copy, int copies, bool eject_when_done, const JobContext* ctx) {
  if (copy >= copies && !eject_when_done) return;
  (void)eject_recorder(recorder);  // a stuck tray shows at the next prompt
  if (copy < copies) load_blank(recorder.unique_id, ctx);
}
