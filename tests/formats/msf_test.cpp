// Msf: LBA and length conversions at the edges (pregap, lead-in wrap, minute and second carries),
// the 3-byte field and the text.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/msf.h"

namespace {

TEST(Msf, LbaConversionsAtTheEdges) {
  struct Case {
    int64_t lba;
    Msf msf;
  };
  // The expected values follow from frames = lba + 150, 75 frames a second and 4500 a minute.
  // 1234567 gives 1234717 frames: 274 minutes, then 1717 frames left, which are 22 seconds and 67
  // frames.
  const Case cases[] = {
      {-150, {0, 0, 0}},      {-151, {99, 59, 74}}, {-1, {0, 1, 74}},          {0, {0, 2, 0}},
      {74, {0, 2, 74}},       {75, {0, 3, 0}},      {4349, {0, 59, 74}},       {4350, {1, 0, 0}},
      {359849, {79, 59, 74}}, {449849, {99, 59, 74}}, {1234567, {274, 22, 67}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lba);
    EXPECT_EQ(Msf::from_lba(c.lba), c.msf);
    // Below -150 the way back is not defined by the input: -151 wraps to 99:59:74, the same value
    // as 449849.
    if (c.lba >= -150) {
      EXPECT_EQ(c.msf.lba(), c.lba);
    }
  }
  EXPECT_EQ(Msf::from_frames(4500 * 3 + 75 * 7 + 11), (Msf{3, 7, 11}));
}

TEST(Msf, FieldAndText) {
  const uint8_t field[3] = {79, 59, 74};
  Msf msf = Msf::read(field);
  EXPECT_EQ(msf, (Msf{79, 59, 74}));
  EXPECT_EQ(msf.lba(), 359849);
  // The fourth byte is a guard that shows write() stops after three.
  uint8_t written[4] = {0, 0, 0, 0xEE};
  msf.write(written);
  EXPECT_EQ(0, std::memcmp(written, field, 3));
  EXPECT_EQ(written[3], 0xEE);
  EXPECT_EQ(Msf::from_frames(0).text(), "00:00:00");
  EXPECT_EQ(msf.text(), "79:59:74");
  EXPECT_EQ((Msf{123, 4, 5}).text(), "123:04:05");
}

}  // namespace
