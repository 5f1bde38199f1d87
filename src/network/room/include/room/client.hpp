#pragma once
// The room client: one lobby connection per client and one connection per
// joined room, speaking the room protocol of "protocol/frames.hpp".
//
// Everything here runs on the caller's (main) thread: notifications are raised
// only from receive(), leave() and the like, never from the network thread.
// The owner drives the client: connect() then wait while isConnecting(), and
// call receive() once per frame; when a room raises onReadyToConnect, call its
// connect() and wait while it isConnecting(). The waits are the owner's to
// schedule, which keeps this layer free of any game engine.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frames.hpp"
#include "protocol/state.hpp"
#include "protocol/value.hpp"
#include "room/transport.hpp"

namespace room {

enum class LogLevel { Info, Warning, Error };
// Receives the client's own diagnostics. Lines never quote option values, so
// room passwords cannot reach a log through here.
using LogSink = std::function<void(LogLevel, const std::string&)>;

class Room;
using RoomListCallback = std::function<void(const std::vector<proto::ListedRoom>&)>;

class Client {
 public:
  // endpoint: "ws://host:port" or "wss://host" (optionally with a path).
  // transport: shared network thread; one is made when none is given.
  explicit Client(std::string endpoint, std::string clientId = {},
                  std::shared_ptr<Transport> transport = nullptr, LogSink log = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Lobby notifications.
  std::function<void()> onOpen;                        // the server gave us our client id
  std::function<void()> onClose;                       // the lobby closed, or an attempt to open it failed
  std::function<void(const std::string&)> onError;     // a join was refused (the server's message)
  std::function<void(const proto::Value&)> onMessage;  // a lobby frame with a code we do not handle
  // The code some servers add to a refused join ("wrong_password", "full",
  // "closed"), as of the last onError; empty when the server gave none.
  const std::string& lastRefusal() const { return lastRefusal_; }

  // Opens the lobby connection, again after a close. Sends made while it was
  // not open go out first, in order.
  void connect();
  // True from connect() until the lobby socket has opened or the attempt ended.
  bool isConnecting() const;
  bool isOpen() const;

  // One receive step: at most one message of the lobby, then at most one of
  // each room connection. Open, error and close reports queued before that
  // message are delivered on the way.
  void receive();

  // Join by room type or room id; "requestId" is added to the options. The
  // room is returned at once and connects once the server accepts the join.
  std::shared_ptr<Room> join(const std::string& roomNameOrId, proto::Value options);
  // The callback runs in a later receive() with the server's answer.
  void getAvailableRooms(const std::string& roomName, RoomListCallback callback);

  // Closes the lobby connection (rooms are left one by one with Room::leave).
  void close();

  const std::string& id() const { return id_; }
  const std::string& endpoint() const { return endpoint_; }
  uint64_t lastRequestId() const { return requestCounter_; }

 private:
  void sendLobby(std::string bytes);
  void receiveLobby();
  bool receiveFrom(const std::shared_ptr<Socket>& socket, bool current);
  void handleLobbyFrame(const std::string& bytes);
  void log(LogLevel level, const std::string& text) const;

  std::string endpoint_;
  std::string id_;
  std::shared_ptr<Transport> transport_;
  LogSink log_;
  std::shared_ptr<Socket> lobby_;
  std::shared_ptr<Socket> retired_;  // the previous lobby socket until its reports are delivered
  bool lobbyOpenSeen_ = false;
  // Lobby sends not yet known to be on an open socket; re-sent by the next
  // connect() when an attempt fails before opening.
  std::vector<std::string> unconfirmed_;
  uint64_t requestCounter_ = 0;
  std::map<uint64_t, std::shared_ptr<Room>> pendingJoins_;
  std::map<uint64_t, RoomListCallback> pendingLists_;
  std::vector<std::shared_ptr<Room>> rooms_;  // accepted rooms until their connection ends
  bool receiving_ = false;
  std::string lastRefusal_;
};

class Room : public std::enable_shared_from_this<Room> {
 public:
  // Notifications. A handler that needs the room captures a weak_ptr: the
  // room owns its handlers, so a shared_ptr capture would keep it alive forever.
  std::function<void()> onReadyToConnect;  // accepted: the owner should call connect()
  std::function<void()> onJoin;            // the room gave us our session id
  std::function<void()> onLeave;           // the room connection ended, or leave() before it existed
  std::function<void(const std::string&)> onError;
  std::function<void(const proto::Value&)> onMessage;
  std::function<void(const proto::Value& state, bool first)> onStateChange;

  void listen(std::string pattern, proto::ListenerCallback callback);
  void setDefaultListener(proto::FallbackCallback callback);

  // Opens the room connection (after onReadyToConnect). Does nothing before the
  // join was accepted, after leave(), or when already started.
  void connect();
  // True from connect() until the room socket has opened or the attempt ended.
  bool isConnecting() const;
  bool isConnected() const;
  // Sends [13, roomId, data]; queued while the connection is being opened,
  // dropped (with a log line) when there is no connection.
  void send(const proto::Value& data);
  // Closes the room connection; onLeave follows when the close is delivered.
  // Before the connection exists, onLeave is raised at once.
  void leave();

  // Handles one room frame exactly as the receive step does with a received
  // message; lets benchmarks and tools drive a room without a socket.
  void receiveFrame(std::string_view bytes) { handleFrame(bytes); }

  const std::string& name() const { return name_; }  // the type or id the join asked for
  const std::string& id() const { return id_; }      // empty until accepted
  const std::string& sessionId() const { return sessionId_; }
  const proto::Value& options() const { return options_; }
  const proto::Value& state() const { return state_.tree(); }
  // Empty until accepted.
  const std::string& connectionUrl() const { return url_; }
  bool hasLeft() const { return left_; }
  // How the room ended, once onLeave was raised: true when leave() was called
  // here (not for the server's leave frame); the WebSocket close code, 1006
  // when the connection broke without one, 0 when it never existed.
  bool leftByClient() const { return leftByClient_; }
  int closeCode() const { return closeCode_; }

  Room(std::string name, proto::Value options, std::shared_ptr<Transport> transport, LogSink log);

 private:
  friend class Client;
  void accepted(std::string roomId, const std::string& endpoint, const std::string& clientId);
  // Delivers queued reports up to and including one message; false once the
  // room is done with (its connection closed and every report delivered).
  bool receive();
  void handleFrame(std::string_view bytes);
  void applyState(proto::RoomState::Update update);
  void finishLeave();
  void closeConnection();
  void log(LogLevel level, const std::string& text) const;

  std::string name_;
  std::string id_;
  std::string sessionId_;
  std::string url_;
  proto::Value options_;
  std::shared_ptr<Transport> transport_;
  LogSink log_;
  std::shared_ptr<Socket> socket_;
  proto::Listeners listeners_;
  proto::RoomState state_;
  bool left_ = false;
  bool leftByClient_ = false;
  int closeCode_ = 0;
  bool leaveRaised_ = false;
  bool finished_ = false;  // done with: the client drops it from its rooms
};

}  // namespace room
