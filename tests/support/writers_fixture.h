// Shared pieces of the writer tests: a virtual recorder in a fresh folder, a job context that
// records log lines and answers prompts, a fake clock, and sector sources with known contents.
#pragma once

#include "support/shell_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imapi/recorders.h"
#include "core/job_context.h"
#include "core/sector_source.h"
#include "platform/os/fake_clock.h"
#include "platform/os/files.h"
#include "platform/vrec/virtual_recorder.h"
#ifdef KESTRILA_THROUGH_SGIO
#include "platform/sgio/sg_test_device.h"
#endif

// A job context that keeps every log line and progress text.
struct RecordingContext {
  std::vector<std::pair<int, std::string>> lines;
  std::vector<std::string> prompts;
  std::function<int(const std::string&)> answer;  // null: the context has no prompt callback
  std::atomic<int> cancel{0};
  JobContext ctx;

  RecordingContext();
  bool logged(const std::string& text, int level = -1) const;  // a line equal to text
  bool logged_part(const std::string& part) const;            // a line containing part
  std::string all() const;
};

// One progress report as a job context received it.
struct RecordedProgress {
  int phase;
  double percent;
  int elapsed, remaining;
  std::string text;
};

// A source whose sector s holds bytes derived from s and seed; fails reads at fail_at.
struct PatternSource {
  SectorSource source;
  uint32_t seed = 0;
  int64_t fail_at = -1;
  std::function<void(uint32_t)> on_read;  // called with the first sector of each read
  explicit PatternSource(uint32_t sectors, uint32_t seed = 1);
  static void fill(uint32_t seed, uint32_t sector, uint8_t* out);
};

// Runs a shell command; its exit code and its output with stderr folded in.

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Adds a virtual recorder of type in a new folder and returns its RecorderInfo (built with
  // KESTRILA_THROUGH_SGIO: the same recorder reached as a Linux optical drive, /dev/srN).
  RecorderInfo add_recorder(const std::string& type, bool empty_tray = false);
  std::shared_ptr<VirtualRecorder> drive(const RecorderInfo& r);
  // The disc state of the recorder's current disc (fails the test without one).
  VirtualDisc disc(const RecorderInfo& r);
  // Overwrites a key of the named disc's state file (e.g. capacity).
  void set_disc_field(const RecorderInfo& r, const std::string& disc_name, const std::string& key, const std::string& value);
  // Empties the tray, or puts the named disc back in.
  void set_tray(const RecorderInfo& r, const std::string& disc_name);
  // Writes a new blank disc of the recorder's type into its folder and loads it.
  void insert_blank(const RecorderInfo& r, const std::string& disc_name);
  std::string folder(const RecorderInfo& r) { return drive(r)->folder(); }
  std::vector<uint8_t> read_file(const std::string& path);
  int count_ops(const RecorderInfo& r, uint8_t opcode);

  TempFolder temp_;
  FakeClock clock_;
  std::unique_ptr<ScopedClock> scoped_;
  RecordingContext rc_;
  int folders_ = 0;
#ifdef KESTRILA_THROUGH_SGIO
  std::unique_ptr<SgTestDevice> sg_;
#endif
};
