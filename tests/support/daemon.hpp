#pragma once
// Another program the tests need running (redis-server, haproxy) as a child
// process, with its output kept in a log file.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A loopback TCP port that was free a moment ago (for programs that cannot
// pick their own and tell it).
uint16_t freePort();
// True when `program` is found on PATH.
bool onPath(const std::string& program);
// True once something accepts TCP connections on 127.0.0.1:port.
bool waitForPort(uint16_t port, std::chrono::milliseconds limit);

// Keeps a loopback port bound, not listening, while its server is down.
// Connections are refused as when nothing is there, but the kernel hands a
// bound port to no bind to port 0 and no outgoing connection, so no other
// test is given it before the server takes it again.
class PortHold {
 public:
  PortHold() = default;
  ~PortHold() { release(); }
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;

  void take(uint16_t port);  // nothing when held already, or for port 0
  void release();

 private:
  int fd_ = -1;
};

class Daemon {
 public:
  explicit Daemon(std::vector<std::string> argv);  // argv[0] is looked up on PATH
  ~Daemon();  // kills it if still running
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool start();
  bool running();
  // SIGKILL and reap. Given the daemon's port, holds it (PortHold) until this
  // object goes or starts again.
  void kill(uint16_t holdPort = 0);
  std::string log() const;

 private:
  std::vector<std::string> argv_;
  std::string logPath_;
  pid_t pid_ = -1;
  PortHold hold_;
};

}  // namespace testsupport
