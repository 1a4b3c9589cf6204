// CD addresses and lengths as minutes, seconds and frames (75 frames a second): conversion to and
// from logical block addresses, the 3-byte binary field of drive answers and cue sheets, and text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int32_t MSF_FRAMES_PER_SECOND = 75;
constexpr int32_t MSF_FRAMES_PER_MINUTE = 60 * MSF_FRAMES_PER_SECOND;
// LBA 0 is 00:02:00: the two seconds before it are the first track's pregap.
constexpr int32_t MSF_LBA_OFFSET = 2 * MSF_FRAMES_PER_SECOND;
// 100:00:00, where lead-in addresses (negative LBAs below -150) wrap round from 99:59:74.
constexpr int32_t MSF_WRAP_FRAMES = 100 * MSF_FRAMES_PER_MINUTE;

struct Msf {
  uint32_t minute = 0;
  uint8_t second = 0;
  uint8_t frame = 0;

  // A count of frames (a length) as minutes, seconds and frames.
  static constexpr Msf from_frames(uint64_t frames) {
    return Msf{static_cast<uint32_t>(frames / MSF_FRAMES_PER_MINUTE),
               static_cast<uint8_t>(frames / MSF_FRAMES_PER_SECOND % 60),
               static_cast<uint8_t>(frames % MSF_FRAMES_PER_SECOND)};
  }
  // The address of an LBA: LBA + 150, lead-in LBAs below -150 wrapping round from 99:59:74.
  static constexpr Msf from_lba(int64_t lba) {
    int64_t address = lba + MSF_LBA_OFFSET;
    if (address < 0) address += MSF_WRAP_FRAMES;
    return from_frames(static_cast<uint64_t>(address));
  }
  // The 3-byte binary M, S, F field at p (READ DISC INFORMATION, READ TOC, cue sheet entries).
  static constexpr Msf read(const uint8_t* p) { return Msf{p[0], p[1], p[2]}; }

  constexpr int64_t frames() const {
    return int64_t{minute} * MSF_FRAMES_PER_MINUTE + int64_t{second} * MSF_FRAMES_PER_SECOND + frame;
  }
  // The LBA of this address (frames - 150; no lead-in wrap).
  constexpr int64_t lba() const { return frames() - MSF_LBA_OFFSET; }
  // Writes the 3-byte binary M, S, F field at p; minutes above 255 are cut to their low byte.
  constexpr void write(uint8_t* p) const {
    p[0] = static_cast<uint8_t>(minute);
    p[1] = second;
    p[2] = frame;
  }
  // "MM:SS:FF" (minutes take more digits when there are more than 99).
  std::string text() const {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", minute, unsigned{second}, unsigned{frame});
    return buffer;
  }
  friend constexpr bool operator==(const Msf&, const Msf&) = default;
};
