/*
 * Turns the names and bytes found in image descriptors into usable paths, sizes and text for the
 * parsers. A parser typically reads its descriptor whole, walks it line by line through views into
 * that buffer, and resolves each data file name against the descriptor's folder. Name lookups
 * build on one another: split the path, try the exact name, then search the folder ignoring case.
 * Existence checks go through stat, so symbolic links are followed. Functions returning a path
 * hand back a best guess even when nothing was found, so callers still have to check that the file
 * exists.
 */
#include "image/descriptor_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/os/files.h"
#include "platform/os/text.h"

HRESULT read_descriptor(const std::string& path, size_t limit, std::string& text) {
  uint64_t size = 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return hresult_from_errno();
  if (!S_ISREG(st.st_mode)) return HRESULT_FROM_WIN32(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  File file;
  if (HRESULT hr = file.open_read(path); FAILED(hr)) return hr;
  // The size comes from the opened file rather than from st, so it belongs to the same file that
  // is read below.
  if (HRESULT hr = file.size(size); FAILED(hr)) return hr;
  if (size < 1 || size > limit) return E_FAIL;
  text.assign(static_cast<size_t>(size), '\0');
  size_t done = 0;
  if (HRESULT hr = file.read_at(0, text.data(), text.size(), done); FAILED(hr)) return hr;
  // A short read means the file shrank after its size was taken; text then still has zero bytes at
  // its end and must not be parsed.
  return done == text.size() ? S_OK : E_FAIL;
}

// Skipping leading CR and LF swallows both blank lines and the second half of a CR LF pair:
// "\r\nA\r\nB" yields "A" and leaves "\r\nB". The line is a view into the caller's buffer, which
// must outlive it, and it is left unchanged when the result is false.
bool next_line(std::string_view& rest, std::string_view& line) {
  size_t start = rest.find_first_not_of("\r\n");
  if (start == std::string_view::npos) {
    rest = {};
    return false;
  }
  size_t end = rest.find_first_of("\r\n", start);
  if (end == std::string_view::npos) end = rest.size();
  line = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return true;
}

bool ends_with_ignore_case(std::string_view text, std::string_view suffix) {
  // The length test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && equals_ignore_case(text.substr(text.size() - suffix.size()), suffix);
}

std::string descriptor_folder(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string replace_extension(std::string_view path, std::string_view ext) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "a.b/disc" with ".ccd" becomes
  // "a.b/disc.ccd", not "a.ccd".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) path = path.substr(0, dot);
  return std::string(path) + std::string(ext);
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_but_not_regular(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool is_block_device(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

std::string companion_file(std::string_view path, std::string_view ext) {
  std::string exact = replace_extension(path, ext);
  if (file_exists(exact)) return exact;
  std::string folder = descriptor_folder(exact);
  // An empty folder is searched as "." but stays empty in the result, so a relative path remains
  // relative.
  std::string actual = find_name_in_folder(folder.empty() ? "." : folder, exact.substr(folder.size()));
  if (!actual.empty() && file_exists(folder + actual)) return folder + actual;
  return exact;
}

HRESULT data_file_size(const std::string& path, uint64_t& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return hresult_from_errno();
  if (S_ISREG(st.st_mode)) {
    bytes = static_cast<uint64_t>(st.st_size);
    return S_OK;
  }
  if (!S_ISBLK(st.st_mode)) return HRESULT_FROM_WIN32(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // For a block device st_size does not hold the capacity, so the device is opened and asked for
  // it.
  File device;
  if (HRESULT hr = device.open_read(path); FAILED(hr)) return hr;
  return device.size(bytes);
}

// Both paths are resolved first, so ".." and symbolic links cannot hide where the file really
// lies. A file that does not resolve is compared as written, and if the folder does not resolve
// the file counts as outside.
std::string outside_folder(const std::string& folder, const std::string& path) {
  char* real_folder = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  char* real_path = ::realpath(path.c_str(), nullptr);
  std::string inside = real_folder ? std::string(real_folder) : std::string();
  std::string file = real_path ? std::string(real_path) : path;
  std::free(real_folder);
  std::free(real_path);
  // Without the closing slash, "/a/disc2/x.bin" would pass as being inside "/a/disc".
  if (!inside.empty() && inside.back() != '/') inside += '/';
  return !inside.empty() && file.compare(0, inside.size(), inside) == 0 ? std::string() : file;
}

namespace {

// Follows a relative name component by component below folder: an exact name wins, else a name
// that differs only in ASCII case. Components that are not found are kept as written.
std::string follow_relative(const std::string& folder, std::string_view name) {
  std::string path = folder;
  // Cleared at the first component without a match; the rest is then appended without searching,
  // as there is no known folder to search.
  bool found = true;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    // Leading and doubled slashes give empty parts, which add nothing to the path.
    if (part.empty()) continue;
    std::string actual;
    if (found && part != "." && part != "..") actual = find_name_in_folder(path.empty() ? "." : path, part);
    if (actual.empty()) {
      found = false;
      actual = std::string(part);
    }
    if (!path.empty() && path.back() != '/') path += '/';
    path += actual;
  }
  return path;
}

}  // namespace

// Example: "C:\rips\a.bin" with folder "/d/" becomes "C:/rips/a.bin"; if no such file exists, the
// leaf "a.bin" is tried and "/d/a.bin" is returned when it is a regular file.
std::string resolve_descriptor_name(const std::string& folder, std::string_view raw) {
  std::string name = text_from_descriptor(raw);
  for (char& c : name)
    if (c == '\\') c = '/';
  name = std::string(utf8_prefix(name, IMAGE_PATH_CHARS - 1));
  if (name.empty()) return {};
  bool foreign = name.size() >= 2 && name[1] == ':';
  std::string path;
  if (foreign)
    path = name;
  else if (!name.empty() && name[0] == '/')
    path = file_exists(name) ? name : follow_relative("/", name);
  else
    path = follow_relative(folder, name);
  if ((foreign || name[0] == '/') && !file_exists(path)) {
    // A name written on another machine: try its leaf next to the descriptor.
    std::string leaf = name.substr(name.find_last_of('/') == std::string::npos ? (foreign ? 2 : 0)
                                                                                : name.find_last_of('/') + 1);
    // A name ending in a slash has no leaf, so the path stays as it was.
    if (!leaf.empty()) {
      std::string local = follow_relative(folder, leaf);
      if (file_exists(local)) path = local;
    }
  }
  // Joining the folder can make the path longer than the name cut above, so it is cut again to
  // what ImageFile::path can hold.
  return std::string(utf8_prefix(path, IMAGE_PATH_CHARS - 1));
}

Status load_fail(HRESULT code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string reason = vformat_text(IMAGE_ERROR_SIZE, format, args);
  va_end(args);
  return status_fail(code, std::move(reason));
}

void disc_image_load_cd_text_packs(DiscImage* image, const uint8_t* packs, size_t count, const std::string& what) {
  CdText text;
  std::string error;
  // A count of zero skips the decoder and leaves error empty, which is why the note has a default
  // reason.
  if (count == 0 || !cd_text_decode(packs, count, text, error)) {
    disc_image_add_note(image, "%s is damaged (%s); it is not used.", what.c_str(),
                        error.empty() ? "no CD-TEXT packs" : error.c_str());
    return;
  }
  // The decoded text is encoded again there, so the image stores the encoder's packs and not the
  // descriptor's bytes.
  disc_image_set_cd_text(image, text);
}
