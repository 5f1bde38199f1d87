#pragma once
// The real gomoku-server binary as a child process on a loopback port.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "daemon.hpp"

namespace testsupport {

class ServerProcess {
 public:
  // Starts the server on an ephemeral port with the extra arguments; check
  // running() (a failure to start is also recorded as a test failure).
  explicit ServerProcess(std::vector<std::string> extraArgs = {});
  ~ServerProcess();  // kills it if still running
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool running() const { return pid_ > 0; }
  uint16_t port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

  // SIGTERM, then SIGKILL after 5 s; true when it exited by itself with status 0.
  bool Stop();
  // SIGKILL: the server dies at once, without closing its connections;
  // true when it ended by that signal.
  bool Kill();
  // Starts it again on the same port, held for it since Stop or Kill (PortHold).
  bool Restart();

  // Everything it wrote to stderr (its log) so far.
  std::string log() const;
  // The folder of its leaderboard: a fresh temporary one, removed with this
  // object, unless the arguments name one.
  const std::string& dataDir() const { return dataDir_; }

 private:
  bool start(uint16_t port);

  std::vector<std::string> extraArgs_;
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  uint16_t port_ = 0;
  std::string logPath_;
  std::string dataDir_;
  bool ownDataDir_ = false;
  PortHold hold_;
};

}  // namespace testsupport
