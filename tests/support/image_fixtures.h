// Small generated fixtures for the disc image tests: patterned sectors, raw data sectors with sync
// and header, sparse files, and loading/reading shortcuts.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/disc_image.h"
#include "image/image_reader.h"
#include "platform/os/files.h"

using Bytes = std::vector<uint8_t>;

// count sectors of sector_size bytes; every byte depends on its sector, position and seed.
inline Bytes pattern_sectors(uint32_t count, uint32_t sector_size, uint32_t seed = 0) {
  Bytes out(static_cast<size_t>(count) * sector_size);
  for (uint32_t k = 0; k < count; ++k)
    for (uint32_t j = 0; j < sector_size; ++j)
      out[static_cast<size_t>(k) * sector_size + j] = static_cast<uint8_t>(k * 31 + j * 7 + seed * 13 + (j >> 8));
  return out;
}

inline uint8_t to_bcd(int v) { return static_cast<uint8_t>(v / 10 * 16 + v % 10); }

// Raw 2352-byte data sectors (sync, BCD header, patterned rest) for LBAs first_lba, ...
inline Bytes raw_data_sectors(uint32_t count, int mode, int first_lba = 0, uint32_t seed = 0) {
  Bytes out = pattern_sectors(count, 2352, seed);
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* s = out.data() + static_cast<size_t>(k) * 2352;
    std::memset(s, 0xFF, 12);
    s[0] = s[11] = 0;
    int a = first_lba + static_cast<int>(k) + 150;
    s[12] = to_bcd(a / 4500);
    s[13] = to_bcd(a / 75 % 60);
    s[14] = to_bcd(a % 75);
    s[15] = static_cast<uint8_t>(mode);
  }
  return out;
}

inline Bytes slice(const Bytes& b, size_t offset, size_t bytes) {
  Bytes out(bytes, 0);
  if (offset < b.size()) std::memcpy(out.data(), b.data() + offset, std::min(bytes, b.size() - offset));
  return out;
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Replaces the file with a new one (a new file, not a truncated one: no flush on close).
inline void write_bytes(const std::string& path, const Bytes& bytes) {
  ASSERT_EQ(S_OK, delete_file(path));
  File f;
  ASSERT_EQ(f.create(path), S_OK);
  if (!bytes.empty()) {
    ASSERT_EQ(f.write_all(bytes.data(), bytes.size()), S_OK);
  }
}
inline void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, Bytes(text.begin(), text.end()));
}
// A file of size bytes that holds head at its start and zeros (a hole) after it.
inline void write_sparse(const std::string& path, uint64_t size, const Bytes& head = {}) {
  write_bytes(path, head);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}
inline Bytes read_bytes(const std::string& path) {
  File f;
  Bytes out;
  uint64_t size = 0;
  if (FAILED(f.open_read(path)) || FAILED(f.size(size))) return out;
  out.resize(size);
  size_t done = 0;
  if (size) (void)f.read_at(0, out.data(), out.size(), done);
  out.resize(done);
  return out;
}

struct Loaded {
  DiscImagePtr image;
  std::string error;  // the reason after the image's path
  HRESULT code = S_OK;
  explicit operator bool() const { return image != nullptr; }
};
inline Loaded load_image(const std::string& path) {
  Loaded r;
  DiscImage* image = nullptr;
  Status loaded = disc_image_load(path.c_str(), &image);
  if (loaded.ok()) {
    r.image.reset(image);
  } else {
    EXPECT_EQ(image, nullptr);
    r.code = loaded.code;
    // Every failure names the image first; the tests compare the reason after it.
    const std::string named = path + ": ";
    EXPECT_EQ(loaded.message.rfind(named, 0), 0u) << loaded.message;
    r.error = loaded.message.rfind(named, 0) == 0 ? loaded.message.substr(named.size()) : loaded.message;
  }
  return r;
}

// Sectors of a track as the reader delivers them (sector 0 = first pregap sector).
inline Bytes read_track(const DiscImage* image, int track, uint32_t first, uint32_t count) {
  ImageReader* reader = nullptr;
  Status opened = image_reader_open(image, &reader);
  EXPECT_TRUE(opened.ok()) << opened.message;
  Bytes out(static_cast<size_t>(count) * track_data_size(image->tracks[track].mode), 0xEE);
  if (reader) {
    EXPECT_EQ(image_reader_read(reader, track, first, count, out.data()), 0);
  }
  image_reader_close(reader);
  return out;
}

// The segment list of a track as text, for compact comparisons:
// "Z150" for zeros, "F0@1234x2352+16:1000" (file, offset, stored size, data offset, count), "S" when swapped.
inline std::string segments_of(const ImageTrack& t) {
  std::string out;
  for (int i = 0; i < t.segment_count; ++i) {
    const ImageSegment& s = t.segments[i];
    if (!out.empty()) out += ' ';
    if (!s.from_file) {
      out += 'Z';
      out += std::to_string(s.sector_count);
      continue;
    }
    out += 'F';
    out += std::to_string(s.file_index) + "@" + std::to_string(s.file_offset) + "x" +
           std::to_string(s.file_sector_size) + "+" + std::to_string(s.data_offset) + ":" +
           std::to_string(s.sector_count) + (s.swap_bytes ? "S" : "");
  }
  return out;
}

// One line per track: "number mode control pregap length lba".
inline std::string layout_of(const DiscImage* image) {
  std::string out;
  for (int i = 0; i < image->track_count; ++i) {
    const ImageTrack& t = image->tracks[i];
    out += std::to_string(t.number) + " m" + std::to_string(t.mode) + " c" + std::to_string(t.control) + " p" +
           std::to_string(t.pregap) + " l" + std::to_string(t.length) + " @" + std::to_string(t.lba) + "\n";
  }
  out += "leadout " + std::to_string(image->leadout_lba);
  return out;
}

// A private folder for one test's files.
struct ImageFolder {
  TempFolder dir;
  ImageFolder() { EXPECT_EQ(dir.create("kestrila-image-test-"), S_OK); }
  std::string operator()(const std::string& name) const { return dir.file(name); }
};
