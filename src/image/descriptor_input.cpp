#include "image/descriptor_input.h"

#include <sys/stat.h>

#include <cstdarg>
#include <vector>

#include "platform/os/files.h"
#include "platform/os/text.h"

bool read_descriptor(const std::string& path, size_t limit, std::string& text) {
  File file;
  if (FAILED(file.open_read(path))) return false;
  uint64_t size = 0;
  if (FAILED(file.size(size)) || size < 1 || size > limit) return false;
  text.assign(static_cast<size_t>(size), '\0');
  size_t done = 0;
  if (FAILED(file.read_at(0, text.data(), text.size(), done)) || done != text.size()) return false;
  return true;
}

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
  return text.size() >= suffix.size() && equals_ignore_case(text.substr(text.size() - suffix.size()), suffix);
}

std::string descriptor_folder(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string replace_extension(std::string_view path, std::string_view ext) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) path = path.substr(0, dot);
  return std::string(path) + std::string(ext);
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string companion_file(std::string_view path, std::string_view ext) {
  std::string exact = replace_extension(path, ext);
  if (file_exists(exact)) return exact;
  std::string folder = descriptor_folder(exact);
  std::string actual = find_name_in_folder(folder.empty() ? "." : folder, exact.substr(folder.size()));
  if (!actual.empty() && file_exists(folder + actual)) return folder + actual;
  return exact;
}

int64_t file_size_or_missing(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

namespace {

// Follows a relative name component by component below folder: an exact name wins, else a name
// that differs only in ASCII case. Components that are not found are kept as written.
std::string follow_relative(const std::string& folder, std::string_view name) {
  std::string path = folder;
  bool found = true;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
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
    if (!leaf.empty()) {
      std::string local = follow_relative(folder, leaf);
      if (file_exists(local)) path = local;
    }
  }
  return std::string(utf8_prefix(path, IMAGE_PATH_CHARS - 1));
}

int LoadError::fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  message = vformat_text(IMAGE_ERROR_SIZE, format, args);
  va_end(args);
  return -1;
}
