// A burn killed at any point leaves a disc whose stored state and data agree: a burn runs in a
// child process that kills itself before a chosen read, at a chosen progress report or when the
// writer starts finishing, then the recorder's folder is opened anew and checked. Sessions added
// by burn-files, killed or run side by side, never cost the files of a job that succeeded.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "image/image_reader.h"
#include "imapi/file_system_image.h"
#include "imapi/recorders.h"
#include "jobs/jobs.h"
#include "platform/com/com_ptr.h"
#include "platform/imapi2fs/imapi2fs.h"
#include "mmc/cd_dao_writer.h"
#include "mmc/dvd_writer.h"
#include "support/writers_fixture.h"

namespace {

constexpr int kAtFinishing = -1;  // kill point: the writer's first PHASE_FINALIZING report

// In the child: counts the writer's reads and dies before the chosen one, or at its first
// finishing report.
struct Killer {
  int at;
  int at_report = 0;  // dies at this progress report (1-based) when not 0
  int reads = 0;
  int reports = 0;
  void on_read() {
    if (++reads == at) ::raise(SIGKILL);
  }
  static void progress(void* user, int phase, double, int, int, const char*) {
    auto* killer = static_cast<Killer*>(user);
    if (phase == PHASE_FINALIZING && killer->at == kAtFinishing) ::raise(SIGKILL);
    if (++killer->reports == killer->at_report) ::raise(SIGKILL);
  }
};

class KillTest : public WriterTest {
 protected:
  // Runs burn in a child process that dies at the kill point; true when it was killed there.
  bool run_killed(int at, const std::function<void(Killer&)>& burn) { return run_killed(Killer{at}, burn); }
  bool run_killed(Killer killer, const std::function<void(Killer&)>& burn) {
    pid_t pid = ::fork();
    if (pid == 0) {
      rc_.ctx.user_data = &killer;  // progress only: the child's log lines are not looked at
      rc_.ctx.log = nullptr;
      rc_.ctx.prompt = nullptr;
      rc_.ctx.progress = Killer::progress;
      burn(killer);
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // Every sector the drive reports readable holds what the burn sent (zeros past the source's
  // sent sectors: padding), and the data file holds no written sector beyond them.
  void expect_state_and_data_agree(const RecorderInfo& r, uint32_t seed, uint32_t sent) {
    VirtualDisc d = disc(r);
    uint64_t readable = drive(r)->readable_sectors();
    uint64_t stored = 0;
    ASSERT_EQ(file_size(path_join(folder(r), d.name + ".iso"), stored), S_OK);
    EXPECT_EQ(readable, stored / 2048) << "state " << int(d.status) << ", data " << stored << " bytes";
    std::vector<uint8_t> sector(2048), expected(2048);
    for (uint32_t s = 0; s < readable; ++s) {
      uint32_t done = 0;
      ASSERT_EQ(drive(r)->read_volume_sectors(s, 1, sector.data(), done), S_OK) << s;
      if (s < sent) PatternSource::fill(seed, s, expected.data());
      else std::fill(expected.begin(), expected.end(), 0);
      ASSERT_EQ(sector, expected) << "sector " << s;
    }
  }
};

TEST_F(KillTest, DvdBurnsKilledAnywhereLeaveAgreeingDiscs) {
  for (const char* type : {"dvd+r", "dvd-r"}) {
    for (int at : {1, 2, 9, kAtFinishing}) {
      SCOPED_TRACE(std::string(type) + " killed at " + std::to_string(at));
      RecorderInfo r = add_recorder(type);
      PatternSource source(600, 7);
      bool killed = run_killed(at, [&](Killer& killer) {
        source.on_read = [&](uint32_t) { killer.on_read(); };
        WriterOptions options;
        (void)dvd_write(r.unique_id, &source.source, &options, &rc_.ctx);  // killed inside: it never returns
      });
      ASSERT_TRUE(killed);
      VirtualDisc d = disc(r);
      if (at != 1) {
        EXPECT_NE(d.status, DiscState::blank) << "a disc that took sectors is never blank";
      }
      expect_state_and_data_agree(r, 7, 600);
      if (at == kAtFinishing) {
        EXPECT_GE(drive(r)->readable_sectors(), 600u);
      }
    }
  }
}

// Raw Mode 1 sectors for the CD burn: sector s of the track holds the pattern of seed 5.
int read_mode1(void* context, int, uint32_t first, uint32_t count, void* buffer) {
  static_cast<Killer*>(context)->on_read();
  for (uint32_t s = 0; s < count; ++s)
    PatternSource::fill(5, first + s, static_cast<uint8_t*>(buffer) + size_t{s} * 2048);
  return 0;
}

TEST_F(KillTest, CdDiscAtOnceKilledAfterItsFirstSectorLeavesAnUnusableDisc) {
  for (int at : {1, 2, 5, kAtFinishing}) {
    SCOPED_TRACE("killed at " + std::to_string(at));
    RecorderInfo r = add_recorder("cd-r");
    DiscImagePtr image(disc_image_new("ISO"));
    ImageTrack& t = image->tracks[image->track_count++];
    t.number = 1;
    t.mode = TRACK_MODE1;
    t.length = 400;
    disc_image_finish_cd_layout(image.get());
    bool killed = run_killed(at, [&](Killer& killer) {
      WriterOptions options;
      (void)cd_dao_write(r.unique_id, image.get(), read_mode1, &killer, &options, &rc_.ctx);  // killed inside: it never returns
    });
    ASSERT_TRUE(killed);
    VirtualDisc d = disc(r);
    if (at == 1) {
      EXPECT_EQ(d.status, DiscState::blank) << "nothing was written";
    } else {
      EXPECT_EQ(d.status, DiscState::complete) << "sectors without a table of contents: unusable, never blank";
      EXPECT_TRUE(d.tracks.empty());
    }
    EXPECT_EQ(drive(r)->readable_sectors(), 0u);
    if (at != 1) {  // the disc cannot take another burn
      Killer never{0};
      WriterOptions options;
      EXPECT_EQ(JOB_UNSUITABLE_DISC, cd_dao_write(r.unique_id, image.get(), read_mode1, &never, &options, &rc_.ctx))
          << rc_.all();
    }
  }
}

// burn-files of one folder (named run, holding run.txt and, when big, a 1.5 MB file) onto the
// recorder's disc, left open for the next session.
std::vector<std::string> make_run(TempFolder& temp, const std::string& run, bool big) {
  std::string tree = temp.file(run);
  std::filesystem::create_directories(tree);
  std::ofstream(tree + "/" + run + ".txt") << "written by the " << run << " run";
  if (big) std::ofstream(tree + "/" + run + ".bin") << std::string(1500000, 'k');
  return {tree};
}

JobResult burn_run(const RecorderInfo& r, std::span<const std::string> paths, const JobContext* ctx) {
  DataDiscOptions data;
  BurnOptions burn;
  burn.finalize = 0;
  burn.eject_when_done = 0;
  return burn_files_job(&r, paths, &data, &burn, ctx);
}

class SessionKillTest : public KillTest {
 protected:
  // The top-level folders of the disc's last complete session, read the way the next burn reads it.
  std::vector<std::string> last_session_folders(const RecorderInfo& r) {
    imapi2fs_register_classes();
    ComPtr<IDiscRecorder2> recorder;
    EXPECT_EQ(S_OK, open_recorder(r.unique_id, recorder));
    ComPtr<IDiscFormat2Data> writer;
    EXPECT_EQ(S_OK, open_data_writer(recorder.get(), writer));
    ComPtr<IFileSystemImage> image;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_MsftFileSystemImage, nullptr, CLSCTX_ALL, IID_IFileSystemImage, image.put_void()));
    SAFEARRAY* interfaces = nullptr;
    if (!writer || !image || FAILED(writer->get_MultisessionInterfaces(&interfaces))) return {};
    HRESULT hr = image->put_MultisessionInterfaces(interfaces);
    EXPECT_EQ(S_OK, SafeArrayDestroy(interfaces));
    FsiFileSystems imported = FsiFileSystemNone;
    if (FAILED(hr) || FAILED(image->ImportFileSystem(&imported))) return {};
    ComPtr<IFsiDirectoryItem> root;
    EXPECT_EQ(S_OK, image->get_Root(root.put()));
    std::vector<std::string> found;
    for (const char* name : {"first", "second", "third", "left", "right"}) {
      BSTR b = SysAllocString(name);
      if (root->AddDirectory(b) == IMAPI_E_DUP_NAME) found.push_back(name);
      SysFreeString(b);
    }
    return found;
  }
  // The first session read by an independent reader from the start of the disc's data.
  bool first_session_readable(const RecorderInfo& r, const std::string& type) {
    std::string iso = shell_quote(path_join(folder(r), disc(r).name + ".iso"));
    CommandResult listing = type.rfind("bd-", 0) == 0 ? run_command("7z l -tudf " + iso) : run_command("isoinfo -f -i " + iso);
    std::string out = listing.out;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out.find("first.txt") != std::string::npos;
  }
};

bool has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A second session killed at every progress report of its burn, then a third burn: it appends a
// session (grows the file system of a rewritable disc) with the files of the first and the third
// run (and of the second when that one got through), or it refuses and says why; the first
// session always stays readable.
TEST_F(SessionKillTest, SecondSessionsKilledAnywhereNeverLoseFiles) {
  int tried = 0, safe = 0;
  for (std::string type : {"dvd+r", "cd-r", "bd-r", "dvd+rw", "bd-re"}) {
    RecorderInfo r = add_recorder(type);
    for (int at = 1;; ++at) {
      SCOPED_TRACE(type + " killed at report " + std::to_string(at));
      insert_blank(r, "killed-at-" + std::to_string(at));
      auto first = make_run(temp_, "first", false), second = make_run(temp_, "second", true),
           third = make_run(temp_, "third", false);
      ASSERT_EQ(JOB_OK, burn_run(r, first, &rc_.ctx)) << rc_.all();
      Killer killer{0};
      killer.at_report = at;
      if (!run_killed(killer, [&](Killer&) { (void)burn_run(r, second, &rc_.ctx); })) break;  // every report tried
      ++tried;
      rc_.lines.clear();
      const bool second_done = has(last_session_folders(r), "second");
      const JobResult result = burn_run(r, third, &rc_.ctx);
      const std::vector<std::string> folders = last_session_folders(r);
      const bool readable = first_session_readable(r, type);
      EXPECT_TRUE(readable);
      if (result == JOB_OK) {
        EXPECT_TRUE(has(folders, "first") && has(folders, "third") && (!second_done || has(folders, "second")))
            << rc_.all();
        if (readable && has(folders, "first") && has(folders, "third")) ++safe;
      } else {
        EXPECT_EQ(JOB_UNSUITABLE_DISC, result) << rc_.all();
        EXPECT_TRUE(rc_.logged_part("unfinished session left by an interrupted burn")) << rc_.all();
        if (readable) ++safe;
      }
    }
  }
  std::printf("second sessions killed: %d points tried, %d safe\n", tried, safe);
  EXPECT_GT(tried, 30);
  EXPECT_EQ(tried, safe);
}

// In a child: at "Starting write" (the previous session read, the new one laid out) tells the
// parent through fds[1] and waits until the parent writes to fds[2].
void pause_before_writing(void* user, int, double, int, int, const char* text) {
  const int* fds = static_cast<const int*>(user);
  if (std::string(text ? text : "") != "Starting write") return;
  char byte = 1;
  if (::write(fds[1], &byte, 1) != 1 || ::read(fds[2], &byte, 1) != 1) ::_exit(100);
}

// Two burn-files appends at once on one disc: the second runs from start to end while the first
// has read the disc and laid its session out but not written it. The one that holds the drive
// appends, the other refuses or follows; the next burn finds the files of every append that
// succeeded.
TEST_F(SessionKillTest, ConcurrentAppendsKeepTheFilesOfBoth) {
  int tried = 0, safe = 0;
  for (std::string type : {"dvd+r", "cd-r", "bd-r"}) {
    SCOPED_TRACE(type);
    RecorderInfo r = add_recorder(type);
    auto first = make_run(temp_, "first", false), left = make_run(temp_, "left", true),
         right = make_run(temp_, "right", true), third = make_run(temp_, "third", false);
    ASSERT_EQ(JOB_OK, burn_run(r, first, &rc_.ctx)) << rc_.all();
    int ready[2], go[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(go));
    int fds[3] = {0, ready[1], go[0]};
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      if (i == 1) {  // the second starts once the first has laid its session out (or ended)
        ::close(ready[1]);
        char byte;
        (void)!::read(ready[0], &byte, 1);
      }
      children[i] = ::fork();
      if (children[i] == 0) {
        rc_.ctx.log = nullptr;
        rc_.ctx.prompt = nullptr;
        rc_.ctx.progress = i == 0 ? pause_before_writing : nullptr;
        rc_.ctx.control_advice = nullptr;
        rc_.ctx.user_data = fds;
        ::_exit(burn_run(r, i == 0 ? left : right, &rc_.ctx));
      }
    }
    bool ok[2];
    for (int i : {1, 0}) {
      int status = 0;
      ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
      if (i == 1) (void)!::write(go[1], "g", 1);  // the first goes on after the second ended
      ASSERT_TRUE(WIFEXITED(status));
      ok[i] = WEXITSTATUS(status) == JOB_OK;
    }
    for (int fd : {ready[0], go[0], go[1]}) ::close(fd);
    ++tried;
    ASSERT_EQ(JOB_OK, burn_run(r, third, &rc_.ctx)) << rc_.all();
    const std::vector<std::string> folders = last_session_folders(r);
    const bool kept = has(folders, "first") && has(folders, "third") && (!ok[0] || has(folders, "left")) &&
                      (!ok[1] || has(folders, "right"));
    EXPECT_TRUE(kept) << "left " << ok[0] << ", right " << ok[1];
    EXPECT_TRUE(ok[0] || ok[1]) << "one of them holds the drive";
    EXPECT_TRUE(first_session_readable(r, type));
    if (kept) ++safe;
  }
  std::printf("concurrent appends: %d tried, %d safe\n", tried, safe);
  EXPECT_EQ(tried, safe);
}

}  // namespace
