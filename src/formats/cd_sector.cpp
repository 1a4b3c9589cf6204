#include "formats/cd_sector.h"

#include <array>
#include <cstring>

namespace {

// Multiplication by alpha in GF(2^8) with x^8+x^4+x^3+x^2+1, written so that loops over byte
// arrays vectorise.
inline uint8_t times_alpha(uint8_t x) {
  return static_cast<uint8_t>(static_cast<uint8_t>(x << 1) ^ (static_cast<uint8_t>(0u - (x >> 7)) & 0x1D));
}

struct Tables {
  std::array<std::array<uint32_t, 256>, 8> edc{};  // slice k: the CRC of a byte followed by k zero bytes
  std::array<uint8_t, 256> divide{};               // inverse of multiplication by (1 + alpha)
  std::array<uint16_t, 43 * 26> q_words{};         // Q pass: byte offset of word pair k, element n at [n * 26 + k]
  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (c & 1 ? 0xD8018001u : 0u);
      edc[0][i] = c;
      divide[i ^ times_alpha(static_cast<uint8_t>(i))] = static_cast<uint8_t>(i);
    }
    // Diagonals come in pairs (the two bytes of a 16-bit word): element n of pair k is the word at
    // byte 86k + 88n, wrapping at 2236 bytes.
    for (uint32_t n = 0; n < 43; ++n)
      for (uint32_t k = 0; k < 26; ++k) q_words[n * 26 + k] = static_cast<uint16_t>((86 * k + 88 * n) % 2236);
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) edc[k][i] = (edc[k - 1][i] >> 8) ^ edc[0][edc[k - 1][i] & 0xFF];
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// One Reed-Solomon product code pass: rows[minor * majors + major] holds the code word bytes in
// order, parity bytes go to dest and dest + majors. Each row is one vectorisable step over all
// code words at once.
template <uint32_t majors, uint32_t minors>
void ecc_rows(const uint8_t* rows, uint8_t* dest) {
  uint8_t a[majors] = {}, b[majors] = {};
  for (uint32_t minor = 0; minor < minors; ++minor) {
    const uint8_t* row = rows + minor * majors;
    for (uint32_t major = 0; major < majors; ++major) {
      a[major] = times_alpha(static_cast<uint8_t>(a[major] ^ row[major]));
      b[major] ^= row[major];
    }
  }
  const Tables& t = tables();
  for (uint32_t major = 0; major < majors; ++major) {
    uint8_t parity = t.divide[times_alpha(a[major]) ^ b[major]];
    dest[major] = parity;
    dest[major + majors] = static_cast<uint8_t>(parity ^ b[major]);
  }
}

// ECC P (86 columns of 24 bytes, already in row order) then Q (52 diagonals of 43 bytes, gathered
// into row order) over the 2340 bytes from the header; parity at 2076 and 2248.
void encode_ecc(uint8_t* sector) {
  const uint8_t* area = sector + 12;
  ecc_rows<86, 24>(area, sector + 2076);
  const auto& words = tables().q_words;
  uint8_t q_rows[43 * 52];
  for (size_t i = 0; i < words.size(); ++i) std::memcpy(q_rows + 2 * i, area + words[i], 2);
  ecc_rows<52, 43>(q_rows, sector + 2248);
}

uint8_t bcd(uint32_t v) { return static_cast<uint8_t>(v / 10 << 4 | v % 10); }

void header(int32_t lba, uint8_t mode, uint8_t* out) {
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(out, sync, 12);
  int64_t a = int64_t{lba} + 150;
  if (a < 0) a += 450000;  // lead-in addresses count down from 99:59:74
  out[12] = bcd(static_cast<uint32_t>(a / 4500));
  out[13] = bcd(static_cast<uint32_t>(a / 75 % 60));
  out[14] = bcd(static_cast<uint32_t>(a % 75));
  out[15] = mode;
}

}  // namespace

uint32_t cd_edc(const uint8_t* data, size_t length) {
  const auto& t = tables().edc;
  uint32_t crc = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {  // eight bytes a step
    uint32_t low = crc ^ (uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16 |
                          uint32_t{data[i + 3]} << 24);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
  }
  for (; i < length; ++i) crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF];
  return crc;
}

void cd_encode_mode1(int32_t lba, const uint8_t* user, uint8_t out[CD_RAW_SECTOR_BYTES]) {
  header(lba, 1, out);
  std::memcpy(out + 16, user, 2048);
  uint32_t edc = cd_edc(out, 2064);
  for (int i = 0; i < 4; ++i) out[2064 + i] = static_cast<uint8_t>(edc >> (8 * i));
  std::memset(out + 2068, 0, 8);
  encode_ecc(out);
}

void cd_encode_mode2(int32_t lba, const uint8_t* body, uint8_t out[CD_RAW_SECTOR_BYTES]) {
  header(lba, 2, out);
  std::memcpy(out + 16, body, 2336);
}
