// JSON output of kestrila-cli (--json): one object per line on standard output, in the schema of
// docs/cli-json.schema.json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_command.h"
#include "formats/cd_text.h"

// The --json option of a command.
CliOption cli_json_option();

// text as a JSON string, quotes included (UTF-8 kept; control characters escaped).
std::string json_string(std::string_view text);

// One JSON object, written member by member in the order added.
class JsonObject {
 public:
  JsonObject& add(const char* key, std::string_view text);
  JsonObject& add(const char* key, const char* text) { return add(key, std::string_view(text)); }
  JsonObject& add(const char* key, int64_t number);
  JsonObject& add(const char* key, double number);
  JsonObject& add(const char* key, bool value);
  JsonObject& add(const char* key, const std::vector<double>& numbers);
  JsonObject& add(const char* key, const std::vector<JsonObject>& objects);
  JsonObject& add(const char* key, const JsonObject& object);
  // The object's text without a line end.
  std::string text() const { return body_ + "}"; }
  // Prints the object as one line on standard output.
  void print() const;

 private:
  JsonObject& member(const char* key, const std::string& value);
  std::string body_ = "{";
};

// Adds the cd_text member of a media or image object when there is text to tell: decoded text
// gives {"album":{FIELDS},"tracks":[{"number":N,FIELDS}...]} (the fields present, named as cue
// sheets name them in lower case: title, performer, ..., upc_ean / isrc, and genre_code; a track
// only with a field), packs that could not be decoded {"album":{},"tracks":[],"error":REASON}.
void add_cd_text(JsonObject& object, bool decoded, const CdText& text, const std::string& error);
