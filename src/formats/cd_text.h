// CD-TEXT as a CD carries it in the lead-in: 18-byte packs (type, track, sequence number, block and
// character position, 12 text bytes, CRC-16), one block in ISO 8859-1 with its three size packs, and
// the same packs spread over the R-W sub-channel as 6-bit symbols for writing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t CD_TEXT_PACK_BYTES = 18;
constexpr size_t CD_TEXT_MAX_PACKS = 256;         // one block: sequence numbers 0..255
constexpr size_t CD_TEXT_SUBCHANNEL_BYTES = 96;   // four packs as 6-bit symbols in one sector's R-W
constexpr int CD_TEXT_FIELD_COUNT = 9;

// The fields, in pack type order (pack type 0x80 + field, UPC/ISRC 0x8E).
enum CdTextField : int {
  CD_TEXT_TITLE = 0,
  CD_TEXT_PERFORMER,
  CD_TEXT_SONGWRITER,
  CD_TEXT_COMPOSER,
  CD_TEXT_ARRANGER,
  CD_TEXT_MESSAGE,
  CD_TEXT_DISC_ID,   // album only
  CD_TEXT_GENRE,     // album only, with genre_code
  CD_TEXT_UPC_ISRC,  // the album's UPC/EAN, each track's ISRC
};

// The name cue sheets use for a field ("TITLE", "PERFORMER", ...); CD_TEXT_UPC_ISRC is "UPC_EAN"
// for the album and "ISRC" for a track.
const char* cd_text_field_name(int field, bool track = false);

using CdTextStrings = std::array<std::string, CD_TEXT_FIELD_COUNT>;  // UTF-8

struct CdText {
  CdTextStrings album;
  std::vector<CdTextStrings> tracks;  // tracks[0] is first_track
  int first_track = 1;
  uint16_t genre_code = 0;            // 0: none given
  bool empty() const;
};

// The packs of text (block 0, ISO 8859-1, English) with their size packs and CRCs. Characters
// outside ISO 8859-1 become '?'; fields that do not fit in one block are left out from MESSAGE
// backwards. Each such loss is added to warnings as a sentence. Empty text gives no packs.
std::vector<uint8_t> cd_text_encode(const CdText& text, std::vector<std::string>* warnings);
// The CRC a pack carries in bytes 16-17: CRC-16/CCITT of bytes 0-15, inverted.
uint16_t cd_text_crc(const uint8_t* pack);
// Reads block 0 of count packs back into text. False with error set when a pack's CRC is wrong, a
// sequence number is out of order or the size packs disagree with the packs.
bool cd_text_decode(const uint8_t* packs, size_t count, CdText& text, std::string& error);
// The text as description lines: the album's fields, then each track's ("  CD-TEXT: TITLE \"...\",
// PERFORMER \"...\"", "  CD-TEXT track 1: TITLE \"...\""); none for empty text.
std::vector<std::string> cd_text_describe(const CdText& text);
// The lines of a decode's outcome: cd_text_describe(text) when decoded, else one line
// "  CD-TEXT: unreadable (<error>)", or none when error is empty (there were no packs).
std::vector<std::string> cd_text_describe_outcome(bool decoded, const CdText& text, const std::string& error);
// UTF-8 as the ISO 8859-1 bytes CD-TEXT stores ('?' for what that set lacks).
std::string cd_text_latin1(const std::string& utf8);
// Spreads four packs (72 bytes) over 96 bytes of R-W sub-channel symbols, and back.
void cd_text_to_subchannel(const uint8_t* packs, uint8_t* subchannel);
void cd_text_from_subchannel(const uint8_t* subchannel, uint8_t* packs);
