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
  int32_t next = -150;  // the next LBA to write
  bool done = false;    // the writes reached the lead-out

  // Takes a SEND CUE SHEET's 8-byte entries; returns the sense of a malformed sheet (the session
  // then keeps what it had) or of one sent while a write is under way.
  [[nodiscard]] uint32_t accept(const uint8_t* data, uint32_t length);
  // Checks a WRITE(10) of count sectors at lba carrying length bytes; gives each sector's block
  // type in modes. capacity is the disc's, in sectors.
  [[nodiscard]] uint32_t check_write(int32_t lba, uint32_t count, uint32_t length, uint32_t capacity,
                                     std::vector<uint8_t>& modes) const;
  void advance(uint32_t count);
  // Adds the tracks as the sheet laid them out (lengths, pregaps, indexes, ISRCs) to disc as its
  // next session, and the catalog.
  void lay_out_session(VirtualDisc& disc) const;
  // No cue sheet any more: the session ended or was given up.
  void clear();
};
