/*
 * Runs the lobby side of the client: sends requests, matches replies to them by request id and
 * steps the joined rooms. join and getAvailableRooms file a pending entry and send a frame; a
 * later receive() polls the lobby sockets, decodes the reply and resolves that entry. An accepted
 * room moves from pendingJoins_ to rooms_, where each step serves it until it reports that it is
 * done. Frames sent before the socket's open report is seen stay in unconfirmed_ for the next
 * connect().
 */
#include "room/client.hpp"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "lenient.hpp"
#include "log_text.hpp"

namespace room {

Client::Client(std::string endpoint, std::string clientId, std::shared_ptr<Transport> transport, LogSink log)
    : endpoint_(std::move(endpoint)),
      id_(std::move(clientId)),
      transport_(transport ? std::move(transport) : std::make_shared<Transport>()),
      log_(std::move(log)) {}

Client::~Client() = default;

void Client::log(LogLevel level, const std::string& text) const {
  if (log_) log_(level, text);
}

void Client::connect() {
  if (lobby_ && lobby_->status() != Socket::Status::Closed) return;  // already opening or open
  if (lobby_) retired_ = std::move(lobby_);  // its last reports are still delivered
  lobby_ = transport_->open(endpoint_);
  lobbyOpenSeen_ = false;
  // The queue is sent but not emptied: this attempt may fail too, and only the Open report of the
  // current socket clears it.
  for (const auto& bytes : unconfirmed_) lobby_->send(bytes);
}

bool Client::isConnecting() const { return lobby_ && lobby_->status() == Socket::Status::Connecting; }

bool Client::isOpen() const { return lobby_ && lobby_->status() == Socket::Status::Open; }

void Client::close() {
  if (lobby_) lobby_->close();
}

void Client::sendLobby(std::string bytes) {
  if (lobby_ && lobby_->status() != Socket::Status::Closed) {
    lobby_->send(bytes);
    // Until the Open report is seen, the bytes are sent and also kept, so a failed attempt does
    // not lose them; with no usable socket they are only kept.
    if (lobbyOpenSeen_) return;
  }
  unconfirmed_.push_back(std::move(bytes));
}

std::shared_ptr<Room> Client::join(const std::string& roomNameOrId, proto::Value options) {
  if (!options.isMap()) options = proto::Value::map();
  uint64_t requestId = ++requestCounter_;
  options.set("requestId", proto::Value(static_cast<int64_t>(requestId)));
  auto room = std::make_shared<Room>(roomNameOrId, options, transport_, log_);
  pendingJoins_[requestId] = room;
  sendLobby(proto::encodeFrame(proto::JoinRequestFrame{roomNameOrId, std::move(options)}));
  return room;
}

void Client::getAvailableRooms(const std::string& roomName, RoomListCallback callback) {
  uint64_t requestId = ++requestCounter_;
  pendingLists_[requestId] = std::move(callback);
  sendLobby(proto::encodeFrame(proto::RoomListRequestFrame{requestId, roomName}));
}

void Client::receive() {
  // A handler that steps the client again would change rooms_ under the walk below.
  if (receiving_) return;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  };
  receiving_ = true;
  Guard guard{receiving_};
  receiveLobby();
  // Runs every frame, so it walks rooms_ in place instead of copying it. A
  // handler may join a room (appended, first served next step) but nothing
  // else removes entries, so indexes up to the size at the start stay valid.
  const size_t count = rooms_.size();
  bool anyDone = false;
  for (size_t i = 0; i < count; ++i) {
    std::shared_ptr<Room> r = rooms_[i];  // a handler may drop every other reference
    if (!r->receive()) {
      r->finished_ = true;
      anyDone = true;
    }
  }
  if (anyDone) std::erase_if(rooms_, [](const auto& r) { return r->finished_; });
}

bool Client::receiveFrom(const std::shared_ptr<Socket>& socket, bool current) {
  while (auto e = socket->poll()) {
    // The try sits inside the loop, so a throwing handler costs its own report and polling goes on
    // with the next one.
    try {
      switch (e->kind) {
        case SocketEvent::Kind::Open:
          // An Open from the retired socket says nothing about the current one, so it must not
          // clear the queue.
          if (current) {
            lobbyOpenSeen_ = true;
            unconfirmed_.clear();
          }
          break;
        case SocketEvent::Kind::Error:
          log(LogLevel::Warning, "Lobby connection error: " + logText(e->data));
          break;
        case SocketEvent::Kind::Close:
          if (onClose) onClose();
          break;
        case SocketEvent::Kind::Message:
          handleLobbyFrame(e->data);
          return true;
      }
    } catch (const std::exception& ex) {
      log(LogLevel::Error, std::string("A lobby handler failed: ") + logText(ex.what()));
    }
  }
  return false;
}

void Client::receiveLobby() {
  if (retired_) {
    auto old = retired_;
    bool handled = receiveFrom(old, false);
    // The old socket goes only when it is closed and drained; the last test matters because a
    // handler may have called connect() and put another socket in retired_.
    if (!handled && old->status() == Socket::Status::Closed && retired_ == old) retired_.reset();
    if (handled) return;
  }
  if (lobby_) {
    auto current = lobby_;  // a handler may reconnect and replace it
    receiveFrom(current, true);
  }
}

void Client::handleLobbyFrame(const std::string& bytes) {
  auto decoded = proto::decodeLobbyToClient(bytes);
  if (!decoded) {
    // Frames the strict decoder rejects get two more tries, as a room list and then as an error
    // message, and join the normal dispatch below if one fits.
    if (auto list = lenient::roomList(bytes)) {
      decoded.frame.emplace(std::move(*list));
    } else if (auto message = lenient::errorMessage(bytes)) {
      decoded.frame.emplace(proto::LobbyJoinErrorFrame{std::move(*message), {}});
    } else {
      log(LogLevel::Warning, "Dropped a malformed lobby frame: " + logText(decoded.error));
      return;
    }
  }
  std::visit(
      [&](auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, proto::UserIdFrame>) {
          id_ = f.clientId;
          if (onOpen) onOpen();
        } else if constexpr (std::is_same_v<F, proto::JoinAcceptFrame>) {
          auto it = pendingJoins_.find(f.requestId);
          if (it == pendingJoins_.end()) {
            log(LogLevel::Warning, "Dropped a join reply for unknown request " + std::to_string(f.requestId));
            return;
          }
          auto joined = std::move(it->second);
          // Erased before the checks below, so a request is answered once: a second reply with the
          // same id lands in the unknown-request branch.
          pendingJoins_.erase(it);
          if (f.roomId.empty()) {
            log(LogLevel::Warning, "Dropped a join reply without a room id");
            return;
          }
          if (joined->hasLeft()) {
            log(LogLevel::Info, "Dropped a join reply for a room already left");
            return;
          }
          // The room must be given its id and endpoint before onReadyToConnect, whose handler is
          // expected to call connect().
          joined->accepted(f.roomId, endpoint_, id_);
          rooms_.push_back(joined);
          if (joined->onReadyToConnect) joined->onReadyToConnect();
        } else if constexpr (std::is_same_v<F, proto::LobbyJoinErrorFrame>) {
          log(LogLevel::Error, logText(f.message));
          // Set before onError so the handler can already read lastRefusal().
          lastRefusal_ = f.reason;
          if (onError) onError(f.message);
        } else if constexpr (std::is_same_v<F, proto::RoomListFrame>) {
          auto it = pendingLists_.find(f.requestId);
          if (it == pendingLists_.end()) {
            log(LogLevel::Warning, "Dropped a room list for unknown request " + std::to_string(f.requestId));
            return;
          }
          auto callback = std::move(it->second);
          // The entry is gone before the callback runs, so a callback that throws or asks for
          // another list leaves no stale entry.
          pendingLists_.erase(it);
          if (callback) callback(f.rooms);
        } else {
          if (onMessage) onMessage(f.frame);
        }
      },
      *decoded.frame);
}

}  // namespace room
