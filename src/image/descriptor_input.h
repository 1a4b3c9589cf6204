// Helpers the descriptor parsers share: bounded whole-file reads, line splitting, name lookup
// next to a descriptor, extension handling, little/big-endian fields and message output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/byte_order.h"
#include "image/disc_image.h"

constexpr size_t CUE_SHEET_LIMIT = 4u << 20;
constexpr size_t CLONECD_LIMIT = 1u << 20;
constexpr size_t ALCOHOL_LIMIT = 16u << 20;

// Reads the whole file into text when its size is 1..limit bytes; false otherwise.
bool read_descriptor(const std::string& path, size_t limit, std::string& text);
// Takes the next non-empty line from rest (lines end at CR or LF); false when none is left.
bool next_line(std::string_view& rest, std::string_view& line);
bool ends_with_ignore_case(std::string_view text, std::string_view suffix);
// Everything up to and including the last '/' ("" when there is none).
std::string descriptor_folder(std::string_view path);
// The path with its final component's extension replaced (or ext appended when it has none).
std::string replace_extension(std::string_view path, std::string_view ext);
// A regular file (or a link to one); directories and missing files are not.
bool file_exists(const std::string& path);
// The file next to path named like it with ext: an exact name wins, else one that differs in ASCII
// case; the exact name (which may not exist) when neither is found.
std::string companion_file(std::string_view path, std::string_view ext);
// Size in bytes, or -1 for a missing file or a directory.
int64_t file_size_or_missing(const std::string& path);
// Turns a file name written in a descriptor into a path: UTF-8 or else Windows-1252, '\' as '/',
// relative names joined to folder with an exact match first and else a case-insensitive one per
// component, foreign absolute names ("C:\x\a.bin") looked up by their leaf name in folder when they
// do not resolve. The result names the file even when it does not exist (for messages and checks).
std::string resolve_descriptor_name(const std::string& folder, std::string_view name);

// A parser's result: 0 success, -1 failure. A failure with an empty message means "no memory".
struct LoadError {
  std::string message;
  int fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Completion shared by every format: the sessions note (unless the parser added it), the
// DVD/BD data rule and the CD layout.
void disc_image_complete(DiscImage* image, bool add_sessions_note);

// The parsers behind disc_image_load; each returns 0 with *out set, or -1 with the message.
int load_cue_sheet(const std::string& path, DiscImagePtr& out, LoadError& error);
int load_clonecd(const std::string& path, DiscImagePtr& out, LoadError& error);
int load_nero(const std::string& path, DiscImagePtr& out, LoadError& error);
int load_alcohol(const std::string& path, DiscImagePtr& out, LoadError& error);
