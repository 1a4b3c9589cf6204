// Job context helpers and the shared formatting of HRESULTs, sizes and log lines.
#include "core/job_context.h"

#include <cstdarg>
#include <cstdio>

#include "platform/os/hresult_text.h"
#include "platform/os/text.h"

void job_log(const JobContext* ctx, int level, const char* format, ...) {
  if (!ctx || !ctx->log) return;
  va_list args;
  va_start(args, format);
  std::string text = vformat_text(JOB_LOG_CHARS, format, args);
  va_end(args);
  ctx->log(ctx->user_data, level, text.c_str());
}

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

int job_cancelled(const JobContext* ctx) {
  return ctx && ctx->cancel_flag && ctx->cancel_flag->load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

int job_prompt(const JobContext* ctx, const char* text) {
  if (!ctx || !ctx->prompt) return 1;
  return ctx->prompt(ctx->user_data, text ? text : "");
}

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
  std::string text = imapi2_message_text(hr);
  if (text.empty()) text = imapi2fs_message_text(hr);
  if (text.empty()) text = system_message_text(hr);
  if (text.empty()) text = "Unknown error";
  text = trim_right(text, "\r\n ");
  return format_text(max_chars, "%s (0x%08X)", text.c_str(), static_cast<unsigned>(hr));
}

std::string format_size(uint64_t bytes, size_t max_chars) {
  if (bytes < 1024) return format_text(max_chars, "%llu bytes", static_cast<unsigned long long>(bytes));
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int divisions = 0;
  while (divisions < 4 && (divisions == 0 || value >= 1024.0)) {
    value /= 1024.0;
    ++divisions;
  }
  return format_text(max_chars, "%.2f %s", value, units[divisions - 1]);
}

const char* phase_name(int phase) {
  static const char* const names[] = {"",        "Preparing",      "Formatting", "Calibrating",
                                      "Writing", "Finalizing",     "Verifying",  "Building image",
                                      "Reading", "Erasing",        "Done"};
  return phase >= 0 && phase <= PHASE_DONE ? names[phase] : "";
}

std::string format_log_line(int level, const char* text, const std::tm& t) {
  const char* marker = level == LOG_ERROR ? "E  " : level == LOG_WARNING ? "W  " : "I  ";
  std::string line = format_text(LOG_LINE_CHARS, "%02d:%02d:%02d  %s%s\r\n", t.tm_hour, t.tm_min,
                                 t.tm_sec, marker, text ? text : "");
  return line;
}

void append_log_text(std::string& box, size_t& box_chars, const std::string& line) {
  if (box_chars > LOG_BOX_LIMIT_CHARS) {
    box.clear();
    box_chars = 0;
  }
  box += line;
  box_chars += utf8_length(line);
}
