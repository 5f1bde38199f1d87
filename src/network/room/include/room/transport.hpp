#pragma once
// WebSocket transport: one network thread does every socket operation; the
// main thread only queues commands and takes received events from a socket's
// queue. Nothing here calls back into game code from the network thread.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace room {

struct SocketEvent {
  enum class Kind { Open, Message, Error, Close };
  Kind kind = Kind::Message;
  std::string data;   // Message: the bytes; Error: a reason; Close: the peer's close reason
  int closeCode = 0;  // Close: the WebSocket close code, 1006 when none was received
};

struct TransportOptions {
  // Covers name lookup, TCP connect, TLS and the WebSocket upgrade together.
  std::chrono::milliseconds connectTimeout{10000};
  // Dead peers: an open socket sends a WebSocket ping this often, and one
  // that has received nothing at all (no pong, no frame) for `silenceTimeout`
  // is dropped as lost. Zero turns either off.
  std::chrono::milliseconds pingInterval{3000};
  std::chrono::milliseconds silenceTimeout{10000};
  std::size_t maxMessageSize = 1u << 20;
  // Received messages a socket may hold before the main thread takes them;
  // a peer that floods past this is dropped rather than growing memory.
  std::size_t maxQueuedEvents = 8192;
  // Called on the network thread each time an event is queued for a socket
  // (so a waiting main loop can look at once); quick and thread-safe.
  std::function<void()> onEvent;
  // Tests only: PEM certificates trusted in addition to the system store.
  // Verification itself can never be turned off.
  std::string extraTrustedRootsPem;
};

class Transport;
struct TransportCore;
struct SocketShared;
class SessionBase;

// The main thread's handle on one WebSocket connection.
class Socket {
 public:
  enum class Status { Connecting, Open, Closed };

  ~Socket();  // closes the connection
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  Status status() const;
  bool everOpened() const;
  // Binary message. Queued while connecting and written in order once open;
  // dropped after the socket has closed.
  void send(std::string bytes);
  // Normal closure after pending writes; a Close event follows. Before the
  // socket has opened it abandons the attempt and drops the queued sends.
  void close();
  // The next received event, oldest first; nullopt when none is queued.
  std::optional<SocketEvent> poll();
  const std::string& url() const { return url_; }

 private:
  friend class Transport;
  Socket() = default;
  std::string url_;
  std::shared_ptr<SocketShared> shared_;
  std::weak_ptr<SessionBase> session_;
  std::weak_ptr<TransportCore> core_;  // gone once the transport has shut down
};

class Transport {
 public:
  explicit Transport(TransportOptions options = {});
  // Closes every socket, waits briefly for closing handshakes, joins the thread.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Starts connecting at once. A malformed URL gives a socket that reports an
  // Error and a Close on its first poll.
  std::shared_ptr<Socket> open(const std::string& url);

  const TransportOptions& options() const;

 private:
  std::shared_ptr<TransportCore> core_;
};

}  // namespace room
