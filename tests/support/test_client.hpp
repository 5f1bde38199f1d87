#pragma once
// Blocking clients that speak the room protocol to a real server: the lobby
// connection and a room connection that keeps the room state as the game
// client does (full state, then Fossil-delta patches) and turns its changes
// into reports.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/frames.hpp"
#include "protocol/state.hpp"
#include "protocol/value.hpp"
#include "server/ws_client.hpp"

namespace testsupport {

using namespace std::chrono_literals;

class LobbyClient {
 public:
  // Opens "/" and reads the client id.
  bool connect(uint16_t port, std::chrono::milliseconds timeout = 5s);
  const std::string& clientId() const { return clientId_; }

  struct JoinReply {
    bool ok = false;
    std::string roomId;
    uint64_t requestId = 0;
    std::string error;  // the refusal's message, or what went wrong
  };
  // Sends [10, nameOrId, options + "requestId"] and waits for its answer.
  JoinReply join(const std::string& nameOrId, proto::Value options, std::chrono::milliseconds timeout = 5s);
  // The options of the last join as sent, "requestId" included (the room query is built from them).
  const proto::Value& lastOptions() const { return lastOptions_; }

  // [20, id, type] and its answer; nullopt when none came.
  std::optional<std::vector<proto::ListedRoom>> list(const std::string& roomType = "MultiPlayerRoom",
                                                     std::chrono::milliseconds timeout = 5s);

  // The next frame as decoded; nullopt on time-out or close.
  std::optional<proto::LobbyToClient> next(std::chrono::milliseconds timeout = 5s);
  server::WsClient& ws() { return ws_; }

 private:
  server::WsClient ws_;
  std::string clientId_;
  uint64_t requestId_ = 0;
  proto::Value lastOptions_ = proto::Value::map();
};

// One report as the game client would see it: a new JSON text under one of
// the event maps, or a new "turnTimeOut" number of 1 or more (event "turnTimeOut").
struct Report {
  std::string event;
  nlohmann::json body;
  int64_t number = 0;
};

class RoomClient {
 public:
  // Opens "/<roomId>?<options...>&clientId=<id>" as the game client does and
  // reads [10, sessionId] and the first full state.
  bool join(uint16_t port, const std::string& roomId, const proto::Value& options, const std::string& clientId,
            std::chrono::milliseconds timeout = 5s);
  // Opens any target and reads nothing.
  bool connectRaw(uint16_t port, const std::string& target, std::chrono::milliseconds timeout = 5s);

  const std::string& sessionId() const { return sessionId_; }
  const std::string& roomId() const { return roomId_; }

  // The next report; nullopt when none arrived in time or the connection ended.
  std::optional<Report> next(std::chrono::milliseconds timeout = 5s);
  // Skips to the next report of `event`; the skipped ones go to skipped().
  std::optional<Report> waitFor(const std::string& event, std::chrono::milliseconds timeout = 5s);
  const std::vector<Report>& skipped() const { return skipped_; }
  // Every report seen so far, in order.
  const std::vector<Report>& history() const { return history_; }

  bool send(const proto::Value& data);
  bool ready() { return send(proto::Value::map({{"command", "readyToStart"}})); }
  bool move(int x, int y, int piece);
  bool newMatch() { return send(proto::Value::map({{"command", "newMatch"}})); }
  bool undo() { return send(proto::Value::map({{"command", "undo"}})); }
  // Leaves on purpose: {"command": "leave"} (no rejoin grace on servers that
  // keep seats), then the closing handshake.
  bool leave();

  // Reads frames until the connection ends; true when it did in time.
  bool waitClosed(std::chrono::milliseconds timeout = 5s);

  const proto::Value& state() const { return state_.tree(); }
  const std::string& encodedState() const { return state_.encoded(); }
  int fullStates() const { return fullStates_; }
  int patches() const { return patches_; }
  // Patches or states that did not apply; a correct server gives none.
  const std::vector<std::string>& stateErrors() const { return stateErrors_; }
  // Messages of [11, message] frames, and codes of other frames (e.g. 50).
  const std::vector<std::string>& roomErrors() const { return roomErrors_; }
  const std::vector<uint64_t>& otherCodes() const { return otherCodes_; }
  // Data of the [13, data] frames the server sent, in order.
  const std::vector<proto::Value>& dataFrames() const { return dataFrames_; }
  // The last "rejoinToken" text among them; empty when none came.
  std::string rejoinToken() const;
  bool isOpen() { return ws_.isOpen(); }
  server::WsClient& ws() { return ws_; }

  // Reads and handles one frame; false on time-out or close.
  bool pump(std::chrono::milliseconds timeout);

 private:
  void take(const proto::RoomState::Update& update);

  server::WsClient ws_;
  std::string roomId_;
  std::string sessionId_;
  proto::RoomState state_;
  std::deque<Report> pending_;
  std::vector<Report> history_;
  std::vector<Report> skipped_;
  std::vector<std::string> stateErrors_;
  std::vector<std::string> roomErrors_;
  std::vector<uint64_t> otherCodes_;
  std::vector<proto::Value> dataFrames_;
  int fullStates_ = 0;
  int patches_ = 0;
};

}  // namespace testsupport
