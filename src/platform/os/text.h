// UTF-8 text helpers: printf-style formatting into bounded results that never cut a character,
// character counting, Windows-1252 fallback, and ASCII case folding for name lookups.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Number of Unicode characters (code points) in UTF-8 text; stray bytes count as one each.
size_t utf8_length(std::string_view text);
// The longest prefix of text holding at most max_chars characters.
std::string_view utf8_prefix(std::string_view text, size_t max_chars);
// The longest prefix that fits in max_bytes bytes without cutting a character.
std::string_view utf8_prefix_bytes(std::string_view text, size_t max_bytes);
bool utf8_valid(std::string_view text);
// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, uint32_t code_point);
// Windows-1252 bytes to UTF-8 (undefined positions map to U+FFFD).
std::string windows1252_to_utf8(std::string_view bytes);
// UTF-8 as is when valid, otherwise read as Windows-1252.
std::string text_from_descriptor(std::string_view bytes);

// printf into a string, then cut to at most max_chars characters.
std::string format_text(size_t max_chars, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string vformat_text(size_t max_chars, const char* format, va_list args);
// text in double quotes; longer than max_chars characters, its first max_chars and how many it has
// ("start..." (N characters, shortened here)), so a line quoting it reads whole.
std::string quoted_shortened(std::string_view text, size_t max_chars);
// Copies text into dest (capacity bytes, capacity > 0): cut on a character boundary, terminated.
void copy_text(char* dest, size_t capacity, std::string_view text);

std::string ascii_lower(std::string_view text);
bool equals_ignore_case(std::string_view a, std::string_view b);  // ASCII letters fold
std::string trim_right(std::string_view text, std::string_view chars = " ");
