#include "platform/iscsi/tgt_target.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/shell_command.h"

namespace {

constexpr const char* kIqn = "iqn.2024-01.org.kestrila.test:drive";

// A TCP port nobody listens on now.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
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

bool accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s >= 0) ::close(s);
  return ok;
}

std::string tgt_program(const char* name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/local/sbin/"})
    if (::access((std::string(folder) + name).c_str(), X_OK) == 0) return std::string(folder) + name;
  return {};
}

}  // namespace

TgtTarget::~TgtTarget() {
  if (pid_ <= 0) return;
  // tgtd does not end on SIGTERM while it serves targets; it holds nothing that needs a clean stop.
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  std::string socket = "/var/run/tgtd/socket." + std::to_string(control_);
  ::unlink(socket.c_str());
  ::unlink((socket + ".lock").c_str());
}

bool TgtTarget::admin(const std::string& args, std::string& why) {
  CommandResult r = run_command(shell_quote(tgt_program("tgtadm")) + " -C " + std::to_string(control_) + " --lld iscsi " + args);
  if (r.exit_code == 0) return true;
  why = "tgtadm " + args + ": " + r.out;
  return false;
}

bool TgtTarget::start(std::string& why) {
  std::string tgtd = tgt_program("tgtd");
  if (tgtd.empty() || tgt_program("tgtadm").empty()) {
    why = "tgtd is not installed (Debian package tgt)";
    return false;
  }
  if (FAILED(folder_.create("kestrila-tgt-"))) {
    why = "no temporary folder";
    return false;
  }
  std::ofstream(disc_file()).close();  // an empty file: a blank DVD+R
  int port = free_port();
  control_ = 1000 + static_cast<int>(::getpid() % 20000);  // names tgtd's control socket
  std::string log = folder_.file("tgtd.log");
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
    return false;
  }
  // tgtd needs a moment to listen: wait for its portal, at most 5 s.
  bool up = false;
  for (int i = 0; i < 250 && !up; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    up = accepts(port);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!up) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    why = "tgtd did not start: " + text.str();
    return false;
  }
  if (!admin("--op new --mode target --tid 1 -T " + std::string(kIqn), why) ||
      !admin("--op new --mode logicalunit --tid 1 --lun 1 --device-type cd -b " + shell_quote(disc_file()), why) ||
      !admin("--op bind --mode target --tid 1 -I 127.0.0.1", why))
    return false;
  url_ = "iscsi://127.0.0.1:" + std::to_string(port) + "/" + kIqn + "/1";
  return true;
}
