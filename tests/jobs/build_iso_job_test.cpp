/*
 * Runs the image-building job on real temporary folders and checks its result code, log lines,
 * progress reports and what it leaves on disk. A Recorder supplies the job's context: its
 * callbacks store what the job reports, and the progress callback also steers the run by moving a
 * fake clock and raising the cancel flag at a chosen report. The tests share a small generated
 * DVD-Video folder as input. The finished image is unpacked with 7z and compared with the source,
 * while refused, failed and cancelled jobs must leave no image behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "support/fs_test_util.h"
#include "jobs/jobs.h"
#include "platform/os/fake_clock.h"

namespace fs = std::filesystem;

namespace {

// The callbacks capture nothing and find their Recorder through user_data, and ctx also points at
// the cancel member. The object must therefore stay at one address for as long as a job uses ctx.
struct Recorder {
  std::vector<std::pair<int, std::string>> logs;
  std::vector<ProgressReport> progress;
  std::atomic<int> cancel{0};
  // A negative value turns cancelling off. With 1, the first report leaves the flag alone (1 > 1
  // is false) and the second one sets it (2 > 1).
  int cancel_after = -1;  // progress reports before the cancel flag is set
  FakeClock* clock = nullptr;
  JobContext ctx;

  Recorder() {
    ctx.user_data = this;
    ctx.cancel_flag = &cancel;
    ctx.log = [](void* u, int level, const char* text) { static_cast<Recorder*>(u)->logs.emplace_back(level, text); };
    // The report is stored before the clock moves, so a report never includes its own 600 ms; the
    // next one does.
    ctx.progress = [](void* u, int phase, double percent, int elapsed, int remaining, const char* text) {
      auto* self = static_cast<Recorder*>(u);
      self->progress.push_back(make_progress_report(phase, percent, elapsed, remaining, text));
      if (self->clock) self->clock->advance(600);
      if (self->cancel_after >= 0 && int(self->progress.size()) > self->cancel_after) self->cancel = 1;
    };
  }
  bool has(int level, const std::string& text) const {
    for (auto& [l, t] : logs)
      if (l == level && t == text) return true;
    return false;
  }
  // Searching with rfind from position 0 can match only at the start of the text. Unlike has(),
  // this ignores the level.
  bool has_prefix(const std::string& prefix) const {
    for (auto& [l, t] : logs)
      if (t.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// A DVD-Video folder of about 3.5 MiB: VMG and one title set with a large random VOB.
std::string make_dvd_folder(const TempFolder& t) {
  std::string v = t.file("Movie/VIDEO_TS/");
  // One whole 2048-byte sector. The identifier replaces exactly 12 bytes, so the length stays
  // 2048.
  std::string ifo(2048, '\0');
  ifo.replace(0, 12, "DVDVIDEO-VTS");
  put_file(v + "VTS_01_0.IFO", ifo);
  put_file(v + "VTS_01_0.BUP", ifo);
  std::string vob(3500000, '\0');
  // The fixed seed gives the same bytes on each run. The 3,500,000 bytes fill 1,708 sectors and
  // part of another, so the image has to pad the end of the file.
  std::mt19937 rng(7);
  for (char& c : vob) c = static_cast<char>(rng());
  put_file(v + "VTS_01_1.VOB", vob);
  return t.file("Movie");
}

TEST(BuildIsoJob, RefusalsAndFailures) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));  // as the worker does for every job
  TempFolder t;
  ASSERT_EQ(t.create(), S_OK);
  std::string movie = make_dvd_folder(t);
  put_file(t.file("plain/a.txt"), "a");
  fs::create_directories(t.file("film/BDMV"));
  struct Case {
    std::vector<std::string> paths;
    int layout;
    int target;
    std::string out;
    int result;
    std::string line;  // a log line the job must write (a prefix)
  };
  // The target is in sectors: 10 are 20 KiB and 100 are 200 KiB, far below the 3.5 MB film. With 0
  // the last case gets past the size check and fails only when the output file is created.
  const Case cases[] = {
      {{}, LAYOUT_AUTO, 0, t.file("x.iso"), JOB_FAILED, "No files were selected."},
      {{t.file("plain")}, LAYOUT_AUTO, 10, t.file("x.iso"), JOB_NO_SPACE,
       "Not enough space in the image's target size ("},
      {{t.file("film")}, LAYOUT_AUTO, 10, t.file("x.iso"), JOB_NO_SPACE, "Blu-ray Video (BDMV/AVCHD): UDF 2.50 only."},
      {{t.file("plain")}, LAYOUT_DVD_VIDEO, 0, t.file("x.iso"), JOB_FAILED, "DVD-Video: no VIDEO_TS folder found"},
      {{movie}, LAYOUT_AUTO, 100, t.file("x.iso"), JOB_NO_SPACE, "Not enough space in the image's target size ("},
      {{movie}, LAYOUT_AUTO, 0, t.file("no/such/folder/x.iso"), JOB_FAILED,
       "Creating \"" + t.file("no/such/folder/x.iso") + "\" failed: No such file or directory"},
  };
  for (const auto& c : cases) {
    Recorder r;
    DataDiscOptions o;
    o.layout = c.layout;
    o.target_sectors = c.target;
    EXPECT_EQ(build_iso_job(c.paths, c.out.c_str(), &o, &r.ctx), c.result) << c.line;
    EXPECT_TRUE(r.has_prefix(c.line)) << c.line;
    EXPECT_FALSE(fs::exists(c.out)) << c.line;
  }
  // The table matches prefixes only. This run checks the whole lines, with patterns for the sector
  // counts because those depend on the layout.
  Recorder r;
  DataDiscOptions o;
  o.target_sectors = 100;
  std::vector<std::string> paths{movie};
  EXPECT_NE(JOB_OK, build_iso_job(paths, t.file("x.iso").c_str(), &o, &r.ctx));
  EXPECT_TRUE(std::any_of(r.logs.begin(), r.logs.end(), [](auto& l) {
    return std::regex_match(l.second, std::regex(R"(Image size: \d+ sectors \(\d\.\d\d MB\))"));
  }));
  EXPECT_TRUE(std::any_of(r.logs.begin(), r.logs.end(), [](auto& l) {
    return l.first == LOG_ERROR &&
           std::regex_match(l.second, std::regex(R"(Not enough space in the image's target size \(\d+ sectors needed, 100 available\)\.)"));
  }));
}

TEST(BuildIsoJob, WritesTheImageWithProgress) {
  TempFolder t;
  ASSERT_EQ(t.create(), S_OK);
  std::vector<std::string> paths{make_dvd_folder(t)};
  FakeClock clock;
  // The job and the recorder share this clock, so time passes only when a report is made and the
  // elapsed seconds below can be predicted.
  ScopedClock use(clock);
  Recorder r;
  r.clock = &clock;
  DataDiscOptions o;
  o.volume_label = "Job Test";
  // Far more sectors than the folder needs, so a limit is set but does not refuse the job.
  o.target_sectors = 2295104;
  std::string iso = t.file("out.iso");
  ASSERT_EQ(build_iso_job(paths, iso.c_str(), &o, &r.ctx), JOB_OK);
  EXPECT_TRUE(r.has(LOG_INFO, "ISO image written: " + iso));
  uint64_t size = fs::file_size(iso);
  EXPECT_EQ(size % 2048, 0u);

  // Building, four 1 MiB pieces, done.
  ASSERT_EQ(r.progress.size(), 1 + 4 + 1u);
  EXPECT_EQ(r.progress[0].phase, uint32_t(PHASE_BUILDING_IMAGE));
  EXPECT_EQ(r.progress[0].text, "Building DVD-Video file system");
  EXPECT_EQ(r.progress[1].phase, uint32_t(PHASE_WRITING));
  EXPECT_EQ(r.progress[1].remaining_s, -1);  // under a second has passed
  EXPECT_EQ(r.progress[1].text, "1.00 MB of " + format_size(size, 24));
  // Three earlier reports moved the clock by 1,800 ms, or 1,200 ms since the building report.
  // Either way one whole second has passed.
  EXPECT_EQ(r.progress[3].elapsed_s, 1);
  EXPECT_GE(r.progress[3].remaining_s, 0);
  EXPECT_EQ(r.progress[4].percent, 100.0);
  EXPECT_EQ(r.progress[5].phase, uint32_t(PHASE_DONE));
  EXPECT_EQ(r.progress[5].text, "Image created");

  std::string out;
  // -tudf makes 7z read the UDF file system, so this checks the UDF tree and not the ISO9660 one.
  ASSERT_EQ(run_tool("7z x -y -tudf -o" + shell_quote(t.file("x")) + " " + shell_quote(iso), &out), 0) << out;
  // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of the failure message.
  EXPECT_TRUE(read_whole(t.file("x/VIDEO_TS/VTS_01_1.VOB")) == read_whole(t.file("Movie/VIDEO_TS/VTS_01_1.VOB")));
  EXPECT_EQ(read_whole(t.file("x/VIDEO_TS/VTS_01_0.IFO")).size(), 2048u);
  // The source folder has no AUDIO_TS; the job adds it.
  EXPECT_TRUE(fs::is_directory(t.file("x/AUDIO_TS")));
}

TEST(BuildIsoJob, CancelDeletesThePartialImage) {
  TempFolder t;
  ASSERT_EQ(t.create(), S_OK);
  std::vector<std::string> paths{make_dvd_folder(t)};
  Recorder r;
  r.cancel_after = 1;  // set during the report of the first piece
  std::string iso = t.file("out.iso");
  DataDiscOptions o;
  EXPECT_EQ(build_iso_job(paths, iso.c_str(), &o, &r.ctx), JOB_CANCELLED);
  EXPECT_TRUE(r.has(LOG_WARNING, "Cancelled - partial image deleted."));
  EXPECT_FALSE(fs::exists(iso));
  EXPECT_EQ(r.progress.size(), 2u);

  // A file that was at the output path before is kept as it was, and nothing else is left.
  { std::ofstream(iso) << "mine"; }
  // A new recorder is needed because the first one's cancel flag is still set.
  Recorder again;
  again.cancel_after = 1;
  EXPECT_EQ(build_iso_job(paths, iso.c_str(), &o, &again.ctx), JOB_CANCELLED);
  std::ifstream kept(iso);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
  size_t entries = 0;
  // Each stray entry adds 1. A temporary file left beside the output would be counted here.
  for (const auto& e : fs::directory_iterator(t.path())) entries += e.path().filename() != "Movie" && e.path() != iso;
  EXPECT_EQ(entries, 0u);
}

}  // namespace
