// Progress lines of kestrila-cli, fitted to the terminal by leaving out whole fields.
#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/os/text.h"

namespace {

constexpr size_t kBar = 20;
constexpr const char* kTextFieldSeparator = "  |  ";  // between the fields of a job's progress text

// One part of the line: its text, the separator before it and its rank (the lowest is left out first).
struct Field {
  std::string text;
  const char* before;
  int rank;
};

// The fields of a report in display order; the bar only with with_bar.
std::vector<Field> fields_of(const ProgressReport& r, const ProgressAmount& a, bool with_bar) {
  std::vector<Field> f;
  char number[80];
  if (with_bar) {
    const double percent = r.percent > 100 ? 100 : r.percent;
    std::string bar = r.percent >= 0 ? std::string(static_cast<size_t>(percent * kBar / 100), '#') : "";
    bar.resize(kBar, r.percent >= 0 ? ' ' : '.');
    f.push_back({"[" + bar + "]", "", 0});
  }
  f.push_back({phase_name(static_cast<int>(r.phase)), " ", 100});
  if (r.percent >= 0) {
    std::snprintf(number, sizeof number, "%.1f%%", r.percent > 100 ? 100.0 : r.percent);
    f.push_back({number, " ", 90});
  }
  if (a.bytes >= 0) {
    // A job text that leads with the same amount ("185.00 MB of 230.71 MB") shows it already.
    std::string amount = format_size(static_cast<uint64_t>(a.bytes), 31);
    if (r.text.compare(0, amount.size() + 1, amount + " ") != 0) f.push_back({std::move(amount), "  ", 80});
  }
  if (a.bytes_per_second >= 0) f.push_back({format_speed(a.bytes_per_second), "  ", 70});
  if (r.elapsed_s >= 0 && r.remaining_s >= 0) {
    std::snprintf(number, sizeof number, "%d:%02d elapsed, %d:%02d left", r.elapsed_s / 60, r.elapsed_s % 60,
                  r.remaining_s / 60, r.remaining_s % 60);
    f.push_back({number, "  ", 60});
  }
  int rank = 50;
  for (size_t pos = 0; pos < r.text.size() && rank > 1;) {
    size_t end = r.text.find(kTextFieldSeparator, pos);
    if (end == std::string::npos) end = r.text.size();
    f.push_back({r.text.substr(pos, end - pos), pos == 0 ? "  " : kTextFieldSeparator, rank--});
    pos = end + std::strlen(kTextFieldSeparator);
  }
  return f;
}

std::string join(const std::vector<Field>& fields) {
  std::string line;
  for (const auto& f : fields) line += (line.empty() ? "" : f.before) + f.text;
  return line;
}

}  // namespace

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

std::string progress_text(const ProgressReport& r, const ProgressAmount& a) { return join(fields_of(r, a, false)); }

std::string progress_line(const ProgressReport& r, const ProgressAmount& a, int width) {
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
  // A bar only when the rest keeps at least 30 columns beside it.
  std::vector<Field> fields = fields_of(r, a, room >= kBar + 3 + 30);
  std::string line = join(fields);
  while (utf8_length(line) > room && fields.size() > 1) {
    size_t lowest = 0;
    for (size_t i = 1; i < fields.size(); ++i)
      if (fields[i].rank < fields[lowest].rank) lowest = i;
    fields.erase(fields.begin() + static_cast<long>(lowest));
    line = join(fields);
  }
  return std::string(utf8_prefix(line, room));  // only a phase name wider than the terminal is cut
}
