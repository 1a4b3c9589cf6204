// CD-TEXT packs: encoding a CdText into one ISO 8859-1 block, reading a block back, and the 6-bit
// R-W symbols the packs travel in.
#include "formats/cd_text.h"

#include <algorithm>

namespace {

// Turns album and track strings into checksummed 18-byte packs and back, and regroups packs into
// 6-bit symbols. Encoding joins each field's strings into one NUL-terminated stream, drops whole
// streams until the block fits, cuts the rest into 12-byte payloads and appends three size packs
// that count the packs of each type. Decoding checks each pack, rebuilds the streams, compares
// them with those counts and only then splits them into strings by track. No state is kept between
// calls; both directions share the type mapping and the CRC.
constexpr uint8_t kSizePackType = 0x8F;
constexpr size_t kSizePacks = 3;
constexpr size_t kPayload = 12;
constexpr uint8_t kLanguageEnglish = 0x09;

// Fields 0 to 7 map straight onto 0x80 to 0x87, but UPC/ISRC is field 8 and travels as 0x8E.
// Encoder and decoder both go through here, so they agree on that jump.
uint8_t pack_type(int field) { return field == CD_TEXT_UPC_ISRC ? 0x8E : static_cast<uint8_t>(0x80 + field); }
bool album_only(int field) { return field == CD_TEXT_DISC_ID || field == CD_TEXT_GENRE; }

// UTF-8 to ISO 8859-1; a code point above U+00FF (or a malformed byte) becomes '?' and sets lossy.
std::string to_latin1(const std::string& text, bool& lossy) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    uint32_t cp = c;
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one.
    // The test below also catches a sequence cut off by the end of the text, and skips just one
    // byte so that decoding resumes at the next.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) {
      out += '?';
      lossy = true;
      ++i;
      continue;
    }
    if (n > 1) {
      // The mask keeps the lead byte's payload bits. For C3 A9: n is 2, C3 & 1F = 3, then 3 << 6 |
      // 29 = E9, which fits one ISO 8859-1 byte.
      cp = c & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    }
    // Zero is refused as well: a NUL inside a value would end its string early in the stream and
    // move the strings after it to the wrong tracks.
    if (cp > 0xFF || cp == 0) {
      out += '?';
      lossy = true;
    } else {
      out += static_cast<char>(cp);
    }
    i += n;
  }
  return out;
}

std::string latin1_to_utf8(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // Bytes from 0x80 up need two UTF-8 bytes: E9 gives C0 | 3 = C3 and 80 | 29 = A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The strings of one pack type, NUL-terminated one after the other, with where each starts.
struct TypeStream {
  int field;
  std::string bytes;
  std::vector<size_t> starts;  // starts[0]: the album's string; starts[i]: track first_track + i - 1
  // Rounds up, as a started pack is a whole pack: 13 bytes take 2.
  size_t packs() const { return (bytes.size() + kPayload - 1) / kPayload; }
};

TypeStream stream_of(const CdText& text, int field, bool& lossy) {
  TypeStream s{field, {}, {}};
  auto add = [&](const std::string& value) {
    // An empty value still adds a start and a NUL. Tracks are told apart only by counting strings,
    // so a skipped one would shift the rest.
    s.starts.push_back(s.bytes.size());
    s.bytes += to_latin1(value, lossy);
    s.bytes += '\0';
  };
  // The genre stream begins with the code as two bytes, high byte first, ahead of the album's
  // text. The code counts as part of the first string, so the single start is 0.
  if (field == CD_TEXT_GENRE) {
    s.starts.push_back(0);
    s.bytes += static_cast<char>(text.genre_code >> 8);
    s.bytes += static_cast<char>(text.genre_code & 0xFF);
    s.bytes += to_latin1(text.album[field], lossy);
    s.bytes += '\0';
    return s;
  }
  add(text.album[field]);
  if (!album_only(field))
    for (const auto& track : text.tracks) add(track[field]);
  return s;
}

// A field counts as present when the album or at least one track has it; a genre code without text
// is enough for the genre.
bool field_present(const CdText& text, int field) {
  if (!text.album[field].empty() || (field == CD_TEXT_GENRE && text.genre_code)) return true;
  if (album_only(field)) return false;
  return std::any_of(text.tracks.begin(), text.tracks.end(), [&](const CdTextStrings& t) { return !t[field].empty(); });
}

// The sequence number comes from the size of out, so out may hold nothing but whole packs of this
// block, appended in their final order. The CRC goes in last because it covers the 16 bytes before
// it.
void put_pack(std::vector<uint8_t>& out, uint8_t type, uint8_t track, uint8_t position, const uint8_t* payload) {
  uint8_t p[CD_TEXT_PACK_BYTES] = {type, track, static_cast<uint8_t>(out.size() / CD_TEXT_PACK_BYTES), position};
  std::copy(payload, payload + kPayload, p + 4);
  const uint16_t crc = cd_text_crc(p);
  p[16] = static_cast<uint8_t>(crc >> 8);
  p[17] = static_cast<uint8_t>(crc & 0xFF);
  out.insert(out.end(), p, p + CD_TEXT_PACK_BYTES);
}

}  // namespace

std::string cd_text_latin1(const std::string& utf8) {
  bool lossy = false;
  return to_latin1(utf8, lossy);
}

const char* cd_text_field_name(int field, bool track) {
  if (track && field == CD_TEXT_UPC_ISRC) return "ISRC";
  static const char* const names[CD_TEXT_FIELD_COUNT] = {"TITLE",    "PERFORMER", "SONGWRITER", "COMPOSER", "ARRANGER",
                                                         "MESSAGE",  "DISC_ID",   "GENRE",      "UPC_EAN"};
  return field >= 0 && field < CD_TEXT_FIELD_COUNT ? names[field] : "";
}

// Applies the encoder's own test, so a lone genre code makes the text non-empty, while tracks with
// only empty strings do not.
bool CdText::empty() const {
  for (int f = 0; f < CD_TEXT_FIELD_COUNT; ++f)
    if (field_present(*this, f)) return false;
  return true;
}

// Works bit by bit from the top bit, starting at 0, and reads only the first 16 bytes, so the same
// call serves to fill in a new pack and to check a stored one.
uint16_t cd_text_crc(const uint8_t* pack) {
  uint16_t crc = 0;
  for (size_t i = 0; i < 16; ++i) {
    crc ^= static_cast<uint16_t>(pack[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

std::vector<uint8_t> cd_text_encode(const CdText& text, std::vector<std::string>* warnings) {
  bool lossy = false;
  std::vector<TypeStream> streams;
  for (int f = 0; f < CD_TEXT_FIELD_COUNT; ++f)
    if (field_present(text, f)) streams.push_back(stream_of(text, f, lossy));
  if (streams.empty()) return {};
  if (lossy && warnings)
    warnings->push_back("CD-TEXT: characters that ISO 8859-1 does not have were written as '?'.");
  // Leaves out whole fields, the least needed first, until the block holds them.
  static const int drop_order[] = {CD_TEXT_MESSAGE,  CD_TEXT_ARRANGER,  CD_TEXT_COMPOSER,
                                   CD_TEXT_SONGWRITER, CD_TEXT_GENRE,   CD_TEXT_DISC_ID,
                                   CD_TEXT_UPC_ISRC, CD_TEXT_PERFORMER, CD_TEXT_TITLE};
  auto total = [&] {
    // The size packs take up sequence numbers too, which leaves 253 packs for text.
    size_t n = kSizePacks;
    for (const auto& s : streams) n += s.packs();
    return n;
  };
  // The total is taken anew before each removal, so no more fields go than needed. A field that
  // has no stream is passed over without a warning.
  for (int field : drop_order) {
    if (total() <= CD_TEXT_MAX_PACKS) break;
    auto it = std::find_if(streams.begin(), streams.end(), [&](const TypeStream& s) { return s.field == field; });
    if (it == streams.end()) continue;
    streams.erase(it);
    if (warnings)
      warnings->push_back(std::string("CD-TEXT: ") + cd_text_field_name(field) +
                          " was left out; the text does not fit in the 256 packs of a block.");
  }
  // Even the last field may have been too long for the block; the result is then empty rather than
  // size packs alone.
  if (streams.empty()) return {};

  std::vector<uint8_t> out;
  uint8_t counts[16] = {};
  for (const auto& s : streams) {
    const uint8_t type = pack_type(s.field);
    for (size_t at = 0; at < s.bytes.size(); at += kPayload) {
      // Finds the string that the pack's first byte belongs to: the last start not after at. With
      // the album "AB" and track 1 "Title One" the starts are 0 and 3; the pack at 12 gives string
      // 1, hence track 1, at position 12 - 3 = 9.
      size_t string = std::upper_bound(s.starts.begin(), s.starts.end(), at) - s.starts.begin() - 1;
      const int track = string == 0 ? 0 : text.first_track + static_cast<int>(string) - 1;
      // The position has four bits; a larger value would run into the block number above them,
      // which must stay 0.
      const size_t position = std::min<size_t>(at - s.starts[string], 15);
      uint8_t payload[kPayload] = {};
      std::copy_n(s.bytes.begin() + static_cast<std::ptrdiff_t>(at), std::min(kPayload, s.bytes.size() - at), payload);
      put_pack(out, type, static_cast<uint8_t>(track), static_cast<uint8_t>(position), payload);
      ++counts[type - 0x80];
    }
  }
  // The size packs count themselves, and the decoder checks this entry like the others. It has to
  // be set before counts is copied.
  counts[kSizePackType - 0x80] = kSizePacks;
  const size_t packs = out.size() / CD_TEXT_PACK_BYTES + kSizePacks;
  uint8_t size_info[kSizePacks * kPayload] = {};
  size_info[0] = 0x00;  // ISO 8859-1
  size_info[1] = static_cast<uint8_t>(text.first_track);
  // Without tracks the last track number equals the first.
  size_info[2] = static_cast<uint8_t>(text.first_track + std::max<int>(0, static_cast<int>(text.tracks.size()) - 1));
  std::copy(counts, counts + 16, size_info + 4);
  // Ten text packs and three size packs give 12.
  size_info[20] = static_cast<uint8_t>(packs - 1);  // last sequence number of block 0
  size_info[28] = kLanguageEnglish;
  for (size_t i = 0; i < kSizePacks; ++i) put_pack(out, kSizePackType, static_cast<uint8_t>(i), 0, size_info + i * kPayload);
  return out;
}

// The text is reset at the start and filled only after the last check has passed, so a false
// return leaves it empty. On success error is left as it was.
bool cd_text_decode(const uint8_t* packs, size_t count, CdText& text, std::string& error) {
  text = CdText();
  std::string streams[16];
  int first_track_of[16];
  std::fill(first_track_of, first_track_of + 16, -1);
  uint8_t seen[16] = {};
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = packs + i * CD_TEXT_PACK_BYTES;
    const uint16_t crc = static_cast<uint16_t>(p[16] << 8 | p[17]);
    if (crc != cd_text_crc(p)) {
      error = "pack " + std::to_string(i) + " has a wrong CRC";
      return false;
    }
    // Sequence numbers are one byte, so the index is compared modulo 256.
    if (p[2] != static_cast<uint8_t>(i)) {
      error = "pack " + std::to_string(i) + " has sequence number " + std::to_string(p[2]);
      return false;
    }
    if (p[0] < 0x80 || p[0] > kSizePackType) {
      error = "pack " + std::to_string(i) + " has an unknown type";
      return false;
    }
    // This comes after the CRC, sequence and type checks, so a bad pack of another block still
    // fails the whole read.
    if ((p[3] >> 4 & 7) != 0) continue;  // other blocks (languages) are not read
    const int type = p[0] - 0x80;
    // The first pack's track number says whose string opens the stream; the later strings are
    // numbered by counting on from it.
    if (first_track_of[type] < 0) first_track_of[type] = p[1];
    streams[type].append(reinterpret_cast<const char*>(p + 4), kPayload);
    ++seen[type];
  }
  const std::string& size_info = streams[kSizePackType - 0x80];
  if (size_info.size() != kSizePacks * kPayload) {
    error = "the block has no size information";
    return false;
  }
  // Compares all 16 types, including those that no field uses and the size packs themselves, so a
  // missing pack shows up here.
  for (int type = 0; type < 16; ++type)
    if (static_cast<uint8_t>(size_info[4 + type]) != seen[type]) {
      error = "the size information counts " + std::to_string(static_cast<uint8_t>(size_info[4 + type])) +
              " packs of type " + std::to_string(0x80 + type) + ", the block has " + std::to_string(seen[type]);
      return false;
    }
  text.first_track = static_cast<uint8_t>(size_info[1]);
  const int last_track = static_cast<uint8_t>(size_info[2]);
  // Tracks 1 to 12 give 12 entries; a last track below the first gives none.
  text.tracks.resize(static_cast<size_t>(std::max(0, last_track - text.first_track + 1)));
  for (int f = 0; f < CD_TEXT_FIELD_COUNT; ++f) {
    std::string bytes = streams[pack_type(f) - 0x80];
    if (bytes.empty()) continue;
    if (f == CD_TEXT_GENRE) {
      // Packs are appended 12 bytes at a time, so a stream that is not empty has both code bytes.
      text.genre_code = static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]));
      bytes.erase(0, 2);
    }
    int track = first_track_of[pack_type(f) - 0x80];
    for (size_t at = 0; at < bytes.size();) {
      size_t end = bytes.find('\0', at);
      if (end == std::string::npos) break;  // the padding after the last string
      const std::string value = latin1_to_utf8(bytes.substr(at, end - at));
      if (track == 0) text.album[f] = value;
      else if (track >= text.first_track && track - text.first_track < static_cast<int>(text.tracks.size()))
        text.tracks[static_cast<size_t>(track - text.first_track)][f] = value;
      at = end + 1;
      // After the album's string comes the first track, then one track per NUL. Zero padding
      // behind the last string reads as further empty strings, whose numbers lie past the last
      // track and fail the range test above.
      track = track == 0 ? text.first_track : track + 1;
      if (album_only(f)) break;
    }
  }
  return true;
}

// 96 symbols of 6 bits are the 576 bits of 72 bytes, taken from the top bit down. Symbol 1 covers
// bits 6 to 11: the low two bits of byte 0, then the high four of byte 1.
void cd_text_to_subchannel(const uint8_t* packs, uint8_t* subchannel) {
  for (size_t symbol = 0; symbol < CD_TEXT_SUBCHANNEL_BYTES; ++symbol) {
    uint8_t value = 0;
    for (size_t bit = 0; bit < 6; ++bit) {
      const size_t at = symbol * 6 + bit;
      value = static_cast<uint8_t>(value << 1 | (packs[at / 8] >> (7 - at % 8) & 1));
    }
    subchannel[symbol] = value;
  }
}

void cd_text_from_subchannel(const uint8_t* subchannel, uint8_t* packs) {
  // The loop only sets bits, so the output must start as zeros. The two high bits of each symbol
  // are ignored.
  std::fill(packs, packs + 4 * CD_TEXT_PACK_BYTES, 0);
  for (size_t symbol = 0; symbol < CD_TEXT_SUBCHANNEL_BYTES; ++symbol)
    for (size_t bit = 0; bit < 6; ++bit) {
      const size_t at = symbol * 6 + bit;
      if (subchannel[symbol] >> (5 - bit) & 1) packs[at / 8] = static_cast<uint8_t>(packs[at / 8] | 0x80 >> (at % 8));
    }
}

namespace {

std::string describe_fields(const CdTextStrings& fields, uint16_t genre_code, bool album) {
  std::string line;
  for (int f = 0; f < CD_TEXT_FIELD_COUNT; ++f) {
    // A genre code without text still gets an entry, with empty quotes and the code in
    // parentheses.
    if (fields[f].empty() && !(f == CD_TEXT_GENRE && genre_code)) continue;
    if (!line.empty()) line += ", ";
    line += cd_text_field_name(f, !album);
    line += " \"" + fields[f] + "\"";
    if (f == CD_TEXT_GENRE && genre_code) line += " (" + std::to_string(genre_code) + ")";
  }
  return line;
}

}  // namespace

std::vector<std::string> cd_text_describe(const CdText& text) {
  std::vector<std::string> lines;
  if (std::string album = describe_fields(text.album, text.genre_code, true); !album.empty())
    lines.push_back("  CD-TEXT: " + album);
  for (size_t t = 0; t < text.tracks.size(); ++t)
    if (std::string track = describe_fields(text.tracks[t], 0, false); !track.empty())
      lines.push_back("  CD-TEXT track " + std::to_string(text.first_track + static_cast<int>(t)) + ": " + track);
  return lines;
}

std::vector<std::string> cd_text_describe_outcome(bool decoded, const CdText& text, const std::string& error) {
  if (decoded) return cd_text_describe(text);
  if (error.empty()) return {};
  return {"  CD-TEXT: unreadable (" + error + ")"};
}
