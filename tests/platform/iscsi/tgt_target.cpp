#include "platform/iscsi/tgt_target.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "platform/os/clock.h"
#include "support/shell_command.h"

namespace {

constexpr const char* kIqn = "iqn.2024-01.org.kestrila.test:drive";
constexpr const char* kTgtFolder = "/var/run/tgtd";
// tgtd takes control ports up to 32767; the low ones are left to tgtd services of the machine.
constexpr int kFirstControl = 1000, kLastControl = 32767;
constexpr int kAttempts = 8;
constexpr uint32_t kStartMs = 5000, kPollMs = 20;

// A TCP port nobody listens on now (0 when none could be had). Another process may still take it
// before tgtd binds it; wait_ready sees that in tgtd's portal list.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) ::close(s);
  return port;
}

std::string tgt_program(const char* name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/local/sbin/"})
    if (::access((std::string(folder) + name).c_str(), X_OK) == 0) return std::string(folder) + name;
  return {};
}

std::string control_socket(int control) { return std::string(kTgtFolder) + "/socket." + std::to_string(control); }
std::string control_reservation(int control) { return "/tmp/kestrila-tgtd-control-" + std::to_string(control) + ".lock"; }

// Whether a tgtd not started here holds the control port (its lock file is locked).
bool foreign_tgtd_uses(int control) {
  int fd = ::open((control_socket(control) + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool locked = ::lockf(fd, F_TEST, 1) != 0;
  ::close(fd);
  return locked;
}

// Reserves a free control port among the test processes of this machine: an exclusive lock on a
// file named by the port, held until the target goes. The descriptor, or -1 when the port is taken.
int reserve_control(int control) {
  std::string path = control_reservation(control);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat held, named;
  // A reservation file unlinked by its previous holder between open and flock is not ours.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
      held.st_ino != named.st_ino || foreign_tgtd_uses(control)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TgtTarget::~TgtTarget() { stop(); }

void TgtTarget::stop() {
  if (pid_ > 0) {
    // tgtd does not end on SIGTERM while it serves targets; it holds nothing that needs a clean stop.
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (control_lock_ >= 0) {
    // The control socket is ours alone while the reservation is held.
    ::unlink(control_socket(control_).c_str());
    ::unlink((control_socket(control_) + ".lock").c_str());
    ::unlink(control_reservation(control_).c_str());
    ::close(control_lock_);
    control_lock_ = -1;
  }
}

bool TgtTarget::available(std::string& why) {
  if (tgt_program("tgtd").empty() || tgt_program("tgtadm").empty()) {
    why = "tgtd is not installed (Debian package tgt)";
    return false;
  }
  std::string parent = std::string(kTgtFolder).substr(0, std::string(kTgtFolder).rfind('/'));
  if (::access(kTgtFolder, W_OK) != 0 && ::access(parent.c_str(), W_OK) != 0) {
    why = std::string("tgtd cannot create its control socket in ") + kTgtFolder + " (run as root)";
    return false;
  }
  return true;
}

bool TgtTarget::admin(const std::string& args, std::string& why) {
  CommandResult r = run_command(shell_quote(tgt_program("tgtadm")) + " -C " + std::to_string(control_) + " --lld iscsi " + args);
  if (r.exit_code == 0) return true;
  why = "tgtadm " + args + ": " + r.out;
  return false;
}

std::string TgtTarget::tgtd_log() const {
  std::ifstream in(folder_.file("tgtd.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TgtTarget::start(std::string& why) {
  if (!available(why)) return false;
  if (FAILED(folder_.create("kestrila-tgt-"))) {
    why = "no temporary folder";
    return false;
  }
  std::ofstream(disc_file()).close();  // an empty file: a blank DVD+R
  Launch launched = Launch::retry;
  for (int attempt = 0; attempt < kAttempts && launched == Launch::retry; ++attempt) {
    launched = launch(why);
    if (launched != Launch::ready) stop();
  }
  if (launched != Launch::ready) return false;
  return admin("--op new --mode target --tid 1 -T " + std::string(kIqn), why) &&
         admin("--op new --mode logicalunit --tid 1 --lun 1 --device-type cd -b " + shell_quote(disc_file()), why) &&
         admin("--op bind --mode target --tid 1 -I 127.0.0.1", why);
}

// Starts one tgtd on a new port and control port and waits until it serves its portal.
TgtTarget::Launch TgtTarget::launch(std::string& why) {
  static std::mt19937 pick{std::random_device{}()};
  control_ = std::uniform_int_distribution<int>(kFirstControl, kLastControl)(pick);
  control_lock_ = reserve_control(control_);
  int port = free_port();
  if (control_lock_ < 0 || port == 0) {
    why = "no free control port or portal";
    return Launch::retry;
  }
  std::string tgtd = tgt_program("tgtd"), log = folder_.file("tgtd.log");
  pid_ = ::fork();
  if (pid_ == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::string portal = "portal=127.0.0.1:" + std::to_string(port), control = std::to_string(control_);
    ::execl(tgtd.c_str(), "tgtd", "-f", "-C", control.c_str(), "--iscsi", portal.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) {
    why = "fork failed";
    return Launch::failed;
  }
  url_ = "iscsi://127.0.0.1:" + std::to_string(port) + "/" + kIqn + "/1";
  return wait_ready(port, why);
}

// Ready once tgtd answers on its control socket and lists the portal asked for. tgtd that cannot
// bind the portal (another process took the port meanwhile) serves the default portal instead:
// that, an exit or no answer in time is a retry with new ports.
TgtTarget::Launch TgtTarget::wait_ready(int port, std::string& why) {
  std::string portal = "127.0.0.1:" + std::to_string(port) + ",";
  std::string show = shell_quote(tgt_program("tgtadm")) + " -C " + std::to_string(control_) + " --lld iscsi --op show --mode portal";
  uint32_t begun = GetTickCount();
  while (GetTickCount() - begun < kStartMs) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why = "tgtd ended: " + tgtd_log();
      return Launch::retry;
    }
    CommandResult r = run_command(show);
    if (r.exit_code == 0 && r.out.find(portal) != std::string::npos) return Launch::ready;
    if (r.exit_code == 0 && r.out.find("Portal:") != std::string::npos) {
      why = "tgtd could not bind " + portal + " " + tgtd_log();
      return Launch::retry;
    }
    Sleep(kPollMs);
  }
  why = "tgtd did not serve its portal within 5 s: " + tgtd_log();
  return Launch::retry;
}
