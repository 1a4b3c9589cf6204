// The cue sheet of a raw CD image: one BINARY file of 2352-byte sectors, each at its LBA, with the
// catalog, the CD-TEXT (as a CDTEXTFILE of the lead-in's packs and as TITLE/PERFORMER/SONGWRITER
// lines), sessions, track modes and flags, ISRCs and every index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/cd_text.h"

struct CueTrackLayout {
  uint32_t number = 1;
  uint32_t session = 1;
  uint8_t mode = 0;                // 0 audio, 1 Mode 1, 2 Mode 2
  uint8_t control = 0;             // the Q control nibble (flags of audio tracks)
  uint32_t start = 0;              // LBA of index 1
  uint32_t pregap = 0;             // sectors of index 0 before start (the first track's: unused)
  std::vector<uint32_t> indexes;   // LBAs of indexes 2, 3, ...
  std::string isrc;                // 12 characters, or empty
};

struct CueDiscLayout {
  std::string bin_name;            // the file the sheet names
  std::string cd_text_file;        // a CDTEXTFILE to name, or empty
  std::string catalog;             // 13 digits, or empty
  CdText cd_text;
  std::vector<CueTrackLayout> tracks;
};

// The sheet's text. Times count from LBA 0. The first track's two seconds before LBA 0 are not in
// the file: its pregap is left out, or, when its index 1 lies past LBA 0, the file holds the rest
// of it from LBA 0 (INDEX 00 00:00:00) after a PREGAP of those two seconds. Each session is marked
// with "REM SESSION nn" when there are several.
std::string cd_cue_sheet_text(const CueDiscLayout& disc);
