// The .mds branch of the loader: a little-endian binary descriptor over an .mdf data file.
#include <cerrno>
#include <cstring>
#include <string>

#include "image/descriptor_input.h"
#include "platform/os/text.h"

namespace {

constexpr size_t kTrackBlockSize = 80;

// The data file name stored in the descriptor: 8-bit text (at most 511 bytes) or UTF-16LE
// converted until 508 bytes of UTF-8; both end at a zero or the end of the descriptor.
std::string stored_name(const std::string& mds, uint64_t at, bool utf16) {
  std::string name;
  if (!utf16) {
    while (at < mds.size() && mds[at] != '\0' && name.size() < 511) name += mds[at++];
    return text_from_descriptor(name);
  }
  // Reads one little-endian unit without a range check, so each caller first makes sure that two
  // bytes remain.
  auto unit = [&](uint64_t i) { return get16le(reinterpret_cast<const uint8_t*>(mds.data()) + i); };
  while (at + 2 <= mds.size() && name.size() < 508) {
    uint32_t cp = unit(at);
    at += 2;
    if (cp == 0) break;
    // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && at + 2 <= mds.size() && unit(at) >= 0xDC00 && unit(at) < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(at) - 0xDC00);
      at += 2;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      // A surrogate without its partner has no valid UTF-8 form, so the replacement character
      // stands in for it.
      cp = 0xFFFD;
    }
    append_utf8(name, cp);
  }
  return name;
}

}  // namespace

Status load_alcohol(const std::string& path, DiscImagePtr& out) {
  DiscImagePtr image(disc_image_new("MDS"));
  if (!image) return load_fail(E_OUTOFMEMORY, "out of memory");
  std::string mds;
  if (HRESULT hr = read_descriptor(path, ALCOHOL_LIMIT, mds); FAILED(hr))
    return load_fail(hr, "not an Alcohol .mds file");
  // The 88-byte minimum also covers the fixed header fields read below, the last of which ends at
  // byte 84.
  if (mds.size() < 88 || mds.compare(0, 16, "MEDIA DESCRIPTOR") != 0)
    return load_fail(E_FAIL, "not an Alcohol .mds file");
  const auto* bytes = reinterpret_cast<const uint8_t*>(mds.data());
  const uint64_t size = mds.size();
  const bool dvd = get16le(bytes + 18) >= 16;
  const uint16_t sessions = get16le(bytes + 20);
  image->session_count = sessions ? sessions : 1;
  // Offsets are kept in 64 bits so that adding to a 32-bit value from the descriptor cannot wrap
  // past the size checks. Only this one session block is read.
  const uint64_t session = get32le(bytes + 80);
  if (size < session + 24) return load_fail(E_FAIL, "damaged .mds file");
  const uint64_t blocks = bytes[session + 10];
  const uint64_t first_block = get32le(bytes + session + 20);
  // Checks the whole table at once, so the loop can read any field of a block without testing the
  // size again.
  if (size < first_block + kTrackBlockSize * blocks) return load_fail(E_FAIL, "damaged .mds track table");

  int file = -1;
  uint64_t data_size = 0;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint8_t* block = bytes + first_block + b * kTrackBlockSize;
    const uint8_t point = block[4];
    if (point == 0xA0) {
      if (block[10] == 0x20 || block[10] == 0x10) image->session_format = block[10];
      continue;
    }
    // Entries whose point is not a track number describe no track and are passed over.
    if (point < 1 || point > IMAGE_MAX_TRACKS) continue;
    const uint8_t mode_byte = block[0];
    TrackMode mode = TRACK_MODE2;
    switch (mode_byte & 7) {
      case 1: mode = TRACK_AUDIO; break;
      case 2: mode = TRACK_MODE1; break;
      case 6: return load_fail(E_FAIL, "track %d has an unsupported mode (0x%02X)", point, mode_byte);
      default: break;
    }
    // The data file is settled at the first track block; later tracks reuse its index and size.
    if (file < 0) {
      std::string data = companion_file(path, ".mdf");
      const uint64_t name_block = get32le(block + 52);
      const uint32_t files = get32le(block + 48);
      if (name_block != 0 && name_block + 8 <= size && files != 0) {
        const uint64_t name_at = get32le(bytes + name_block);
        std::string name = name_at < size ? stored_name(mds, name_at, get32le(bytes + name_block + 4) != 0) : "";
        if (!name.empty() && name[0] != '*') {
          std::string named = resolve_descriptor_name(descriptor_folder(path), name);
          // A stored name replaces the companion .mdf only if something exists there. A path that
          // is not a regular file is taken too, so that the check below reports it.
          if (file_exists(named) || exists_but_not_regular(named)) data = named;
        }
      }
      if (files > 1) return load_fail(E_FAIL, "split .mdf images (multiple data files) are not supported");
      if (exists_but_not_regular(data))
        return load_fail(HRESULT_FROM_WIN32(EINVAL), "the .mdf data file is not a regular file");
      if (!file_exists(data))
        return load_fail(HRESULT_FROM_WIN32(ENOENT), "the .mdf data file was not found next to the .mds");
      file = disc_image_add_file(image.get(), data.c_str(), 0);
      data_size = image->files[file].size;
    }
    if (image->track_count >= IMAGE_MAX_TRACKS) continue;
    ImageTrack& t = image->tracks[image->track_count];
    t.number = point;
    t.mode = mode;
    // Drops bit 0x04, the data-track flag; the track's kind is carried by mode.
    t.control = block[2] & 0x0B;
    const uint64_t offset = get64le(block + 40);
    const uint32_t subchannel = block[1] == 8 ? 96 : 0;
    uint32_t sector_size = get16le(block + 16);
    if (sector_size == 0) sector_size = dvd ? 2048 : 2352;
    if (sector_size > 2448)
      return load_fail(E_FAIL, "track %d has an unsupported sector size (%u bytes)", point, sector_size);
    // By default a track runs to the end of the file. An offset at or past the end gives 0, which
    // is refused below.
    uint64_t length = offset < data_size ? (data_size - offset) / sector_size : 0;
    const uint64_t extra = get32le(block + 12);
    if (dvd) {
      image->dvd_bd_data = 1;
    } else if (extra != 0 && extra + 8 <= size) {
      const uint32_t pregap = get32le(bytes + extra);
      // The extra block holds the pregap and then the length, which replaces the one derived from
      // the file size.
      length = get32le(bytes + extra + 4);
      if (pregap > INT32_MAX) return load_fail(E_FAIL, "damaged .mds track table");
      t.pregap = static_cast<int32_t>(pregap);
      // The pregap becomes a segment of its own without file data, placed before the file segment
      // because segments follow disc order.
      if (pregap) t.segments[t.segment_count++].sector_count = pregap;
    }
    if (length > INT32_MAX) return load_fail(E_FAIL, "damaged .mds track table");
    // Testing offset first keeps the subtraction from wrapping, and dividing the remaining bytes
    // avoids a product of length and sector size.
    if (length == 0 || offset > data_size || (data_size - offset) / sector_size < length)
      return load_fail(E_FAIL, "track %d runs past the end of the .mdf file (is the image file complete?)", point);
    t.length = static_cast<int32_t>(length);
    if (length) {
      ImageSegment& seg = t.segments[t.segment_count++];
      seg.from_file = 1;
      seg.file_index = file;
      seg.file_offset = offset;
      seg.file_sector_size = sector_size;
      // Data sectors stored in full start with 16 bytes of sync and header: 2448 - 96 = 2352 gives
      // offset 16, while 2048 gives 0. The first comparison keeps the unsigned subtraction from
      // wrapping.
      seg.data_offset = mode != TRACK_AUDIO && sector_size > subchannel && sector_size - subchannel > 2351 ? 16 : 0;
      seg.sector_count = static_cast<uint32_t>(length);
    }
    image->track_count++;
  }
  if (image->track_count == 0) return load_fail(E_FAIL, "no tracks found in the .mds");
  disc_image_complete(image.get(), true);
  // out is assigned only here, so a failed load leaves the caller's image as it was.
  out = std::move(image);
  return {};
}
