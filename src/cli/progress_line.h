// The progress display of kestrila-cli on standard error: one line redrawn in place on a terminal
// that can take it, plain lines at each new phase or tenth otherwise.
#pragma once

#include <string>

#include "core/job_context.h"

struct ProgressTerminal {
  bool live = false;  // redraw in place: a terminal whose TERM is set and not "dumb"
  int width = 80;     // columns: the terminal's, else $COLUMNS, else 80
};

// What the terminal on fd can take (its width is asked again on each call).
ProgressTerminal progress_terminal(int fd);

// The report as one line of at most width - 1 characters (the last column stays free so the line
// never wraps): a bar when there is room, the phase, percent, times and text.
std::string progress_line(const ProgressReport& report, int width);

// The report as a plain line: phase, percent, times and text.
std::string progress_text(const ProgressReport& report);
