// File and folder helpers over POSIX calls.
#include "platform/os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/os/text.h"

// Wraps POSIX descriptors, paths, page-aligned memory and temporary folders for callers that
// expect HRESULTs. The owning types mark "nothing held" with -1, null or an empty path, and a move
// leaves that mark in its source, so one object releases the resource. A File must be opened or
// adopted before I/O: the _at calls take explicit offsets and leave the file position alone, while
// write_all and read_all advance it. Transfers loop because the system may move fewer bytes than
// asked or be interrupted by a signal. Temporary folders are created and swept under the same base
// folder.
File::File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

File& File::operator=(File&& o) noexcept {
  // Without this test a self-move would close the very descriptor it is about to keep.
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

[[nodiscard]] static HRESULT open_fd(int& fd, const std::string& path, int flags, mode_t mode) {
  // A failed open stores -1, so the File then counts as closed. O_CLOEXEC keeps the descriptor
  // from leaking into programs this process starts.
  fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  return fd < 0 ? hresult_from_errno() : S_OK;
}

HRESULT File::open_read(const std::string& path) {
  close();
  return open_fd(fd_, path, O_RDONLY, 0);
}

HRESULT File::open_read_write(const std::string& path) {
  close();
  return open_fd(fd_, path, O_RDWR, 0);
}

HRESULT File::create(const std::string& path, bool private_to_user) {
  close();
  return open_fd(fd_, path, O_RDWR | O_CREAT | O_TRUNC, private_to_user ? 0600 : 0644);
}

void File::close() {
  // The member is reset as the descriptor is handed over, so a second close, or the destructor
  // after one, does nothing. A stale number could by then belong to another open file.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

HRESULT File::read_at(uint64_t offset, void* buffer, size_t bytes, size_t& done) const {
  done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < bytes) {
    // Each pass asks only for what is still missing: after 3000 of 8192 bytes, the next call reads
    // 5192 bytes at offset + 3000. A return of 0 means the end of the file, which is S_OK with a
    // short done.
    ssize_t n = ::pread(fd_, p + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return hresult_from_errno();
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return S_OK;
}

HRESULT File::write_at(uint64_t offset, const void* buffer, size_t bytes) {
  auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::pwrite(fd_, p + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return hresult_from_errno();
    }
    if (n == 0) return HRESULT_FROM_WIN32(ENOSPC);  // stores nothing: the disk is full
    done += static_cast<size_t>(n);
  }
  return S_OK;
}

namespace {

// The iovecs for the bytes of a strided transfer from position done on (at most 1024 of them).
int strided_iovecs(const uint8_t* buffer, size_t count, size_t piece, size_t stride, size_t done, iovec* iov) {
  int n = 0;
  // Resumes in the middle of a piece. With piece 2048, stride 2352 and done 5000, k is 2 and skip
  // 904, so the first iovec starts at 2 * 2352 + 904 = 5608 and holds 1144 bytes; later pieces
  // start whole. The limit of 1024 is the most iovecs Linux accepts in one call. piece must not be
  // 0, which the callers' loop conditions ensure.
  for (size_t k = done / piece, skip = done % piece; k < count && n < 1024; ++k, skip = 0)
    iov[n++] = iovec{const_cast<uint8_t*>(buffer) + k * stride + skip, piece - skip};
  return n;
}

}  // namespace

HRESULT File::read_strided_at(uint64_t offset, uint8_t* buffer, size_t count, size_t piece, size_t stride,
                              size_t& done) const {
  done = 0;
  std::vector<iovec> iov(1024);
  while (done < count * piece) {
    // The iovecs are rebuilt from done on every pass, since a call can stop inside a piece or
    // leave pieces beyond the first 1024.
    const int n = strided_iovecs(buffer, count, piece, stride, done, iov.data());
    ssize_t got = ::preadv(fd_, iov.data(), n, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return hresult_from_errno();
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return S_OK;
}

HRESULT File::write_strided_at(uint64_t offset, const uint8_t* buffer, size_t count, size_t piece, size_t stride) {
  size_t done = 0;
  std::vector<iovec> iov(1024);
  while (done < count * piece) {
    const int n = strided_iovecs(buffer, count, piece, stride, done, iov.data());
    ssize_t put = ::pwritev(fd_, iov.data(), n, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return hresult_from_errno();
    }
    if (put == 0) return HRESULT_FROM_WIN32(ENOSPC);  // stores nothing: the disk is full
    done += static_cast<size_t>(put);
  }
  return S_OK;
}

HRESULT File::write_all(const void* buffer, size_t bytes) {
  auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::write(fd_, p + done, bytes - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return hresult_from_errno();
    }
    done += static_cast<size_t>(n);
  }
  return S_OK;
}

HRESULT File::read_all(void* buffer, size_t bytes, size_t& done) {
  auto* p = static_cast<uint8_t*>(buffer);
  done = 0;
  while (done < bytes) {
    ssize_t n = ::read(fd_, p + done, bytes - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return hresult_from_errno();
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return S_OK;
}

HRESULT File::size(uint64_t& bytes) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return hresult_from_errno();
  bytes = static_cast<uint64_t>(st.st_size);
  // fstat gives no usable st_size for a block device, so the kernel is asked for its capacity in
  // bytes, which replaces the value set above.
  if (S_ISBLK(st.st_mode) && ::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return hresult_from_errno();
  return S_OK;
}

HRESULT File::truncate(uint64_t bytes) {
  return ::ftruncate(fd_, static_cast<off_t>(bytes)) == 0 ? S_OK : hresult_from_errno();
}

HRESULT File::sync() { return ::fsync(fd_) == 0 ? S_OK : hresult_from_errno(); }

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a folder counts as a folder here, unlike in
  // list_directory.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

HRESULT file_size(const std::string& path, uint64_t& bytes) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return hresult_from_errno();
  bytes = static_cast<uint64_t>(st.st_size);
  return S_OK;
}

HRESULT delete_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return S_OK;
  return hresult_from_errno();
}

HRESULT list_directory(const std::string& path, std::vector<DirEntry>& entries,
                       std::vector<std::pair<std::string, HRESULT>>* unreadable) {
  entries.clear();
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return hresult_from_errno();
  while (dirent* d = ::readdir(dir)) {
    if (!std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, "..")) continue;
    DirEntry e;
    e.name = d->d_name;
    struct stat st;
    // Looks the name up relative to the open folder, so no full path is built, and describes a
    // link itself instead of its target.
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (unreadable) unreadable->emplace_back(d->d_name, hresult_from_errno());
      continue;
    }
    e.is_symlink = S_ISLNK(st.st_mode);
    e.is_directory = S_ISDIR(st.st_mode);
    // Only regular files report a size; folders, links and devices are listed with 0.
    e.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    e.modified = st.st_mtim.tv_sec;
    e.mode = st.st_mode;
    e.accessed = st.st_atim.tv_sec;
    e.changed = st.st_ctim.tv_sec;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    e.links = static_cast<uint32_t>(st.st_nlink);
    e.device = st.st_dev;
    e.inode = st.st_ino;
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return S_OK;
}

std::string find_name_in_folder(const std::string& folder, std::string_view name) {
  std::string dir = folder.empty() ? std::string(".") : folder;
  // An exact match wins before the folder is listed, so with both "A.TXT" and "a.txt" present each
  // can still be reached by its own spelling.
  if (path_exists(path_join(dir, name))) return std::string(name);
  std::vector<DirEntry> entries;
  if (FAILED(list_directory(dir, entries))) return {};
  // The entries are sorted by bytes, so among several names that differ only in case the choice is
  // stable: "README" is taken before "Readme".
  for (auto& e : entries)
    if (equals_ignore_case(e.name, name)) return e.name;
  return {};
}

std::string path_join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  // Adds a slash only where one is lacking: "/" and "a" give "/a", "dir" and "a" give "dir/a".
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string path_folder(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // The root keeps its slash: "/a" yields "/", where the general case would yield an empty string,
  // which stands for a bare name.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string path_file_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string path_extension_lower(std::string_view path) {
  std::string name = path_file_name(path);
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".profile" gives "", while "a.tar.GZ"
  // gives ".gz".
  if (dot == std::string::npos || dot == 0) return {};
  return ascii_lower(std::string_view(name).substr(dot));
}

HRESULT write_file_atomically(const std::string& path, const void* data, size_t bytes) {
  // The temporary file sits beside the target because rename works only within one file system.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return hresult_from_errno();
  File file;
  file.adopt(fd);
  HRESULT hr = file.write_all(data, bytes);
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // incomplete contents. On any failure the temporary file is unlinked and the old target stays as
  // it was.
  if (SUCCEEDED(hr)) hr = file.sync();
  file.close();
  if (SUCCEEDED(hr) && ::rename(tmp.c_str(), path.c_str()) != 0) hr = hresult_from_errno();
  if (FAILED(hr)) ::unlink(tmp.c_str());
  return hr;
}

AlignedBuffer::AlignedBuffer(size_t bytes) {
  size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // aligned_alloc wants a multiple of the alignment: with 4096-byte pages, 5000 bytes become 8192,
  // while size_ stays 5000. A request for 0 still gets one page, so a null data_ after this
  // constructor means that the allocation failed.
  size_t rounded = (bytes + page - 1) / page * page;
  if (rounded == 0) rounded = page;
  void* p = std::aligned_alloc(page, rounded);
  if (!p) return;
  std::memset(p, 0, rounded);
  data_ = static_cast<uint8_t*>(p);
  size_ = bytes;
}

AlignedBuffer::~AlignedBuffer() { std::free(data_); }

AlignedBuffer::AlignedBuffer(AlignedBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& o) noexcept {
  if (this != &o) {
    std::free(data_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

TempFolder::TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}

TempFolder& TempFolder::operator=(TempFolder&& o) noexcept {
  if (this != &o) {
    // The folder held so far is deleted from disk before the other one is taken over.
    remove();
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

namespace {
std::string temp_base() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}
}  // namespace

HRESULT TempFolder::create(std::string_view prefix, bool with_process_id) {
  remove();
  std::string leaf(prefix);
  // Gives names such as prefix + "1234-" + six random characters, the form that
  // remove_stale_temp_folders parses.
  if (with_process_id) leaf += std::to_string(::getpid()) + "-";
  std::string pattern = path_join(temp_base(), leaf + "XXXXXX");
  if (!::mkdtemp(pattern.data())) return hresult_from_errno();  // mkdtemp creates it 0700
  // Stored only once mkdtemp has succeeded, so remove never acts on a folder this object did not
  // create.
  path_ = pattern;
  return S_OK;
}

void remove_stale_temp_folders(std::string_view prefix) {
  DIR* dir = ::opendir(temp_base().c_str());
  if (!dir) return;  // nothing to tidy where nothing can be listed
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (!name.starts_with(prefix)) continue;
    std::string rest(name.substr(prefix.size()));
    char* end = nullptr;
    long pid = std::strtol(rest.c_str(), &end, 10);
    // Demands digits followed by "-" and a positive number. Folders made without a process id are
    // normally passed over here, and kill never sees 0 or a negative value, which would address
    // process groups.
    if (end == rest.c_str() || *end != '-' || pid <= 0) continue;
    // Signal 0 delivers nothing and only tests whether the process exists. Just ESRCH proves it
    // gone; EPERM means that it runs under another user.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to judge
    std::string path = path_join(temp_base(), std::string(name));
    struct stat st;
    // lstat does not follow links, so a symbolic link with a matching name is skipped, as are
    // folders of other users.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) stale.push_back(path);
  }
  ::closedir(dir);
  // Deletion waits until the listing is closed, so the folder is not changed while readdir walks
  // it.
  for (const std::string& path : stale) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // best effort: what stays is tried again at the next start
  }
}

void TempFolder::remove() {
  // An empty path means nothing is owned, as after release, a move or an earlier remove.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}
