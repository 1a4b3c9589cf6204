// The progress line of kestrila-cli: amount and speed shown, and fitted to any width by leaving out
// whole fields, never by cutting a number.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "cli/progress_line.h"
#include "core/job_context.h"

namespace {

std::set<std::string> words_of(const std::string& line) {
  std::set<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.insert(w);
  return words;
}

TEST(ProgressLine, ShowsAmountAndSpeedAndDropsWholeFieldsToFit) {
  ProgressReport report = make_progress_report(PHASE_WRITING, 43.5, 75, 97, "Sector 493012 of 1133400  |  buffer 87%");
  const ProgressAmount amount{493012LL * 2048, 12.5 * 1048576};
  const std::string full = progress_line(report, amount, 1000);
  for (const char* part : {"[########", "43.5%", "962.91 MB", "12.5 MB/s", "1:15 elapsed, 1:37 left",
                           "Sector 493012 of 1133400  |  buffer 87%"})
    EXPECT_NE(full.find(part), std::string::npos) << part << " missing from " << full;

  const std::set<std::string> whole = words_of(full);
  for (int width = 8; width <= 140; ++width) {
    const std::string line = progress_line(report, amount, width);
    EXPECT_LT(line.size(), static_cast<size_t>(width)) << line;
    for (const auto& word : words_of(line)) EXPECT_TRUE(whole.count(word)) << "'" << word << "' cut at " << width << ": " << line;
    if (width >= 30) {
      EXPECT_NE(line.find("43.5%"), std::string::npos) << line;  // the last numbers to go
    }
  }
  // Narrowing the terminal leaves out the buffer before the sector count, and both before the speed.
  EXPECT_EQ(progress_line(report, amount, 50), "Writing 43.5%  962.91 MB  12.5 MB/s");
  // A text that leads with the amount written is not preceded by the same figure again.
  report.text = "962.91 MB of 2.16 GB";
  EXPECT_EQ(progress_text(report, amount), "Writing 43.5%  12.5 MB/s  1:15 elapsed, 1:37 left  962.91 MB of 2.16 GB");
}

TEST(ProgressLine, SpeedIsMeasuredOverASecondAndStartsOverWithAPhase) {
  SpeedMeter meter;
  EXPECT_LT(meter.update(PHASE_WRITING, 0, 5000).bytes_per_second, 0);
  EXPECT_LT(meter.update(PHASE_WRITING, 4 << 20, 5600).bytes_per_second, 0);  // under a second: not yet
  ProgressAmount a = meter.update(PHASE_WRITING, 16 << 20, 7000);
  EXPECT_EQ(a.bytes, 16 << 20);
  EXPECT_DOUBLE_EQ(a.bytes_per_second, 8.0 * 1048576);
  EXPECT_DOUBLE_EQ(meter.update(PHASE_WRITING, 20 << 20, 7500).bytes_per_second, 8.0 * 1048576);  // kept until the next second
  EXPECT_LT(meter.update(PHASE_VERIFYING, 1 << 20, 8000).bytes_per_second, 0);
  // No line claims a speed for a phase that showed none.
  EXPECT_EQ(progress_text(make_progress_report(PHASE_FINALIZING, 100, -1, -1, "Closing track / session"), {}),
            "Finalizing 100.0%  Closing track / session");
}

}  // namespace
