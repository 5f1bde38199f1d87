/*
 * Frames are decoded only inside the calls that wait for something. LobbyClient reads until the
 * answer it wants turns up and drops the other frames. RoomClient funnels every read through pump,
 * which files one frame by type; full states and patches go on to take, which queues reports in
 * pending_ for next and waitFor. RoomClient::join comes before send, because it stores the room id
 * that send puts into each frame. Nothing here takes a lock, so one client belongs to one thread.
 */
#include "test_client.hpp"

#include "protocol/query.hpp"

namespace testsupport {
namespace {

// The first path element of a change is compared with these names; a change under any other map
// yields no report.
constexpr const char* kEventKeys[] = {"ready2StartEvent", "startGameEvent", "changeTurnEvent",
                                      "updateMoveEvent",  "gameOverEvent",  "newMatchEvent",
                                      "undoEvent"};

bool isEventKey(const std::string& key) {
  for (const char* k : kEventKeys)
    if (key == k) return true;
  return false;
}

}  // namespace

// The first frame must be the user id; any other frame, or an empty id, fails the call. The
// timeout is given to the connect and to the read separately.
bool LobbyClient::connect(uint16_t port, std::chrono::milliseconds timeout) {
  if (!ws_.connect("127.0.0.1", port, "/", timeout)) return false;
  auto f = next(timeout);
  if (!f || !std::holds_alternative<proto::UserIdFrame>(*f)) return false;
  clientId_ = std::get<proto::UserIdFrame>(*f).clientId;
  return !clientId_.empty();
}

LobbyClient::JoinReply LobbyClient::join(const std::string& nameOrId, proto::Value options,
                                         std::chrono::milliseconds timeout) {
  JoinReply reply;
  const uint64_t id = ++requestId_;
  options.set("requestId", id);
  // Copied before options is moved into the frame, and after requestId is set, so lastOptions()
  // shows what was sent.
  lastOptions_ = options;
  if (!ws_.send(proto::encodeFrame(proto::JoinRequestFrame{nameOrId, std::move(options)}))) {
    reply.error = "send failed";
    return reply;
  }
  // The timeout restarts with each frame, so it limits the silence between frames and not the
  // whole wait.
  while (auto f = next(timeout)) {
    if (auto* ok = std::get_if<proto::JoinAcceptFrame>(&*f)) {
      reply.ok = true;
      reply.roomId = ok->roomId;
      reply.requestId = ok->requestId;
      return reply;
    }
    if (auto* err = std::get_if<proto::LobbyJoinErrorFrame>(&*f)) {
      reply.error = err->message;
      return reply;
    }
  }
  reply.error = "no answer";
  return reply;
}

std::optional<std::vector<proto::ListedRoom>> LobbyClient::list(const std::string& roomType,
                                                                std::chrono::milliseconds timeout) {
  const uint64_t id = ++requestId_;
  if (!ws_.send(proto::encodeFrame(proto::RoomListRequestFrame{id, roomType}))) return std::nullopt;
  while (auto f = next(timeout)) {
    // Lists answering another request are passed over: after requests 1 and 2, the second call
    // ignores a late list with id 1.
    if (auto* l = std::get_if<proto::RoomListFrame>(&*f); l && l->requestId == id) return l->rooms;
  }
  return std::nullopt;
}

std::optional<proto::LobbyToClient> LobbyClient::next(std::chrono::milliseconds timeout) {
  auto bytes = ws_.read(timeout);
  if (!bytes) return std::nullopt;
  auto d = proto::decodeLobbyToClient(*bytes);
  // An undecodable frame comes back as an OtherFrame with code 0, which keeps nullopt for time-out
  // or close.
  if (!d) return proto::LobbyToClient{proto::OtherFrame{0, proto::Value()}};
  return *d.frame;
}

bool RoomClient::join(uint16_t port, const std::string& roomId, const proto::Value& options,
                      const std::string& clientId, std::chrono::milliseconds timeout) {
  roomId_ = roomId;
  if (!connectRaw(port, "/" + roomId + "?" + proto::buildRoomQuery(options, clientId), timeout)) return false;
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The session id and the first full state may come in either order; both are needed. Each pump
  // gets only the time left until end, so a stream of other frames cannot extend the wait.
  while (sessionId_.empty() || fullStates_ == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(left)) return false;
  }
  return true;
}

bool RoomClient::connectRaw(uint16_t port, const std::string& target, std::chrono::milliseconds timeout) {
  return ws_.connect("127.0.0.1", port, target, timeout);
}

// True means a frame was consumed, even an undecodable one, which is only noted in stateErrors_.
// Callers thus keep reading after a bad frame and stop on time-out or close.
bool RoomClient::pump(std::chrono::milliseconds timeout) {
  auto bytes = ws_.read(timeout);
  if (!bytes) return false;
  auto d = proto::decodeRoomToClient(*bytes);
  if (!d) {
    stateErrors_.push_back("undecodable frame: " + d.error);
    return true;
  }
  std::visit(
      [&](auto& f) {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, proto::RoomJoinedFrame>) {
          sessionId_ = f.sessionId;
        } else if constexpr (std::is_same_v<T, proto::RoomStateFrame>) {
          ++fullStates_;
          // The count rises even when the state does not apply; take then records the error.
          take(state_.setFull(f.encodedState));
        } else if constexpr (std::is_same_v<T, proto::RoomPatchFrame>) {
          ++patches_;
          take(state_.applyPatch(f.delta));
        } else if constexpr (std::is_same_v<T, proto::RoomErrorFrame>) {
          roomErrors_.push_back(f.message);
        } else if constexpr (std::is_same_v<T, proto::RoomDataFrame>) {
          dataFrames_.push_back(f.data);
        } else if constexpr (std::is_same_v<T, proto::OtherFrame>) {
          otherCodes_.push_back(f.code);
        }
      },
      *d.frame);
  return true;
}

void RoomClient::take(const proto::RoomState::Update& update) {
  if (!update.ok) {
    stateErrors_.push_back(update.error);
    return;
  }
  // Like the game client: the change list from its last change to its first.
  for (auto it = update.changes.rbegin(); it != update.changes.rend(); ++it) {
    const proto::Change& c = *it;
    if (c.op == proto::Op::Remove || !c.value) continue;
    Report r;
    // Only a change three levels deep counts, so one that adds or replaces the event map itself is
    // no report.
    if (c.path.size() == 3 && isEventKey(c.path[0])) {
      const std::string* text = c.value->asString();
      if (text == nullptr) {
        stateErrors_.push_back("report that is not text at " + c.path[0]);
        continue;
      }
      r.event = c.path[0];
      // With exceptions turned off, bad JSON gives a discarded value, which is not an object. It
      // is noted below, yet the report is still queued.
      r.body = nlohmann::json::parse(*text, nullptr, false);
      if (!r.body.is_object()) stateErrors_.push_back("report that is not a JSON object at " + c.path[0]);
    } else if (c.path.size() == 1 && c.path[0] == "turnTimeOut") {
      // As the game client: a value below 1 is no report.
      r.event = "turnTimeOut";
      // A value that is no integer becomes 0 and is dropped by the next line.
      r.number = c.value->asInt().value_or(0);
      if (r.number < 1) continue;
    } else {
      continue;
    }
    // Copied here first, since the next line moves r away.
    pending_.push_back(r);
    history_.push_back(std::move(r));
  }
  state_.commit();
}

std::optional<Report> RoomClient::next(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Reports already queued are returned without reading, even with a zero timeout. One frame may
  // yield no report or several, hence the loop.
  while (pending_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(left)) return std::nullopt;
  }
  Report r = std::move(pending_.front());
  pending_.pop_front();
  return r;
}

std::optional<Report> RoomClient::waitFor(const std::string& event, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto r = next(left);
    if (!r) return std::nullopt;
    if (r->event == event) return r;
    // A skipped report has left pending_, so a later waitFor will not find it; it stays in
    // skipped_ and history_.
    skipped_.push_back(std::move(*r));
  }
}

std::string RoomClient::rejoinToken() const {
  // Searched from the newest frame back, so a later token replaces an earlier one; frames without
  // a text token are passed over.
  for (auto it = dataFrames_.rbegin(); it != dataFrames_.rend(); ++it) {
    const proto::Value* t = it->find("rejoinToken");
    if (t != nullptr && t->isString()) return *t->asString();
  }
  return {};
}

bool RoomClient::send(const proto::Value& data) {
  return ws_.send(proto::encodeFrame(proto::RoomDataSendFrame{roomId_, data}));
}

bool RoomClient::move(int x, int y, int piece) {
  return send(proto::Value::map({{"command", "playerMove"}, {"x", x}, {"y", y}, {"pieceType", piece}}));
}

bool RoomClient::leave() {
  const bool sent = send(proto::Value::map({{"command", "leave"}}));
  // Closes even when the send failed; the result tells only about the send.
  ws_.close();
  return sent;
}

bool RoomClient::waitClosed(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (ws_.isOpen()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The result is ignored because false may mean a time-out as well as a close; isOpen decides.
    pump(left);
  }
  return true;
}

}  // namespace testsupport
