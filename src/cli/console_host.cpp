// Console host: prints what the worker posts, in posting order, on standard error, and answers its
// prompts from standard input.
#include "cli/console_host.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>
#include <utility>

#include "cli/cli_signals.h"
#include "cli/json_output.h"
#include "cli/progress_line.h"
#include "jobs/worker.h"
#include "platform/os/files.h"
#include "platform/os/clock.h"

namespace {

std::mutex g_out_lock;
int g_bar_lines = 0;         // live progress lines on the terminal, the cursor at the end of the last
bool g_prompt_open = false;  // a question waits for its answer at the end of the current line
bool g_json = false;         // log lines and progress as JSON objects (--json)

const char* level_name(int level) { return level == LOG_ERROR ? "error" : level == LOG_WARNING ? "warning" : "info"; }

void end_prompt_line_locked() {
  if (g_prompt_open) {
    std::fputc('\n', stderr);
    g_prompt_open = false;
  }
}

// Back to the start of the first live progress line.
void bar_home_locked() {
  if (g_bar_lines > 1) std::fprintf(stderr, "\r\033[%dA", g_bar_lines - 1);
  else std::fputc('\r', stderr);
}

void clear_bar_locked() {
  if (g_bar_lines > 0) {
    bar_home_locked();
    std::fputs("\033[J", stderr);
    g_bar_lines = 0;
  }
}

void print_line_locked(int level, const char* text) {
  if (g_json) {
    std::fprintf(stderr, "%s\n", JsonObject().add("type", "log").add("level", level_name(level)).add("text", text).text().c_str());
    std::fflush(stderr);
    return;
  }
  clear_bar_locked();
  end_prompt_line_locked();
  std::string line = format_log_line(level, text, local_time_now());
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// One line from standard input, or false on end of input or a cancel signal.
bool read_answer(std::string& answer) {
  answer.clear();
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {cli_cancel_fd(), POLLIN, 0}};
    if (poll(fds, cli_cancel_fd() >= 0 ? 2 : 1, -1) < 0) continue;
    if (fds[1].revents) return false;
    char c;
    if (read(STDIN_FILENO, &c, 1) != 1) return false;
    if (c == '\n') return true;
    answer.push_back(c);
  }
}

// What the console follows of one recorder's progress.
struct RecorderMeter {
  SpeedMeter speed;
  uint64_t amount = 0;       // the last amount the worker told
  bool amount_told = false;  // ... for the coming progress report
  int64_t bytes = -1;        // bytes written over all tracks and copies; -1 when no amount was told
  int64_t done_before = 0;   // bytes of the tracks and copies before the current one
  int64_t last_amount = 0;
  int last_phase = -1;
  int last_decade = -2;
  std::string last_line;     // live: the line shown; JSON: the last text
};

class ConsoleHost final : public JobHost {
 public:
  // names: the recorders of a burn onto several (empty otherwise); their lines carry the name.
  ConsoleHost(bool no_prompt, std::vector<std::string> names)
      : no_prompt_(no_prompt), names_(std::move(names)), meters_(std::max<size_t>(names_.size(), 1)) {}

  bool is_busy() const override { return busy_; }
  void set_busy(bool busy) override { busy_ = busy; }
  void reset_progress() override {}
  void append_log_line(int level, const char* text) override { console_log_line(level, text); }
  void post_log(int level, std::string text) override { console_log_line(level, text.c_str()); }

  void post_amount(uint64_t bytes_done, uint32_t recorder) override {
    std::lock_guard lock(g_out_lock);
    RecorderMeter& meter = meter_of(recorder);
    meter.amount = bytes_done;
    meter.amount_told = true;
  }

  void post_checksum(const char* label, const char* hex) override {
    std::lock_guard lock(g_out_lock);
    checksum_label_ = label;
    checksum_ = hex;
  }
  // The last checksum the job told ("SHA-256", hex), empty when none.
  std::pair<std::string, std::string> checksum() const {
    std::lock_guard lock(g_out_lock);
    return {checksum_label_, checksum_};
  }

  void post_recorder_result(uint32_t recorder, const std::string& name, JobResult result) override {
    std::lock_guard lock(g_out_lock);
    if (recorders_.size() <= recorder) recorders_.resize(recorder + 1);
    recorders_[recorder] = {name, result};
  }

  void post_progress(std::unique_ptr<ProgressReport> r) override {
    std::lock_guard lock(g_out_lock);
    RecorderMeter& meter = meter_of(r->recorder);
    ProgressAmount amount;  // shown only with a report that an amount came with
    if (meter.amount_told) amount = meter.speed.update(r->phase, meter.amount, GetTickCount());
    meter.amount_told = false;
    if (amount.bytes >= 0 && r->phase != PHASE_VERIFYING) {  // summed over tracks and copies
      if (amount.bytes < meter.last_amount) meter.done_before += meter.last_amount;
      meter.last_amount = amount.bytes;
      meter.bytes = meter.done_before + meter.last_amount;
    }
    if (g_json) {
      post_json_progress(*r, amount, meter);
      return;
    }
    const std::string prefix = names_.empty() ? "" : names_[r->recorder] + ": ";
    ProgressTerminal terminal = progress_terminal(STDERR_FILENO);
    if (terminal.live) {
      // A line per recorder, the prefix left out where it would crowd out the progress itself.
      const bool with_prefix = terminal.width - static_cast<int>(prefix.size()) >= 40;
      const int width = with_prefix ? terminal.width - static_cast<int>(prefix.size()) : terminal.width;
      std::string line = (with_prefix ? prefix : "") + progress_line(*r, amount, width);
      if (g_bar_lines == static_cast<int>(meters_.size()) && line == meter.last_line) return;
      meter.last_line = line;
      if (meters_.size() == 1) {  // one line, redrawn over itself
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
        g_bar_lines = 1;
        return;
      }
      clear_bar_locked();
      for (size_t i = 0; i < meters_.size(); ++i)
        std::fprintf(stderr, "%s\033[K%s", meters_[i].last_line.c_str(), i + 1 < meters_.size() ? "\n" : "");
      std::fflush(stderr);
      g_bar_lines = static_cast<int>(meters_.size());
      return;
    }
    // Plain lines: one at each new phase and each further tenth.
    int decade = r->percent < 0 ? -1 : static_cast<int>(r->percent / 10);
    if (static_cast<int>(r->phase) == meter.last_phase && decade == meter.last_decade) return;
    meter.last_phase = static_cast<int>(r->phase);
    meter.last_decade = decade;
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), progress_text(*r, amount).c_str());
    std::fflush(stderr);
  }

  // The progress as a JSON object on standard error, at each new phase, whole percent or text.
  void post_json_progress(const ProgressReport& r, const ProgressAmount& amount, RecorderMeter& meter) {
    const int percent = r.percent < 0 ? -1 : static_cast<int>(r.percent);
    if (static_cast<int>(r.phase) == meter.last_phase && percent == meter.last_decade && r.text == meter.last_line) return;
    meter.last_phase = static_cast<int>(r.phase);
    meter.last_decade = percent;
    meter.last_line = r.text;
    JsonObject event;
    event.add("type", "progress").add("phase", phase_name(static_cast<int>(r.phase)));
    if (!names_.empty()) event.add("recorder", names_[r.recorder]);
    if (r.percent >= 0) event.add("percent", r.percent > 100 ? 100.0 : r.percent);
    if (amount.bytes >= 0) event.add("bytes", amount.bytes);
    if (amount.bytes_per_second >= 0) event.add("bytes_per_second", amount.bytes_per_second);
    if (r.elapsed_s >= 0) event.add("elapsed_s", static_cast<int64_t>(r.elapsed_s));
    if (r.remaining_s >= 0) event.add("remaining_s", static_cast<int64_t>(r.remaining_s));
    event.add("text", r.text);
    std::fprintf(stderr, "%s\n", event.text().c_str());
    std::fflush(stderr);
  }

  // Bytes a recorder wrote (or the job built) over all tracks and copies; -1 when no amount was told.
  int64_t bytes(uint32_t recorder = 0) const { return recorder < meters_.size() ? meters_[recorder].bytes : -1; }
  // Each recorder's name and result after a burn onto several; empty otherwise.
  const std::vector<std::pair<std::string, JobResult>>& recorder_results() const { return recorders_; }

  int send_prompt(const std::string& text) override {
    if (no_prompt_) {
      console_log_line(LOG_WARNING, (text + " (refused: --no-prompt)").c_str());
      return 0;
    }
    {
      std::lock_guard lock(g_out_lock);
      clear_bar_locked();
      std::fprintf(stderr, "%s\nPress Enter to continue, or type c and Enter to cancel: ", text.c_str());
      std::fflush(stderr);
      g_prompt_open = true;
    }
    std::string answer;
    bool answered = read_answer(answer);
    {
      std::lock_guard lock(g_out_lock);
      if (answered && isatty(STDIN_FILENO)) g_prompt_open = false;  // the terminal echoed the line end
      end_prompt_line_locked();
    }
    if (!answered) return 0;
    return answer.empty() || (answer[0] != 'c' && answer[0] != 'C') ? 1 : 0;
  }

  const char* control_advice(int control) const override {
    switch (control) {
      case CONTROL_OVERWRITE: return "Add --overwrite";
      case CONTROL_SIMULATE_OVERBURN: return "Leave out --simulate and --overburn";
      case CONTROL_OVERBURN: return "add --overburn";
      default: return window_control_advice(control);
    }
  }

  void post_done(JobResult result) override {
    {
      std::lock_guard lock(g_out_lock);
      clear_bar_locked();
    }
    std::lock_guard lock(done_lock_);
    result_ = result;
    done_ = true;
    done_cv_.notify_all();
  }

  JobResult wait_done() {
    std::unique_lock lock(done_lock_);
    done_cv_.wait(lock, [this] { return done_; });
    busy_ = false;
    return result_;
  }

 private:
  RecorderMeter& meter_of(uint32_t recorder) { return meters_[recorder < meters_.size() ? recorder : 0]; }

  bool no_prompt_;
  bool busy_ = false;
  std::vector<std::string> names_;
  std::vector<RecorderMeter> meters_;  // one per recorder
  std::vector<std::pair<std::string, JobResult>> recorders_;
  std::string checksum_label_, checksum_;
  std::mutex done_lock_;
  std::condition_variable done_cv_;
  bool done_ = false;
  JobResult result_ = JOB_FAILED;
};

void direct_log(void*, int level, const char* text) { console_log_line(level, text); }

}  // namespace

void console_use_json(bool json) {
  std::lock_guard lock(g_out_lock);
  g_json = json;
}

void console_log_line(int level, const char* text) {
  std::lock_guard lock(g_out_lock);
  print_line_locked(level, text);
}

JobContext console_log_context() {
  JobContext ctx;
  ctx.log = direct_log;
  return ctx;
}

JobContext console_direct_context() {
  JobContext ctx = console_log_context();
  ctx.cancel_flag = &cancel_requested;
  cli_signals_cancel_work();
  return ctx;
}

namespace {

constexpr const char* kJobCommands[JOB_KIND_COUNT] = {"burn-image", "burn-files", "build-iso",
                                                      "audio-cd",   "read-disc",  "erase",     "rip",
                                                      "copy-cd",    "format"};
constexpr const char* kResultNames[] = {"done", "failed", "cancelled", "unsuitable disc", "no space", "verify mismatch"};

// The job's result object on standard output.
void print_result(uint32_t kind, bool verify, const std::string& output, JobResult result, const ConsoleHost& host,
                  uint32_t elapsed_ms) {
  const auto& recorders = host.recorder_results();
  int64_t bytes = recorders.empty() ? host.bytes() : -1;
  const std::pair<std::string, std::string> checksum = host.checksum();
  if (output.size() && result == JOB_OK) {
    uint64_t size = 0;
    if (SUCCEEDED(file_size(output, size))) bytes = static_cast<int64_t>(size);
  }
  // "ok" only for a disc whose verification ran to its end (and so handed on what it read back).
  const char* verified = !verify                       ? "none"
                         : result == JOB_VERIFY_MISMATCH ? "mismatch"
                         : result == JOB_OK && !checksum.second.empty() ? "ok"
                                                                          : "not run";
  JsonObject object;
  object.add("type", "result")
      .add("command", kind < JOB_KIND_COUNT ? kJobCommands[kind] : "")
      .add("result", kResultNames[static_cast<int>(result)])
      .add("exit_code", static_cast<int64_t>(result));
  if (bytes >= 0) object.add("bytes", bytes);
  object.add("duration_s", elapsed_ms / 1000.0).add("verify", verified);
  if (!checksum.second.empty())
    object.add("checksum_algorithm", checksum.first == "MD5" ? "md5" : "sha256").add("checksum", checksum.second);
  if (!recorders.empty()) {
    std::vector<JsonObject> list;
    for (uint32_t i = 0; i < recorders.size(); ++i) {
      JsonObject& entry = list.emplace_back();
      entry.add("recorder", recorders[i].first)
          .add("result", kResultNames[static_cast<int>(recorders[i].second)])
          .add("exit_code", static_cast<int64_t>(recorders[i].second));
      if (host.bytes(i) >= 0) entry.add("bytes", host.bytes(i));
    }
    object.add("recorders", list);
  }
  object.print();
}

}  // namespace

JobResult console_run_job(std::unique_ptr<JobRequest> request, bool no_prompt, bool json) {
  std::vector<std::string> names;
  if (request->recorders.size() > 1)
    for (const RecorderInfo& recorder : request->recorders) names.push_back(recorder.display_name);
  ConsoleHost host(no_prompt, names);
  console_use_json(json);
  const uint32_t kind = request->kind;
  const bool verify = request->burn.verify != VERIFY_NONE &&
                      (kind == JOB_BURN_IMAGE || kind == JOB_BURN_FILES || kind == JOB_AUDIO_CD);
  const std::string output = kind == JOB_BUILD_ISO || kind == JOB_READ_DISC ? request->target_path : "";
  const uint32_t start = GetTickCount();
  cli_signals_cancel_work();
  if (!start_job(host, std::move(request))) return JOB_FAILED;
  if (cli_cancel_pending()) request_cancel();  // a signal before start_job cleared the flag
  JobResult result = host.wait_done();
  for (const auto& [name, outcome] : host.recorder_results())
    console_log_line(outcome == JOB_OK ? LOG_INFO : LOG_ERROR,
                     ("Result on " + name + ": " + kResultNames[static_cast<int>(outcome)]).c_str());
  if (json) print_result(kind, verify, output, result, host, GetTickCount() - start);
  return result;
}
