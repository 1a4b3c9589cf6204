/*
 * Checks the UDF building blocks against byte lists and known values: the CRC, the descriptor tag,
 * CS0 text, timestamps, identifier sizes and symbolic link paths. The functions depend on each
 * other, and the tests follow that: the tag test recomputes its CRC with the function tested
 * before it, and the path components carry names in the CS0 form tested earlier. Much of the
 * attention goes to limits, where text must be cut, refused or padded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/udf_descriptors.h"

namespace {

std::vector<uint8_t> cs0(std::string_view text, size_t field) {
  // Filled with a marker and then cut to the length the encoder returns, so a byte that was
  // counted but not written shows up as 0xEE.
  std::vector<uint8_t> out(field + 4, 0xEE);
  out.resize(encode_cs0(out.data(), field, text));
  return out;
}

TEST(UdfText, Crc16IsTheItuV41Crc) {
  const char* check = "123456789";
  EXPECT_EQ(udf_crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
  // An empty input gives the starting value of the CRC, which is 0.
  EXPECT_EQ(udf_crc16(nullptr, 0), 0);
}

TEST(UdfText, TagHoldsCrcThenChecksumOverItsOwnBytes) {
  uint8_t d[512] = {};
  for (int i = 16; i < 512; ++i) d[i] = static_cast<uint8_t>(i);
  write_udf_tag(d, 261, 0x01020304, 496);
  EXPECT_EQ(d[0] | d[1] << 8, 261);
  EXPECT_EQ(d[2], 2);
  // The CRC covers the 496 bytes after the 16-byte tag, and that length is stored in the tag for
  // readers to use.
  EXPECT_EQ(d[8] | d[9] << 8, udf_crc16(d + 16, 496));
  EXPECT_EQ(d[10] | d[11] << 8, 496);
  EXPECT_EQ(d[12], 4);
  EXPECT_EQ(d[15], 1);
  uint8_t sum = 0;
  // Byte 4 is the checksum itself and is left out. The sum includes the CRC in bytes 8 and 9, so
  // the CRC must be stored before the checksum is taken.
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  EXPECT_EQ(d[4], sum);
}

TEST(UdfText, Cs0Encodings) {
  struct Case {
    const char* name;
    std::string text;
    size_t field;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"empty", "", 31, {8}},
      {"ascii", "My Movie", 31, {8, 'M', 'y', ' ', 'M', 'o', 'v', 'i', 'e'}},
      {"latin-1 stays one byte", "\xC3\xA9t\xC3\xA9", 31, {8, 0xE9, 't', 0xE9}},
      {"above 255 gives 16-bit big-endian", "a\xE6\x97\xA5", 31, {16, 0, 'a', 0x65, 0xE5}},
      {"four-byte sequence becomes _", "\xF0\x9F\x98\x80x", 31, {8, '_', 'x'}},
      {"stray continuation byte stands for itself", "\x80y", 31, {8, 0x80, 'y'}},
      {"lead byte cut off at the end stands for itself", "a\xC3", 31, {8, 'a', 0xC3}},
      {"lead byte without continuation stands for itself", "\xC3z", 31, {8, 0xC3, 'z'}},
      {"8-bit limited to field - 1", "abcdef", 4, {8, 'a', 'b', 'c'}},
      {"16-bit limited to (field - 1) / 2 characters", "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5", 6,
       {16, 0x65, 0xE5, 0x65, 0xE5}},
  };
  for (const auto& c : cases) EXPECT_EQ(cs0(c.text, c.field), c.expected) << c.name;
  // At most 255 characters are decoded.
  EXPECT_EQ(cs0(std::string(300, 'x'), 1000).size(), 256u);
  // The length counts the compression byte and stops at 255, so at most 254 one-byte characters
  // fit.
  EXPECT_EQ(udf_name_length(std::string(300, 'x')), 255u);
  // One character above 255 makes the whole name 16-bit: 201 characters would need 403 bytes, and
  // 1 + 2 * 127 = 255 are kept.
  EXPECT_EQ(udf_name_length(std::string(200, 'x') + "\xE6\x97\xA5"), 255u);  // 127 wide characters
}

TEST(UdfText, TimestampIsUtcWithTypeOne) {
  uint8_t d[12];
  std::memset(d, 0xFF, sizeof d);
  write_udf_time(d, 1709214330);  // 2024-02-29 13:45:30 UTC
  // The first two bytes are 0x1000, type 1 in the top four bits and offset 0; the year 2024 is
  // 0x07E8, low byte first.
  const uint8_t expected[12] = {0x00, 0x10, 0xE8, 0x07, 2, 29, 13, 45, 30, 0, 0, 0};
  EXPECT_EQ(std::memcmp(d, expected, 12), 0);
}

// The size is 38 fixed bytes plus the name, rounded up: 38 + 2 = 40 fits exactly, 38 + 3 = 41
// becomes 44, and 38 + 255 = 293 becomes 296.
TEST(UdfText, FileIdentifierSizeRoundsToFourBytes) {
  EXPECT_EQ(udf_fid_size(0), 40u);
  EXPECT_EQ(udf_fid_size(1), 40u);
  EXPECT_EQ(udf_fid_size(2), 40u);
  EXPECT_EQ(udf_fid_size(3), 44u);
  EXPECT_EQ(udf_fid_size(255), 296u);
}

}  // namespace

// Each component is a type, a name length and two zero bytes, then the name in CS0. Type 1 is the
// root, 3 the parent, 4 the current folder and 5 a name. Doubled and trailing slashes add nothing.
TEST(UdfText, LinkTextsBecomePathComponents) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char* target;
    Bytes components;
  } cases[] = {
      {"own.txt", {5, 8, 0, 0, 8, 'o', 'w', 'n', '.', 't', 'x', 't'}},
      {"/etc//x/", {1, 0, 0, 0, 5, 4, 0, 0, 8, 'e', 't', 'c', 5, 2, 0, 0, 8, 'x'}},
      {"../a/./b", {3, 0, 0, 0, 5, 2, 0, 0, 8, 'a', 4, 0, 0, 0, 5, 2, 0, 0, 8, 'b'}},
      {"é€", {5, 5, 0, 0, 16, 0x00, 0xE9, 0x20, 0xAC}},
  };
  for (const Case& c : cases) EXPECT_EQ(udf_path_components(c.target), c.components) << c.target;
  // The length field is one byte, so a name of 256 bytes cannot be stored. The result is then
  // empty, not a link with a shortened name; 254 characters still fit.
  EXPECT_TRUE(udf_path_components(std::string(255, 'n')).empty());  // 256 bytes of CS0
  EXPECT_EQ(udf_path_components(std::string(254, 'n')).size(), 4u + 255);
}
