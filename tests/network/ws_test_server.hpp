#pragma once
// A scriptable WebSocket server on 127.0.0.1:0 for transport tests and for
// playing a hostile peer: the test decides what each connection receives.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace testnet {

class Peer {
 public:
  virtual ~Peer() = default;
  virtual const std::string& target() const = 0;  // request path and query
  virtual void send(std::string bytes) = 0;       // one binary message
  virtual void close(int code = 1000) = 0;        // closing handshake with that code
  virtual void drop() = 0;                        // TCP gone, no closing handshake
  // The next message the client sent, waiting at most `wait`.
  virtual std::optional<std::string> next(std::chrono::milliseconds wait = std::chrono::seconds(5)) = 0;
  virtual bool waitClosed(std::chrono::milliseconds wait = std::chrono::seconds(5)) = 0;
  // Sends a ping; true once the client's pong came back.
  virtual bool pingAndWaitPong(std::chrono::milliseconds wait = std::chrono::seconds(5)) = 0;
};

struct ServerOptions {
  bool tls = false;
  std::string certPem, keyPem;
  // Called with the upgrade request's target; a non-empty result is written
  // raw instead of accepting the upgrade (after `refuseDelay`), then the
  // connection is shut.
  std::function<std::string(const std::string& target)> refuse;
  std::chrono::milliseconds refuseDelay{0};
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  uint16_t port() const;
  // Accepted WebSocket connections, in order of acceptance.
  std::shared_ptr<Peer> nextPeer(std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct TestCert {
  std::string certPem, keyPem;
};
// A self-signed certificate for `host` (DNS name), made with OpenSSL.
TestCert makeSelfSignedCert(const std::string& host);

}  // namespace testnet
