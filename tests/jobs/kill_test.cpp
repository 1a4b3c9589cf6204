// A burn killed at any point leaves a disc whose stored state and data agree: a burn runs in a
// child process that kills itself before a chosen read or when the writer starts finishing, then
// the recorder's folder is opened anew and checked.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "image/image_reader.h"
#include "mmc/cd_dao_writer.h"
#include "mmc/dvd_writer.h"
#include "support/writers_fixture.h"

namespace {

constexpr int kAtFinishing = -1;  // kill point: the writer's first PHASE_FINALIZING report

// In the child: counts the writer's reads and dies before the chosen one, or at its first
// finishing report.
struct Killer {
  int at;
  int reads = 0;
  void on_read() {
    if (++reads == at) ::raise(SIGKILL);
  }
  static void progress(void* user, int phase, double, int, int, const char*) {
    if (phase == PHASE_FINALIZING && static_cast<Killer*>(user)->at == kAtFinishing) ::raise(SIGKILL);
  }
};

class KillTest : public WriterTest {
 protected:
  // Runs burn in a child process that dies at the kill point; true when it was killed there.
  bool run_killed(int at, const std::function<void(Killer&)>& burn) {
    pid_t pid = ::fork();
    if (pid == 0) {
      Killer killer{at};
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

}  // namespace
