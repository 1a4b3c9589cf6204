// Output files that never destroy what was there: the data goes to a temporary file in the
// output's folder, which replaces the output only when the job commits it. An output that is not a
// regular file (a device such as /dev/null, a pipe) is written in place and never removed.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/os/files.h"

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the temporary file next to path (the target of path when path is a link), or path
  // itself when it names an existing file that is not a regular one.
  [[nodiscard]] HRESULT create(const std::string& path);
  File& file() { return file_; }
  // Flushes the data to storage and renames the temporary file over the output.
  [[nodiscard]] HRESULT commit();
  // Closes and removes the temporary file; the output keeps what it held before. Safe to repeat.
  void abandon();

 private:
  File file_;
  std::string target_, temporary_;  // temporary_ empty: written in place
  bool open_ = false;
};

// True when both paths exist and name the same file (after links and "..").
bool same_file(const std::string& a, const std::string& b);
