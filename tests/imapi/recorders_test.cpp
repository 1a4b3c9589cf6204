// Recorders and media: the recorder list, the media facts of each kind of disc computed through
// the stand-in's MMC queries, the media line, speed conversions, eject and tray cycling.
#include <gtest/gtest.h>

#include "imapi/recorders.h"
#include "platform/os/clock.h"
#include "platform/vrec/virtual_drive_support.h"

namespace {

// Runs the recorder functions against virtual drives from the base fixture, which also supplies
// the context, the captured log and the clock. A test adds a drive, brings its disc into some
// state with raw commands or a loaded image, then reads the facts back through media().
class Recorders : public VirtualRecorderTest {
 protected:
  MediaStatus media(const VirtualRecorder& r) {
    MediaStatus s;
    // A failed query is recorded as a test failure but does not stop the test, so the caller still
    // gets a MediaStatus to compare.
    EXPECT_EQ(query_media_status(r.unique_id(), &s, &ctx_), 0);
    return s;
  }
};

// The name depends on the type code and, for some types, on the total sector count: code 18 is a
// BD-R at 12,219,392 sectors, a BD-R DL at twice that, and an XL disc at 48,000,000. A total of 0
// counts as one layer for a DVD-ROM. CDs get no layer text, and an unlisted code such as 25 lands
// in family 4, unlike code 0.
TEST(MediaDescription, NamesLayersAndFamilies) {
  struct Case {
    uint32_t type, total;
    const char* name;
    uint32_t family, layers;
    const char* layer_text;
    int rewritable;
  } cases[] = {
      {0, 0, "Unknown", 0, 0, "", 0},
      {2, 359849, "CD-R", 1, 1, "", 0},
      {3, 0, "CD-RW", 1, 1, "", 1},
      {4, 4000000, "DVD-ROM", 2, 2, "Dual layer", 0},
      {4, 0, "DVD-ROM", 2, 1, "Single layer", 0},
      {8, 4173824, "DVD+R DL", 2, 2, "Dual layer", 0},
      {15, 0, "HD DVD-R", 4, 1, "", 0},
      {18, 12219392, "BD-R", 3, 1, "Single layer", 0},
      {18, 24438784, "BD-R DL", 3, 2, "Dual layer", 0},
      {18, 48000000, "BD-R XL TL", 3, 3, "Triple layer BDXL", 0},
      {19, 62500864, "BD-RE XL QL", 3, 4, "Quad layer BDXL", 1},
      {25, 0, "Unknown", 4, 1, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaStatus s;
    describe_media(c.type, c.total, &s);
    EXPECT_EQ(s.type_name, c.name);
    EXPECT_EQ(s.family, c.family);
    // The separate family lookup has to agree with the family that describe_media fills in.
    EXPECT_EQ(media_family_of(c.type), c.family);
    EXPECT_EQ(s.layers, c.layers);
    EXPECT_EQ(s.layer_text, c.layer_text);
    EXPECT_EQ(s.rewritable, c.rewritable);
  }
}

// Speeds are in sectors per second, with 1x being 75 for family 1, 680 for families 2 and 4, and
// 2195 for family 3: 2.4x on family 2 gives 2.4 * 680 = 1632. Zero or a negative factor gives the
// highest 32-bit value instead of a speed.
TEST(MediaDescription, SpeedConversions) {
  EXPECT_EQ(x_to_speed(8, 1), 600u);
  EXPECT_EQ(x_to_speed(0, 2), 0xFFFFFFFFu);
  EXPECT_EQ(x_to_speed(-1, 3), 0xFFFFFFFFu);
  EXPECT_EQ(x_to_speed(4, 3), 8780u);
  EXPECT_EQ(x_to_speed(2.4, 2), 1632u);
  EXPECT_NEAR(speed_to_x(1385, 2), 2.04, 0.01);
  EXPECT_DOUBLE_EQ(speed_to_x(600, 1), 8.0);
  EXPECT_DOUBLE_EQ(speed_to_x(4390, 3), 2.0);
  EXPECT_DOUBLE_EQ(speed_to_x(680, 4), 1.0);
}

TEST_F(Recorders, ListsDisplayNamesUpToTheCapacity) {
  add("dvd+r");
  add("cd-rw");
  add("bd-re");
  // Room for two of the three recorders: the list must stop at the capacity and return the number
  // of entries it filled.
  RecorderInfo list[2];
  ASSERT_EQ(enumerate_recorders(list, 2, &ctx_), 2);
  EXPECT_EQ(list[0].display_name, "virtual0 [KESTRILA Virtual DVD+R 1.0]");
  EXPECT_EQ(list[0].volume, "virtual0");
  EXPECT_EQ(list[0].vendor, "KESTRILA");
  EXPECT_EQ(list[1].product, "Virtual CD-RW");
  EXPECT_EQ(list[1].unique_id, virtual_recorders()[1]->unique_id());
}

TEST_F(Recorders, NoRecordersIsLogged) {
  RecorderInfo list[4];
  EXPECT_EQ(enumerate_recorders(list, 4, &ctx_), 0);
  EXPECT_EQ(capture_.count(LOG_ERROR, "No optical recorders found."), 1);
}

TEST_F(Recorders, MediaStatusOfEachKindOfDisc) {
  TempFolder images;
  ASSERT_EQ(S_OK, images.create());
  std::string image = make_pattern_image(images, "pressed.iso", 100);

  auto blank = add("dvd+r");
  MediaStatus s = media(*blank);
  EXPECT_EQ(s.present, 1);
  EXPECT_EQ(s.type_name, "DVD+R");
  EXPECT_EQ(s.blank, 1u);
  EXPECT_EQ(s.total_sectors, 2295104u);
  EXPECT_EQ(s.free_sectors, 2295104u);
  // Asserted and not just expected, because the next line reads the first entry.
  ASSERT_EQ(s.write_speed_count, 4);
  // 22,160,000 bytes per second divided by 2048 is 10820.3, cut to a whole number, so the value is
  // not the round 16 * 680 = 10880.
  EXPECT_EQ(s.write_speeds[0], 10820);  // 16x: 22,160 kB/s
  EXPECT_EQ(format_media_line(s), "DVD+R  -  Single layer  -  blank  -  free: 4.38 GB");

  auto appendable = add("cd-r");
  ASSERT_EQ(write_sectors(*appendable, 0, 300), 0u);
  // Sent without any parameter data this command is refused; two lines on, the same command goes
  // through with its 60 bytes.
  ASSERT_EQ(send_cdb(*appendable, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}), sense_of(5, 0x1A, 0));
  uint8_t page[8 + 52] = {0, 0, 0, 0, 0, 0, 0, 0, 0x05, 50, 0x41, 0xC5, 0x08};
  ASSERT_EQ(send_cdb(*appendable, {0x55, 0x10, 0, 0, 0, 0, 0, 0, sizeof page, 0}, 1, page, sizeof page), 0u);
  ASSERT_EQ(send_cdb(*appendable, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}), 0u);
  s = media(*appendable);
  EXPECT_EQ(s.appendable, 1u);
  EXPECT_EQ(s.blank, 0u);
  EXPECT_EQ(s.total_sectors, 359849u);
  // Lead-out 6750, lead-in 4500 and pregap 150 make the 11,400. That leaves 348,149 sectors, the
  // 679.98 MB in the media line.
  EXPECT_EQ(s.free_sectors, 359849u - 300 - 11400);  // the next session starts after lead-out, lead-in and pregap
  EXPECT_EQ(s.write_speeds[0], 3600);  // 48x
  EXPECT_EQ(format_media_line(s), "CD-R  -  appendable  -  free: 679.98 MB");

  auto rewritable = add("bd-re");
  // Protection does not hide the other facts: the disc still counts as blank and rewritable, and
  // the media line lists all three.
  rewritable->fault_write_protect(true);
  s = media(*rewritable);
  EXPECT_EQ(s.rewritable, 1);
  EXPECT_EQ(s.write_protected, 1u);
  EXPECT_EQ(s.media_state & 0x1, 0x1u);
  EXPECT_EQ(format_media_line(s), "BD-RE  -  Single layer  -  blank, rewritable, write-protected  -  free: 23.31 GB");

  auto pressed = add("dvd-rom");
  ASSERT_EQ(pressed->load_image(image), S_OK);
  s = media(*pressed);
  EXPECT_EQ(s.present, 1);
  EXPECT_EQ(s.finalized, 1u);
  EXPECT_EQ(s.blank, 0u);
  EXPECT_EQ(s.type_name, "DVD-ROM");
  EXPECT_EQ(s.layers, 1u);
  EXPECT_EQ(s.write_speed_count, 0);

  auto empty = add("dvd+r", true);
  s = media(*empty);
  EXPECT_EQ(s.present, 0);
  EXPECT_EQ(s.type_name, "No disc");
  // An empty drive is a normal answer and not an error, so none of the queries up to here may have
  // logged anything.
  EXPECT_TRUE(capture_.lines.empty());

  MediaStatus missing;
  EXPECT_EQ(query_media_status("virtual:none", &missing, &ctx_), 1);
  // Comparing rfind from position 0 with 0 tests for a prefix; the reason that follows it is left
  // open.
  EXPECT_EQ(capture_.lines.back().second.rfind("Opening recorder failed: ", 0), 0u);
}

// Eject leaves the written disc on the tray for the next command; only the changer's load brings a
// blank one, and a recorder without a changer has none to bring.
TEST_F(Recorders, EjectKeepsTheDiscAndTheChangerLoadsABlankOne) {
  auto r = add("dvd+rw");
  ASSERT_EQ(write_sectors(*r, 0, 10), 0u);
  ASSERT_EQ(send_cdb(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(cycle_tray(r->unique_id(), &ctx_), S_OK);
  EXPECT_EQ(capture_.count(LOG_INFO, "Cycling tray so the system re-reads the new disc."), 1);
  // The waits run on the fixture's clock, which adds up the requested sleep, 4 seconds for one
  // tray cycle.
  EXPECT_EQ(clock_.slept_ms(), 4000u);
  EXPECT_EQ(r->readable_sectors(), 10u);
  RecorderInfo info;
  info.unique_id = r->unique_id();
  EXPECT_EQ(eject_recorder(info), 0);
  EXPECT_EQ(r->readable_sectors(), 10u);
  EXPECT_EQ(media(*r).blank, 0u);
  EXPECT_EQ(load_blank_disc(r->unique_id()), S_OK);
  EXPECT_EQ(r->readable_sectors(), 0u);
  EXPECT_EQ(media(*r).blank, 1u);
  auto empty = add("dvd+r", true);
  // S_FALSE is a success code, so a check with SUCCEEDED would not tell "no disc to bring" from a
  // loaded disc; the exact value is compared.
  EXPECT_EQ(load_blank_disc(empty->unique_id()), S_FALSE);
  EXPECT_EQ(media(*empty).present, 0u);
  info.unique_id = "virtual:none";
  EXPECT_EQ(eject_recorder(info), 1);
  EXPECT_TRUE(FAILED(load_blank_disc("virtual:none")));
}

}  // namespace
