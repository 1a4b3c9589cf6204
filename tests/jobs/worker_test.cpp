// The worker: one job at a time, the separator, cancel reset, eject rules, request release.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/worker.h"

namespace {

// Checks start_job() and the worker behind it with a recording host and fake job functions. A test
// starts a request on a TestHost, and wait() blocks until the job's result arrives through
// post_done(). The fakes take their result from globals and note what they were given in others.
// Tests read those notes after wait(), whose mutex makes the job's earlier writes visible.
class TestHost final : public JobHost {
 public:
  bool busy = false;
  std::vector<std::string> direct;
  std::vector<std::string> posted;
  std::mutex m;
  std::condition_variable cv;
  // The value -1 means no result yet, so a JobResult must never equal it; wait() puts it back so
  // the host can take another job.
  int result = -1;

  bool is_busy() const override { return busy; }
  void set_busy(bool b) override { busy = b; }
  void reset_progress() override {}
  void append_log_line(int, const char* text) override { direct.push_back(text); }
  void post_log(int, std::string text) override {
    std::lock_guard l(m);
    posted.push_back(text);
  }
  void post_progress(std::unique_ptr<ProgressReport>) override {}
  int send_prompt(const std::string&) override { return 1; }
  void post_done(JobResult r) override {
    std::lock_guard l(m);
    result = r;
    // Notifying with m held keeps the waiter inside wait(), so the host and its cv cannot be
    // destroyed during this call.
    cv.notify_all();
  }
  int wait() {
    std::unique_lock l(m);
    // The predicate covers a job that finished before wait() was called, when the notification has
    // already gone by.
    cv.wait(l, [&] { return result != -1; });
    busy = false;
    int r = result;
    result = -1;
    return r;
  }
};

JobResult g_read_result = JOB_OK;
int g_ejects = 0;
int g_seen_cancel = -1;
std::string g_seen_label;
std::vector<std::string> g_seen_paths;

JobResult fake_read(const RecorderInfo*, const char*, const JobContext* ctx) {
  g_seen_cancel = job_cancelled(ctx);
  job_log(ctx, LOG_INFO, "reading");
  return g_read_result;
}
// Shares g_read_result with fake_read, so one case table can drive both kinds.
JobResult fake_erase(const RecorderInfo*, uint32_t, const JobContext*) { return g_read_result; }
JobResult fake_build(std::span<const std::string> paths, const char*, const DataDiscOptions* data, const JobContext*) {
  // A null label is recorded as "(null)" because building a std::string from a null pointer is
  // undefined.
  g_seen_label = data->volume_label ? data->volume_label : "(null)";
  // Copies the strings, since a span does not own them and the test looks at them after the job
  // has ended.
  g_seen_paths.assign(paths.begin(), paths.end());
  return JOB_OK;
}
int fake_eject(const RecorderInfo&) { return ++g_ejects, 0; }

JobEntryPoints fake_entries() {
  // Entries not replaced below keep their default functions.
  JobEntryPoints e = default_job_entry_points();
  e.read_disc = fake_read;
  e.erase = fake_erase;
  e.build_iso = fake_build;
  e.eject = fake_eject;
  return e;
}

std::unique_ptr<JobRequest> request_of(uint32_t kind, bool eject = true) {
  auto r = std::make_unique<JobRequest>();
  r->kind = kind;
  r->burn.eject_when_done = eject;
  return r;
}

}  // namespace

TEST(Worker, EjectsOnlyAfterSuccessfulReadOrErase) {
  static const JobEntryPoints entries = fake_entries();
  struct Case {
    uint32_t kind;
    JobResult result;
    bool eject_when_done;
    int ejects;
  } cases[] = {
      {JOB_READ_DISC, JOB_OK, true, 1},      {JOB_ERASE, JOB_OK, true, 1},
      {JOB_READ_DISC, JOB_FAILED, true, 0},  {JOB_ERASE, JOB_CANCELLED, true, 0},
      {JOB_READ_DISC, JOB_OK, false, 0},     {JOB_BUILD_ISO, JOB_OK, true, 0},
  };
  for (const auto& c : cases) {
    TestHost host;
    g_read_result = c.result;
    g_ejects = 0;
    ASSERT_TRUE(start_job(host, request_of(c.kind, c.eject_when_done), entries));
    EXPECT_EQ(host.wait(), c.kind == JOB_BUILD_ISO ? JOB_OK : c.result);
    // Counting right after wait() relies on the eject coming before post_done(). Building an ISO
    // expects 0 ejects even with eject_when_done set.
    EXPECT_EQ(g_ejects, c.ejects) << "kind " << c.kind << " result " << c.result;
  }
}

TEST(Worker, OneJobAtATimeSeparatorAndCancelReset) {
  static const JobEntryPoints entries = fake_entries();
  TestHost host;
  host.busy = true;
  EXPECT_FALSE(start_job(host, request_of(JOB_READ_DISC), entries));
  // A refused start must not write the separator either.
  EXPECT_TRUE(host.direct.empty());

  host.busy = false;
  request_cancel();  // left over from the previous job
  g_read_result = JOB_OK;
  ASSERT_TRUE(start_job(host, request_of(JOB_READ_DISC), entries));
  EXPECT_TRUE(host.busy);
  EXPECT_EQ(host.wait(), JOB_OK);
  // The value 0 shows that fake_read ran, as it starts at -1, and that the stale cancel was
  // cleared before it.
  EXPECT_EQ(g_seen_cancel, 0);
  ASSERT_EQ(host.direct.size(), 1u);
  EXPECT_EQ(host.direct[0], std::string(60, '-'));
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_EQ(host.posted[0], "reading");
}

TEST(Worker, BuildIsoNeedsNoRecorderAndGetsItsTexts) {
  static const JobEntryPoints entries = fake_entries();
  TestHost host;
  auto r = request_of(JOB_BUILD_ISO);
  r->paths = {"/a", "/b"};
  r->volume_label = "HOLIDAY";
  ASSERT_TRUE(start_job(host, std::move(r), entries));
  EXPECT_EQ(host.wait(), JOB_OK);
  EXPECT_EQ(g_seen_label, "HOLIDAY");
  EXPECT_EQ(g_seen_paths, (std::vector<std::string>{"/a", "/b"}));
}

TEST(Worker, UnknownKindFailsSilently) {
  TestHost host;
  // An unknown kind is still accepted; the failure arrives only as the job's result, with no log
  // line posted.
  ASSERT_TRUE(start_job(host, request_of(9)));
  EXPECT_EQ(host.wait(), JOB_FAILED);
  EXPECT_TRUE(host.posted.empty());
}
