// Output files written aside and renamed into place on success.
#include "platform/os/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

HRESULT OutputFile::create(const std::string& path) {
  abandon();
  target_ = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {  // a device or pipe: written in place, never removed
      HRESULT hr = S_ISDIR(st.st_mode) ? HRESULT_FROM_WIN32(EISDIR) : file_.open_read_write(path);
      if (FAILED(hr)) hr = file_.create(path);
      open_ = SUCCEEDED(hr);
      return hr;
    }
    if (char* real = ::realpath(path.c_str(), nullptr)) {  // replace the file a link points at
      target_ = real;
      std::free(real);
    }
  }
  std::string folder = path_folder(target_);
  std::string leaf = ".";  // appended piece by piece: "." + string trips a false -Wrestrict in GCC 12
  leaf += path_file_name(target_);
  leaf += ".XXXXXX";
  std::string name = path_join(folder.empty() ? "." : folder, leaf);
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return hresult_from_errno();
  // The mode of the file it replaces, or the one a new file gets.
  mode_t mode = 0666;
  if (::stat(target_.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  (void)::fchmod(fd, mode);
  file_.adopt(fd);
  temporary_ = name;
  open_ = true;
  return S_OK;
}

HRESULT OutputFile::commit() {
  if (!open_) return E_UNEXPECTED;
  if (temporary_.empty()) {
    file_.close();
    open_ = false;
    return S_OK;
  }
  HRESULT hr = file_.sync();
  file_.close();
  if (SUCCEEDED(hr) && ::rename(temporary_.c_str(), target_.c_str()) != 0) hr = hresult_from_errno();
  if (FAILED(hr)) {
    abandon();
    return hr;
  }
  temporary_.clear();
  open_ = false;
  return S_OK;
}

void OutputFile::abandon() {
  file_.close();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  open_ = false;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}
