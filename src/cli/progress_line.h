// The progress display of kestrila-cli on standard error: one line redrawn in place on a terminal
// that can take it, plain lines at each new phase or tenth otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "core/job_context.h"
#include "core/progress_speed.h"

struct ProgressTerminal {
  bool live = false;  // redraw in place: a terminal whose TERM is set and not "dumb"
  int width = 80;     // columns: the terminal's, else $COLUMNS, else 80
};

// What the terminal on fd can take (its width is asked again on each call).
ProgressTerminal progress_terminal(int fd);

// The report as one line of at most width - 1 characters (the last column stays free so the line
// never wraps): the bar, the phase, percent, amount, speed, times and the fields of the text. Where
// they do not fit, whole fields are left out (the bar first, then the text's fields from the last,
// the times, the speed, the amount, the percent): a number is never cut.
std::string progress_line(const ProgressReport& report, const ProgressAmount& amount, int width);

// The report as a plain line: phase, percent, amount, speed, times and text.
std::string progress_text(const ProgressReport& report, const ProgressAmount& amount);
