// The job context through which every layer reports log lines, progress, prompts and
// cancellation, and the shared formatting helpers (HRESULT texts, sizes, log lines).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/com/com.h"
#include "platform/os/status.h"

enum LogLevel { LOG_INFO = 0, LOG_WARNING = 1, LOG_ERROR = 2 };

enum ProgressPhase {
  PHASE_NONE = 0,
  PHASE_PREPARING = 1,
  PHASE_FORMATTING = 2,
  PHASE_CALIBRATING = 3,
  PHASE_WRITING = 4,
  PHASE_FINALIZING = 5,
  PHASE_VERIFYING = 6,
  PHASE_BUILDING_IMAGE = 7,
  PHASE_READING = 8,
  PHASE_ERASING = 9,
  PHASE_DONE = 10,
};

enum [[nodiscard]] JobResult {
  JOB_OK = 0,
  JOB_FAILED = 1,
  JOB_CANCELLED = 2,
  JOB_UNSUITABLE_DISC = 3,
  JOB_NO_SPACE = 4,
  JOB_VERIFY_MISMATCH = 5,
};

// The job result of a failed call: cancelled codes JOB_CANCELLED, a missing, used, protected or
// wrong disc JOB_UNSUITABLE_DISC, an image or stream too big for the disc or target JOB_NO_SPACE,
// anything else JOB_FAILED. JOB_OK for a success code.
JobResult job_result_from_hresult(HRESULT hr);
// The same for a drive's sense packed as key << 16 | ASC << 8 | ASCQ (0 = no sense): no medium,
// incompatible or write-protected medium JOB_UNSUITABLE_DISC, end of user area JOB_NO_SPACE.
JobResult job_result_from_sense(uint32_t sense);

// Controls a job message can tell the user to change; each front end names them its own way.
enum JobControl {
  CONTROL_OVERWRITE = 0,        // allow overwriting / erasing a used rewritable disc
  CONTROL_SIMULATE_OVERBURN = 1,  // turn simulation and overburning off (sentence start)
  CONTROL_OVERBURN = 2,           // turn overburning on (within a sentence)
};

// Callbacks receive text that is valid only during the call. Every field may be null.
struct JobContext {
  void* user_data = nullptr;
  void (*log)(void* user_data, int level, const char* text) = nullptr;
  void (*progress)(void* user_data, int phase, double percent, int elapsed_s, int remaining_s,
                   const char* text) = nullptr;
  int (*prompt)(void* user_data, const char* text) = nullptr;  // nonzero = go on
  // Bytes written, read or compared so far in the running phase, told just before its progress report.
  void (*amount)(void* user_data, uint64_t bytes_done) = nullptr;
  // The checksum ("SHA-256", lowercase hexadecimal) of the data a job read, told once it is complete.
  void (*checksum)(void* user_data, const char* label, const char* hex) = nullptr;
  const std::atomic<int>* cancel_flag = nullptr;  // nonzero once the user asked to cancel
  // The sentence telling the user how to change control in this front end; null: the window's.
  const char* (*control_advice)(void* user_data, int control) = nullptr;
};

constexpr size_t JOB_LOG_CHARS = 2047;        // longest log text job_log passes on
constexpr size_t PROGRESS_TEXT_CHARS = 159;   // longest text a ProgressReport keeps
constexpr size_t LOG_LINE_CHARS = 2199;       // longest line of the log box, line end included
constexpr size_t LOG_BOX_LIMIT_CHARS = 200000;

// One progress report carried to the window thread.
struct ProgressReport {
  uint32_t phase = 0;
  double percent = 0;
  int32_t elapsed_s = -1;
  int32_t remaining_s = -1;
  std::string text;  // at most PROGRESS_TEXT_CHARS characters
  uint32_t recorder = 0;  // in a burn onto several recorders, whose progress (index in the request's list)
};
ProgressReport make_progress_report(int phase, double percent, int elapsed_s, int remaining_s,
                                    const char* text);

// printf-style; the text is cut to JOB_LOG_CHARS characters. Nothing happens without ctx or log.
void job_log(const JobContext* ctx, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Logs "<action> failed: <describe_hresult(hr)>" at LOG_ERROR.
void job_log_hresult(const JobContext* ctx, HRESULT hr, const char* action);
// Logs "<action> failed: <status_text(status)>" at LOG_ERROR: a lower layer's failure as it carried it.
void job_log_status(const JobContext* ctx, const Status& status, const char* action);
void job_progress(const JobContext* ctx, int phase, double percent, int elapsed_s, int remaining_s,
                  const char* text);
// Tells the front end the bytes done so far in the running phase (for its amount and speed); a
// job_progress of that phase follows. Nothing happens without ctx or amount.
void job_progress_amount(const JobContext* ctx, uint64_t bytes_done);
// Tells the front end the checksum of the data read. Nothing happens without ctx or checksum.
void job_checksum(const JobContext* ctx, const char* label, const char* hex);
// Where something has to fit, as job_log_no_space words it.
constexpr const char* DISC_SPACE = "on the disc";
constexpr const char* IMAGE_TARGET_SPACE = "in the image's target size";  // build-iso's --target-size
// Logs "Not enough space <where> (N sectors needed, M available)." at LOG_ERROR and returns
// JOB_NO_SPACE; where is DISC_SPACE or IMAGE_TARGET_SPACE.
JobResult job_log_no_space(const JobContext* ctx, const char* where, uint64_t needed, uint64_t available);
// The front end's sentence for changing control (CLI: its option; window: its checkbox).
const char* job_control_advice(const JobContext* ctx, JobControl control);
// The window's sentences, used where the context has no control_advice.
const char* window_control_advice(int control);
int job_cancelled(const JobContext* ctx);           // 1 when the cancel flag is set
int job_prompt(const JobContext* ctx, const char* text);  // 1 without a prompt callback

// "<message> (0x%08X)", the message from the IMAPI2, IMAPI2FS or system table, else
// "Unknown error"; cut to max_chars characters.
std::string describe_hresult(HRESULT hr, size_t max_chars = 899);
// "%llu bytes" below 1 KB, else "%.2f KB|MB|GB|TB" in units of 1024; cut to max_chars.
std::string format_size(uint64_t bytes, size_t max_chars = 39);
// The name shown for a phase ("" for PHASE_NONE and unknown values).
const char* phase_name(int phase);
// The log box line: "HH:MM:SS  <marker><text>\r\n", cut to LOG_LINE_CHARS characters.
std::string format_log_line(int level, const char* text, const std::tm& local_time);

// The log box text after appending line: emptied first when it already holds more than
// LOG_BOX_LIMIT_CHARS characters. box_chars tracks the character count of box.
void append_log_text(std::string& box, size_t& box_chars, const std::string& line);
