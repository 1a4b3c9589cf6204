// Job context helpers and the shared formatting of HRESULTs, sizes and log lines.
#include "core/job_context.h"

#include <cstdarg>
#include <cstdio>

#include "platform/os/hresult_text.h"
#include "platform/os/imapi2_errors.h"
#include "platform/os/text.h"

// Checks for a callback first, so a job without a log pays nothing for formatting. The text lives
// only in this frame, so the callback has to copy what it wants to keep.
void job_log(const JobContext* ctx, int level, const char* format, ...) {
  if (!ctx || !ctx->log) return;
  va_list args;
  va_start(args, format);
  std::string text = vformat_text(JOB_LOG_CHARS, format, args);
  va_end(args);
  ctx->log(ctx->user_data, level, text.c_str());
}

// Repeats job_log's check so that the message lookup is skipped when nobody listens. The message
// goes in as a %s argument, not as the format, since it may itself hold percent signs.
void job_log_hresult(const JobContext* ctx, HRESULT hr, const char* action) {
  if (!ctx || !ctx->log) return;
  std::string text = describe_hresult(hr);
  job_log(ctx, LOG_ERROR, "%s failed: %s", action ? action : "", text.c_str());
}

void job_log_status(const JobContext* ctx, const Status& status, const char* action) {
  job_log(ctx, LOG_ERROR, "%s failed: %s", action ? action : "", status_text(status).c_str());
}

void job_progress(const JobContext* ctx, int phase, double percent, int elapsed_s, int remaining_s,
                  const char* text) {
  if (ctx && ctx->progress) ctx->progress(ctx->user_data, phase, percent, elapsed_s, remaining_s, text);
}

void job_progress_amount(const JobContext* ctx, uint64_t bytes_done) {
  if (ctx && ctx->amount) ctx->amount(ctx->user_data, bytes_done);
}

void job_checksum(const JobContext* ctx, const char* label, const char* hex) {
  if (ctx && ctx->checksum) ctx->checksum(ctx->user_data, label, hex);
}

// Success is tested by sign, so S_FALSE also gives JOB_OK and only failure codes reach the switch.
// A code that is not listed there becomes JOB_FAILED.
JobResult job_result_from_hresult(HRESULT hr) {
  if (SUCCEEDED(hr)) return JOB_OK;
  switch (hr) {
    case E_ABORT:
    case E_IMAPI_REQUEST_CANCELLED:
      return JOB_CANCELLED;
    case E_IMAPI_RECORDER_MEDIA_NO_MEDIA:
    case E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE:
    case E_IMAPI_RECORDER_MEDIA_UPSIDE_DOWN:
    case E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED:
    case E_IMAPI_RECORDER_MEDIA_NOT_FORMATTED:
    case E_IMAPI_RECORDER_MEDIA_SPEED_MISMATCH:
    case E_IMAPI_DF2DATA_INVALID_MEDIA_STATE:
    case E_IMAPI_DF2DATA_MEDIA_NOT_BLANK:
    case E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED:
    case E_IMAPI_DF2TAO_MEDIA_IS_NOT_BLANK:
    case E_IMAPI_DF2TAO_MEDIA_IS_NOT_SUPPORTED:
    case E_IMAPI_ERASE_MEDIA_IS_NOT_SUPPORTED:
    case IMAPI_E_DISC_MISMATCH:
    case IMAPI_E_IMPORT_MEDIA_NOT_ALLOWED:
      return JOB_UNSUITABLE_DISC;
    case IMAPI_E_IMAGE_TOO_BIG:
    case IMAPI_E_IMAGE_SIZE_LIMIT:
    case E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA:
    case E_IMAPI_DF2TAO_NOT_ENOUGH_SPACE:
    case E_IMAPI_DF2TAO_TRACK_LIMIT_REACHED:
      return JOB_NO_SPACE;
    default:
      return JOB_FAILED;
  }
}

// The ASCQ byte plays no part in the choice. 0x023A01 gives key 2 and ASC 0x3A, so
// JOB_UNSUITABLE_DISC; 0x056300 gives key 5 and ASC 0x63, so JOB_NO_SPACE.
JobResult job_result_from_sense(uint32_t sense) {
  if (sense == 0) return JOB_OK;
  const uint32_t key = (sense >> 16) & 0x0F, asc = (sense >> 8) & 0xFF;
  if ((key == 2 && asc == 0x3A) || (key == 5 && asc == 0x30) || (key == 7 && asc == 0x27)) return JOB_UNSUITABLE_DISC;
  if (key == 5 && asc == 0x63) return JOB_NO_SPACE;
  return JOB_FAILED;
}

JobResult job_log_no_space(const JobContext* ctx, const char* where, uint64_t needed, uint64_t available) {
  job_log(ctx, LOG_ERROR, "Not enough space %s (%llu sectors needed, %llu available).", where,
          static_cast<unsigned long long>(needed), static_cast<unsigned long long>(available));
  return JOB_NO_SPACE;
}

const char* window_control_advice(int control) {
  switch (control) {
    case CONTROL_OVERWRITE: return "Enable \"Overwrite / erase rewritable discs\"";
    case CONTROL_SIMULATE_OVERBURN: return "Untick them";
    case CONTROL_OVERBURN: return "enable overburning";
    default: return "";
  }
}

// A callback in the context takes precedence, and its answer is passed on as it comes, without a
// fallback to the window's words.
const char* job_control_advice(const JobContext* ctx, JobControl control) {
  if (ctx && ctx->control_advice) return ctx->control_advice(ctx->user_data, control);
  return window_control_advice(control);
}

int job_cancelled(const JobContext* ctx) {
  // Relaxed order is enough because only the flag's own value matters; seeing it set promises
  // nothing about other data the cancelling thread wrote.
  return ctx && ctx->cancel_flag && ctx->cancel_flag->load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

int job_prompt(const JobContext* ctx, const char* text) {
  // With no way to ask, the job goes on as if the user had agreed.
  if (!ctx || !ctx->prompt) return 1;
  return ctx->prompt(ctx->user_data, text ? text : "");
}

// Leaves recorder at 0, so a burn onto several recorders has to set it afterwards.
ProgressReport make_progress_report(int phase, double percent, int elapsed_s, int remaining_s,
                                    const char* text) {
  ProgressReport r;
  r.phase = static_cast<uint32_t>(phase);
  r.percent = percent;
  r.elapsed_s = elapsed_s;
  r.remaining_s = remaining_s;
  r.text = std::string(utf8_prefix(text ? text : "", PROGRESS_TEXT_CHARS));
  return r;
}

std::string describe_hresult(HRESULT hr, size_t max_chars) {
  std::string text = hresult_message_text(hr);
  if (text.empty()) text = "Unknown error";
  // System messages usually end in a line break, which would push the code onto a line of its own.
  text = trim_right(text, "\r\n ");
  return format_text(max_chars, "%s (0x%08X)", text.c_str(), static_cast<unsigned>(hr));
}

std::string format_size(uint64_t bytes, size_t max_chars) {
  if (bytes < 1024) return format_text(max_chars, "%llu bytes", static_cast<unsigned long long>(bytes));
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int divisions = 0;
  // The first division is unconditional because KB is the smallest unit here, and the fourth is
  // the last, so huge sizes stay in TB. 1,572,864 bytes become 1536, then 1.5 after two divisions:
  // "1.50 MB".
  while (divisions < 4 && (divisions == 0 || value >= 1024.0)) {
    value /= 1024.0;
    ++divisions;
  }
  return format_text(max_chars, "%.2f %s", value, units[divisions - 1]);
}

// The table is indexed by the ProgressPhase values, so a new phase needs its name at the same
// position and PHASE_DONE has to remain the last.
const char* phase_name(int phase) {
  static const char* const names[] = {"",        "Preparing",      "Formatting", "Calibrating",
                                      "Writing", "Finalizing",     "Verifying",  "Building image",
                                      "Reading", "Erasing",        "Done"};
  return phase >= 0 && phase <= PHASE_DONE ? names[phase] : "";
}

// The longest text from job_log still keeps its line end: 13 characters of time and marker, 2047
// of text and 2 of line end make 2062, below LOG_LINE_CHARS.
std::string format_log_line(int level, const char* text, const std::tm& t) {
  const char* marker = level == LOG_ERROR ? "E  " : level == LOG_WARNING ? "W  " : "I  ";
  std::string line = format_text(LOG_LINE_CHARS, "%02d:%02d:%02d  %s%s\r\n", t.tm_hour, t.tm_min,
                                 t.tm_sec, marker, text ? text : "");
  return line;
}

void append_log_text(std::string& box, size_t& box_chars, const std::string& line) {
  // The size is tested before the line is added, so the box may exceed the limit by one line until
  // the next call empties it.
  if (box_chars > LOG_BOX_LIMIT_CHARS) {
    box.clear();
    box_chars = 0;
  }
  box += line;
  box_chars += utf8_length(line);
}
