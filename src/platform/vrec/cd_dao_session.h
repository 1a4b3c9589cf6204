// A CD disc-at-once session in a virtual recorder: the cue sheet the host sent, checked as a drive
// checks it, then the writes that must follow it strictly in order from LBA -150 to the lead-out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/vrec/virtual_disc.h"

// CD block types of cue sheet data forms (0 audio, 1 Mode 1, 2 Mode 2) and their sector sizes.
uint8_t cd_mode_of_form(uint8_t form);
uint32_t cd_bytes_of_mode(uint8_t mode);

struct CdDaoSession {
  struct CueEntry { int32_t lba; uint8_t track, index, form, control; };
  std::vector<CueEntry> cue;  // the accepted sheet's track entries and its lead-out; empty = none
  std::string catalog;
  std::map<uint8_t, std::string> isrc;
  int32_t start = -150; // the first LBA to write: pregap_start, or the lead-in's start with CD-TEXT
  int32_t next = -150;  // the next LBA to write
  bool done = false;    // the writes reached the lead-out
  bool cd_text = false;             // the host writes the lead-in's R-W sub-channel (CD-TEXT)
  std::vector<uint8_t> cd_text_packs;  // the packs of the lead-in, once round
  bool cd_text_complete = false;    // the packs started over
  int32_t pregap_start = -150;    // the first track's pregap: the lead-in ends before it

  // Takes a SEND CUE SHEET's 8-byte entries; returns the sense of a malformed sheet (the session
  // then keeps what it had) or of one sent while a write is under way. lead_in is where the
  // session's lead-in starts, written first when the sheet's lead-in asks for R-W data;
  // session_start the LBA of its first track's pregap (-150 on a blank disc), which the sheet's
  // lead-in entry names; first_track the number that track must have.
  [[nodiscard]] uint32_t accept(const uint8_t* data, uint32_t length, int32_t lead_in, int32_t session_start,
                                uint8_t first_track);
  // Checks a WRITE(10) of count sectors at lba carrying length bytes; gives each sector's block
  // type in modes (none for lead-in blocks of 96 bytes of R-W symbols, which end before the first
  // track's pregap).
  // capacity is the disc's, in sectors.
  [[nodiscard]] uint32_t check_write(int32_t lba, uint32_t count, uint32_t length, uint32_t capacity,
                                     std::vector<uint8_t>& modes) const;
  void advance(uint32_t count);
  // Keeps the CD-TEXT packs of count lead-in blocks (96 bytes each) until they start over.
  void take_lead_in(const uint8_t* data, uint32_t count);
  // Adds the tracks as the sheet laid them out (lengths, pregaps, indexes, ISRCs) to disc as its
  // next session, and the catalog.
  void lay_out_session(VirtualDisc& disc) const;
  // No cue sheet any more: the session ended or was given up.
  void clear();
};
