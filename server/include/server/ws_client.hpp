#pragma once
// A small blocking WebSocket client with time limits, for the bot and for
// tests: every call returns within its timeout.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace server {

class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Opens ws://host:port<target>; false with error() set.
  bool connect(const std::string& host, uint16_t port, const std::string& target,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Sends one message (binary unless told); false when the connection is gone.
  bool send(std::string_view bytes, bool binary = true, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next message; nullopt on a time-out (isOpen() stays true) or when
  // the connection ended (isOpen() false). A read cut short by the time-out
  // goes on and its message is returned by the next call.
  std::optional<std::string> read(std::chrono::milliseconds timeout);
  bool lastWasBinary() const;
  // Closing handshake, then the socket is closed.
  void close(std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // Drops the TCP connection without a closing handshake.
  void abort();

  bool isOpen() const;
  const std::string& error() const;
  // The close code the server sent, 0 when none.
  int closeCode() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Splits "ws://host:port/path" into its parts; false when it is not such a URL.
bool parseWsUrl(std::string_view url, std::string* host, uint16_t* port, std::string* path);

}  // namespace server
