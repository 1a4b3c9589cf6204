// An iSCSI target for tests: tgtd started on 127.0.0.1 with a throwaway port and control port,
// exporting one MMC logical unit (a DVD drive) whose disc is a temporary file — an empty file is a
// blank DVD+R. Stopped (by its process id) when the object goes.
#pragma once

#include <string>
#include <sys/types.h>

#include "platform/os/files.h"

class TgtTarget {
 public:
  TgtTarget() = default;
  ~TgtTarget();
  TgtTarget(const TgtTarget&) = delete;
  TgtTarget& operator=(const TgtTarget&) = delete;

  // Starts tgtd and sets up the unit; false with why when tgtd cannot start on this machine.
  bool start(std::string& why);
  // iscsi://127.0.0.1:PORT/IQN/1
  const std::string& url() const { return url_; }
  // The file holding the unit's disc.
  std::string disc_file() const { return folder_.file("disc.img"); }

 private:
  bool admin(const std::string& args, std::string& why);
  TempFolder folder_;
  pid_t pid_ = -1;
  int control_ = 0;
  std::string url_;
};
