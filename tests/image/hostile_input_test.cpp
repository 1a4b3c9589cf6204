// Malformed descriptors: a generated corpus of damaged variants of valid images. Every load ends
// with an image or a message, and every loaded image reads without touching memory it does not own.
#include <gtest/gtest.h>

#include <random>

#include "support/descriptor_builders.h"
#include "support/image_fixtures.h"

namespace {

struct Seed {
  const char* name;  // descriptor file name
  Bytes bytes;
};

std::vector<Seed> seeds() {
  const std::string cue =
      "CATALOG 0123456789012\nFILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
      "FLAGS DCP\nISRC USRC17607839\nPREGAP 00:00:10\nINDEX 00 00:00:20\nINDEX 01 00:00:30\nINDEX 02 00:00:40\n"
      "POSTGAP 00:00:05\nREM SESSION 02\n";
  const std::string ccd =
      "[Disc]\nSessions=1\nCATALOG=0123456789012\n[Entry 0]\nSession=1\nPoint=0x01\nControl=0x04\nPLBA=0\n"
      "[Entry 1]\nSession=1\nPoint=0x02\nControl=0x00\nPLBA=30\n[Entry 2]\nSession=1\nPoint=0xa2\nPLBA=60\n"
      "[TRACK 1]\nMODE=1\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 0=20\nINDEX 1=30\n";
  Bytes nrg_chunks = cue_chunk({{4, 0x01, 1, 0}, {0, 0x02, 1, 40}});
  append(nrg_chunks, dao_chunk(false, 1, {{0x05, 0, 0, 3 * 2352, "USRC17607839"}, {0x07, 3 * 2352, 4 * 2352, 6 * 2352, ""}},
                               "0123456789012"));
  append(nrg_chunks, tao_chunk(true, {{0, 2352, 0x07, 0}}));
  std::string name = "data.mdf";
  return {
      {"d.cue", Bytes(cue.begin(), cue.end())},
      {"d.ccd", Bytes(ccd.begin(), ccd.end())},
      {"d.nrg", nero_file(raw_data_sectors(6, 1), nrg_chunks, 1)},
      {"d.mds", mds_file(0, 1,
                         {{0xAA, 0, 4, 1, 2352, 0, 150, 30}, {0xA9, 8, 0, 2, 2448, 30 * 2352, 10, 20},
                          {0, 0, 0, 0xA2, 0, 0}},
                         Bytes(name.begin(), name.end()))},
  };
}

// Reads a few sectors at the start and the end of every track.
void read_everywhere(const DiscImage* image) {
  ImageReader* reader = nullptr;
  if (!image_reader_open(image, &reader).ok()) return;
  Bytes buffer(8 * 2352);
  for (int t = 0; t < image->track_count; ++t) {
    const ImageTrack& track = image->tracks[t];
    uint32_t end = static_cast<uint32_t>(track.pregap) + static_cast<uint32_t>(track.length);
    EXPECT_EQ(image_reader_read(reader, t, 0, 8, buffer.data()), 0);
    EXPECT_EQ(image_reader_read(reader, t, end > 4 ? end - 4 : 0, 8, buffer.data()), 0);
  }
  image_reader_close(reader);
}

TEST(HostileInput, DamagedVariantsOfEveryFormatLoadOrFailCleanly) {
  ImageFolder dir;
  write_bytes(dir("data.bin"), raw_data_sectors(60, 1));
  write_bytes(dir("d.img"), raw_data_sectors(60, 1));
  write_bytes(dir("data.mdf"), raw_data_sectors(60, 1));
  std::mt19937 random(20261216);
  for (const Seed& seed : seeds()) {
    SCOPED_TRACE(seed.name);
    write_bytes(dir(seed.name), seed.bytes);
    Loaded original = load_image(dir(seed.name));  // the seed itself is valid
    ASSERT_TRUE(original) << original.error;
    int loaded = 0;
    for (int round = 0; round < 200; ++round) {
      Bytes variant = seed.bytes;
      switch (round % 4) {
        case 0:  // a few bytes overwritten
          for (int k = 0; k < 4; ++k) variant[random() % variant.size()] = static_cast<uint8_t>(random());
          break;
        case 1:  // 32-bit fields set to extremes
          for (int k = 0; k < 2; ++k) {
            size_t at = random() % (variant.size() - 4);
            uint32_t v = random() % 2 ? 0xFFFFFFFFu : 0x7FFFFFF0u + random() % 16;
            std::memcpy(variant.data() + at, &v, 4);
          }
          break;
        case 2:  // truncated
          variant.resize(random() % variant.size());
          break;
        default:  // digits of the text formats changed, bytes of the binary ones shifted
          for (uint8_t& b : variant)
            if (b >= '0' && b <= '9' && random() % 8 == 0) b = static_cast<uint8_t>('0' + random() % 10);
          variant.insert(variant.begin() + static_cast<long>(random() % variant.size()), static_cast<uint8_t>(random()));
          break;
      }
      write_bytes(dir(seed.name), variant);
      Loaded r = load_image(dir(seed.name));
      if (r) {
        ++loaded;
        read_everywhere(r.image.get());
      } else {
        EXPECT_FALSE(r.error.empty());
        EXPECT_LT(r.error.size(), IMAGE_ERROR_SIZE);
      }
    }
    EXPECT_GT(loaded, 0);  // the corpus reaches the readers, not only the first checks
  }
}

TEST(HostileInput, HugeCountsAndUnterminatedNames) {
  ImageFolder dir;
  write_bytes(dir("a.bin"), Bytes(2352));
  std::string tracks = "FILE a.bin\n";
  for (int i = 1; i <= 10000; ++i) tracks += "TRACK " + std::to_string(i) + " AUDIO\nINDEX 01 00:00:00\n";
  write_text(dir("many.cue"), tracks);
  EXPECT_EQ(load_image(dir("many.cue")).error, "more than 99 tracks");

  std::string indexes = "FILE a.bin\nTRACK 01 AUDIO\n";
  for (int i = 0; i < 10000; ++i) indexes += "INDEX 00 00:00:00\n";
  write_text(dir("indexes.cue"), indexes + "INDEX 01 00:00:00\n");
  Loaded r = load_image(dir("indexes.cue"));
  EXPECT_TRUE(r) << r.error;

  // A data file name that runs to the end of the descriptor without a terminating zero.
  write_bytes(dir("x.mdf"), pattern_sectors(4, 2352));
  Bytes mds = mds_file(0, 1, {{0xA9, 0, 0, 1, 0, 0}}, Bytes(600, 'n'));
  mds.resize(mds.size() - 2);
  write_bytes(dir("x.mds"), mds);
  r = load_image(dir("x.mds"));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r.image->files[0].path, dir("x.mdf"));
}

}  // namespace
