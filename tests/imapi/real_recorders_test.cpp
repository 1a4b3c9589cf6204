// Linux optical drives in the recorder list: one list with the real drives first, in /dev/sr
// order, then the virtual recorders; their media facts, eject and tray through SG_IO.
#include <gtest/gtest.h>

#include "imapi/recorders.h"
#include "platform/sgio/sg_test_device.h"
#include "platform/vrec/virtual_drive_support.h"

namespace {

class RealRecorders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(folder_.create()));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ctx_ = capture_.context();
  }
  void TearDown() override { virtual_recorders_clear(); }
  std::shared_ptr<VirtualRecorder> add(const std::string& type, const std::string& name) {
    std::shared_ptr<VirtualRecorder> r;
    EXPECT_EQ(virtual_recorder_add(type, folder_.file(name), false, &r), S_OK);
    return r;
  }
  std::vector<RecorderInfo> list() {
    std::vector<RecorderInfo> l(MAX_RECORDERS);
    int n = enumerate_recorders(l.data(), MAX_RECORDERS, &ctx_);
    l.resize(n > 0 ? n : 0);
    return l;
  }
  TempFolder folder_;
  SgTestDevice sg_;
  ContextCapture capture_;
  JobContext ctx_;
};

TEST_F(RealRecorders, RealDrivesComeFirstAndAnswerLikeAnyRecorder) {
  auto plain = add("cd-r", "plain");        // a virtual recorder only
  auto sr0 = add("dvd+r", "behind-sr0");    // the emulators behind /dev/sr0 and /dev/sr1
  auto sr1 = add("bd-re", "behind-sr1");
  sg_.add(sr0);
  sg_.add(sr1);
  auto l = list();
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[0].unique_id, "/dev/sr0");
  EXPECT_EQ(l[0].display_name, "/dev/sr0 [KESTRILA " + sr0->product() + " 1.0]");
  EXPECT_EQ(l[1].volume, "/dev/sr1");
  EXPECT_EQ(l[2].unique_id, plain->unique_id());

  MediaStatus s;
  ASSERT_EQ(query_media_status("/dev/sr0", &s, &ctx_), 0);
  EXPECT_EQ(s.type_name, "DVD+R");
  EXPECT_EQ(s.blank, 1u);
  EXPECT_EQ(s.free_sectors, 2295104u);

  // A written disc, ejected through START STOP UNIT, is found again; the changer's LOAD/UNLOAD
  // MEDIUM brings a blank one.
  ASSERT_EQ(sr0->load_image(make_pattern_image(folder_, "pressed.iso", 10)), S_OK);
  EXPECT_EQ(sr0->readable_sectors(), 10u);
  EXPECT_EQ(eject_recorder(l[0]), 0);
  EXPECT_EQ(sr0->readable_sectors(), 10u);
  EXPECT_EQ(load_blank_disc(l[0].unique_id), S_OK);
  EXPECT_EQ(sr0->readable_sectors(), 0u);
}

}  // namespace
