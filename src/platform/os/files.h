// File and folder helpers: an owned file descriptor with HRESULT results, path facts, folder
// listings, case-insensitive name lookup, page-aligned buffers and a private temporary folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/com.h"

// An open file; closed on destruction. Every call returns S_OK or the errno as an HRESULT.
class File {
 public:
  File() = default;
  ~File() { close(); }
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  [[nodiscard]] HRESULT open_read(const std::string& path);
  [[nodiscard]] HRESULT open_read_write(const std::string& path);
  // Creates or truncates (mode 0644, or 0600 when private_to_user).
  [[nodiscard]] HRESULT create(const std::string& path, bool private_to_user = false);
  void close();
  void adopt(int fd) { close(); fd_ = fd; }  // takes ownership of an open descriptor
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Reads up to bytes at offset; done = bytes read (short only at the end of the file).
  [[nodiscard]] HRESULT read_at(uint64_t offset, void* buffer, size_t bytes, size_t& done) const;
  [[nodiscard]] HRESULT write_at(uint64_t offset, const void* buffer, size_t bytes);
  [[nodiscard]] HRESULT write_all(const void* buffer, size_t bytes);  // at the current position
  // Strided transfers of count pieces of piece bytes, the k-th at buffer + k * stride, to or from
  // the file's consecutive bytes from offset (a few vectored system calls, no copy). done counts
  // the bytes read, short only at the end of the file.
  [[nodiscard]] HRESULT read_strided_at(uint64_t offset, uint8_t* buffer, size_t count, size_t piece, size_t stride,
                                        size_t& done) const;
  [[nodiscard]] HRESULT write_strided_at(uint64_t offset, const uint8_t* buffer, size_t count, size_t piece,
                                         size_t stride);
  // Reads at the current position (a pipe too) until bytes are read or the input ends; done says how many.
  [[nodiscard]] HRESULT read_all(void* buffer, size_t bytes, size_t& done);
  [[nodiscard]] HRESULT size(uint64_t& bytes) const;  // of a block device too
  [[nodiscard]] HRESULT truncate(uint64_t bytes);
  [[nodiscard]] HRESULT sync();

 private:
  int fd_ = -1;
};

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool is_symlink = false;
  uint64_t size = 0;
  std::time_t modified = 0;  // last write time, seconds since 1970 (UTC)
  uint32_t mode = 0;          // st_mode: type and permission bits (the link's own for a link)
  std::time_t accessed = 0, changed = 0;  // last access and status change times
  uint32_t uid = 0, gid = 0;  // owner and group
  uint32_t links = 1;         // st_nlink
  uint64_t device = 0, inode = 0;
};

bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
[[nodiscard]] HRESULT file_size(const std::string& path, uint64_t& bytes);
[[nodiscard]] HRESULT delete_file(const std::string& path);  // S_OK also when it did not exist
// Entries of a folder (without "." and ".."), sorted by name; symbolic links are reported as such
// (is_symlink) and not followed. An entry whose status cannot be read is left out; with unreadable
// given, its name and errno's HRESULT are added there.
[[nodiscard]] HRESULT list_directory(const std::string& path, std::vector<DirEntry>& entries,
                                     std::vector<std::pair<std::string, HRESULT>>* unreadable = nullptr);
// The name of an entry of folder that equals name exactly, else ignoring ASCII case; empty if none.
std::string find_name_in_folder(const std::string& folder, std::string_view name);
std::string path_join(std::string_view folder, std::string_view name);
std::string path_folder(std::string_view path);  // "" for a bare name
std::string path_file_name(std::string_view path);
std::string path_extension_lower(std::string_view path);  // ".iso", or "" when none
// Writes data to path through a temporary file in the same folder, fsync and rename.
[[nodiscard]] HRESULT write_file_atomically(const std::string& path, const void* data, size_t bytes);

// Zero-filled page-aligned memory of a fixed size (for device and unbuffered I/O).
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  explicit AlignedBuffer(size_t bytes);
  ~AlignedBuffer();
  AlignedBuffer(AlignedBuffer&& o) noexcept;
  AlignedBuffer& operator=(AlignedBuffer&& o) noexcept;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A folder only this user can enter (mode 0700) under $TMPDIR or /tmp, removed with everything in
// it on destruction.
class TempFolder {
 public:
  TempFolder() = default;
  ~TempFolder() { remove(); }
  TempFolder(TempFolder&& o) noexcept;
  TempFolder& operator=(TempFolder&& o) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // with_process_id: the name carries this process's id after the prefix, so that
  // remove_stale_temp_folders can find it once the process is gone.
  [[nodiscard]] HRESULT create(std::string_view prefix = "kestrila-", bool with_process_id = false);
  void remove();
  // Keeps the folder on disk and stops owning it; returns its path.
  std::string release() { return std::exchange(path_, {}); }
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_join(path_, name); }
  bool exists() const { return !path_.empty(); }

 private:
  std::string path_;
};

// Removes the folders that TempFolder::create(prefix, true) made under $TMPDIR (or /tmp) for
// processes of this user that no longer run. Best effort: nothing is reported.
void remove_stale_temp_folders(std::string_view prefix);
