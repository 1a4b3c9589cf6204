// CD-TEXT packs: what the encoder writes is read back by a decoder that checks every pack's CRC and
// sequence number and the block's size information; the layout of the packs themselves; the size
// limit of a block and the ISO 8859-1 character set with their warnings; the R-W symbols.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "formats/cd_text.h"

namespace {

CdText sample_text() {
  CdText text;
  text.album[CD_TEXT_TITLE] = "Música de cámara";
  text.album[CD_TEXT_PERFORMER] = "The Quartet";
  text.album[CD_TEXT_DISC_ID] = "KS-0001";
  text.album[CD_TEXT_GENRE] = "Chamber";
  text.album[CD_TEXT_UPC_ISRC] = "0123456789012";
  text.genre_code = 0x0005;
  text.tracks.resize(3);
  const char* titles[] = {"Allegro", "Adagio ma non troppo, with a title longer than a pack", "Finale"};
  for (int t = 0; t < 3; ++t) {
    text.tracks[t][CD_TEXT_TITLE] = titles[t];
    text.tracks[t][CD_TEXT_COMPOSER] = "J. Haydn";
    text.tracks[t][CD_TEXT_UPC_ISRC] = "GBAYE040000" + std::to_string(t);
  }
  text.tracks[1][CD_TEXT_MESSAGE] = "Recorded live";
  return text;
}

TEST(CdText, EncodedBlockDecodesToTheSameText) {
  CdText text = sample_text();
  std::vector<std::string> warnings;
  std::vector<uint8_t> packs = cd_text_encode(text, &warnings);
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(packs.size() % CD_TEXT_PACK_BYTES, 0u);
  const size_t count = packs.size() / CD_TEXT_PACK_BYTES;
  CdText back;
  std::string error;
  ASSERT_TRUE(cd_text_decode(packs.data(), count, back, error)) << error;
  EXPECT_EQ(back.album, text.album);
  EXPECT_EQ(back.tracks, text.tracks);
  EXPECT_EQ(back.genre_code, 5);
  EXPECT_EQ(back.first_track, 1);

  // The last three packs are the size information: ISO 8859-1, tracks 1-3, English, last sequence.
  const uint8_t* size = &packs[(count - 3) * CD_TEXT_PACK_BYTES];
  EXPECT_EQ(size[0], 0x8F);
  EXPECT_EQ(size[4 + 0], 0x00);  // character set
  EXPECT_EQ(size[4 + 1], 1);
  EXPECT_EQ(size[4 + 2], 3);
  EXPECT_EQ(packs[(count - 2) * CD_TEXT_PACK_BYTES + 4 + 8], count - 1);  // byte 20 of the size information
  EXPECT_EQ(packs[(count - 1) * CD_TEXT_PACK_BYTES + 4 + 4], 0x09);       // byte 28: English

  // A changed byte, two packs out of order, a size count that disagrees: each is found.
  struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* error;
  };
  const Damage damages[] = {
      {"bit", [](std::vector<uint8_t>& p) { p[5 * CD_TEXT_PACK_BYTES + 7] ^= 0x20; }, "pack 5 has a wrong CRC"},
      {"order",
       [](std::vector<uint8_t>& p) {
         std::swap_ranges(p.begin() + 2 * CD_TEXT_PACK_BYTES, p.begin() + 3 * CD_TEXT_PACK_BYTES,
                          p.begin() + 3 * CD_TEXT_PACK_BYTES);
       },
       "pack 2 has sequence number 3"},
      {"count",
       [count](std::vector<uint8_t>& p) {
         uint8_t* last = &p[(count - 3) * CD_TEXT_PACK_BYTES];
         ++last[4 + 4];  // TITLE packs
         const uint16_t crc = cd_text_crc(last);
         last[16] = static_cast<uint8_t>(crc >> 8), last[17] = static_cast<uint8_t>(crc);
       },
       "the size information counts"},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> damaged = packs;
    d.apply(damaged);
    EXPECT_FALSE(cd_text_decode(damaged.data(), count, back, error)) << d.name;
    EXPECT_EQ(error.rfind(d.error, 0), 0u) << d.name << ": " << error;
  }
}

// Strings run on from pack to pack: each pack names the track of its first character and how many
// characters of that string came before it.
TEST(CdText, PacksCarryTrackAndCharacterPosition) {
  CdText text;
  text.album[CD_TEXT_TITLE] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  text.tracks.resize(1);
  text.tracks[0][CD_TEXT_TITLE] = "x";
  std::vector<uint8_t> packs = cd_text_encode(text, nullptr);
  ASSERT_EQ(packs.size(), 6 * CD_TEXT_PACK_BYTES);  // 26 + 1 + 1 + 1 bytes in 3 packs, 3 size packs
  const uint8_t expected[3][4] = {{0x80, 0, 0, 0}, {0x80, 0, 1, 12}, {0x80, 0, 2, 15}};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) EXPECT_EQ(packs[i * CD_TEXT_PACK_BYTES + b], expected[i][b]) << i << " " << b;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&packs[2 * CD_TEXT_PACK_BYTES + 4]), 5), std::string("YZ\0x\0", 5));
  EXPECT_TRUE(cd_text_encode(CdText(), nullptr).empty());
}

TEST(CdText, WhatDoesNotFitIsLeftOutWithAWarning) {
  CdText text = sample_text();
  text.tracks[0][CD_TEXT_TITLE] = "東京 Tokyo";
  for (auto& track : text.tracks) track[CD_TEXT_MESSAGE] = std::string(1200, 'm');
  std::vector<std::string> warnings;
  std::vector<uint8_t> packs = cd_text_encode(text, &warnings);
  ASSERT_LE(packs.size(), CD_TEXT_MAX_PACKS * CD_TEXT_PACK_BYTES);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "CD-TEXT: characters that ISO 8859-1 does not have were written as '?'.");
  EXPECT_EQ(warnings[1], "CD-TEXT: MESSAGE was left out; the text does not fit in the 256 packs of a block.");
  CdText back;
  std::string error;
  ASSERT_TRUE(cd_text_decode(packs.data(), packs.size() / CD_TEXT_PACK_BYTES, back, error)) << error;
  EXPECT_EQ(back.tracks[0][CD_TEXT_TITLE], "?? Tokyo");
  EXPECT_EQ(back.tracks[1][CD_TEXT_MESSAGE], "");
  EXPECT_EQ(back.album[CD_TEXT_TITLE], "Música de cámara");
}

TEST(CdText, SubchannelSymbolsCarryFourPacks) {
  uint8_t packs[4 * CD_TEXT_PACK_BYTES], back[4 * CD_TEXT_PACK_BYTES], symbols[CD_TEXT_SUBCHANNEL_BYTES];
  for (size_t i = 0; i < sizeof packs; ++i) packs[i] = static_cast<uint8_t>(i * 37 + 11);
  cd_text_to_subchannel(packs, symbols);
  for (uint8_t s : symbols) EXPECT_LT(s, 64);
  EXPECT_EQ(symbols[0], packs[0] >> 2);
  EXPECT_EQ(symbols[1], ((packs[0] & 3) << 4) | (packs[1] >> 4));
  cd_text_from_subchannel(symbols, back);
  EXPECT_EQ(0, std::memcmp(packs, back, sizeof packs));
}

}  // namespace
