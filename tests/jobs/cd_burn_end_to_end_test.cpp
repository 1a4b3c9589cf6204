// A generated multi-track BIN/CUE (data, audio with pregaps, an extra index, an ISRC and a catalog)
// burnt disc-at-once to a virtual CD-R by the burn image job; the disc's BIN/CUE export is read
// back with cd-info and compared byte for byte with the source image.
#include <cstdio>
#include <cstring>
#include <vector>

#include "jobs/jobs.h"
#include "formats/cd_sector.h"
#include "support/writers_fixture.h"

namespace {

constexpr int DATA_SECTORS = 300;
constexpr int AUDIO2_PREGAP = 150, AUDIO2_LENGTH = 400, AUDIO3_PREGAP = 75, AUDIO3_LENGTH = 300;
constexpr int TOTAL = DATA_SECTORS + AUDIO2_PREGAP + AUDIO2_LENGTH + AUDIO3_PREGAP + AUDIO3_LENGTH;

std::string msf(int lba) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", lba / 4500, lba / 75 % 60, lba % 75);
  return text;
}

class CdBurnEndToEnd : public WriterTest {};

TEST_F(CdBurnEndToEnd, MultiTrackImageRoundTrips) {
  std::vector<uint8_t> bin(size_t{TOTAL} * 2352);
  uint8_t user[2048];
  for (int s = 0; s < DATA_SECTORS; ++s) {
    PatternSource::fill(9, static_cast<uint32_t>(s), user);
    cd_encode_mode1(s, user, bin.data() + size_t(s) * 2352);
  }
  for (size_t i = size_t{DATA_SECTORS} * 2352; i < bin.size(); ++i)
    bin[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);  // audio samples
  const int track2 = DATA_SECTORS, track3 = track2 + AUDIO2_PREGAP + AUDIO2_LENGTH;
  std::string cue = "CATALOG 0614459871235\n"
                    "FILE \"source.bin\" BINARY\n"
                    "  TRACK 01 MODE1/2352\n"
                    "    INDEX 01 00:00:00\n"
                    "  TRACK 02 AUDIO\n"
                    "    ISRC USKST2600001\n"
                    "    INDEX 00 " + msf(track2) + "\n"
                    "    INDEX 01 " + msf(track2 + AUDIO2_PREGAP) + "\n"
                    "    INDEX 02 " + msf(track2 + AUDIO2_PREGAP + 200) + "\n"
                    "  TRACK 03 AUDIO\n"
                    "    FLAGS DCP\n"
                    "    INDEX 00 " + msf(track3) + "\n"
                    "    INDEX 01 " + msf(track3 + AUDIO3_PREGAP) + "\n";
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(temp_.file("source.bin"), bin.data(), bin.size())));
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(temp_.file("source.cue"), cue.data(), cue.size())));

  RecorderInfo r = add_recorder("cd-r");
  BurnOptions options;  // finalize and eject when done
  ASSERT_EQ(JOB_OK, burn_image_job(&r, temp_.file("source.cue").c_str(), &options, &rc_.ctx)) << rc_.all();
  EXPECT_TRUE(rc_.logged("  Media catalog number: 0614459871235"));
  EXPECT_EQ("disc-0001", disc(r).name) << "the ejected disc is the one the drive finds next";

  std::string written = path_join(folder(r), "disc-0001");
  auto exported = read_file(written + ".bin");
  ASSERT_EQ(bin.size(), exported.size());
  EXPECT_EQ(0, std::memcmp(bin.data(), exported.data(), bin.size())) << "the export differs from the source image";

  std::string info = run_command("cd-info --no-device-info --no-cddb --cue-file '" + written + ".cue'").out;
  EXPECT_NE(info.find("0614459871235"), std::string::npos) << info;
  // The track list: track 1 data at LBA 0, the audio tracks at their index 1 addresses.
  for (const auto& [number, lba, kind] : {std::tuple{1, 0, "data"}, std::tuple{2, track2 + AUDIO2_PREGAP, "audio"},
                                          std::tuple{3, track3 + AUDIO3_PREGAP, "audio"}}) {
    char line[80];
    std::snprintf(line, sizeof line, "%3d: %s  %06d %s", number, msf(lba + 150).c_str(), lba, kind);
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
  }
  // The export keeps what cd-info does not print: the ISRC, the pregaps and the extra index.
  auto text = read_file(written + ".cue");
  std::string exported_cue(text.begin(), text.end());
  for (const std::string& part :
       {"  TRACK 02 AUDIO\n    ISRC USKST2600001\n    INDEX 00 " + msf(track2) + "\n    INDEX 01 " +
            msf(track2 + AUDIO2_PREGAP) + "\n    INDEX 02 " + msf(track2 + AUDIO2_PREGAP + 200) + "\n",
        "  TRACK 03 AUDIO\n    FLAGS DCP\n    INDEX 00 " + msf(track3) + "\n"})
    EXPECT_NE(exported_cue.find(part), std::string::npos) << part << "\n" << exported_cue;
}

}  // namespace
