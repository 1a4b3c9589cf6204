// The format job against virtual recorders: quick and full formats of used DVD+RW, DVD-RAM and
// BD-RE discs (with and without spare areas), a DVD-RW to restricted overwrite and back, and the
// discs and layouts that are refused.
#include <string>
#include <vector>

#include "imapi/recorders.h"
#include "jobs/jobs.h"
#include "support/writers_fixture.h"
#include "platform/vrec/virtual_drive_support.h"

namespace {

class FormatTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    ctx_ = rc_.ctx;
    ctx_.user_data = this;
    ctx_.log = [](void* user, int level, const char* text) {
      static_cast<FormatTest*>(user)->rc_.lines.emplace_back(level, text);
    };
    ctx_.prompt = nullptr;
    ctx_.progress = [](void* user, int phase, double percent, int elapsed, int remaining, const char* text) {
      static_cast<FormatTest*>(user)->reports_.push_back({phase, percent, elapsed, remaining, text ? text : ""});
    };
  }
  // A recorder whose disc holds a data session.
  RecorderInfo used(const std::string& type) {
    RecorderInfo r = add_recorder(type);
    std::vector<uint8_t> bytes(size_t{400} * 2048, 0x5A);
    std::string iso = temp_.file("used.iso");
    EXPECT_TRUE(SUCCEEDED(write_file_atomically(iso, bytes.data(), bytes.size())));
    BurnOptions options;
    options.eject_when_done = 0;
    options.finalize = false;
    EXPECT_EQ(JOB_OK, burn_image_job(&r, iso.c_str(), &options, &ctx_)) << rc_.all();
    rc_.lines.clear();
    reports_.clear();
    return r;
  }
  int formatting_reports() const {
    int n = 0;
    for (const auto& report : reports_) n += report.phase == PHASE_FORMATTING && report.percent > 0;
    return n;
  }

  JobContext ctx_;
  std::vector<RecordedProgress> reports_;
};

// Each format leaves the disc formatted, empty and of the capacity the layout gives, with the
// drive's progress on the way; a full format runs longer than a quick one.
TEST_F(FormatTest, QuickAndFullFormatsEmptyTheDisc) {
  struct Case {
    const char* type;
    bool full;
    uint32_t layout;
    uint32_t capacity;
    const char* started;
  };
  const Case cases[] = {
      {"dvd+rw", false, FORMAT_LAYOUT_DEFAULT, 2295104, "Quick format started on "},
      {"dvd+rw", true, FORMAT_LAYOUT_DEFAULT, 2295104, "Full format started on "},
      {"dvd-ram", false, FORMAT_LAYOUT_DEFAULT, 2236704, "Quick format started on "},
      {"bd-re", false, FORMAT_LAYOUT_DEFAULT, 11826176, "Quick format started on "},
      {"bd-re", true, FORMAT_LAYOUT_SPARE_AREAS, 11826176, "Full format with spare areas started on "},
      {"bd-re", false, FORMAT_LAYOUT_NO_SPARE_AREAS, 12219392, "Quick format without spare areas started on "},
  };
  int quick_reports = 0, full_reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.full ? " full" : " quick") + " layout " + std::to_string(c.layout));
    RecorderInfo r = used(c.type);
    ASSERT_FALSE(disc(r).tracks.empty());
    drive(r)->set_busy_polls_after_operation(2);
    FormatOptions options{c.full, c.layout};
    ASSERT_EQ(JOB_OK, format_job(&r, &options, &ctx_)) << rc_.all();
    EXPECT_TRUE(rc_.logged(c.started + r.display_name)) << rc_.all();
    EXPECT_TRUE(rc_.logged("Format complete."));
    (c.full ? full_reports : quick_reports) = formatting_reports();
    EXPECT_GT(formatting_reports(), 0) << "progress from the drive's progress indication";
    VirtualDisc d = disc(r);
    EXPECT_EQ(DiscState::complete, d.status) << "formatted, never blank";
    EXPECT_TRUE(d.tracks.empty()) << "nothing of the old data is left";
    EXPECT_EQ(c.capacity, d.capacity);
    EXPECT_TRUE(read_file(folder(r) + "/" + d.name + ".iso").empty());
    EXPECT_EQ(1, count_ops(r, 0x23)) << "the format types come from READ FORMAT CAPACITIES";
  }
  EXPECT_GT(full_reports, quick_reports);
}

// A DVD-RW becomes a restricted-overwrite disc that takes a burn, and goes back to a blank
// sequential one.
TEST_F(FormatTest, DvdRwToRestrictedOverwriteAndBack) {
  RecorderInfo r = used("dvd-rw");
  FormatOptions options{false, FORMAT_LAYOUT_RESTRICTED_OVERWRITE};
  ASSERT_EQ(JOB_OK, format_job(&r, &options, &ctx_)) << rc_.all();
  EXPECT_EQ("dvd-rw-ro", disc(r).type);
  EXPECT_EQ(DiscState::complete, disc(r).status);
  EXPECT_TRUE(disc(r).tracks.empty());
  MediaStatus status;
  ASSERT_EQ(0, query_media_status(r.unique_id, &status, &ctx_));
  ASSERT_GT(status.write_speed_count, 0);
  EXPECT_EQ(5410, status.write_speeds[0]) << "a DVD-RW writes at 8x at most, restricted overwrite or not";

  std::vector<uint8_t> bytes(size_t{64} * 2048, 0x3C);
  std::string iso = temp_.file("next.iso");
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(iso, bytes.data(), bytes.size())));
  BurnOptions burn;
  burn.eject_when_done = 0;  // formatted, never blank, but empty: no --overwrite needed
  ASSERT_EQ(JOB_OK, burn_image_job(&r, iso.c_str(), &burn, &ctx_)) << rc_.all();
  std::vector<uint8_t> stored = read_file(folder(r) + "/" + disc(r).name + ".iso");
  stored.resize(bytes.size());
  EXPECT_EQ(bytes, stored);

  for (bool full : {false, true}) {
    options = {full, FORMAT_LAYOUT_SEQUENTIAL};
    ASSERT_EQ(JOB_OK, format_job(&r, &options, &ctx_)) << rc_.all();
    EXPECT_EQ("dvd-rw", disc(r).type);
    EXPECT_EQ(DiscState::blank, disc(r).status);
  }
  options = {true, FORMAT_LAYOUT_DEFAULT};
  ASSERT_EQ(JOB_OK, format_job(&r, &options, &ctx_)) << rc_.all();
  EXPECT_EQ("dvd-rw-ro", disc(r).type);
}

// A formatted DVD+RW or BD-RE with nothing on it is empty to users: an image or files burn onto it
// without --overwrite. A disc with data at its start, or a file system, still needs --overwrite.
TEST_F(FormatTest, FormattedEmptyDiscTakesABurnWithoutOverwrite) {
  std::vector<uint8_t> bytes(size_t{64} * 2048, 0x3C);
  std::string image = temp_.file("next.iso");
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(image, bytes.data(), bytes.size())));
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(temp_.file("tree.txt"), "x", 1)));
  const std::vector<std::string> paths = {temp_.file("tree.txt")};
  for (const char* type : {"dvd+rw", "bd-re"}) {
    for (bool files : {false, true}) {
      SCOPED_TRACE(std::string(type) + (files ? " burn-files" : " burn-image"));
      RecorderInfo r = used(type);
      FormatOptions quick;
      ASSERT_EQ(JOB_OK, format_job(&r, &quick, &ctx_)) << rc_.all();
      rc_.lines.clear();
      BurnOptions burn;
      burn.eject_when_done = 0;
      DataDiscOptions data;
      JobResult result = files ? burn_files_job(&r, paths, &data, &burn, &ctx_) : burn_image_job(&r, image.c_str(), &burn, &ctx_);
      ASSERT_EQ(JOB_OK, result) << rc_.all();
      EXPECT_TRUE(rc_.logged("The disc is formatted and holds no data: it is written from its start.")) << rc_.all();
      if (files) continue;
      // Now it holds data from sector 0: refused without --overwrite.
      rc_.lines.clear();
      EXPECT_EQ(JOB_UNSUITABLE_DISC, burn_image_job(&r, image.c_str(), &burn, &ctx_)) << rc_.all();
      EXPECT_TRUE(rc_.logged_part("The disc is not blank.")) << rc_.all();
    }
  }
  // Data only at the UDF anchor's place is data too.
  RecorderInfo r = add_recorder("dvd+rw");
  FormatOptions quick;
  ASSERT_EQ(JOB_OK, format_job(&r, &quick, &ctx_)) << rc_.all();
  std::vector<uint8_t> anchor(2048, 0x11);
  ASSERT_EQ(0u, send_cdb(*drive(r), {0x2A, 0, 0, 0, 1, 0, 0, 0, 1, 0}, 1, anchor.data(), 2048));  // WRITE(10) at 256
  rc_.lines.clear();
  BurnOptions burn;
  burn.eject_when_done = 0;
  EXPECT_EQ(JOB_UNSUITABLE_DISC, burn_image_job(&r, image.c_str(), &burn, &ctx_)) << rc_.all();
}

// Discs that cannot be formatted, layouts of another kind of disc and a write-protected disc are
// refused with the reason, and no FORMAT UNIT reaches the drive.
TEST_F(FormatTest, RefusesWhatCannotBeFormatted) {
  const std::string cannot = ") cannot be formatted. Only DVD+RW, DVD-RAM, BD-RE and DVD-RW can; a CD-RW is erased instead.";
  struct Case {
    const char* type;
    uint32_t layout;
    std::string message;
  };
  const Case cases[] = {
      {"cd-r", FORMAT_LAYOUT_DEFAULT, "The disc in the drive (CD-R" + cannot},
      {"cd-rw", FORMAT_LAYOUT_DEFAULT, "The disc in the drive (CD-RW" + cannot},
      {"dvd-r", FORMAT_LAYOUT_DEFAULT, "The disc in the drive (DVD-R" + cannot},
      {"dvd+r", FORMAT_LAYOUT_DEFAULT, "The disc in the drive (DVD+R" + cannot},
      {"bd-r", FORMAT_LAYOUT_DEFAULT, "The disc in the drive (BD-R" + cannot},
      {"dvd+rw", FORMAT_LAYOUT_NO_SPARE_AREAS, "The disc in the drive (DVD+RW) cannot be formatted without spare areas"},
      {"bd-re", FORMAT_LAYOUT_SEQUENTIAL, "The disc in the drive (BD-RE) cannot be formatted for sequential recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    RecorderInfo r = used(c.type);
    const VirtualDisc before = disc(r);
    const int formats = count_ops(r, 0x04);  // a BD-RE or DVD+RW was formatted for its first burn
    FormatOptions options{false, c.layout};
    EXPECT_EQ(JOB_UNSUITABLE_DISC, format_job(&r, &options, &ctx_)) << rc_.all();
    EXPECT_TRUE(rc_.logged_part(c.message)) << rc_.all();
    EXPECT_FALSE(rc_.logged_part(" started on ")) << "no format started";
    EXPECT_EQ(formats, count_ops(r, 0x04));
    EXPECT_EQ(before.tracks.size(), disc(r).tracks.size());
  }

  RecorderInfo r = used("bd-re");
  drive(r)->fault_write_protect(true);
  const int formats = count_ops(r, 0x04);
  FormatOptions options;
  EXPECT_EQ(JOB_UNSUITABLE_DISC, format_job(&r, &options, &ctx_)) << rc_.all();
  EXPECT_EQ(formats, count_ops(r, 0x04));
  EXPECT_FALSE(disc(r).tracks.empty());

  RecorderInfo empty = add_recorder("bd-re", true);
  EXPECT_EQ(JOB_UNSUITABLE_DISC, format_job(&empty, &options, &ctx_));
  EXPECT_TRUE(rc_.logged("There is no disc in " + empty.display_name + ".", LOG_ERROR)) << rc_.all();
}

}  // namespace
