// The own DVD writer against virtual recorders.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mmc/dvd_writer.h"
#include "support/writers_fixture.h"

namespace {

class DvdWriterTest : public WriterTest {
 protected:
  // The options are a copy owned by this call, so changing them in a test afterwards has no effect
  // on a finished write.
  int write(const RecorderInfo& r, const SectorSource& source, WriterOptions options = {}) {
    return dvd_write(r.unique_id, &source, &options, &rc_.ctx);
  }
  // The disc's user data equals the pattern for the first n sectors and zeros up to total.
  void expect_data(const RecorderInfo& r, uint32_t n, uint32_t total, uint32_t seed = 1) {
    auto bytes = read_file(path_join(folder(r), disc(r).name + ".iso"));
    // A fatal assertion in a helper leaves just the helper, and the calling test goes on. The file
    // may be longer than total, but a shorter one must stop here before the comparison reads past
    // its end.
    ASSERT_GE(bytes.size(), size_t{total} * 2048);
    uint8_t expected[2048];
    for (uint32_t s = 0; s < total; ++s) {
      if (s < n) PatternSource::fill(seed, s, expected);
      else std::memset(expected, 0, sizeof expected);
      // Stops at the first sector that differs, so a shifted image gives one message instead of
      // thousands.
      ASSERT_EQ(0, std::memcmp(bytes.data() + size_t{s} * 2048, expected, 2048)) << "sector " << s;
    }
  }
};

TEST_F(DvdWriterTest, DvdMinusRReservesAndPadsToSixteenThenClosesItself) {
  RecorderInfo r = add_recorder("dvd-r");
  PatternSource source(1001);
  ASSERT_EQ(JOB_OK, write(r, source.source)) << rc_.all();
  VirtualDisc d = disc(r);
  EXPECT_EQ(DiscState::complete, d.status);
  ASSERT_EQ(1u, d.tracks.size());
  // 1001 rounded up to the next multiple of 16 is 63 * 16 = 1008, and the seven added sectors must
  // read back as zeros.
  EXPECT_EQ(1008u, d.tracks[0].written);
  expect_data(r, 1001, 1008);
  EXPECT_EQ(0, count_ops(r, 0x5B)) << "no close command on the DVD-R family";
  EXPECT_TRUE(rc_.logged("Disc: DVD-R"));
}

// After RESERVE TRACK the invisible track must read back: a drive that cannot describe it gets no data.
TEST_F(DvdWriterTest, AFailedReadTrackInformationAfterTheReservationStopsTheWrite) {
  RecorderInfo r = add_recorder("dvd-r");
  PatternSource source(64);
  // The count covers two refusals. The writer gets past the first one, and it is the second, after
  // the reservation, that must end the job.
  drive(r)->fault_refuse(0x52, vsense(4, 0x44, 0), 2);  // track 1 (only a capacity check), then track FFh
  EXPECT_EQ(JOB_FAILED, write(r, source.source)) << rc_.all();
  EXPECT_TRUE(rc_.logged_part("Reading the track information failed: ")) << rc_.all();
  // RESERVE TRACK (0x53) did go out once, which shows that the failure came after the reservation
  // and not at an earlier check.
  EXPECT_EQ(1, count_ops(r, 0x53));
  EXPECT_EQ(0, count_ops(r, 0x2A));
}

TEST_F(DvdWriterTest, SimulationRunsEveryCheckAndWritesNothing) {
  RecorderInfo r = add_recorder("dvd-rw");
  PatternSource source(100);
  WriterOptions options;
  options.simulate = 1;
  ASSERT_EQ(JOB_OK, write(r, source.source, options)) << rc_.all();
  EXPECT_EQ(DiscState::blank, disc(r).status);
  EXPECT_TRUE(disc(r).tracks.empty());
  // A simulation sends the real WRITE(10) commands; it is the drive that keeps them off the disc,
  // which is why the disc stays blank with no tracks.
  EXPECT_GT(count_ops(r, 0x2A), 0);
  EXPECT_TRUE(rc_.logged("SIMULATION: the laser stays off, nothing will be written."));
  EXPECT_TRUE(rc_.logged("Simulation succeeded - the real burn should work with these settings."));
}

TEST_F(DvdWriterTest, SimulationIsRefusedWhereTheStandardHasNoTestWrite) {
  for (const char* type : {"dvd+r", "dvd+r-dl"}) {
    RecorderInfo r = add_recorder(type);
    PatternSource source(100);
    WriterOptions options;
    options.simulate = 1;
    EXPECT_EQ(JOB_UNSUITABLE_DISC, write(r, source.source, options));
    EXPECT_EQ(0, count_ops(r, 0x2A));
  }
  // The log isn't cleared between the two types, so both refusals can be looked up after the loop.
  EXPECT_TRUE(rc_.logged_part("DVD+R discs cannot be simulated: test writing exists only for CD-R/RW and DVD-R/RW"));
  EXPECT_TRUE(rc_.logged_part("DVD+R DL discs cannot be simulated"));
}

TEST_F(DvdWriterTest, UnsupportedDiscsAreRefused) {
  RecorderInfo r = add_recorder("bd-r");
  PatternSource source(10);
  EXPECT_EQ(JOB_UNSUITABLE_DISC, write(r, source.source));
  EXPECT_TRUE(rc_.logged(
      "The advanced writer supports DVD-R, DVD-RW, DVD-R DL, DVD+R and DVD+R DL; this disc is BD-R.", LOG_ERROR));
}

TEST_F(DvdWriterTest, DvdPlusRWritesExactlyAndClosesOrFinalizes) {
  // The status is the number a drive reports: 2 for a complete disc, 1 for one that can still be
  // appended to.
  struct Case { int finalize; int status; } cases[] = {{1, 2}, {0, 1}};
  for (const auto& c : cases) {
    RecorderInfo r = add_recorder("dvd+r");
    PatternSource source(1001, 7);
    WriterOptions options;
    options.finalize = c.finalize;
    ASSERT_EQ(JOB_OK, write(r, source.source, options)) << rc_.all();
    VirtualDisc d = disc(r);
    EXPECT_EQ(c.status, int(d.status)) << "finalize " << c.finalize;
    ASSERT_EQ(1u, d.tracks.size());
    // Unlike the DVD-R case above, the odd length of 1001 stays as it is, with no padding to 16.
    // The track is closed whether or not the disc is finalized.
    EXPECT_EQ(1001u, d.tracks[0].written);
    EXPECT_FALSE(d.tracks[0].open);
    expect_data(r, 1001, 1001, 7);
  }
}

// The close track failure is only logged; the session close falls back from 6 to 5 to 2.
TEST_F(DvdWriterTest, CloseAndFinalizeFallBack) {
  // The refusals are used up in the order the close commands arrive. With 3, the track close and
  // the session closes 6 and 5 fail and the fourth command succeeds, which makes 4 closes and
  // leaves the disc appendable.
  struct Case { int refusals; int result; int status; bool session_error; int closes; } cases[] = {
      {1, JOB_OK, 2, false, 2},      // close track refused, finalize (6) works
      {3, JOB_OK, 1, false, 4},      // track, 6 and 5 refused: plain session close
      {4, JOB_FAILED, 1, true, 4},   // every attempt refused
  };
  for (const auto& c : cases) {
    rc_.lines.clear();
    RecorderInfo r = add_recorder("dvd+r");
    PatternSource source(64);
    drive(r)->fault_refuse(0x5B, vsense(5, 0x2C, 0), c.refusals);
    WriterOptions options;
    options.finalize = 1;
    EXPECT_EQ(c.result, write(r, source.source, options)) << rc_.all();
    // This error line is expected in every row, including those that end with JOB_OK, because a
    // refused track close doesn't decide the result.
    EXPECT_TRUE(rc_.logged("Closing the track failed: command sequence error (sense 5/2C/00)", LOG_ERROR));
    // Comparing with the flag also checks that the line is absent: a fallback that works in the
    // end must not report a session error.
    EXPECT_EQ(c.session_error, rc_.logged("Closing the session failed: command sequence error (sense 5/2C/00)"));
    EXPECT_EQ(c.closes, count_ops(r, 0x5B)) << c.refusals;
    if (c.result == JOB_OK) {
      EXPECT_EQ(c.status, int(disc(r).status));
    }
  }
}

TEST_F(DvdWriterTest, LayerBreakValidity) {
  // A valid break is a multiple of 16 below the total, fits the disc's layer 0, and leaves layer 1
  // no larger than layer 0. With 64 sectors a break of 16 leaves 48 for layer 1 and fails, while
  // 32 splits them evenly.
  struct Case { uint32_t n; uint32_t lb; bool valid; } cases[] = {
      {4000000, 2000008, false},  // not a multiple of 16
      {4000000, 1900000, false},  // layer 1 would need 2,100,000 sectors
      {4000000, 4000000, false},  // not below N
      {4000000, 2086928, false},  // layer 0 larger than the disc's layer 0
      {329, 16, false},           // layer 1 (313 sectors) larger than layer 0
      {64, 16, false},
      {64, 32, true},
  };
  for (const auto& c : cases) {
    rc_.lines.clear();
    RecorderInfo r = add_recorder("dvd+r-dl");
    PatternSource source(c.n);
    // The source fails at its first sector, so a check made after reading would end with a
    // different message from the one expected below.
    if (!c.valid) source.fail_at = 0;  // nothing may be read before the check
    WriterOptions options;
    options.layer_break = c.lb;
    options.overburn = 1;
    int result = write(r, source.source, options);
    if (!c.valid) {
      EXPECT_EQ(JOB_FAILED, result);
      char text[200];
      std::snprintf(text, sizeof text,
                    "Layer break %u is not valid for %u sectors (must be a multiple of 16, at most 2086912 sectors per "
                    "layer).",
                    c.lb, c.n);
      EXPECT_TRUE(rc_.logged(text, LOG_ERROR)) << rc_.all();
      // 0xBF is SEND DISC STRUCTURE, which sets the break on the disc. It can't be undone there,
      // so a bad value has to be caught before it.
      EXPECT_EQ(0, count_ops(r, 0xBF));
    } else {
      ASSERT_EQ(JOB_OK, result) << rc_.all();
      EXPECT_TRUE(rc_.logged("Layer break set: layer 0 = 32 sectors, layer 1 = 32 sectors."));
      EXPECT_EQ(32u, disc(r).layer0);
      EXPECT_TRUE(disc(r).layer0_fixed);
    }
  }
}

TEST_F(DvdWriterTest, LayerBreakOnOtherDiscsOnlyWarns) {
  RecorderInfo r = add_recorder("dvd-r-dl");
  PatternSource source(32);
  WriterOptions options;
  options.layer_break = 16;
  // The request is dropped with a warning and the job still succeeds, since the setting has no
  // meaning for this kind of disc.
  ASSERT_EQ(JOB_OK, write(r, source.source, options)) << rc_.all();
  EXPECT_TRUE(rc_.logged("A custom layer break is only possible on DVD+R DL; the disc's own layout is used.", LOG_WARNING));
}

TEST_F(DvdWriterTest, TooLargeWithoutOverburnAndRefusedByTheDriveWithIt) {
  RecorderInfo r = add_recorder("dvd-r");
  PatternSource source(2295104 + 100);
  // Neither run may get as far as reading data: the first ends at the size check, the second when
  // the drive refuses the reservation.
  source.fail_at = 0;
  EXPECT_EQ(JOB_NO_SPACE, write(r, source.source));
  EXPECT_TRUE(rc_.logged("The data (2295204 sectors) is larger than the disc (2295104 sectors).", LOG_ERROR));
  WriterOptions options;
  options.overburn = 1;
  EXPECT_EQ(JOB_FAILED, write(r, source.source, options));
  EXPECT_TRUE(rc_.logged("Overburning by 100 sectors; most DVD drives refuse this.", LOG_WARNING));
  // With overburning allowed the decision is left to the drive, whose refusal of RESERVE TRACK
  // comes before any data and leaves the disc blank.
  EXPECT_TRUE(rc_.logged_part("Reserving the track failed: invalid field in command"));
  EXPECT_EQ(DiscState::blank, disc(r).status);
}

TEST_F(DvdWriterTest, CancelFlushesTheCacheBeforeClosing) {
  RecorderInfo r = add_recorder("dvd+r");
  PatternSource source(320);
  source.on_read = [&](uint32_t first) {
    // The flag is raised during the read that starts at sector 96. That read is still written,
    // which is why the disc ends up with 128 sectors and not 96.
    if (first == 96) rc_.cancel = 1;
  };
  EXPECT_EQ(JOB_CANCELLED, write(r, source.source));
  auto ops = drive(r)->command_log();
  auto last_write = std::find(ops.rbegin(), ops.rend(), uint8_t{0x2A});
  ASSERT_NE(last_write, ops.rend());
  EXPECT_NE(std::find(ops.rbegin(), last_write, uint8_t{0x35}), last_write) << "SYNCHRONIZE CACHE after the last write";
  // A cancelled job must not close anything, neither the track nor the session.
  EXPECT_EQ(0, count_ops(r, 0x5B));
  EXPECT_EQ(128u, disc(r).tracks.at(0).written);
}

TEST_F(DvdWriterTest, WriteErrorIsLoggedWithItsAddress) {
  RecorderInfo r = add_recorder("dvd+r");
  drive(r)->fault_write_error(40);
  PatternSource source(100);
  EXPECT_EQ(JOB_FAILED, write(r, source.source));
  // The bad sector is 40, but the message names the first address of the write command that
  // contained it, which is 32.
  EXPECT_TRUE(rc_.logged("Writing at LBA 32 failed: write error (sense 3/0C/00)", LOG_ERROR)) << rc_.all();
}

}  // namespace

namespace {

// A DVD-RW in restricted overwrite mode is written over without a blank check, and cannot be simulated.
TEST_F(DvdWriterTest, RestrictedOverwriteWritesOverTheOldDataButNeverSimulates) {
  RecorderInfo r = add_recorder("dvd-rw-ro");
  // Different seeds make old and new sectors distinguishable. The second image is half as long, so
  // sectors 0 to 31 must change and 32 to 63 must survive.
  PatternSource first(64, 1), second(32, 2);
  ASSERT_EQ(JOB_OK, write(r, first.source)) << rc_.all();
  ASSERT_EQ(JOB_OK, write(r, second.source)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Disc: DVD-RW (restricted overwrite)"));
  auto bytes = read_file(path_join(folder(r), disc(r).name + ".iso"));
  ASSERT_EQ(size_t{64} * 2048, bytes.size());
  uint8_t expected[2048];
  // Sectors 31 and 32 are the two sides of the edge: the last one of the new image and the first
  // one left from the old.
  PatternSource::fill(2, 31, expected);
  EXPECT_EQ(0, std::memcmp(bytes.data() + 31 * 2048, expected, 2048));
  PatternSource::fill(1, 32, expected);
  EXPECT_EQ(0, std::memcmp(bytes.data() + 32 * 2048, expected, 2048));
  WriterOptions options;
  options.simulate = 1;
  EXPECT_EQ(JOB_UNSUITABLE_DISC, write(r, second.source, options));
  EXPECT_TRUE(rc_.logged_part("DVD-RW (restricted overwrite) discs cannot be simulated"));
}

}  // namespace
