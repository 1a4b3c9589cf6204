#include "formats/cd_sector.h"

#include <array>
#include <cstring>

#include "formats/msf.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
  // EDC folding constants, as bit-reflected 64-bit lanes: x^(d+63) and x^(d-1) mod P for folding
  // by d = 128, 256, 384 and 512 bits ([d / 128 - 1])
  std::array<std::array<uint64_t, 2>, 4> fold{};
  bool carry_less = false;  // the processor multiplies carry-less (PCLMULQDQ)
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
    for (uint32_t d = 128; d <= 512; d += 128) fold[d / 128 - 1] = {reflected_lane(d + 63), reflected_lane(d - 1)};
#if defined(__x86_64__)
    carry_less = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif
  }
  // x^n mod P (P = x^32 + 0x8001801B) as a 64-bit lane whose bit j holds the coefficient of x^(63-j).
  static uint64_t reflected_lane(uint32_t n) {
    uint64_t r = 1;
    for (uint32_t i = 0; i < n; ++i) {
      r <<= 1;
      if (r >> 32) r ^= 0x18001801Bull;
    }
    uint64_t lane = 0;
    for (int k = 0; k < 32; ++k)
      if (r >> k & 1) lane |= uint64_t{1} << (63 - k);
    return lane;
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
  Msf address = Msf::from_lba(lba);
  out[12] = bcd(address.minute);
  out[13] = bcd(address.second);
  out[14] = bcd(address.frame);
  out[15] = mode;
}

// The EDC by the table, continuing from crc.
uint32_t edc_by_table(uint32_t crc, const uint8_t* data, size_t length) {
  const auto& t = tables().edc;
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

#if defined(__x86_64__)
// The message folded 128 bits at a time with carry-less multiplication: a 128-bit remainder R
// followed by d more bits is congruent to R_high * x^(d+64) + R_low * x^d, and each product of a
// 64-bit half with x^(d+63) mod P (the multiply's bit order adds one factor x) fits 128 bits again.
// Four remainders run side by side over 64-byte steps, then fold into one; its CRC and the CRC of
// the bytes left over make the result. Needs at least 64 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold_by(__m128i r, const std::array<uint64_t, 2>& k) {
  __m128i c = _mm_set_epi64x(static_cast<long long>(k[1]), static_cast<long long>(k[0]));
  return _mm_xor_si128(_mm_clmulepi64_si128(r, c, 0x00), _mm_clmulepi64_si128(r, c, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) uint32_t edc_folded(const uint8_t* data, size_t length) {
  const auto& k = tables().fold;
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  __m128i r0 = load(data), r1 = load(data + 16), r2 = load(data + 32), r3 = load(data + 48);
  size_t at = 64;
  for (; at + 64 <= length; at += 64) {
    r0 = _mm_xor_si128(fold_by(r0, k[3]), load(data + at));
    r1 = _mm_xor_si128(fold_by(r1, k[3]), load(data + at + 16));
    r2 = _mm_xor_si128(fold_by(r2, k[3]), load(data + at + 32));
    r3 = _mm_xor_si128(fold_by(r3, k[3]), load(data + at + 48));
  }
  __m128i r = _mm_xor_si128(_mm_xor_si128(fold_by(r0, k[2]), fold_by(r1, k[1])), _mm_xor_si128(fold_by(r2, k[0]), r3));
  for (; at + 16 <= length; at += 16) r = _mm_xor_si128(fold_by(r, k[0]), load(data + at));
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), r);
  return edc_by_table(edc_by_table(0, rest, 16), data + at, length - at);
}
#endif

}  // namespace

uint32_t cd_edc(const uint8_t* data, size_t length) {
#if defined(__x86_64__)
  if (length >= 64 && tables().carry_less) return edc_folded(data, length);
#endif
  return edc_by_table(0, data, length);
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
