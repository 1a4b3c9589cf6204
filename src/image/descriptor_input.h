// Helpers the descriptor parsers share: bounded whole-file reads, line splitting, name lookup
// next to a descriptor, extension handling, little/big-endian fields and message output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/byte_order.h"
#include "image/disc_image.h"
#include "platform/os/status.h"

constexpr size_t CUE_SHEET_LIMIT = 4u << 20;
constexpr size_t CLONECD_LIMIT = 1u << 20;
constexpr size_t ALCOHOL_LIMIT = 16u << 20;

// Reads the whole file into text when its size is 1..limit bytes. A file that cannot be opened or
// read fails with its errno code, one that is not a regular file with EISDIR or EINVAL (a pipe would
// block the open), an empty, oversized or shrinking one with E_FAIL.
[[nodiscard]] HRESULT read_descriptor(const std::string& path, size_t limit, std::string& text);
// Takes the next non-empty line from rest (lines end at CR or LF); false when none is left.
bool next_line(std::string_view& rest, std::string_view& line);
bool ends_with_ignore_case(std::string_view text, std::string_view suffix);
// Everything up to and including the last '/' ("" when there is none).
std::string descriptor_folder(std::string_view path);
// The path with its final component's extension replaced (or ext appended when it has none).
std::string replace_extension(std::string_view path, std::string_view ext);
// A regular file (or a link to one); directories, pipes, devices and missing files are not.
bool file_exists(const std::string& path);
// Something that exists under path but is not a regular file (a pipe, a device, a folder).
bool exists_but_not_regular(const std::string& path);
bool is_block_device(const std::string& path);
// The file next to path named like it with ext: an exact name wins, else one that differs in ASCII
// case; the exact name (which may not exist) when neither is found.
std::string companion_file(std::string_view path, std::string_view ext);
// Size in bytes of a regular file or a block device; the errno code when it cannot be examined,
// EISDIR for a folder and EINVAL for anything else (a pipe, a socket).
[[nodiscard]] HRESULT data_file_size(const std::string& path, uint64_t& bytes);
// The real path of a file that lies outside folder (and its subfolders), or "" when it is inside.
std::string outside_folder(const std::string& folder, const std::string& path);
// Turns a file name written in a descriptor into a path: UTF-8 or else Windows-1252, '\' as '/',
// relative names joined to folder with an exact match first and else a case-insensitive one per
// component, foreign absolute names ("C:\x\a.bin") looked up by their leaf name in folder when they
// do not resolve. The result names the file even when it does not exist (for messages and checks).
std::string resolve_descriptor_name(const std::string& folder, std::string_view name);

// A parser's failure: the code and the reason, formatted from format. The reason does not name the
// descriptor; disc_image_load puts the path the user gave in front of it.
Status load_fail(HRESULT code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The image's CD-TEXT from count packs of a lead-in that a descriptor carries (what names them at
// the start of a sentence: "The [CDText] section"); damaged packs become a note and no text.
void disc_image_load_cd_text_packs(DiscImage* image, const uint8_t* packs, size_t count, const std::string& what);

// Completion shared by every format: the sessions note (unless the parser added it), the
// DVD/BD data rule and the CD layout.
void disc_image_complete(DiscImage* image, bool add_sessions_note);

// The parsers behind disc_image_load; each sets out on success. A failure is the reason alone (see
// load_fail) with its code: the errno code where the descriptor or a data file could not be opened
// or read (ENOENT for a data file it names that is not there, EINVAL for one that is not a regular
// file), E_OUTOFMEMORY when no image could be allocated, the audio decoder's code for an audio file
// it rejects, and E_FAIL for a malformed or unsupported descriptor.
Status load_cue_sheet(const std::string& path, DiscImagePtr& out);
Status load_clonecd(const std::string& path, DiscImagePtr& out);
Status load_nero(const std::string& path, DiscImagePtr& out);
Status load_alcohol(const std::string& path, DiscImagePtr& out);
