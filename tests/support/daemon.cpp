/*
 * Runs a helper program as a child process and looks after the loopback port it uses. A caller
 * picks a port with freePort, starts the daemon and waits with waitForPort, since start() returns
 * before the program is ready. kill() can leave the port bound by a PortHold, which start() lets
 * go so that the program can bind it again. Output from successive starts is appended to one log
 * file.
 */
#include "daemon.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel choose; getsockname then tells which port it chose. A failure at any
  // step returns 0.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  // Matches the fallback in Daemon::start, so a program found here is one that start can run.
  return access(("/usr/sbin/" + program).c_str(), X_OK) == 0;
}

bool waitForPort(uint16_t port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // A fresh socket for each try, as a socket whose connect failed cannot be relied on for
    // another.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void PortHold::take(uint16_t port) {
  if (port == 0 || fd_ >= 0) return;
  // Close-on-exec keeps a child started meanwhile from inheriting the socket and holding the port
  // after release().
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // The server's closed connections linger on the port in TIME_WAIT.
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) release();
}

void PortHold::release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Daemon::Daemon(std::vector<std::string> argv) : argv_(std::move(argv)) {
  char pattern[] = "/tmp/gomoku-daemon-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  logPath_ = pattern;
}

Daemon::~Daemon() {
  kill();
  unlink(logPath_.c_str());
}

bool Daemon::start() {
  if (running()) return true;
  // Must come before the fork, or the program would find its own port taken.
  hold_.release();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Linux sends this signal when the thread that forked ends, so start the daemon from a thread
    // that lives as long as it is needed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
    const int logFd = open(logPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (logFd >= 0) {
      dup2(logFd, STDOUT_FILENO);
      dup2(logFd, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (auto& a : argv_) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Debian keeps haproxy in /usr/sbin, which a user's PATH may lack.
    execv(("/usr/sbin/" + argv_[0]).c_str(), argv.data());
    // Reached when both exec calls failed. start() has already returned true by then; the failure
    // shows when running() reaps the child. _exit skips the parent's exit handlers and buffered
    // output.
    _exit(127);
  }
  pid_ = pid;
  return true;
}

bool Daemon::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // The child is reaped and its pid may be reused, so it is forgotten here and kill() cannot hit
    // a stranger.
    pid_ = -1;
    return false;
  }
  return true;
}

void Daemon::kill(uint16_t holdPort) {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // Taken after the wait, when the dead process no longer has its listening socket on the port.
  hold_.take(holdPort);
}

std::string Daemon::log() const {
  std::ifstream in(logPath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
