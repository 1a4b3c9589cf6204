// Console host: prints what the worker posts, in posting order, and answers its prompts.
#include "cli/console_host.h"

#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "jobs/worker.h"
#include "platform/os/clock.h"
#include "platform/os/text.h"

namespace {

std::mutex g_out_lock;
bool g_bar_visible = false;  // a progress bar is on the current terminal line

bool stdout_is_terminal() {
  static const bool tty = isatty(STDOUT_FILENO) != 0;
  return tty;
}

void clear_bar_locked() {
  if (g_bar_visible) {
    std::fputs("\r\033[K", stdout);
    g_bar_visible = false;
  }
}

void print_line_locked(int level, const char* text) {
  clear_bar_locked();
  std::string line = format_log_line(level, text, local_time_now());
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void on_sigint(int) { cancel_requested.store(1); }

class ConsoleHost final : public JobHost {
 public:
  explicit ConsoleHost(bool no_prompt) : no_prompt_(no_prompt) {}

  bool is_busy() const override { return busy_; }
  void set_busy(bool busy) override { busy_ = busy; }
  void reset_progress() override {}
  void append_log_line(int level, const char* text) override { console_log_line(level, text); }
  void post_log(int level, std::string text) override { console_log_line(level, text.c_str()); }

  void post_progress(std::unique_ptr<ProgressReport> r) override {
    std::lock_guard lock(g_out_lock);
    if (stdout_is_terminal()) {
      draw_bar_locked(*r);
      return;
    }
    int decade = r->percent < 0 ? -1 : static_cast<int>(r->percent / 10);
    if (static_cast<int>(r->phase) == last_phase_ && decade == last_decade_) return;
    last_phase_ = static_cast<int>(r->phase);
    last_decade_ = decade;
    std::fprintf(stdout, "%s\n", progress_text(*r).c_str());
    std::fflush(stdout);
  }

  int send_prompt(const std::string& text) override {
    if (no_prompt_) {
      console_log_line(LOG_WARNING, (text + " (refused: --no-prompt)").c_str());
      return 0;
    }
    std::lock_guard lock(g_out_lock);
    clear_bar_locked();
    std::fprintf(stdout, "%s\nPress Enter to continue, or type c and Enter to cancel: ", text.c_str());
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return 0;
    return answer.empty() || (answer[0] != 'c' && answer[0] != 'C') ? 1 : 0;
  }

  void post_done(int result) override {
    {
      std::lock_guard lock(g_out_lock);
      clear_bar_locked();
    }
    std::lock_guard lock(done_lock_);
    result_ = result;
    done_ = true;
    done_cv_.notify_all();
  }

  int wait_done() {
    std::unique_lock lock(done_lock_);
    done_cv_.wait(lock, [this] { return done_; });
    busy_ = false;
    return result_;
  }

 private:
  static std::string progress_text(const ProgressReport& r) {
    std::string s = phase_name(static_cast<int>(r.phase));
    if (r.percent >= 0) s += format_text_percent(r.percent);
    if (r.elapsed_s >= 0 && r.remaining_s >= 0) {
      char times[64];
      std::snprintf(times, sizeof times, "  %d:%02d elapsed, %d:%02d left", r.elapsed_s / 60,
                    r.elapsed_s % 60, r.remaining_s / 60, r.remaining_s % 60);
      s += times;
    }
    if (!r.text.empty()) s += "  " + r.text;
    return s;
  }
  static std::string format_text_percent(double percent) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %.0f%%", percent > 100 ? 100.0 : percent);
    return buf;
  }
  void draw_bar_locked(const ProgressReport& r) {
    const int width = 30;
    std::string bar(width, ' ');
    if (r.percent >= 0) {
      int filled = static_cast<int>((r.percent > 100 ? 100 : r.percent) * width / 100);
      for (int i = 0; i < filled; ++i) bar[i] = '#';
    } else {
      bar[spinner_++ % width] = '=';
    }
    std::fprintf(stdout, "\r\033[K[%s] %s", bar.c_str(), progress_text(r).c_str());
    std::fflush(stdout);
    g_bar_visible = true;
  }

  bool no_prompt_;
  bool busy_ = false;
  int last_phase_ = -1;
  int last_decade_ = -2;
  unsigned spinner_ = 0;
  std::mutex done_lock_;
  std::condition_variable done_cv_;
  bool done_ = false;
  int result_ = JOB_FAILED;
};

void direct_log(void*, int level, const char* text) { console_log_line(level, text); }

}  // namespace

void console_log_line(int level, const char* text) {
  std::lock_guard lock(g_out_lock);
  print_line_locked(level, text);
}

JobContext console_direct_context() {
  std::signal(SIGINT, on_sigint);
  JobContext ctx;
  ctx.log = direct_log;
  ctx.cancel_flag = &cancel_requested;
  return ctx;
}

int console_run_job(std::unique_ptr<JobRequest> request, bool no_prompt) {
  ConsoleHost host(no_prompt);
  std::signal(SIGINT, on_sigint);
  if (!start_job(host, std::move(request))) return JOB_FAILED;
  int result = host.wait_done();
  std::signal(SIGINT, SIG_DFL);
  return result;
}
