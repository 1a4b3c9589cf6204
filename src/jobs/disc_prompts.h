// Waiting for a disc before each copy: the question to the user through the job context's prompt,
// repeated until a disc is there, the user declines or nobody can be asked. A virtual recorder's
// changer puts a blank disc in when the user answers, and between copies.
#pragma once

#include <functional>

#include "imapi/recorders.h"
#include "core/job_context.h"

// JOB_OK once a disc is present (status describes it), JOB_CANCELLED when the user declined or
// cancelled, JOB_UNSUITABLE_DISC when there is no disc and no prompt (the question is logged).
JobResult prompt_for_disc(const RecorderInfo& recorder, MediaStatus* status, int copy, int copies, const JobContext* ctx);

// The same loop for IMAPI2 writing on the recorder unique_id: has_disc answers whether the format
// object can write the current disc; the pause after an answer is 1.5 s.
JobResult prompt_for_writable_disc_loop(const std::string& unique_id, const std::function<bool()>& has_disc, int copy,
                                        int copies, const JobContext* ctx);

// After copy `copy` of `copies` was written: ejects the disc when another copy follows (or with
// eject_when_done), and for the next copy has a virtual recorder's changer load a blank disc (a
// drive's open tray waits for the user). A tray that did not move shows at the next prompt; a
// changer that failed is logged.
void finish_copy(const RecorderInfo& recorder, int copy, int copies, bool eject_when_done, const JobContext* ctx);

// Format is IDiscFormat2Data or IDiscFormat2TrackAtOnce; a failed call counts as "not supported".
template <class Format>
JobResult prompt_for_writable_disc(const std::string& unique_id, IDiscRecorder2* recorder, Format* format, int copy,
                                   int copies, const JobContext* ctx) {
  return prompt_for_writable_disc_loop(
      unique_id,
      [&] {
        VARIANT_BOOL supported = VARIANT_FALSE;
        if (FAILED(format->IsCurrentMediaSupported(recorder, &supported))) return false;
        return supported != VARIANT_FALSE;
      },
      copy, copies, ctx);
}
