#include "formats/cd_sector.h"

#include <array>
#include <cstring>

namespace {

struct Tables {
  std::array<uint32_t, 256> edc{};
  std::array<uint8_t, 256> forward{};   // multiplication by alpha in GF(2^8), x^8+x^4+x^3+x^2+1
  std::array<uint8_t, 256> backward{};  // inverse of (1 + alpha) multiplication
  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (c & 1 ? 0xD8018001u : 0u);
      edc[i] = c;
      uint32_t f = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
      forward[i] = static_cast<uint8_t>(f);
      backward[i ^ f] = static_cast<uint8_t>(i);
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// One Reed-Solomon product code pass over the 2340 bytes from the header (P: 86 columns of 24,
// Q: 52 diagonals of 43), parity bytes stored at dest and dest + majors.
void ecc_pass(const uint8_t* src, uint32_t majors, uint32_t minors, uint32_t major_step, uint32_t minor_step,
              uint8_t* dest) {
  const Tables& t = tables();
  const uint32_t size = majors * minors;
  for (uint32_t major = 0; major < majors; ++major) {
    uint32_t index = (major >> 1) * major_step + (major & 1);
    uint8_t a = 0, b = 0;
    for (uint32_t minor = 0; minor < minors; ++minor) {
      uint8_t v = src[index];
      index += minor_step;
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = t.forward[a];
    }
    a = t.backward[t.forward[a] ^ b];
    dest[major] = a;
    dest[major + majors] = a ^ b;
  }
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
  const Tables& t = tables();
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ t.edc[(crc ^ data[i]) & 0xFF];
  return crc;
}

void cd_encode_mode1(int32_t lba, const uint8_t* user, uint8_t out[CD_RAW_SECTOR_BYTES]) {
  header(lba, 1, out);
  std::memcpy(out + 16, user, 2048);
  uint32_t edc = cd_edc(out, 2064);
  for (int i = 0; i < 4; ++i) out[2064 + i] = static_cast<uint8_t>(edc >> (8 * i));
  std::memset(out + 2068, 0, 8);
  ecc_pass(out + 12, 86, 24, 2, 86, out + 2076);
  ecc_pass(out + 12, 52, 43, 86, 88, out + 2248);
}

void cd_encode_mode2(int32_t lba, const uint8_t* body, uint8_t out[CD_RAW_SECTOR_BYTES]) {
  header(lba, 2, out);
  std::memcpy(out + 16, body, 2336);
}
