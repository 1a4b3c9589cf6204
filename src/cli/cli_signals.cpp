// Signal watcher of kestrila-cli: turns SIGINT, SIGTERM and SIGHUP into a cancel request, or ends
// the process as the signal's default action would.
#include "cli/cli_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "cli/console_host.h"
#include "jobs/worker.h"

namespace {

std::atomic<bool> g_cancellable{false};
std::atomic<bool> g_cancel_pending{false};
int g_cancel_pipe[2] = {-1, -1};

sigset_t cancel_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Ends the process with sig's default action, so the parent sees the signal.
[[noreturn]] void die_of(int sig) {
  std::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void watch(sigset_t set) {
  bool cancelling = false;
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (!g_cancellable.load() || cancelling) die_of(sig);
    cancelling = true;
    g_cancel_pending.store(true);
    request_cancel();
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_cancel_pipe[1], &byte, 1);
    console_log_line(LOG_WARNING, sig == SIGINT ? "Cancelling... (press Ctrl-C again to stop at once)"
                                                : "Cancelling...");
  }
}

}  // namespace

void cli_start_signal_watcher() {
  // A write past the file-size limit (ulimit -f) fails with EFBIG like any other write, so the
  // command reports it and removes its partial output instead of dying without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  sigset_t set = cancel_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (pipe(g_cancel_pipe) != 0) g_cancel_pipe[0] = g_cancel_pipe[1] = -1;
  std::thread(watch, set).detach();
}

void cli_signals_cancel_work() { g_cancellable.store(true); }

bool cli_cancel_pending() { return g_cancel_pending.load(); }

int cli_cancel_fd() { return g_cancel_pipe[0]; }
