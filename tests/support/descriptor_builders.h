// Builders of binary descriptors for the tests: Nero chunk chains and footers, Alcohol .mds files.
#pragma once

#include "image_fixtures.h"

// Stores the low 32 bits of v, highest byte first, and drops the rest: 0x01020304 becomes 01 02 03
// 04. The buffer must already reach at + 4, since nothing here grows it.
inline void put_be32(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void put_be64(Bytes& b, size_t at, uint64_t v) {
  put_be32(b, at, v >> 32);
  put_be32(b, at + 4, v & 0xFFFFFFFF);
}
// The length field counts the payload alone, not the 8-byte header, so an empty payload gives 8
// bytes with length 0. id must have at least four characters; its terminator is not copied.
inline Bytes chunk(const char* id, const Bytes& data) {
  Bytes out(8 + data.size());
  std::memcpy(out.data(), id, 4);
  put_be32(out, 4, data.size());
  std::copy(data.begin(), data.end(), out.begin() + 8);
  return out;
}
struct DaoTrack {
  uint8_t mode;
  uint64_t index0, index1, end;
  const char* isrc;
};
inline Bytes dao_chunk(bool wide, int first, const std::vector<DaoTrack>& tracks, const char* catalog = "",
                uint8_t type = 0) {
  // Each entry has 18 bytes before its three positions, which take 4 or 8 bytes each: 18 + 12 =
  // 30, or 18 + 24 = 42.
  const size_t entry = wide ? 42 : 30;
  Bytes d(22 + entry * tracks.size());
  // Copied without a terminator, so a shorter catalog is followed by zeros. It has 14 bytes of
  // room before the type at 18.
  std::memcpy(d.data() + 4, catalog, std::strlen(catalog));
  d[18] = type;
  d[20] = static_cast<uint8_t>(first);
  for (size_t i = 0; i < tracks.size(); ++i) {
    size_t at = 22 + i * entry;
    std::memcpy(d.data() + at, tracks[i].isrc, std::strlen(tracks[i].isrc));
    d[at + 14] = tracks[i].mode;
    if (wide) {
      put_be64(d, at + 18, tracks[i].index0);
      put_be64(d, at + 26, tracks[i].index1);
      put_be64(d, at + 34, tracks[i].end);
    } else {
      put_be32(d, at + 18, tracks[i].index0);
      put_be32(d, at + 22, tracks[i].index1);
      put_be32(d, at + 26, tracks[i].end);
    }
  }
  return chunk(wide ? "DAOX" : "DAOI", d);
}
struct TaoTrack {
  uint64_t offset, size;
  uint8_t mode;
  int32_t lba;
};
inline Bytes tao_chunk(bool wide, const std::vector<TaoTrack>& tracks) {
  // The fields fill 16 bytes of the narrow entry and 24 of the wide one; the remaining 4 or 8 stay
  // zero.
  const size_t entry = wide ? 32 : 20;
  Bytes d(entry * tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    size_t at = i * entry;
    if (wide) {
      put_be64(d, at, tracks[i].offset);
      put_be64(d, at + 8, tracks[i].size);
      put_be32(d, at + 16, tracks[i].mode);
      // The cast keeps the two's complement bits of a negative address: -150 is stored as FF FF FF
      // 6A.
      put_be32(d, at + 20, static_cast<uint32_t>(tracks[i].lba));
    } else {
      put_be32(d, at, tracks[i].offset);
      put_be32(d, at + 4, tracks[i].size);
      put_be32(d, at + 8, tracks[i].mode);
      put_be32(d, at + 12, static_cast<uint32_t>(tracks[i].lba));
    }
  }
  return chunk(wide ? "ETN2" : "ETNF", d);
}
struct CueEntry {
  uint8_t control;  // nibble
  uint8_t track;    // BCD, 0xAA for the lead-out
  uint8_t index;    // BCD
  int32_t lba;
};
inline Bytes cue_chunk(std::initializer_list<CueEntry> entries, bool wide = false) {
  Bytes d;
  for (const CueEntry& e : entries) {
    // The control value moves to the high nibble and the low one is fixed at 1, so control 4 gives
    // 0x41.
    Bytes entry{static_cast<uint8_t>(e.control << 4 | 1), e.track, e.index, 0, 0, 0, 0, 0};
    put_be32(entry, 4, static_cast<uint32_t>(e.lba));
    append(d, entry);
  }
  return chunk(wide ? "CUEX" : "CUES", d);
}
// data, then the chunks, then the version 1 or 2 footer.
inline Bytes nero_file(const Bytes& data, const Bytes& chunks, int version) {
  const Bytes end = chunk("END!", {});
  const size_t footer = version == 2 ? 12 : 8;
  Bytes out(data.size() + chunks.size() + end.size() + footer);
  uint8_t* at = out.data();
  for (const Bytes* part : {&data, &chunks, &end}) {
    // An empty vector may return a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!part->empty()) std::memcpy(at, part->data(), part->size());
    at += part->size();
  }
  std::memcpy(at, version == 2 ? "NER5" : "NERO", 4);
  // The footer ends with the offset of the first chunk, which equals the data size because the
  // data comes first. With 2048 data bytes, no other chunks and version 2, the file is 2048 + 8 +
  // 12 = 2068 bytes, and the value 2048 goes at 2060.
  const size_t tail = out.size() - footer + 4;
  if (version == 2)
    put_be64(out, tail, data.size());
  else
    put_be32(out, tail, data.size());
  return out;
}

inline void put_le16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
struct MdsTrack {
  uint8_t mode;
  uint8_t subchannel;
  uint8_t control;
  uint8_t point;
  uint16_t sector_size;
  uint64_t offset;
  int64_t pregap = -1;  // -1: no extra block
  uint32_t length = 0;
};
// header (88 bytes), session block, track blocks, extra blocks, one file-name block and name.
inline Bytes mds_file(uint16_t medium, uint16_t sessions, const std::vector<MdsTrack>& tracks, const Bytes& name = {},
               bool utf16 = false, uint32_t files = 1) {
  Bytes d(88 + 24);
  std::memcpy(d.data(), "MEDIA DESCRIPTOR", 16);
  put_le16(d, 18, medium);
  // Only this count follows sessions; a single session block is written whatever its value.
  put_le16(d, 20, sessions);
  put_le32(d, 80, 88);
  const size_t blocks = d.size();
  d[88 + 10] = static_cast<uint8_t>(tracks.size());
  put_le32(d, 88 + 20, blocks);
  // All track blocks are reserved before any extra block is appended, which keeps them contiguous
  // from 112. With two tracks the first extra block lands at 112 + 160 = 272.
  d.resize(blocks + 80 * tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    const MdsTrack& t = tracks[i];
    size_t at = blocks + 80 * i;
    d[at] = t.mode;
    d[at + 1] = t.subchannel;
    d[at + 2] = t.control;
    d[at + 4] = t.point;
    d[at + 10] = t.point == 0xA0 ? 0x20 : 0;
    put_le16(d, at + 16, t.sector_size);
    put_le32(d, at + 40, t.offset & 0xFFFFFFFF);
    put_le32(d, at + 44, t.offset >> 32);
    put_le32(d, at + 48, files);
    if (t.pregap >= 0) {
      // Must run before the append: the current size is the offset where the extra block will
      // start. Tracks without one keep zero here.
      put_le32(d, at + 12, d.size());
      Bytes extra(8);
      put_le32(extra, 0, static_cast<uint64_t>(t.pregap));
      put_le32(extra, 4, t.length);
      append(d, extra);
    }
  }
  if (!name.empty()) {
    size_t block = d.size();
    d.resize(block + 8);
    // The name starts right after its 8-byte block. It must already be encoded as the caller
    // wants, since utf16 only sets the flag below.
    put_le32(d, block, block + 8);
    put_le32(d, block + 4, utf16 ? 1 : 0);
    append(d, name);
    // Two zero bytes terminate either an 8-bit or a UTF-16 name.
    append(d, Bytes(2));
    // Every track points to the same name block, even when files is above 1.
    for (size_t i = 0; i < tracks.size(); ++i) put_le32(d, blocks + 80 * i + 52, block);
  }
  return d;
}
