// Progress lines of kestrila-cli, fitted to the terminal.
#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os/text.h"

ProgressTerminal progress_terminal(int fd) {
  ProgressTerminal t;
  const char* term = std::getenv("TERM");
  t.live = isatty(fd) && term && *term && std::strcmp(term, "dumb") != 0;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    t.width = size.ws_col;
  } else if (const char* columns = std::getenv("COLUMNS")) {
    int n = std::atoi(columns);
    if (n > 0) t.width = n;
  }
  return t;
}

std::string progress_text(const ProgressReport& r) {
  std::string s = phase_name(static_cast<int>(r.phase));
  char number[80];
  if (r.percent >= 0) {
    std::snprintf(number, sizeof number, " %.1f%%", r.percent > 100 ? 100.0 : r.percent);
    s += number;
  }
  if (r.elapsed_s >= 0 && r.remaining_s >= 0) {
    std::snprintf(number, sizeof number, "  %d:%02d elapsed, %d:%02d left", r.elapsed_s / 60, r.elapsed_s % 60,
                  r.remaining_s / 60, r.remaining_s % 60);
    s += number;
  }
  if (!r.text.empty()) s += "  " + r.text;
  return s;
}

std::string progress_line(const ProgressReport& r, int width) {
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
  std::string text = progress_text(r);
  constexpr size_t kBar = 20;
  std::string line;
  if (room >= kBar + 3 + 30) {  // a bar only when the text keeps at least 30 columns beside it
    const double percent = r.percent > 100 ? 100 : r.percent;
    std::string bar = r.percent >= 0 ? std::string(static_cast<size_t>(percent * kBar / 100), '#') : "";
    bar.resize(kBar, r.percent >= 0 ? ' ' : '.');
    line = "[" + bar + "] ";
  }
  line += text;
  return std::string(utf8_prefix(line, room));
}
