// An IStream over a file descriptor.
#include "platform/os/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/com/com_ptr.h"

namespace {

FILETIME filetime_of(const timespec& t) {
  uint64_t ticks = (static_cast<uint64_t>(t.tv_sec) + 11644473600ULL) * 10000000ULL + static_cast<uint64_t>(t.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

class FileStream final : public IStream {
 public:
  FileStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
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
  HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    if (read) *read = 0;
    ULONG done = 0;
    while (done < cb) {
      ssize_t n = ::pread(fd_, static_cast<uint8_t*>(pv) + done, cb - done, static_cast<off_t>(position_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return hresult_from_errno();
      if (n == 0) break;
      done += static_cast<ULONG>(n);
      position_ += static_cast<uint64_t>(n);
    }
    if (read) *read = done;
    return done < cb ? S_FALSE : S_OK;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    ULONG done = 0;
    while (done < cb) {
      ssize_t n = ::pwrite(fd_, static_cast<const uint8_t*>(pv) + done, cb - done, static_cast<off_t>(position_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return hresult_from_errno();
      done += static_cast<ULONG>(n);
      position_ += static_cast<uint64_t>(n);
    }
    if (written) *written = done;
    return S_OK;
  }
  HRESULT Seek(int64_t move, DWORD origin, uint64_t* position) override {
    int64_t from = 0;
    if (origin == STREAM_SEEK_CUR) {
      from = static_cast<int64_t>(position_);
    } else if (origin == STREAM_SEEK_END) {
      struct stat st;
      if (fstat(fd_, &st) != 0) return hresult_from_errno();
      from = st.st_size;
    } else if (origin != STREAM_SEEK_SET) {
      return STG_E_INVALIDFUNCTION;
    }
    if (from + move < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(from + move);
    if (position) *position = position_;
    return S_OK;
  }
  HRESULT SetSize(uint64_t size) override {
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? S_OK : hresult_from_errno();
  }
  HRESULT CopyTo(IStream*, uint64_t, uint64_t*, uint64_t*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return ::fsync(fd_) == 0 ? S_OK : hresult_from_errno(); }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* st, DWORD flags) override {
    if (!st) return E_POINTER;
    std::memset(st, 0, sizeof *st);
    struct stat info;
    if (fstat(fd_, &info) != 0) return hresult_from_errno();
    st->type = STGTY_STREAM;
    st->cbSize = static_cast<uint64_t>(info.st_size);
    st->mtime = filetime_of(info.st_mtim);
    st->ctime = filetime_of(info.st_ctim);
    st->atime = filetime_of(info.st_atim);
    if (!(flags & STATFLAG_NONAME)) {
      st->pwcsName = static_cast<char*>(CoTaskMemAlloc(path_.size() + 1));
      if (!st->pwcsName) return E_OUTOFMEMORY;
      std::memcpy(st->pwcsName, path_.c_str(), path_.size() + 1);
    }
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ~FileStream() override { ::close(fd_); }

  ComRefCount refs_;
  int fd_;
  std::string path_;
  uint64_t position_ = 0;
};

}  // namespace

HRESULT SHCreateStreamOnFileEx(const char* path, DWORD mode, DWORD, bool create, IStream* template_stream,
                               IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (!path || template_stream) return E_INVALIDARG;
  int flags = O_CLOEXEC;
  if (mode & STGM_READWRITE)
    flags |= O_RDWR;
  else if (mode & STGM_WRITE)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  if (create) flags |= O_CREAT | ((mode & STGM_CREATE) ? O_TRUNC : O_EXCL);
  int fd = ::open(path, flags, 0644);
  if (fd < 0) return hresult_from_errno();
  struct stat st;
  HRESULT hr = fstat(fd, &st) != 0 ? hresult_from_errno() : S_ISDIR(st.st_mode) ? HRESULT_FROM_WIN32(EISDIR) : S_OK;
  if (FAILED(hr)) {
    ::close(fd);
    return hr;
  }
  *stream = new FileStream(fd, path);
  return S_OK;
}
