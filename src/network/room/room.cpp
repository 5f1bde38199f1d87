#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "lenient.hpp"
#include "log_text.hpp"
#include "protocol/query.hpp"
#include "room/client.hpp"

namespace room {

Room::Room(std::string name, proto::Value options, std::shared_ptr<Transport> transport, LogSink log)
    : name_(std::move(name)), options_(std::move(options)), transport_(std::move(transport)), log_(std::move(log)) {}

void Room::log(LogLevel level, const std::string& text) const {
  if (log_) log_(level, text);
}

void Room::listen(std::string pattern, proto::ListenerCallback callback) {
  listeners_.add(std::move(pattern), std::move(callback));
}

void Room::setDefaultListener(proto::FallbackCallback callback) { listeners_.setDefault(std::move(callback)); }

void Room::accepted(std::string roomId, const std::string& endpoint, const std::string& clientId) {
  id_ = std::move(roomId);
  // The id comes from the server: encode it so it can only ever be one path segment.
  // A rejoin token is a secret and stays off the URL, which proxies and servers log;
  // the lobby join that carried it has already bound the seat to our client id.
  proto::Value query = options_;
  query.erase("rejoin");
  url_ = endpoint + "/" + proto::percentEncode(id_) + "?" + proto::buildRoomQuery(query, clientId);
}

void Room::connect() {
  if (id_.empty() || left_ || socket_) return;
  socket_ = transport_->open(url_);
}

bool Room::isConnecting() const { return socket_ && socket_->status() == Socket::Status::Connecting; }

bool Room::isConnected() const { return socket_ && socket_->status() == Socket::Status::Open; }

void Room::send(const proto::Value& data) {
  if (!socket_ || socket_->status() == Socket::Status::Closed) {
    log(LogLevel::Warning, "Room message dropped: the room is not connected");
    return;
  }
  socket_->send(proto::encodeFrame(proto::RoomDataSendFrame{id_, data}));
}

void Room::leave() {
  if (left_) return;
  leftByClient_ = true;
  closeConnection();
}

void Room::closeConnection() {
  if (left_) return;
  left_ = true;
  // With a connection, the close report raises onLeave in a later receive step.
  if (socket_) {
    socket_->close();
    return;
  }
  finishLeave();
}

void Room::finishLeave() {
  if (leaveRaised_) return;
  leaveRaised_ = true;
  if (onLeave) onLeave();
}

bool Room::receive() {
  if (!socket_) return !left_;
  auto keep = shared_from_this();  // a handler may drop the owner's reference
  while (auto e = socket_->poll()) {
    try {
      switch (e->kind) {
        case SocketEvent::Kind::Open:
          break;
        case SocketEvent::Kind::Error:
          log(LogLevel::Warning, "Room connection error: " + logText(e->data));
          if (onError) onError(e->data);
          break;
        case SocketEvent::Kind::Close:
          left_ = true;
          closeCode_ = e->closeCode;
          log(LogLevel::Info, "Room connection closed with code " + std::to_string(e->closeCode));
          finishLeave();
          return false;
        case SocketEvent::Kind::Message:
          handleFrame(e->data);
          return true;
      }
    } catch (const std::exception& ex) {
      log(LogLevel::Error, std::string("A room handler failed: ") + logText(ex.what()));
    }
  }
  return true;
}

void Room::handleFrame(std::string_view bytes) {
  auto decoded = proto::decodeRoomToClient(bytes);
  if (!decoded) {
    // Some servers put the room id before the message of a room error.
    if (auto message = lenient::errorMessage(bytes)) {
      decoded.frame.emplace(proto::RoomErrorFrame{std::move(*message)});
    } else {
      log(LogLevel::Warning, "Dropped a malformed room frame: " + logText(decoded.error));
      return;
    }
  }
  std::visit(
      [&](auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, proto::RoomJoinedFrame>) {
          sessionId_ = f.sessionId;
          if (onJoin) onJoin();
        } else if constexpr (std::is_same_v<F, proto::RoomErrorFrame>) {
          log(LogLevel::Warning, "Room reported an error: " + logText(f.message));
          if (onError) onError(f.message);
        } else if constexpr (std::is_same_v<F, proto::RoomLeaveFrame>) {
          closeConnection();  // the server's request, not ours
        } else if constexpr (std::is_same_v<F, proto::RoomDataFrame>) {
          if (onMessage) onMessage(f.data);
        } else if constexpr (std::is_same_v<F, proto::RoomStateFrame>) {
          applyState(state_.setFull(std::move(f.encodedState)));
        } else if constexpr (std::is_same_v<F, proto::RoomPatchFrame>) {
          applyState(state_.applyPatch(f.delta));
        } else {
          log(LogLevel::Info, "Ignored a room frame with code " + std::to_string(f.code));
        }
      },
      *decoded.frame);
}

void Room::applyState(proto::RoomState::Update update) {
  if (!update.ok) {
    log(LogLevel::Warning, "Dropped a room state update: " + logText(update.error));
    return;
  }
  // Listeners see the changes while the previous tree is still the room's state.
  try {
    listeners_.dispatch(update.changes);
  } catch (const std::exception& ex) {
    log(LogLevel::Error, std::string("A state listener failed: ") + logText(ex.what()));
  }
  state_.commit();
  if (onStateChange) onStateChange(state_.tree(), update.first);
}

}  // namespace room
