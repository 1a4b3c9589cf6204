// Little-, big- and both-endian fields of on-disc structures, command blocks and drive responses.
#pragma once

#include <cstdint>

// Writes byte by byte, so p needs no alignment and the host's byte order does not matter. Bits
// above the low 16 are dropped, which put32le relies on.
inline void put16le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32le(uint8_t* p, uint32_t v) {
  put16le(p, v);
  put16le(p + 2, v >> 16);
}
inline void put64le(uint8_t* p, uint64_t v) {
  put32le(p, static_cast<uint32_t>(v));
  put32le(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void put16be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put32be(uint8_t* p, uint32_t v) {
  put16be(p, v >> 16);
  put16be(p + 2, v);
}
// 16-bit little-endian then big-endian (4 bytes); 32-bit the same (8 bytes).
inline void put16both(uint8_t* p, uint32_t v) {
  // 0x1234 is stored as 34 12 12 34.
  put16le(p, v);
  put16be(p + 2, v);
}
inline void put32both(uint8_t* p, uint32_t v) {
  put32le(p, v);
  put32be(p + 4, v);
}
inline uint16_t get16be(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t get32be(const uint8_t* p) {
  // Each byte is widened first, since a top byte of 0x80 or more would not fit a signed int after
  // the shift.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint32_t get32le(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
inline uint16_t get16le(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
// The upper half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
inline uint64_t get64le(const uint8_t* p) { return get32le(p) | uint64_t{get32le(p + 4)} << 32; }
inline uint64_t get64be(const uint8_t* p) { return uint64_t{get32be(p)} << 32 | get32be(p + 4); }
