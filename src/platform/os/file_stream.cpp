// IStream over a file descriptor: sequential reads and writes at a position, seeking, Stat.
#include "platform/os/file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/com/read_only_stream.h"

namespace {

// Owns the descriptor and closes it at the end. All transfers use pread and pwrite at position_,
// so the descriptor's own file offset plays no part.
class FileStream final : public ReadOnlyStream {
 public:
  FileStream(int fd, bool writable) : fd_(fd), writable_(writable) {}

  [[nodiscard]] HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (!pv && cb) return STG_E_INVALIDFUNCTION;
    size_t got = 0;
    // pread may deliver less than asked, so it is repeated until cb bytes are there, the file ends
    // or an error occurs; an interrupted call is simply retried.
    while (got < cb) {
      ssize_t n = ::pread(fd_, static_cast<char*>(pv) + got, cb - got, static_cast<off_t>(position_ + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return STG_E_READFAULT;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    position_ += got;
    if (pcbRead) *pcbRead = static_cast<ULONG>(got);
    // Reaching the end is no error: 200 bytes asked at position 4000 of a 4096-byte file give 96
    // and S_FALSE.
    return got == cb ? S_OK : S_FALSE;
  }
  [[nodiscard]] HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (!writable_) return ReadOnlyStream::Write(pv, cb, pcbWritten);
    if (pcbWritten) *pcbWritten = 0;
    size_t put = 0;
    while (put < cb) {
      ssize_t n = ::pwrite(fd_, static_cast<const char*>(pv) + put, cb - put, static_cast<off_t>(position_ + put));
      if (n < 0 && errno == EINTR) continue;
      // Zero counts as a failure too, since retrying might never end. The position still moves
      // past the bytes already written, and their count is reported.
      if (n <= 0) {
        position_ += put;
        if (pcbWritten) *pcbWritten = static_cast<ULONG>(put);
        return STG_E_WRITEFAULT;
      }
      put += static_cast<size_t>(n);
    }
    position_ += put;
    if (pcbWritten) *pcbWritten = static_cast<ULONG>(put);
    return S_OK;
  }
  [[nodiscard]] HRESULT SetSize(uint64_t size) override {
    if (!writable_) return ReadOnlyStream::SetSize(size);
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? S_OK : STG_E_WRITEFAULT;
  }
  [[nodiscard]] HRESULT Commit(DWORD) override {
    // fsync makes a write error that the kernel met after pwrite returned show up here.
    if (writable_ && ::fsync(fd_) != 0) return STG_E_WRITEFAULT;
    return S_OK;
  }
  [[nodiscard]] HRESULT Stat(STATSTG* statstg, DWORD flags) override {
    HRESULT hr = ReadOnlyStream::Stat(statstg, flags);
    if (SUCCEEDED(hr)) statstg->grfMode = writable_ ? STGM_WRITE : STGM_READ;
    return hr;
  }

 private:
  ~FileStream() override { ::close(fd_); }
  [[nodiscard]] HRESULT stream_size(uint64_t& size) const override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return hresult_from_errno();
    size = static_cast<uint64_t>(st.st_size);
    return S_OK;
  }
  ReadOnlyStream* clone_at_start() const override {
    // The duplicate gives the copy a descriptor it can close on its own. Both share one open file,
    // so a flock taken on it lasts until the last of them is closed.
    int fd = ::dup(fd_);
    if (fd < 0) return nullptr;
    auto* copy = new (std::nothrow) FileStream(fd, writable_);
    if (!copy) ::close(fd);
    return copy;
  }

  int fd_;
  bool writable_;
};

}  // namespace

HRESULT SHCreateStreamOnFileEx(const char* path, DWORD mode, DWORD, VARIANT_BOOL create, IStream*,
                               IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (!path) return E_INVALIDARG;
  DWORD access = mode & 0x3;
  // The two low bits select read (0), write (1) or both (2); 3 is no access mode.
  if (access == 0x3) return E_INVALIDARG;
  int flags = O_CLOEXEC | (access == STGM_READ ? O_RDONLY : access == STGM_WRITE ? O_WRONLY : O_RDWR);
  if ((mode & STGM_CREATE) || create != VARIANT_FALSE) {
    // Creating also truncates, which makes no sense for a stream that cannot write.
    if (access == STGM_READ) return E_INVALIDARG;
    flags |= O_CREAT | O_TRUNC;
  }
  int fd = ::open(path, flags, 0644);
  if (fd < 0) return hresult_from_errno();
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return HRESULT_FROM_WIN32(EISDIR);
  }
  // Sharing: a reader that denies writers and an exclusive writer take advisory locks, so two
  // Kestrila processes do not write an image another one is reading.
  if (mode & (STGM_SHARE_DENY_WRITE | STGM_SHARE_EXCLUSIVE)) {
    // Readers that deny writers share LOCK_SH and can coexist, while a writer or an exclusive
    // opener needs LOCK_EX. With LOCK_NB a conflict fails at once as EBUSY instead of waiting.
    int lock = (mode & STGM_SHARE_EXCLUSIVE) || access != STGM_READ ? LOCK_EX : LOCK_SH;
    if (::flock(fd, lock | LOCK_NB) != 0) {
      ::close(fd);
      return HRESULT_FROM_WIN32(EBUSY);
    }
  }
  *stream = new FileStream(fd, access != STGM_READ);
  return S_OK;
}
