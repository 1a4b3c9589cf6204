// The .nrg branch of the loader: sector data followed by a big-endian chunk chain and a footer.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "image/descriptor_input.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

namespace {

// Bounds the memory that an offset taken from the footer can make the loader allocate.
constexpr uint64_t kChunkAreaLimit = 16u << 20;

struct NeroMode {
  TrackMode mode;
  uint32_t sector_size;  // stored bytes: the sector plus its subchannel bytes
  uint32_t data_offset;
};

// Code 0x0F, for example, is a 2352-byte sector plus 96 subchannel bytes; offset 16 skips the sync
// pattern and header to reach the user data. An unknown code leaves out untouched, and the callers
// turn it into a load failure.
bool nero_mode(uint8_t code, NeroMode& out) {
  switch (code) {
    case 0x00: out = {TRACK_MODE1, 2048, 0}; return true;
    case 0x03: out = {TRACK_MODE2, 2336, 0}; return true;
    case 0x05: out = {TRACK_MODE1, 2352, 16}; return true;
    case 0x06: out = {TRACK_MODE2, 2352, 16}; return true;
    case 0x07: out = {TRACK_AUDIO, 2352, 0}; return true;
    case 0x0F: out = {TRACK_MODE1, 2448, 16}; return true;
    case 0x10: out = {TRACK_AUDIO, 2448, 0}; return true;
    case 0x11: out = {TRACK_MODE2, 2448, 16}; return true;
    default: return false;
  }
}

// data points into the area being walked, so a chunk must not outlive that vector.
struct Chunk {
  char id[5];
  const uint8_t* data;
  uint32_t size;
};

// Walks the chunks of the area in order; visit returns non-zero to stop with that value.
template <typename Visit>
int walk_chunks(const std::vector<uint8_t>& area, Visit visit) {
  size_t pos = 0;
  // pos never passes area.size(), because the size test below runs before pos advances; the
  // unsigned subtraction therefore cannot wrap.
  while (area.size() - pos >= 8) {
    // Zeroing the chunk terminates id, so the four copied bytes compare as a string.
    Chunk chunk{};
    std::memcpy(chunk.id, area.data() + pos, 4);
    chunk.size = get32be(area.data() + pos + 4);
    if (std::strcmp(chunk.id, "END!") == 0) return 0;
    // A chunk claiming more bytes than remain ends the walk without an error; what was visited
    // before it still counts.
    if (chunk.size > area.size() - pos - 8) return 0;
    chunk.data = area.data() + pos + 8;
    if (int r = visit(chunk)) return r;
    pos += 8 + static_cast<size_t>(chunk.size);
  }
  return 0;
}

bool is_id(const Chunk& c, const char* a, const char* b) {
  return std::strcmp(c.id, a) == 0 || std::strcmp(c.id, b) == 0;
}

// Fills the image's tracks from the chunk area in two passes. read_controls must come first, since
// the track tables look up their control bits in what it gathered. The image is borrowed, and file
// is the index that the file segments refer to.
class NeroParser {
 public:
  NeroParser(DiscImage* image, int file) : image_(image), file_(file) {
    std::fill(std::begin(control_), std::end(control_), -1);
  }

  void read_controls(const std::vector<uint8_t>& area) {
    walk_chunks(area, [&](const Chunk& c) {
      // Returning 1 after the first cue chunk ends the walk, so later ones do not contribute.
      if (!is_id(c, "CUES", "CUEX")) return 0;
      for (uint32_t at = 0; c.size - at >= 8; at += 8) {
        uint8_t bcd = c.data[at + 1];
        // Skips numbers that are not BCD, such as the lead-out's 0xAA; 0x12 becomes track 12.
        if ((bcd >> 4) > 9 || (bcd & 0x0F) > 9) continue;
        int track = (bcd >> 4) * 10 + (bcd & 0x0F);
        // A track can have several cue entries, and the first one wins. Its control is the high
        // nibble of the entry's first byte.
        if (track >= 1 && track <= IMAGE_MAX_TRACKS && control_[track] < 0) control_[track] = c.data[at] >> 4;
      }
      return 1;
    });
  }

  Status read_tracks(const std::vector<uint8_t>& area) {
    bool parsed = false;
    Status result;
    walk_chunks(area, [&](const Chunk& c) {
      bool dao = is_id(c, "DAOI", "DAOX");
      bool tao = is_id(c, "ETNF", "ETN2");
      if (!dao && !tao) return 0;
      // Only the first track table is parsed. Every further one just raises the session count, so
      // its tracks do not appear in the image.
      if (parsed) {
        image_->session_count++;
        return 0;
      }
      parsed = true;
      result = dao ? disc_at_once(c, std::strcmp(c.id, "DAOX") == 0) : track_at_once(c, std::strcmp(c.id, "ETN2") == 0);
      return result.ok() ? 0 : 1;
    });
    if (!result.ok()) return result;
    if (image_->track_count == 0) return load_fail(E_FAIL, "no tracks found in the Nero image");
    return {};
  }

 private:
  // The mask drops bit 0x04, the data-track flag, as the mode already tells data from audio: 6
  // becomes 2. A track without a cue entry gets 0.
  uint32_t control_for(int number) const {
    return number >= 1 && number <= IMAGE_MAX_TRACKS && control_[number] >= 0 ? control_[number] & 0x0B : 0;
  }

  // Does not check for room: the callers add at most two segments to a track, a gap and its file
  // data.
  void add_file_segment(ImageTrack& t, uint64_t offset, const NeroMode& m, uint32_t count) {
    ImageSegment& seg = t.segments[t.segment_count++];
    seg = ImageSegment{};
    seg.from_file = 1;
    seg.file_index = file_;
    seg.file_offset = offset;
    seg.file_sector_size = m.sector_size;
    seg.data_offset = m.data_offset;
    seg.sector_count = count;
  }

  Status disc_at_once(const Chunk& c, bool wide) {
    // An entry is 18 bytes followed by three file offsets, of 8 bytes in the wide form (42) and 4
    // in the narrow one (30).
    const uint32_t entry_size = wide ? 42 : 30;
    // Too short for a single entry: no track is added, and read_tracks then reports that none were
    // found.
    if (c.size < 22 + entry_size) return {};
    if (c.data[4] >= '0' && c.data[4] <= '9') {
      char catalog[14] = {};
      std::memcpy(catalog, c.data + 4, 13);
      copy_text(image_->catalog, sizeof image_->catalog, catalog);
    }
    uint8_t type = c.data[18];
    image_->session_format = type == 0x20 || type == 0x10 ? type : 0;
    const int first = c.data[20];
    // at never passes c.size, so the subtraction cannot wrap. Entries beyond IMAGE_MAX_TRACKS are
    // ignored.
    for (uint32_t at = 22; c.size - at >= entry_size && image_->track_count < IMAGE_MAX_TRACKS; at += entry_size) {
      const uint8_t* e = c.data + at;
      // The slot is filled in place and only counted at the end of the loop body, so track_count
      // serves as the index of the current entry throughout.
      ImageTrack& t = image_->tracks[image_->track_count];
      t.number = first + image_->track_count;
      NeroMode m{};
      if (!nero_mode(e[14], m))
        return load_fail(E_FAIL, "track %d uses an unsupported Nero sector mode (0x%02X)", t.number, e[14]);
      t.mode = m.mode;
      t.control = control_for(t.number);
      // Only the first character decides whether an ISRC is present; the extra array byte
      // terminates the 12 copied ones.
      if (e[0] >= '0' && e[0] <= 'Z') {
        char isrc[13] = {};
        std::memcpy(isrc, e, 12);
        copy_text(t.isrc, sizeof t.isrc, isrc);
      }
      uint64_t index0 = wide ? get64be(e + 18) : get32be(e + 18);
      uint64_t index1 = wide ? get64be(e + 26) : get32be(e + 22);
      uint64_t end = wide ? get64be(e + 34) : get32be(e + 26);
      // Must precede the unsigned subtractions below, which would wrap to huge lengths if the
      // offsets were out of order.
      if (index1 < index0 || end < index1) return load_fail(E_FAIL, "damaged track table in the Nero image");
      // The offsets are in bytes: index1 - index0 = 352800 with 2352-byte sectors makes a pregap
      // of 150. A partial sector at the end is dropped.
      uint64_t pregap = (index1 - index0) / m.sector_size;
      uint64_t length = (end - index1) / m.sector_size;
      if (pregap + length > INT32_MAX) return load_fail(E_FAIL, "damaged track table in the Nero image");
      t.pregap = static_cast<int32_t>(pregap);
      t.length = static_cast<int32_t>(length);
      // Pregap and track data lie one after the other in the file, so one segment starting at
      // index0 covers both.
      if (pregap + length) add_file_segment(t, index0, m, static_cast<uint32_t>(pregap + length));
      image_->track_count++;
    }
    return {};
  }

  Status track_at_once(const Chunk& c, bool wide) {
    const uint32_t entry_size = wide ? 32 : 20;
    int64_t previous_end = 0;
    for (uint32_t at = 0; c.size - at >= entry_size && image_->track_count < IMAGE_MAX_TRACKS; at += entry_size) {
      const uint8_t* e = c.data + at;
      uint8_t code = wide ? e[19] : e[11];
      NeroMode m{};
      if (!nero_mode(code, m)) return load_fail(E_FAIL, "unsupported Nero sector mode (0x%02X)", code);
      ImageTrack& t = image_->tracks[image_->track_count];
      // Tracks are numbered by their position in the table, counting from 1.
      t.number = image_->track_count + 1;
      t.mode = m.mode;
      t.control = control_for(t.number);
      uint64_t offset = wide ? get64be(e) : get32be(e);
      uint64_t size = wide ? get64be(e + 8) : get32be(e + 4);
      auto start = static_cast<int32_t>(get32be(wide ? e + 20 : e + 12));
      uint64_t length = size / m.sector_size;
      if (length > INT32_MAX) return load_fail(E_FAIL, "damaged track table in the Nero image");
      t.length = static_cast<int32_t>(length);
      // Space between the previous track's end and this start becomes a pregap. If the previous
      // track ran from 0 for 1000 sectors and this one starts at 1150, the gap is 150. Its segment
      // has no file behind it, so it must come before the file segment to read as leading zeros.
      if (image_->track_count > 0 && start > previous_end) {
        int64_t gap = start - previous_end;
        if (gap > INT32_MAX) return load_fail(E_FAIL, "damaged track table in the Nero image");
        t.pregap = static_cast<int32_t>(gap);
        t.segments[t.segment_count++].sector_count = static_cast<uint32_t>(gap);
      }
      if (length) add_file_segment(t, offset, m, static_cast<uint32_t>(length));
      previous_end = static_cast<int64_t>(start) + t.length;
      image_->track_count++;
    }
    return {};
  }

  DiscImage* image_;
  int file_;
  // Indexed by track number, so slot 0 is unused.
  int control_[IMAGE_MAX_TRACKS + 1];  // -1: no cue entry for the track
};

}  // namespace

// Reads the footer to find the chunk area, loads that area into memory and parses it from there.
// out is assigned only after everything succeeded, so a failure leaves the caller's pointer as it
// was.
Status load_nero(const std::string& path, DiscImagePtr& out) {
  DiscImagePtr image(disc_image_new("NRG"));
  if (!image) return load_fail(E_OUTOFMEMORY, "out of memory");
  std::vector<uint8_t> area;
  {
    File file;
    uint64_t size = 0;
    HRESULT hr = file.open_read(path);
    if (SUCCEEDED(hr)) hr = file.size(size);
    if (FAILED(hr)) return load_fail(hr, "cannot open the .nrg file");
    // Also guarantees that size - 12 below does not wrap.
    if (size < 64) return load_fail(E_FAIL, "file too small to be a Nero image");
    uint8_t footer[12];
    size_t done = 0;
    if (hr = file.read_at(size - 12, footer, 12, done); FAILED(hr) || done != 12)
      return load_fail(FAILED(hr) ? hr : E_FAIL, "read error");
    uint64_t offset = 0;
    uint64_t footer_size = 0;
    // The newer footer is 12 bytes, an id and a 64-bit offset. The older one is only the last 8 of
    // them, so its id sits at byte 4 and its 32-bit offset at byte 8.
    if (std::memcmp(footer, "NER5", 4) == 0) {
      offset = get64be(footer + 4);
      footer_size = 12;
    } else if (std::memcmp(footer + 4, "NERO", 4) == 0) {
      offset = get32be(footer + 8);
      footer_size = 8;
    } else {
      return load_fail(E_FAIL, "not a Nero image (no NER5/NERO footer)");
    }
    // The order matters: each subtraction is known not to wrap because of the tests to its left.
    if (offset >= size || size - offset < footer_size || size - offset - footer_size > kChunkAreaLimit)
      return load_fail(E_FAIL, "damaged Nero image footer");
    area.resize(size - offset - footer_size);
    if (hr = file.read_at(offset, area.data(), area.size(), done); FAILED(hr) || done != area.size())
      return load_fail(FAILED(hr) ? hr : E_FAIL, "read error");
  }
  int file = disc_image_add_file(image.get(), path.c_str(), 0);
  NeroParser parser(image.get(), file);
  parser.read_controls(area);
  if (Status tracks = parser.read_tracks(area); !tracks.ok()) return tracks;
  walk_chunks(area, [&](const Chunk& c) {  // CDTX: the lead-in's packs with their CRCs
    if (std::strcmp(c.id, "CDTX") != 0) return 0;
    // A size that is not a whole number of packs is passed on as a count of zero.
    disc_image_load_cd_text_packs(image.get(), c.data, c.size % CD_TEXT_PACK_BYTES ? 0 : c.size / CD_TEXT_PACK_BYTES,
                                  "The CD-TEXT chunk (CDTX) of the Nero image");
    return 1;
  });
  disc_image_complete(image.get(), true);
  out = std::move(image);
  return {};
}
