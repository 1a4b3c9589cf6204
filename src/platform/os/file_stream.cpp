// IStream over a file descriptor: sequential reads and writes at a position, seeking, Stat.
#include "platform/os/file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/com/com_ptr.h"

namespace {

class FileStream final : public IStream {
 public:
  FileStream(int fd, bool writable) : fd_(fd), writable_(writable) {}

  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream)) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IStream*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override {
    ULONG n = refs_.drop();
    if (!n) delete this;
    return n;
  }
  [[nodiscard]] HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (!pv && cb) return STG_E_INVALIDFUNCTION;
    size_t got = 0;
    while (got < cb) {
      ssize_t n = ::pread(fd_, static_cast<char*>(pv) + got, cb - got, static_cast<off_t>(position_ + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return STG_E_READFAULT;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    position_ += got;
    if (pcbRead) *pcbRead = static_cast<ULONG>(got);
    return got == cb ? S_OK : S_FALSE;
  }
  [[nodiscard]] HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!writable_) return STG_E_ACCESSDENIED;
    size_t put = 0;
    while (put < cb) {
      ssize_t n = ::pwrite(fd_, static_cast<const char*>(pv) + put, cb - put, static_cast<off_t>(position_ + put));
      if (n < 0 && errno == EINTR) continue;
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
  [[nodiscard]] HRESULT Seek(int64_t move, DWORD origin, uint64_t* new_position) override {
    int64_t base = 0;
    if (origin == STREAM_SEEK_CUR) base = static_cast<int64_t>(position_);
    else if (origin == STREAM_SEEK_END) {
      struct stat st;
      if (::fstat(fd_, &st) != 0) return STG_E_INVALIDFUNCTION;
      base = st.st_size;
    } else if (origin != STREAM_SEEK_SET) {
      return STG_E_INVALIDFUNCTION;
    }
    if (base + move < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(base + move);
    if (new_position) *new_position = position_;
    return S_OK;
  }
  [[nodiscard]] HRESULT SetSize(uint64_t size) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? S_OK : STG_E_WRITEFAULT;
  }
  [[nodiscard]] HRESULT CopyTo(IStream*, uint64_t, uint64_t*, uint64_t*) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT Commit(DWORD) override {
    if (writable_ && ::fsync(fd_) != 0) return STG_E_WRITEFAULT;
    return S_OK;
  }
  [[nodiscard]] HRESULT Revert() override { return S_OK; }
  [[nodiscard]] HRESULT LockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  [[nodiscard]] HRESULT UnlockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  [[nodiscard]] HRESULT Stat(STATSTG* statstg, DWORD) override {
    if (!statstg) return STG_E_INVALIDFUNCTION;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return hresult_from_errno();
    *statstg = STATSTG{};
    statstg->type = STGTY_STREAM;
    statstg->cbSize = static_cast<uint64_t>(st.st_size);
    statstg->grfMode = writable_ ? STGM_WRITE : STGM_READ;
    return S_OK;
  }
  [[nodiscard]] HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDFUNCTION;
    *out = nullptr;
    int fd = ::dup(fd_);
    if (fd < 0) return E_OUTOFMEMORY;
    auto* copy = new FileStream(fd, writable_);
    copy->position_ = position_;
    *out = copy;
    return S_OK;
  }

 private:
  ~FileStream() override { ::close(fd_); }
  ComRefCount refs_;
  int fd_;
  bool writable_;
  uint64_t position_ = 0;
};

}  // namespace

HRESULT SHCreateStreamOnFileEx(const char* path, DWORD mode, DWORD, VARIANT_BOOL create, IStream*,
                               IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (!path) return E_INVALIDARG;
  DWORD access = mode & 0x3;
  if (access == 0x3) return E_INVALIDARG;
  int flags = O_CLOEXEC | (access == STGM_READ ? O_RDONLY : access == STGM_WRITE ? O_WRONLY : O_RDWR);
  if ((mode & STGM_CREATE) || create != VARIANT_FALSE) {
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
    int lock = (mode & STGM_SHARE_EXCLUSIVE) || access != STGM_READ ? LOCK_EX : LOCK_SH;
    if (::flock(fd, lock | LOCK_NB) != 0) {
      ::close(fd);
      return HRESULT_FROM_WIN32(EBUSY);
    }
  }
  *stream = new FileStream(fd, access != STGM_READ);
  return S_OK;
}
