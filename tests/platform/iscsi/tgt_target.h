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

  // Whether this machine can run tgtd at all (installed, and its control folder writable);
  // false with why otherwise. The only reason for a test to skip.
  static bool available(std::string& why);
  // Starts tgtd and sets up the unit; false with why when it did not come up.
  bool start(std::string& why);
  // iscsi://127.0.0.1:PORT/IQN/1
  const std::string& url() const { return url_; }
  // The file holding the unit's disc.
  std::string disc_file() const { return folder_.file("disc.img"); }

 private:
  enum class Launch { ready, retry, failed };
  Launch launch(std::string& why);
  Launch wait_ready(int port, std::string& why);
  void stop();
  bool admin(const std::string& args, std::string& why);
  std::string tgtd_log() const;

  TempFolder folder_;
  pid_t pid_ = -1;
  int control_ = 0;
  int control_lock_ = -1;  // holds control_ for this target among test processes
  std::string url_;
};
