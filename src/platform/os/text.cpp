// UTF-8 text helpers.
#include "platform/os/text.h"

#include <cstdio>
#include <vector>

namespace {

// Length of the UTF-8 sequence starting at text[i]; 1 for a stray or truncated byte.
size_t sequence_length(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  // The lead byte's high bits give the length: 0xE2 >> 4 is 0xE, so 3 bytes. A continuation byte
  // or 0xF8 and above matches no pattern and counts as 1.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // Must come before the loop below, which would otherwise read past the end of a truncated
  // sequence.
  if (i + n > text.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

// The lead byte carries the top bits and each following byte six more: U+20AC gives 0xE2, 0x82,
// 0xAC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t utf8_length(std::string_view text) {
  size_t count = 0;
  // sequence_length returns at least 1, so the loop advances even through malformed bytes.
  for (size_t i = 0; i < text.size(); i += sequence_length(text, i)) ++count;
  return count;
}

std::string_view utf8_prefix(std::string_view text, size_t max_chars) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < max_chars; ++count) i += sequence_length(text, i);
  return text.substr(0, i);
}

std::string quoted_shortened(std::string_view text, size_t max_chars) {
  const size_t chars = utf8_length(text);
  std::string out(1, '"');
  if (chars <= max_chars) return out.append(text).append(1, '"');
  out.append(utf8_prefix(text, max_chars)).append("...\" (").append(std::to_string(chars));
  return out.append(" characters, shortened here)");
}

std::string_view utf8_prefix_bytes(std::string_view text, size_t max_bytes) {
  size_t i = 0;
  while (i < text.size()) {
    size_t n = sequence_length(text, i);
    // Stops before a character that would cross the limit, so the result may be shorter than
    // max_bytes.
    if (i + n > max_bytes) break;
    i += n;
  }
  return text.substr(0, i);
}

bool utf8_valid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = sequence_length(text, i);
    // A length of 1 on a non-ASCII byte is how sequence_length reports a stray or broken sequence.
    if (n == 1 && static_cast<unsigned char>(text[i]) >= 0x80) return false;
    i += n;
  }
  return true;
}

std::string windows1252_to_utf8(std::string_view bytes) {
  static const unsigned short high[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned c = static_cast<unsigned char>(ch);
    // Only 0x80 to 0x9F need the table; other bytes equal their code point, so 0xE9 becomes
    // U+00E9, written as 0xC3 0xA9.
    append_utf8(out, c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c);
  }
  return out;
}

std::string text_from_descriptor(std::string_view bytes) {
  // The choice covers the whole text: one malformed byte makes every byte convert singly,
  // including those of well-formed sequences.
  return utf8_valid(bytes) ? std::string(bytes) : windows1252_to_utf8(bytes);
}

std::string vformat_text(size_t max_chars, const char* format, va_list args) {
  char small[1024];
  va_list copy;
  // The first vsnprintf consumes its argument list, so it gets a copy and args stays usable for
  // the second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  std::string out;
  // n leaves out the terminator: 1023 bytes still fit in small, 1024 take the second pass.
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    // One extra byte gives vsnprintf room for its terminator; the resize after it drops that byte
    // again.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  // A character takes at least one byte, so text of no more than max_chars bytes needs no
  // counting.
  if (out.size() > max_chars) out.resize(utf8_prefix(out, max_chars).size());
  return out;
}

std::string format_text(size_t max_chars, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat_text(max_chars, format, args);
  va_end(args);
  return out;
}

void copy_text(char* dest, size_t capacity, std::string_view text) {
  if (!dest || capacity == 0) return;
  // One byte is kept for the terminator. With capacity 4, "a" followed by a 3-byte character
  // copies only "a".
  std::string_view fit = utf8_prefix_bytes(text, capacity - 1);
  fit.copy(dest, fit.size());
  dest[fit.size()] = '\0';
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  // Folding never changes the length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string trim_right(std::string_view text, std::string_view chars) {
  size_t end = text.find_last_not_of(chars);
  // npos means the text is empty or consists only of chars; both give an empty string.
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}
