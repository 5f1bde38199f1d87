#pragma once
// A loopback TCP proxy for tests of bad networks: it listens on 127.0.0.1 on
// a free port and forwards every connection to 127.0.0.1:<target>. A test can
// cut connections (both sides see a reset), stall them (bytes stop moving but
// nothing is closed, as with a dead Wi-Fi link) and resume them, and refuse
// new connections (the port then answers "connection refused").
//
// One thread forwards everything; every control call returns once it has
// taken effect on that thread, so a test can rely on its order.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TcpProxy {
 public:
  // Starts listening; check listening() (a failure is also a test failure).
  explicit TcpProxy(uint16_t targetPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  bool listening() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

  // The first line a client sent on a connection, e.g. "GET /abc?clientId=x HTTP/1.1"
  // (empty until it has arrived). Lets a test pick the lobby or a room connection.
  using Filter = std::function<bool(const std::string& requestLine)>;
  // A filter for connections whose request path starts with `prefix` ("/" alone
  // is the lobby: use lobbyOnly()).
  static Filter pathStartsWith(std::string prefix);
  static Filter lobbyOnly();
  static Filter roomsOnly();

  // Resets every open connection (or those the filter picks) on both sides at once.
  // Returns how many were cut.
  size_t cut(const Filter& which = nullptr);
  // Stops moving bytes on every open connection (or the picked ones) without
  // closing anything. With no filter, connections opened later are stalled too.
  size_t stall(const Filter& which = nullptr);
  // Every connection moves bytes again, what was held back first.
  void resume();
  // While on, new connections are refused (the port is kept, not listened
  // on); open ones are untouched. False when the socket would not change.
  bool refuse(bool on);

  // Connections accepted so far, and those still open.
  size_t accepted() const;
  size_t openConnections() const;
  // Waits until `n` connections have been accepted in total; false on time-out.
  bool waitAccepted(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until at most `n` connections are open; false on time-out.
  bool waitOpenAtMost(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct Pair;
  void loop();
  // Runs `task` on the forwarding thread and waits for it.
  void run(std::function<void()> task);
  bool openListener();
  void acceptOne();
  void closePair(Pair& p, bool abrupt);

  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  uint16_t target_ = 0;
  bool refusing_ = false;
  bool stallNew_ = false;
  std::vector<std::unique_ptr<Pair>> pairs_;  // forwarding thread only

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  uint64_t tasksDone_ = 0;
  uint64_t tasksQueued_ = 0;
  bool quit_ = false;
  bool stopped_ = false;  // the forwarding thread ended on an error
  size_t accepted_ = 0;
  size_t open_ = 0;
  std::thread thread_;
};

}  // namespace testsupport
