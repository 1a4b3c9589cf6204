// Mode 1 sectors checked the way a drive's decoder sees them: the EDC recomputed bit by bit, and the
// P and Q Reed-Solomon code words with both syndromes zero.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/cd_sector.h"

namespace {

// Multiplies by alpha = 2 in GF(2^8). The cast drops the bit shifted out at the top and 0x1D folds
// it back in, so 0x80 becomes 0x1D.
uint8_t gf_times_alpha(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ (x & 0x80 ? 0x1D : 0)); }

// S0 = sum of the bytes, S1 = sum of byte i times alpha^(length - 1 - i) (Horner).
void syndromes(const std::vector<uint8_t>& word, uint8_t& s0, uint8_t& s1) {
  // Addition in this field is XOR. Multiplying the running S1 before each new byte leaves the last
  // byte with factor 1, so the word {1, 0} gives S0 = 1 and S1 = 2.
  s0 = s1 = 0;
  for (uint8_t v : word) {
    s0 ^= v;
    s1 = static_cast<uint8_t>(gf_times_alpha(s1) ^ v);
  }
}

// Takes the low bit first, starts at 0 and does not invert the result, so zero bytes alone give 0.
// Kept free of tables to be an independent check on cd_edc.
uint32_t edc_bitwise(const uint8_t* data, size_t length) {
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (crc & 1 ? 0xD8018001u : 0u);
  }
  return crc;
}

}  // namespace

TEST(CdSector, Mode1SectorsDecodeCleanly) {
  // -150 gives address 00:00:00, 0 gives 00:02:00, 4499 gives 01:01:74 and 359849 gives 79:59:74,
  // so carries in all three fields are covered.
  const int32_t lbas[] = {-150, 0, 16, 4499, 359849};
  for (int pattern = 0; pattern < 3; ++pattern) {
    for (int32_t lba : lbas) {
      uint8_t user[2048], raw[CD_RAW_SECTOR_BYTES];
      for (int i = 0; i < 2048; ++i) user[i] = pattern == 0 ? 0 : pattern == 1 ? 0xFF : static_cast<uint8_t>(i * 31 + 7);
      cd_encode_mode1(lba, user, raw);
      SCOPED_TRACE(testing::Message() << "pattern " << pattern << ", LBA " << lba);

      static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
      EXPECT_EQ(0, std::memcmp(raw, sync, 12));
      int64_t a = int64_t{lba} + 150;
      // Addresses below -150 wrap to the end of a 100-minute range: -151 would become 449999,
      // which is 99:59:74.
      if (a < 0) a += 450000;
      auto bcd = [](int64_t v) { return static_cast<uint8_t>(v / 10 << 4 | v % 10); };
      EXPECT_EQ(raw[12], bcd(a / 4500));
      EXPECT_EQ(raw[13], bcd(a / 75 % 60));
      EXPECT_EQ(raw[14], bcd(a % 75));
      EXPECT_EQ(raw[15], 1);
      EXPECT_EQ(0, std::memcmp(raw + 16, user, 2048));

      // Covers sync (12), header (4) and user data (2048), and is stored low byte first.
      uint32_t edc = edc_bitwise(raw, 2064);
      EXPECT_EQ(edc, uint32_t{raw[2064]} | uint32_t{raw[2065]} << 8 | uint32_t{raw[2066]} << 16 |
                         uint32_t{raw[2067]} << 24);
      EXPECT_EQ(edc, cd_edc(raw, 2064));
      for (int i = 2068; i < 2076; ++i) EXPECT_EQ(raw[i], 0);

      // Parity leaves out the 12 sync bytes, so offsets from here on count from the header. The
      // first 2064 of them, 24 rows of 86, are what P protects.
      const uint8_t* area = raw + 12;
      for (int column = 0; column < 86; ++column) {  // P: 24 bytes down a column, then its 2 parity bytes
        std::vector<uint8_t> word;
        for (int row = 0; row < 24; ++row) word.push_back(area[column + 86 * row]);
        word.push_back(area[2064 + column]);
        word.push_back(area[2064 + 86 + column]);
        uint8_t s0, s1;
        syndromes(word, s0, s1);
        ASSERT_EQ(s0 | s1, 0) << "P column " << column;
      }
      for (int diagonal = 0; diagonal < 52; ++diagonal) {  // Q: 43 bytes along a diagonal, then 2 parity bytes
        std::vector<uint8_t> word;
        // Each step of 88 goes one row down and one byte pair along. The rows include P's two
        // parity rows, 26 * 86 = 2236, and the index wraps there: diagonal 51 starts at 2151 and
        // goes on at 2239 - 2236 = 3.
        for (int n = 0; n < 43; ++n) word.push_back(area[((diagonal >> 1) * 86 + (diagonal & 1) + n * 88) % 2236]);
        word.push_back(area[2236 + diagonal]);
        word.push_back(area[2236 + 52 + diagonal]);
        uint8_t s0, s1;
        syndromes(word, s0, s1);
        ASSERT_EQ(s0 | s1, 0) << "Q diagonal " << diagonal;
      }
    }
  }
}

TEST(CdSector, EdcOfEveryLength) {
  std::vector<uint8_t> bytes(2100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 17);
  // Consecutive lengths from 0 meet the leftover bytes that an implementation working in blocks
  // has to handle apart.
  for (size_t length = 0; length <= 300; ++length) EXPECT_EQ(edc_bitwise(bytes.data(), length), cd_edc(bytes.data(), length));
  EXPECT_EQ(edc_bitwise(bytes.data(), 2100), cd_edc(bytes.data(), 2100));
}
