// Sector sources over disc images: one track of a loaded image, and a CD image over a source.
#include <cstring>
#include <vector>

#include "jobs/image_sources.h"
#include "formats/cd_sector.h"
#include "support/writers_fixture.h"

namespace {

// The 150 pregap sectors and 100 data sectors make 250, so 50 zero sectors follow the data to
// reach 300.
TEST(SourceDiscImage, PadsTheTrackToThreeHundredSectorsAroundItsPregap) {
  PatternSource data(100);
  auto record = std::make_unique<SourceDiscImage>();
  source_disc_image_init(record.get(), &data.source);
  const ImageTrack& t = record->image.tracks[0];
  EXPECT_EQ(300, t.length);
  EXPECT_EQ(150, t.pregap);
  EXPECT_EQ(300, record->image.leadout_lba);
  EXPECT_EQ(0x4u, t.control & 0x4);
  EXPECT_STREQ("DATA", record->image.format_tag);

  // The ranges cover the pregap alone, exactly the data, the padding and on past the lead-out at
  // 300, both edges of the data, and the last pregap sector. Reading 140 to 159 must give ten zero
  // sectors and then source sectors 0 to 9.
  struct Case { uint32_t first, count; } cases[] = {{0, 150}, {150, 100}, {250, 200}, {140, 20}, {149, 1}, {240, 20}};
  std::vector<uint8_t> buffer, expected(2048);
  for (const auto& c : cases) {
    // The 0xEE filler exposes sectors that the read leaves untouched, since padding must be
    // written as zeros.
    buffer.assign(size_t{c.count} * 2048, 0xEE);
    ASSERT_EQ(0, record->read(record.get(), 0, c.first, c.count, buffer.data()));
    for (uint32_t i = 0; i < c.count; ++i) {
      uint32_t s = c.first + i;
      if (s >= 150 && s < 250) PatternSource::fill(1, s - 150, expected.data());
      else std::fill(expected.begin(), expected.end(), 0);
      ASSERT_EQ(0, std::memcmp(buffer.data() + size_t{i} * 2048, expected.data(), 2048)) << c.first << "+" << i;
    }
  }
  // Source sector 99 is image sector 249, inside the range 240 to 259, so its error must come
  // through rather than be covered by the zero padding.
  data.fail_at = 99;
  buffer.resize(20 * 2048);
  EXPECT_NE(0, record->read(record.get(), 0, 240, 20, buffer.data()));
}

class ImageTrackSourceTest : public WriterTest {};

TEST_F(ImageTrackSourceTest, ReadsTheUserDataOfRawModeOneSectors) {
  std::vector<uint8_t> bin(size_t{20} * 2352);
  uint8_t user[2048];
  for (int s = 0; s < 20; ++s) {
    PatternSource::fill(3, static_cast<uint32_t>(s), user);
    // Each 2352-byte sector wraps 2048 bytes of user data, and only those may come back from the
    // track source.
    cd_encode_mode1(s, user, bin.data() + size_t(s) * 2352);
  }
  std::string bin_path = temp_.file("data.bin"), cue_path = temp_.file("data.cue");
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(bin_path, bin.data(), bin.size())));
  std::string cue = "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(cue_path, cue.data(), cue.size())));
  DiscImage* loaded = nullptr;
  Status status = disc_image_load(cue_path.c_str(), &loaded);
  ASSERT_TRUE(status.ok()) << status.message;
  DiscImagePtr image(loaded);
  ImageTrackSource track;
  status = image_track_source_open(&track, image.get(), 0);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(20u, track.source.sector_count);
  std::vector<uint8_t> out(4 * 2048);
  // This reads the last four sectors, 16 to 19, so the second block of the buffer is sector 17.
  ASSERT_EQ(0, track.source.read(track.source.context, 16, 4, out.data()));
  PatternSource::fill(3, 17, user);
  EXPECT_EQ(0, std::memcmp(out.data() + 2048, user, 2048));
  // Closing twice must be harmless, as must closing a source whose open failed, which is done at
  // the end.
  image_track_source_close(&track);
  image_track_source_close(&track);

  // A reader that cannot open its file reports why.
  ImageTrackSource missing;
  // The image is already loaded, so the failure can only arise when the track source opens the
  // data file for itself.
  ASSERT_EQ(S_OK, delete_file(bin_path));
  status = image_track_source_open(&missing, image.get(), 0);
  EXPECT_EQ(status.message, "cannot open " + bin_path + ": No such file or directory");
  image_track_source_close(&missing);
}

}  // namespace
