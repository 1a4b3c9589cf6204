// The disc in a virtual recorder's tray as the drive knows it: its kind of medium, its state,
// sessions and tracks, and the addresses derived from them (what reads, where the next write goes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/mmc_layouts.h"

// One kind of disc: its name on the command line, MMC profile and capacity in 2048-byte sectors.
struct VirtualMediaType {
  const char* name;
  MmcProfile profile;
  uint32_t capacity;      // for pressed discs: 0 (the image decides)
  uint32_t layer0;        // double-layer DVD+R: default layer 0 capacity; else 0
  bool cd;
  bool erasable;          // BLANK works (CD-RW, DVD-RW)
  bool random_write;      // any LBA below capacity (DVD+RW, DVD-RAM, BD-RE)
  bool pressed;           // read only, loaded from an image
  const char* product;    // product id the drive reports
};
// The table of every type; null when name is unknown.
const VirtualMediaType* virtual_media_type(std::string_view name);
const std::vector<VirtualMediaType>& virtual_media_types();

// A track as the drive records it.
struct VirtualTrack {
  uint32_t number = 1;
  uint32_t session = 1;
  uint32_t start = 0;       // first LBA
  uint32_t written = 0;     // sectors written (the next writable address is start + written)
  uint32_t reserved = 0;    // RESERVE TRACK size; 0 = not reserved
  bool open = true;         // still writable (the invisible or an incomplete track)
  uint8_t mode = 1;         // CD block type: 0 audio (2352), 1 Mode 1 (2048), 2 Mode 2 (2336)
  uint8_t control = 4;      // CD TOC control nibble (4 = data track)
  uint32_t pregap = 0;      // CD sectors of index 0 before start
  std::vector<uint32_t> indexes;  // CD: LBAs of indexes 2, 3, ...
  std::string isrc;         // CD: 12 characters, or empty
};

// Sectors a CD may be written past its capacity (overburning), and the CD frame size.
constexpr uint32_t VIRTUAL_CD_OVERBURN = 9000;
// Where a blank CD's lead-in starts (97:26:66, as its pre-groove states it).
constexpr int32_t VIRTUAL_CD_LEAD_IN = -11634;
// The lead-in of a later session: one minute before its first track's pregap.
constexpr int32_t VIRTUAL_CD_LEAD_IN_SECTORS = 4500;
// Sectors between CD tracks written one by one (run-out, link and run-in blocks), and between the
// end of a session and the first track of the next (lead-out, lead-in and pregap).
constexpr uint32_t CD_LINK_BLOCKS = 7;
constexpr uint32_t CD_FIRST_SESSION_GAP = 11400;
constexpr uint32_t CD_LATER_SESSION_GAP = 6900;
// The fewest sectors a CD track holds (four seconds).
constexpr uint32_t CD_MIN_TRACK_SECTORS = 300;
constexpr uint32_t CD_FRAME_BYTES = 2352;

// The disc's state, as READ DISC INFORMATION reports it (the values are the disc status field's).
enum class DiscState : uint8_t {
  blank = 0,
  appendable = 1,  // incomplete: at least one session, the last one open or closed without finalizing
  complete = 2,    // finalized (and formatted random-write media, pressed discs)
};

// The disc in the tray, as persisted in <disc>.state.
struct VirtualDisc {
  std::string name;         // "disc-0001"
  std::string type;         // VirtualMediaType::name
  DiscState status = DiscState::blank;
  bool write_protected = false;
  uint32_t capacity = 0;    // sectors
  uint32_t layer0 = 0;      // DVD+R DL layer 0 capacity
  bool layer0_fixed = false;
  uint32_t sessions = 0;    // closed sessions
  std::vector<VirtualTrack> tracks;  // written tracks; the last may be open
  std::string image;        // pressed disc: absolute path of its image
  std::string catalog;      // CD: media catalog number (13 digits), or empty
  std::vector<uint8_t> cd_text;  // CD: the CD-TEXT packs written in the lead-in (18 bytes each)
  bool dao_started = false; // a disc-at-once session was begun; unusable unless it is being written
  // CD: the boot in which <disc>.iso was last derived whole from <disc>.bin; empty while the view
  // lags behind the .bin (a write since, or a crash in the middle of deriving it).
  std::string iso_view;

  // The last track, still open for writing (null when there is none).
  const VirtualTrack* open_track() const;
  VirtualTrack* open_track();
  // Sectors from LBA 0 to the end of the last written sector (what READ CAPACITY and reads see).
  uint32_t readable_sectors() const;
  // Sectors from LBA 0 to the end of the last written or reserved sector.
  uint32_t used_sectors() const;
  // The next writable address of the open track, or where the next track starts. On a CD a next
  // track of a session starts after the link blocks and its pregap (cd_pregap), the first track of
  // a later session after the lead-out, the next lead-in and the pregap.
  uint32_t next_writable(bool cd, uint32_t cd_pregap) const;
};

// True when two disc states are stored differently (a change that must be saved).
bool virtual_disc_differs(const VirtualDisc& a, const VirtualDisc& b);
// The disc as the text of <disc>.state, and back; parse fails on an unknown type or state.
std::string serialize_virtual_disc(const VirtualDisc& d);
[[nodiscard]] bool parse_virtual_disc(const std::string& text, VirtualDisc& d);
