// The MMC cue sheet (SEND CUE SHEET) of a disc-at-once session, from the image's layout.
#include <algorithm>
#include <cstring>

#include "formats/msf.h"
#include "image/image_reader.h"

namespace {

uint8_t track_data_form(TrackMode mode) { return mode == TRACK_AUDIO ? 0x00 : mode == TRACK_MODE1 ? 0x10 : 0x20; }
// Used for the lead-in and lead-out entries, whose main data the drive generates itself.
uint8_t generated_data_form(TrackMode mode) { return mode == TRACK_AUDIO ? 0x01 : mode == TRACK_MODE1 ? 0x14 : 0x24; }

struct CueWriter {
  uint8_t* buffer;
  size_t capacity;
  size_t used = 0;

  // Appends one entry; false when it does not fit.
  bool add(uint8_t ctl_adr, uint8_t tno, uint8_t index, uint8_t form, int64_t lba) {
    // Capacity is tested first because capacity - 8 would wrap around for a smaller unsigned
    // value.
    if (capacity < 8 || used > capacity - 8) return false;
    uint8_t* e = buffer + used;
    e[0] = ctl_adr;
    e[1] = tno;
    e[2] = index;
    e[3] = form;
    e[4] = 0;
    // MSF fields cannot be negative, so lower addresses are raised to the first one they can
    // express.
    Msf::from_lba(std::max<int64_t>(lba, -MSF_LBA_OFFSET)).write(e + 5);
    used += 8;
    return true;
  }
  // Appends an entry carrying text in bytes [from, from + length).
  bool add_text(uint8_t ctl_adr, uint8_t tno, int from, const char* text, size_t length) {
    if (capacity < 8 || used > capacity - 8) return false;
    uint8_t* e = buffer + used;
    std::memset(e, 0, 8);
    e[0] = ctl_adr;
    // Catalog text starts at byte 1 and leaves no room for a track number; ISRC text starts at
    // byte 2. The length must not exceed 8 - from.
    if (from > 1) e[1] = tno;
    std::memcpy(e + from, text, length);
    used += 8;
    return true;
  }
};

}  // namespace

// Entries go out in the order catalog, lead-in, tracks, lead-out. When one does not fit, the
// result is -1 and the buffer keeps the entries already written.
int disc_image_build_cue_sheet(const DiscImage* image, int session, uint8_t* buffer, size_t capacity) {
  if (!image || image->track_count <= 0 || !buffer) return -1;
  int first_index = 0, end_index = 0;
  disc_image_session_tracks(image, session, &first_index, &end_index);
  if (first_index == end_index) return -1;
  CueWriter w{buffer, capacity};
  const ImageTrack& first = image->tracks[first_index];
  const ImageTrack& last = image->tracks[end_index - 1];
  const int64_t start = disc_image_session_start(image, session);
  const uint8_t lead_control = first.mode != TRACK_AUDIO ? 0x40 : 0x00;
  if (image->catalog[0]) {
    if (!w.add_text(lead_control | 0x02, 0, 1, image->catalog, 7)) return -1;
    // The 13 characters split into 7 and 6, so the last byte of the second entry stays zero.
    if (!w.add_text(lead_control | 0x02, 0, 1, image->catalog + 7, 6)) return -1;
  }
  // With CD-TEXT the host sends the first lead-in's R-W sub-channel (packed) itself.
  const bool cd_text = image->cd_text_packs > 0 && first_index == 0;
  // An audio lead-in with CD-TEXT becomes 0x01 | 0x40 = 0x41.
  const uint8_t lead_in_form = static_cast<uint8_t>(generated_data_form(first.mode) | (cd_text ? 0x40 : 0));
  if (!w.add(lead_control | 0x01, 0, 0, lead_in_form, start)) return -1;
  for (int i = first_index; i < end_index; ++i) {
    const ImageTrack& t = image->tracks[i];
    // Control goes in the high nibble and ADR in the low one: control 0x4 with ADR 1 gives 0x41.
    const auto c = static_cast<uint8_t>((t.control & 0x0F) << 4);
    const auto tno = static_cast<uint8_t>(t.number);
    const uint8_t f = track_data_form(t.mode);
    if (t.mode == TRACK_AUDIO && t.isrc[0]) {
      if (!w.add_text(c | 0x03, tno, 2, t.isrc, 6)) return -1;
      if (!w.add_text(c | 0x03, tno, 2, t.isrc + 6, 6)) return -1;
    }
    // The session's first track gets an index 0 entry even without a pregap; later tracks need
    // one. A track at LBA 10000 with pregap 150 has index 0 at 9850.
    if (i == first_index || t.pregap != 0) {
      int64_t at = i == first_index ? start : static_cast<int64_t>(t.lba) - t.pregap;
      if (!w.add(c | 0x01, tno, 0, f, at)) return -1;
    }
    if (!w.add(c | 0x01, tno, 1, f, t.lba)) return -1;
    // index_offsets[0] belongs to index 2, hence k + 1; the limit of 98 offsets ends at index 99.
    for (int k = 1; k <= t.index_count && k <= IMAGE_MAX_INDEXES; ++k)
      if (!w.add(c | 0x01, tno, static_cast<uint8_t>(k + 1), f, static_cast<int64_t>(t.lba) + t.index_offsets[k - 1]))
        return -1;
  }
  if (!w.add(last.mode == TRACK_AUDIO ? 0x01 : 0x41, 0xAA, 1, generated_data_form(last.mode),
             disc_image_session_lead_out(image, session)))
    return -1;
  // A lone Mode 1 track without catalog or extra indexes takes four entries, 32 bytes: lead-in,
  // index 0, index 1 and lead-out.
  return static_cast<int>(w.used);
}
