#include "network/network_manager.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/debug_log.hpp"
#include "network/connection_requests.hpp"
#include "protocol/state.hpp"
#include "protocol/value.hpp"
#include "room/client.hpp"
#include "services/persistent_data.hpp"

using proto::Value;

namespace {

// Reads the fields of one JSON report. The first problem is kept and every
// later read fails too, so a caller reads all its fields into locals, checks
// ok() once, and only then touches any record.
class ReportReader {
 public:
  explicit ReportReader(const nlohmann::json& object) : object_(object) {}

  std::string Text(const char* key) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr) return {};
    if (!v->is_string()) return Fail(key, "is not text"), std::string();
    return v->get<std::string>();
  }

  // A JSON number written without fraction or exponent, in -32768..32767.
  int16_t Integer(const char* key) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr) return 0;
    if (!v->is_number_integer()) return Fail(key, "is not an integer"), 0;
    if (v->is_number_unsigned()) {
      if (v->get<uint64_t>() > 32767u) return Fail(key, "is out of range"), 0;
      return static_cast<int16_t>(v->get<uint64_t>());
    }
    int64_t i = v->get<int64_t>();
    if (i < -32768 || i > 32767) return Fail(key, "is out of range"), 0;
    return static_cast<int16_t>(i);
  }

  bool Boolean(const char* key) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr) return false;
    if (!v->is_boolean()) return Fail(key, "is not true or false"), false;
    return v->get<bool>();
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  const nlohmann::json* Find(const char* key) {
    if (!ok()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
      Fail(key, "is missing");
      return nullptr;
    }
    return &*it;
  }
  void Fail(const char* key, const char* why) {
    if (ok()) error_ = std::string("\"") + key + "\" " + why;
  }

  const nlohmann::json& object_;
  std::string error_;
};

void LogFaulty(const char* report, const std::string& why) {
  DebugLog::LogWarning(std::string("Dropped a faulty ") + report + " report: " + why);
}

// The JSON object a report's text holds. Nothing for a removed entry or an
// empty text (both ignored by design); a logged nothing for anything else
// that is not a JSON object.
std::optional<nlohmann::json> ReportObject(const proto::ListenerCall& call, const char* report) {
  if (call.value == nullptr || !call.value->has_value()) return std::nullopt;
  const std::string* text = (*call.value)->asString();
  if (text == nullptr) {
    LogFaulty(report, "the value is not text");
    return std::nullopt;
  }
  if (text->empty()) return std::nullopt;
  nlohmann::json object = nlohmann::json::parse(*text, nullptr, false);
  if (object.is_discarded()) {
    LogFaulty(report, "the text is not JSON");
    return std::nullopt;
  }
  if (!object.is_object()) {
    LogFaulty(report, "the text is not a JSON object");
    return std::nullopt;
  }
  return object;
}

int32_t ClampCount(uint64_t n) {
  return n > uint64_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                           : static_cast<int32_t>(n);
}

}  // namespace

NetworkManager::NetworkManager()
    : firstPlayer(std::make_shared<Player>()), secondPlayer(std::make_shared<Player>()) {}

NetworkManager::~NetworkManager() = default;

const std::string& NetworkManager::MyId() const {
  static const std::string none;
  return room ? room->sessionId() : none;
}

// ---- connection

void NetworkManager::ConnectToServer() {
  StopAllRoutines();
  StartRoutine(Connect());
}

void NetworkManager::CreateClient() {
  std::string developmentUrl = "ws://" + networkSettings.hostName + ":" + networkSettings.hostPort;
  std::string productionUrl = "wss://" + networkSettings.serverName;
  std::string url = networkSettings.isDebug ? developmentUrl : productionUrl;
  DebugLog::Log(url);
  room::LogSink sink = [](room::LogLevel level, const std::string& text) {
    switch (level) {
      case room::LogLevel::Info: DebugLog::Log(text); break;
      case room::LogLevel::Warning: DebugLog::LogWarning(text); break;
      case room::LogLevel::Error: DebugLog::LogError(text); break;
    }
  };
  client = std::make_unique<room::Client>(url, std::string(), std::make_shared<room::Transport>(transportOptions),
                                          std::move(sink));
  client->onOpen = [this] { OnConnected(); };
  client->onClose = [this] { OnDisconnect(); };
  client->onError = [this](const std::string& message) { OnClientError(message); };
}

engine::Routine NetworkManager::Connect() {
  if (!client) CreateClient();
  DebugLog::Log("Let's connect the client!");
  client->connect();
  room::Client* c = client.get();  // lives as long as this component, and so this routine
  // A named awaitable: g++ 12 destroys a temporary in a co_await expression twice.
  engine::WaitUntil opened([c] { return !c->isConnecting(); });
  co_await opened;
  for (;;) {
    c->receive();
    co_await engine::NextFrame{};
  }
}

void NetworkManager::OnConnected() {
  DebugLog::Log("Connected to server. Client id: " + client->id());
  isConnectedToServer = true;
  ConnectionErrorRequests::Hide = true;
  OnConnectedEvent.Raise();
}

void NetworkManager::OnDisconnect() {
  DebugLog::Log("Connection Closed");
  isConnectedToServer = false;
  ConnectionErrorRequests::Show = true;
  OnDisconnectEvent.Raise();
}

void NetworkManager::OnClientError(const std::string& message) {
  DebugLog::LogError("On Client Error: " + message);
  if (!ErrorCode::IsJoinError(message)) return;
  joinErrorReason = client ? client->lastRefusal() : std::string();
  OnJoinErrorEvent.Raise();
}

void NetworkManager::LeaveRoom() {
  // A server that keeps seats for a dropped player is told this leave is meant.
  if (room && rejoinOffered) room->send(Value::map({{"command", "leave"}}));
  if (room) room->leave();
}

void NetworkManager::OnApplicationQuit() {
  if (room && rejoinOffered) room->send(Value::map({{"command", "leave"}}));
  if (room) room->leave();
  if (client) client->close();
}

// ---- rooms

std::string NetworkManager::CountryCode() const {
  auto* data = PersistentData::Instance();
  return data ? data->GetMyContryCode() : GameStrings::DEFAULT_COUNTRY_CODE;
}

void NetworkManager::CreateSinglePlayerRoom(const std::string& playerName, int pieceType, int aiLevel,
                                            bool enableTurnTimeout) {
  if (!client) return;
  DebugLog::Log("Let's create the room!");
  std::string countryCode = CountryCode();
  Value options = Value::map({{"playerName", playerName},
                              {"countryCode", countryCode},
                              {"pieceType", pieceType},
                              {"aiLevel", aiLevel},
                              {"enableTurnTimeout", enableTurnTimeout ? 1 : 0}});
  HoldRoom(client->join(singlePlayerRoomName, std::move(options)));
}

void NetworkManager::CreateMultiPlayerRoom(const std::string& name, const std::string& message,
                                           const std::string& password, const std::string& playerName,
                                           int playerType, bool enableTurnTimeout) {
  if (!client) return;
  DebugLog::Log("Let's create the room!");
  createdRoomName = name;
  createdRoomPrivate = !password.empty();
  std::string countryCode = CountryCode();
  Value options = Value::map({{"create", true}, {"roomName", name}, {"roomMessage", message}});
  if (!password.empty()) options.set("password", password);
  options.set("playerName", playerName);
  options.set("countryCode", countryCode);
  options.set("pieceType", playerType);
  // The server reads this switch the other way round for multiplayer rooms.
  options.set("enableTurnTimeout", enableTurnTimeout ? 0 : 1);
  // Whose leaderboard row the server raises on a win; other servers ignore it.
  options.set("playerKey", PersistentData::GetMyPlayerKey());
  HoldRoom(client->join(multiPlayerRoomName, std::move(options)));
}

void NetworkManager::JoinRoom(const std::string& roomId, const std::string& password,
                              const std::string& playerName) {
  if (!client) return;
  DebugLog::Log("Let's join the room!");
  std::string countryCode = CountryCode();
  Value options = Value::map({{"create", false}});
  if (!password.empty()) options.set("password", password);
  options.set("playerName", playerName);
  options.set("countryCode", countryCode);
  options.set("playerKey", PersistentData::GetMyPlayerKey());
  HoldRoom(client->join(roomId, std::move(options)));
}

void NetworkManager::HoldRoom(std::shared_ptr<room::Room> joined) {
  room = std::move(joined);
  room::Room& r = *room;
  std::weak_ptr<room::Room> weak = room;  // the room's handlers must not keep it alive
  r.onReadyToConnect = [this, weak] { OnReadyToConnect(weak); };
  r.onJoin = [this] { OnRoomJoined(); };
  r.onStateChange = [this](const Value& state, bool first) { OnStateChange(state, first); };
  r.onLeave = [this] { OnLeaveRoom(); };
  r.onError = [this](const std::string& message) { OnRoomError(message); };
  r.listen("ready2StartEvent/:id/:data", [this](const proto::ListenerCall& c) { OnReady2StartCallback(c); });
  r.listen("changeTurnEvent/:id/:data", [this](const proto::ListenerCall& c) { OnChangeTurnCallback(c); });
  r.listen("startGameEvent/:id/:data", [this](const proto::ListenerCall& c) { OnStartGameCallback(c); });
  r.listen("updateMoveEvent/:id/:data", [this](const proto::ListenerCall& c) { OnUpdateMoveCallback(c); });
  r.listen("gameOverEvent/:id/:data", [this](const proto::ListenerCall& c) { OnUpdateGameOverCallback(c); });
  r.listen("newMatchEvent/:id/:data", [this](const proto::ListenerCall& c) { OnNewMatchCallback(c); });
  r.listen("turnTimeOut", [this](const proto::ListenerCall& c) { OnTurnTimeOut(c); });
  r.listen("undoEvent/:id/:data", [this](const proto::ListenerCall& c) { OnUndoCallback(c); });
  undoOffered = false;
  undoLeft = 0;
  rejoinOffered = false;
  // Sent only by servers that report readiness; others never write this path.
  r.listen("playerReadyEvent/:id/:data", [this](const proto::ListenerCall& c) { OnPlayerReadyCallback(c); });
  r.setDefaultListener([this](const proto::Change& change) { OnChangeFallback(change); });
  r.onMessage = [this](const Value& message) { OnMessage(message); };
}

void NetworkManager::OnReadyToConnect(const std::weak_ptr<room::Room>& target) {
  DebugLog::Log("Ready to connect to room!");
  if (auto r = target.lock()) StartRoutine(ConnectRoom(std::move(r)));
}

engine::Routine NetworkManager::ConnectRoom(std::shared_ptr<room::Room> target) {
  target->connect();
  // Named, not a temporary: g++ 12 destroys a co_await temporary twice, which
  // would drop this shared_ptr capture once too often.
  engine::WaitUntil opened([target] { return !target->isConnecting(); });
  co_await opened;
}

void NetworkManager::OnRoomJoined() {
  DebugLog::Log("Joined room successfully: " + (room ? room->id() : std::string()));
  OnRoomJoinedEvent.Raise();
}

void NetworkManager::OnLeaveRoom() {
  DebugLog::Log("Leave room: " + (room ? room->id() : std::string()));
  OnLeaveRoomEvent.Raise();
}

void NetworkManager::OnRoomError(const std::string&) {
  DebugLog::Log("Room error !");
  OnRoomErrorEvent.Raise();
}

void NetworkManager::OnStateChange(const Value& state, bool) {
  // Anything we add to the protocol is announced in "features"; a server
  // without it never sees an undo.
  bool offered = false;
  if (const Value* features = state.find("features")) {
    if (const Value* undo = features->find("undo")) offered = undo->asInt().value_or(0) > 0;
    const Value* rejoin = features->find("rejoin");
    rejoinOffered = rejoin != nullptr && rejoin->asInt().value_or(0) > 0;
  }
  int left = 0;
  if (const Value* v = state.find("undoLeft")) left = static_cast<int>(std::clamp<int64_t>(v->asInt().value_or(0), 0, 99));
  if (offered == undoOffered && left == undoLeft) return;
  undoOffered = offered;
  undoLeft = left;
  OnUndoInfoEvent.Raise();
}
void NetworkManager::OnChangeFallback(const proto::Change&) {}
void NetworkManager::OnMessage(const Value&) {}

void NetworkManager::GetRooms(std::function<void(const std::vector<RoomInfo>&)> callback) {
  if (!client) return;
  client->getAvailableRooms(multiPlayerRoomName, [callback = std::move(callback)](
                                                     const std::vector<proto::ListedRoom>& listed) {
    std::vector<RoomInfo> rooms;
    rooms.reserve(listed.size());
    for (const proto::ListedRoom& l : listed) {
      const Value* name = l.metadata.find("roomName");
      const Value* message = l.metadata.find("roomMessage");
      const Value* isPrivate = l.metadata.find("isPrivate");
      // A room we cannot describe (or whose privacy is unknown) is not offered.
      if (name == nullptr || !name->isString() || message == nullptr || !message->isString() ||
          isPrivate == nullptr || !isPrivate->isBool()) {
        DebugLog::LogWarning("Left out a listed room with incomplete metadata");
        continue;
      }
      RoomInfo info;
      info.id = l.roomId;
      info.name = *name->asString();
      info.message = *message->asString();
      info.clients = ClampCount(l.clients);
      info.maxClients = ClampCount(l.maxClients);
      info.isPrivate = *isPrivate->asBool();
      rooms.push_back(std::move(info));
    }
    if (callback) callback(rooms);
  });
}

// ---- match protocol

void NetworkManager::SendMove(int px, int py, int type) {
  if (!room) return;
  room->send(Value::map({{"command", "playerMove"}, {"x", px}, {"y", py}, {"pieceType", type}}));
}

void NetworkManager::SendReadyToStart() {
  if (!room) return;
  room->send(Value::map({{"command", "readyToStart"}}));
}

void NetworkManager::SendNewMatch() {
  if (!room) return;
  room->send(Value::map({{"command", "newMatch"}}));
}

void NetworkManager::SendUndo() {
  if (!room || !undoOffered) return;
  room->send(Value::map({{"command", "undo"}}));
}

void NetworkManager::OnUndoCallback(const proto::ListenerCall& call) {
  auto object = ReportObject(call, "undo");
  if (!object) return;
  ReportReader read(*object);
  int left = read.Integer("undoLeft");
  if (!read.ok()) return LogFaulty("undo", read.error());
  auto moves = object->find("moves");
  if (moves == object->end() || !moves->is_array() || moves->size() > 2) return LogFaulty("undo", "\"moves\" is not a list of at most two cells");
  std::vector<std::pair<int, int>> cells;
  for (const auto& m : *moves) {
    if (!m.is_object()) return LogFaulty("undo", "a move is not an object");
    ReportReader cell(m);
    const int x = cell.Integer("x");
    const int y = cell.Integer("y");
    if (!cell.ok()) return LogFaulty("undo", cell.error());
    if (x < 0 || x >= 10 || y < 0 || y >= 10) return LogFaulty("undo", "a move is off the board");
    cells.emplace_back(x, y);
  }
  OnUndoEvent.Raise(std::move(cells), left);
}

void NetworkManager::OnReady2StartCallback(const proto::ListenerCall& call) {
  auto object = ReportObject(call, "ready-to-start");
  if (!object) return;
  ReportReader read(*object);
  auto first = std::make_shared<Player>();
  first->Id = read.Text("id01");
  first->Name = read.Text("name01");
  first->CountryCode = read.Text("countryCode01");
  first->PieceType = read.Integer("pieceType01");
  first->IsMaster = read.Boolean("isMaster01");
  auto second = std::make_shared<Player>();
  second->Id = read.Text("id02");
  second->Name = read.Text("name02");
  second->CountryCode = read.Text("countryCode02");
  second->PieceType = read.Integer("pieceType02");
  second->IsMaster = read.Boolean("isMaster02");
  // Both records are replaced together or not at all.
  if (!read.ok()) return LogFaulty("ready-to-start", read.error());
  firstPlayer = std::move(first);
  secondPlayer = std::move(second);
  OnReadyToStartEvent.Raise();
}

void NetworkManager::OnStartGameCallback(const proto::ListenerCall& call) {
  auto object = ReportObject(call, "start-game");
  if (!object) return;
  ReportReader read(*object);
  std::string startTurn = read.Text("startTurn");
  if (!read.ok()) return LogFaulty("start-game", read.error());
  OnStartGameEvent.Raise(startTurn);
}

void NetworkManager::OnPlayerReadyCallback(const proto::ListenerCall& call) {
  auto object = ReportObject(call, "player-ready");
  if (!object) return;
  ReportReader read(*object);
  std::string id = read.Text("id");
  if (!read.ok()) return LogFaulty("player-ready", read.error());
  OnPlayerReadyEvent.Raise(id);
}

void NetworkManager::OnChangeTurnCallback(const proto::ListenerCall& call) {
  auto object = ReportObject(call, "change-turn");
  if (!object) return;
  ReportReader read(*object);
  std::string nextTurn = read.Text("nextTurn");
  if (!read.ok()) return LogFaulty("change-turn", read.error());
  OnTurnChangeEvent.Raise(nextTurn);
}

void NetworkManager::OnUpdateMoveCallback(const proto::ListenerCall& call) {
  auto object = ReportObject(call, "move");
  if (!object) return;
  ReportReader read(*object);
  std::string id = read.Text("id");
  int x = read.Integer("x");
  int y = read.Integer("y");
  int pieceType = read.Integer("pieceType");
  if (!read.ok()) return LogFaulty("move", read.error());
  OnPlayerMoveEvent.Raise(id, x, y, pieceType);
}

void NetworkManager::OnUpdateGameOverCallback(const proto::ListenerCall& call) {
  auto object = ReportObject(call, "game-over");
  if (!object) return;
  ReportReader read(*object);
  int event = read.Integer("event");
  int winCount01 = read.Integer("winCount01");
  int winCount02 = read.Integer("winCount02");
  if (!read.ok()) return LogFaulty("game-over", read.error());
  engine::Vec2 winCount{static_cast<float>(winCount01), static_cast<float>(winCount02)};
  if (event == int(GAME_EVENTS::END_GAME)) {
    std::string winner = read.Text("winner");
    if (!read.ok()) return LogFaulty("game-over", read.error());
    OnGameOverEvent.Raise(GAME_EVENTS::END_GAME, winner, winCount, Vector3(-1, -1, -1));
  } else if (event == int(GAME_EVENTS::WIN_LOST)) {
    std::string winner = read.Text("winner");
    int direct = read.Integer("direct");
    int row = read.Integer("row");
    int col = read.Integer("col");
    if (!read.ok()) return LogFaulty("game-over", read.error());
    OnGameOverEvent.Raise(GAME_EVENTS::WIN_LOST, winner, winCount, Vector3(float(row), float(col), float(direct)));
  } else if (event == int(GAME_EVENTS::GAME_DRAW)) {
    OnGameOverEvent.Raise(GAME_EVENTS::GAME_DRAW, std::string(), winCount, Vector3(-1, -1, -1));
  }
}

void NetworkManager::OnNewMatchCallback(const proto::ListenerCall& call) {
  auto object = ReportObject(call, "new-match");
  if (!object) return;
  ReportReader read(*object);
  int matchCount = read.Integer("matchCount");
  if (!read.ok()) return LogFaulty("new-match", read.error());
  OnNewMatchEvent.Raise(matchCount);
}

void NetworkManager::OnTurnTimeOut(const proto::ListenerCall& call) {
  int timeOut = 0;  // a removed entry reads as 0
  if (call.value != nullptr && call.value->has_value()) {
    const Value& v = **call.value;
    std::optional<double> n = v.asNumber();
    if (!n || std::isnan(*n) || *n != std::trunc(*n) || *n < -32768.0 || *n > 32767.0) {
      LogFaulty("turn time-out", "the value is not a 16-bit integer");
      return;
    }
    timeOut = static_cast<int16_t>(*n);
  }
  if (timeOut < 1) return;
  OnTurnTimeOutEvent.Raise(timeOut);
}
