#pragma once
// The WebSocket front of the game server: the lobby connection at "/" and
// room connections at "/<room id>?<query>", on a pool of I/O threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "server/config.hpp"

namespace server {

class Server {
 public:
  explicit Server(Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; false (with a log line) when the address cannot be used.
  bool listen();
  // The bound port (the chosen one when the configured port was 0).
  uint16_t port() const;
  // From now on SIGINT and SIGTERM stop the server (call before announcing
  // the port, so a signal right after it cannot kill the process).
  void catchSignals();
  // Serves until stop() or a caught signal.
  void run();
  // Thread-safe: closes the listener and every connection, then run() returns.
  void stop();

  struct Impl;  // defined with the connections in server.cpp

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace server
