// Image descriptions: data images by size and smallest disc, CD layouts by tracks and time, and
// images that cannot be loaded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fs/bridge_image.h"
#include "fs/dvd_video.h"
#include "jobs/image_description.h"
#include "platform/os/files.h"

namespace {

// Only the length is set, so even a multi-gigabyte image needs next to no disk space where sparse
// files are supported, and it reads back as zeros. O_TRUNC lets a loop reuse one path. A failed
// ASSERT leaves only this helper, not the calling test.
void make_sparse(const std::string& path, uint64_t bytes) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
  ::close(fd);
}

class ImageDescription : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without its folder.
  void SetUp() override { ASSERT_EQ(temp.create(), S_OK); }
  TempFolder temp;
};

}  // namespace

// The cases sit in pairs on either side of a capacity limit. Both sizes of a pair round to the
// same text (359844 * 2048 bytes and one sector more are both 702.82 MB), so only the sector count
// and the disc name differ.
TEST_F(ImageDescription, DataImagesNameTheSmallestDisc) {
  struct Case {
    uint64_t sectors;
    const char* text;
  } cases[] = {
      {359844, "ISO data image: 702.82 MB (359844 sectors). Smallest disc it fits on: CD."},
      {359845, "ISO data image: 702.82 MB (359845 sectors). Smallest disc it fits on: DVD (single layer)."},
      {2295104, "ISO data image: 4.38 GB (2295104 sectors). Smallest disc it fits on: DVD (single layer)."},
      {2295105, "ISO data image: 4.38 GB (2295105 sectors). Smallest disc it fits on: DVD DL."},
  };
  for (const Case& c : cases) {
    std::string path = temp.file("disc.iso");
    make_sparse(path, c.sectors * 2048);
    std::string text;
    EXPECT_EQ(describe_image(path.c_str(), text), 0);
    EXPECT_EQ(text, c.text);
  }
  // This limit is checked by sector count alone, without an image file of about 128 GB.
  EXPECT_STREQ(smallest_disc_for(62500864), "BDXL 128 GB");
  EXPECT_STREQ(smallest_disc_for(62500865), "no single disc");
}

// A DVD-Video image whose title set has cells on 16-sector boundaries offers them as layer breaks.
TEST_F(ImageDescription, DvdVideoImageNotesCellBoundaryLayerBreaks) {
  std::string video = temp.file("movie/VIDEO_TS/");
  std::filesystem::create_directories(video);
  std::string vts(4 * 2048, '\0');
  std::memcpy(&vts[0], "DVDVIDEO-VTS", 12);
  // IFO numbers are big-endian, highest byte first: 391 is stored as 00 00 01 87.
  auto put32 = [&vts](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) vts[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(224, 1);                 // cell address table in IFO sector 1
  // The table's end is the offset of its last byte: 8 header bytes plus 32 entries of 12 bytes,
  // minus 1, is 391.
  put32(2048 + 4, 8 + 12 * 32 - 1);
  // Offset 4 of an entry holds the cell's start sector. Of 32 consecutive starts, two fall on a
  // multiple of 16 wherever the VOB lands in the image.
  for (uint32_t k = 0; k < 32; ++k) put32(2048 + 8 + 12 * k + 4, k);  // one cell per sector
  std::ofstream(video + "VTS_01_0.IFO", std::ios::binary) << vts;
  std::ofstream(video + "VTS_01_1.VOB", std::ios::binary) << std::string(64 * 2048, 'v');
  std::string folder = temp.file("movie");
  DataDiscOptions options;
  BridgeImage* built = nullptr;
  ASSERT_EQ(build_dvd_video_image({&folder, 1}, &options, &built, nullptr), JOB_OK);
  BridgeImagePtr bridge(built);
  std::string iso = temp.file("movie.iso");
  {
    // The enclosing block closes the stream, so the whole image is flushed before it is described.
    std::ofstream out(iso, std::ios::binary);
    std::vector<char> sector(2048);
    for (uint32_t s = 0; s < bridge_total_sectors(bridge.get()); ++s) {
      ASSERT_EQ(read_bridge_sectors(bridge.get(), s, 1, sector.data()), 0);
      out.write(sector.data(), 2048);
    }
  }
  std::string text;
  EXPECT_EQ(describe_image(iso.c_str(), text), 0);
  EXPECT_NE(text.find("Smallest disc it fits on: CD.  DVD-Video: cell-boundary layer breaks available for DVD+R DL."),
            std::string::npos)
      << text;
}

// At 75 sectors a second, 00:13:25 is sector 1000 and 00:43:25 is sector 3250; the last track's
// 3412 sectors follow only from the file's size. The total of 6662 is 88 * 75 + 62, or 1:28:62, so
// the extended pregap is not counted in the time.
TEST_F(ImageDescription, CueSheetWithAudioIsACdLayout) {
  // A data track of 1000 sectors, then two audio tracks of 30 s and 45.5 s (raw 2352-byte sectors).
  make_sparse(temp.file("disc.bin"), (1000 + 2250 + 3412) * 2352ULL);
  std::ofstream(temp.file("disc.cue")) << "FILE \"disc.bin\" BINARY\n"
                                          "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                          "  TRACK 02 AUDIO\n    INDEX 01 00:13:25\n"
                                          "  TRACK 03 AUDIO\n    INDEX 01 00:43:25\n";
  std::string text;
  EXPECT_EQ(describe_image(temp.file("disc.cue").c_str(), text), 0);
  EXPECT_EQ(text, "CUE image: 3 tracks (2 audio, 1 data), 1:28:62. Needs a CD-R/RW; written disc-at-once.  Note: Track 2 "
                  "changes mode; its pregap was extended to 2 seconds as the CD standard requires.");
}

TEST_F(ImageDescription, UnloadableImagesSayWhy) {
  std::ofstream(temp.file("broken.cue")) << "TRACK 01 AUDIO\n";
  std::string text;
  EXPECT_EQ(describe_image(temp.file("broken.cue").c_str(), text), 1);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind("Cannot use this image: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("Cannot use this image: ").size());
  EXPECT_EQ(describe_image(temp.file("missing.iso").c_str(), text), 1);
  EXPECT_EQ(text.rfind("Cannot use this image: ", 0), 0u) << text;
}
