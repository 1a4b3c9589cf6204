// JSON strings and objects of kestrila-cli's --json output.
#include "cli/json_output.h"

#include <cstdio>

#include "platform/os/text.h"

CliOption cli_json_option() {
  return {"json", nullptr, "print JSON objects, one per line (schema: docs/cli-json.schema.json)"};
}

// Bytes from 0x80 up pass through as they are, so text has to be valid UTF-8 for the result to be
// valid JSON.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative, pass for a
    // control character and be escaped.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// body_ starts as "{", so a longer one already holds a member and needs a comma. value goes in
// unquoted and must be finished JSON; a repeated key is not detected.
JsonObject& JsonObject::member(const char* key, const std::string& value) {
  if (body_.size() > 1) body_ += ",";
  body_ += json_string(key) + ":" + value;
  return *this;
}

JsonObject& JsonObject::add(const char* key, std::string_view text) { return member(key, json_string(text)); }
JsonObject& JsonObject::add(const char* key, int64_t number) { return member(key, std::to_string(number)); }
JsonObject& JsonObject::add(const char* key, bool value) { return member(key, value ? "true" : "false"); }

JsonObject& JsonObject::add(const char* key, double number) {
  char text[40];
  std::snprintf(text, sizeof text, "%.3f", number);
  return member(key, text);
}

JsonObject& JsonObject::add(const char* key, const std::vector<double>& numbers) {
  std::string list = "[";
  for (size_t i = 0; i < numbers.size(); ++i) {
    char text[40];
    std::snprintf(text, sizeof text, "%s%.1f", i ? "," : "", numbers[i]);
    list += text;
  }
  return member(key, list + "]");
}

JsonObject& JsonObject::add(const char* key, const std::vector<JsonObject>& objects) {
  std::string list = "[";
  for (size_t i = 0; i < objects.size(); ++i) {
    if (i) list += ',';
    list += objects[i].text();
  }
  return member(key, list + "]");
}

// The object is copied in as text, so members added to it afterwards do not show up here.
JsonObject& JsonObject::add(const char* key, const JsonObject& object) { return member(key, object.text()); }

void JsonObject::print() const {
  std::printf("%s\n", text().c_str());
  // Standard output to a pipe is usually block-buffered; the flush lets a reader have each line at
  // once.
  std::fflush(stdout);
}

namespace {

// The fields present, each under its lower-case cue sheet name; false when none is.
bool add_cd_text_fields(JsonObject& object, const CdTextStrings& fields, bool track) {
  bool any = false;
  for (int f = 0; f < CD_TEXT_FIELD_COUNT; ++f) {
    if (fields[f].empty()) continue;
    const std::string key = ascii_lower(cd_text_field_name(f, track));
    object.add(key.c_str(), fields[f]);
    any = true;
  }
  return any;
}

}  // namespace

void add_cd_text(JsonObject& object, bool decoded, const CdText& text, const std::string& error) {
  // No member at all for decoded text that is empty, or for a failure without a reason.
  if (decoded ? text.empty() : error.empty()) return;
  JsonObject album;
  std::vector<JsonObject> tracks;
  if (decoded) {
    // The result is ignored because the album is written even when it stays {}.
    add_cd_text_fields(album, text.album, false);
    if (text.genre_code) album.add("genre_code", static_cast<int64_t>(text.genre_code));
    for (size_t t = 0; t < text.tracks.size(); ++t) {
      JsonObject track;
      track.add("number", static_cast<int64_t>(text.first_track + static_cast<int>(t)));
      // A track with no field is left out, so the numbers may have gaps: with first_track 1 and an
      // empty second entry, the list holds 1 and 3.
      if (add_cd_text_fields(track, text.tracks[t], true)) tracks.push_back(track);
    }
  }
  JsonObject cd_text;
  cd_text.add("album", album).add("tracks", tracks);
  if (!decoded) cd_text.add("error", error);
  object.add("cd_text", cd_text);
}
