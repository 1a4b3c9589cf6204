// The cd_text member of kestrila-cli's --json media and image objects, from decoded CD-TEXT.
#include <gtest/gtest.h>

#include <string>

#include "cli/json_output.h"

namespace {

std::string with_cd_text(bool decoded, const CdText& text, const std::string& error) {
  JsonObject object;
  object.add("type", "image");
  add_cd_text(object, decoded, text, error);
  return object.text();
}

// Every field under its own name (the album's UPC/EAN, a track's ISRC, the genre's code beside its
// text), tracks numbered from the first track and left out without a field; damaged packs give their
// reason, and no text or no packs no member at all.
TEST(CliJson, CdTextMemberHasEachFieldPresent) {
  CdText full;
  full.first_track = 3;
  full.album[CD_TEXT_TITLE] = "Días \"live\"";
  full.album[CD_TEXT_DISC_ID] = "X-1";
  full.album[CD_TEXT_GENRE] = "Jazz";
  full.album[CD_TEXT_UPC_ISRC] = "0123456789012";
  full.genre_code = 9;
  full.tracks.resize(3);
  full.tracks[0][CD_TEXT_ARRANGER] = "Lee";
  full.tracks[0][CD_TEXT_UPC_ISRC] = "USABC1234567";
  full.tracks[2][CD_TEXT_MESSAGE] = "bye";
  CdText code_only;
  code_only.genre_code = 4;
  CdText blank;
  blank.tracks.resize(2);

  struct Case {
    const char* what;
    bool decoded;
    CdText text;
    std::string error, json;
  };
  const Case cases[] = {
      {"every kind of field", true, full, "",
       R"({"type":"image","cd_text":{"album":{"title":"Días \"live\"","disc_id":"X-1","genre":"Jazz",)"
       R"("upc_ean":"0123456789012","genre_code":9},"tracks":[{"number":3,"arranger":"Lee","isrc":"USABC1234567"},)"
       R"({"number":5,"message":"bye"}]}})"},
      {"only a genre code", true, code_only, "", R"({"type":"image","cd_text":{"album":{"genre_code":4},"tracks":[]}})"},
      {"damaged packs", false, CdText(), "pack 2 has a wrong CRC",
       R"({"type":"image","cd_text":{"album":{},"tracks":[],"error":"pack 2 has a wrong CRC"}})"},
      {"packs without text", true, blank, "", R"({"type":"image"})"},
      {"no packs", false, CdText(), "", R"({"type":"image"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_cd_text(c.decoded, c.text, c.error), c.json) << c.what;
}

}  // namespace
