/*
 * Keeps the link to the game server running and turns what arrives on it into the class-wide
 * events. The connect routine opens the lobby client and then calls its receive step once per
 * frame. Creating or joining yields a room that HoldRoom wires up, and its listeners parse JSON
 * reports, check them whole and raise events. When the link of a running match drops, a second
 * routine reopens the lobby and rejoins with the token and grace seconds the server gave.
 * Meanwhile restoring_ mutes the replayed match reports, and the first full state is condensed
 * into one snapshot instead. A copy of the seat in the preferences lets a restarted client resume.
 */
#include "network/network_manager.hpp"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/debug_log.hpp"
#include "engine/engine.hpp"
#include "engine/prefs.hpp"
#include "engine/time.hpp"
#include "network/connection_requests.hpp"
#include "network/room_list.hpp"
#include "protocol/state.hpp"
#include "protocol/value.hpp"
#include "room/client.hpp"
#include "services/persistent_data.hpp"
#include "services/scene_controller.hpp"

using proto::Value;

namespace {

// Reads the fields of one JSON report. The first problem is kept and every
// later read fails too, so a caller reads all its fields into locals, checks
// ok() once, and only then touches any record.
class ReportReader {
 public:
  // Holds a reference, so the JSON object must outlive the reader; the callbacks keep it in a
  // local beside the reader.
  explicit ReportReader(const nlohmann::json& object) : object_(object) {}

  // After a failure the result is an empty string, which a present but empty text also gives; ok()
  // tells the two apart.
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
    // Non-negative numbers parse as unsigned and are compared as such. Read as int64_t first,
    // 18446744073709551615 would wrap to -1 and pass the range check below.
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
  // All the typed reads go through here, and this is what makes an error stick: once one is
  // recorded, it returns null and the caller falls back to its default value without looking at
  // the object.
  const nlohmann::json* Find(const char* key) {
    if (!ok()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
      Fail(key, "is missing");
      return nullptr;
    }
    return &*it;
  }
  // Keeps the first error and ignores later ones, so the log names the root cause. The text reads
  // like: "x" is missing.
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
  // A null value or an empty optional is a removed entry. It is dropped without a log line,
  // because entries come and go in normal play.
  if (call.value == nullptr || !call.value->has_value()) return std::nullopt;
  const std::string* text = (*call.value)->asString();
  if (text == nullptr) {
    LogFaulty(report, "the value is not text");
    return std::nullopt;
  }
  if (text->empty()) return std::nullopt;
  // Exceptions are switched off, so malformed text comes back as a discarded value to test for and
  // does not throw through the listener.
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

// The latest report of one kind in a room state: our server keeps one entry
// per kind, named by a growing number, so the numbers also tell which kind of
// report came last. Nothing when there is none or it is not a JSON object.
struct LatestReport {
  uint64_t seq = 0;
  nlohmann::json body;
};

// Scans the entries of one report kind and keeps the highest number. Entries that are not maps,
// hold no text or fail to parse are skipped, so a broken newer report leaves the older good one in
// place.
std::optional<LatestReport> Latest(const Value& state, const char* key) {
  const Value* reports = state.find(key);
  if (reports == nullptr || !reports->isMap()) return std::nullopt;
  std::optional<LatestReport> best;
  for (const auto& [id, entry] : *reports->asMap()) {
    if (!entry.isMap() || entry.asMap()->empty()) continue;
    // The text is taken from the entry's first field whatever its name, matching the ":data"
    // wildcard of the listeners.
    const std::string* text = entry.asMap()->front().second.asString();
    if (text == nullptr || text->empty()) continue;
    uint64_t seq = 0;
    // Eighteen digits fit in a uint64_t without overflow. Longer or non-numeric names count as 1:
    // present, but older than any entry numbered 2 or more.
    bool numeric = !id.empty() && id.size() <= 18;
    for (char c : id) {
      if (c < '0' || c > '9') numeric = false;
      else seq = seq * 10 + uint64_t(c - '0');
    }
    if (!numeric) seq = 1;
    // On equal numbers the later entry wins. With ids "4", "7" and "5" the entry "7" is kept, and
    // "5" is skipped before its text is parsed.
    if (best && best->seq > seq) continue;
    nlohmann::json body = nlohmann::json::parse(*text, nullptr, false);
    if (!body.is_object()) continue;
    best = LatestReport{seq, std::move(body)};
  }
  return best;
}

}  // namespace

// Both player records exist from the start, so FirstPlayer() and SecondPlayer() can dereference
// them before any ready-to-start report.
NetworkManager::NetworkManager()
    : firstPlayer(std::make_shared<Player>()), secondPlayer(std::make_shared<Player>()) {
  // A report is handled at once even while the frame loop idles.
  transportOptions.onEvent = engine::WakeMainLoop;
}

// Defined here and not in the header, because the unique_ptr to room::Client needs the complete
// type to destroy it, and the header only declares that class.
NetworkManager::~NetworkManager() = default;

const std::string& NetworkManager::MyId() const {
  static const std::string none;
  // While a dropped match is being joined again the seat keeps its session id.
  if (room && !room->sessionId().empty()) return room->sessionId();
  return reconnecting_ ? lastSessionId_ : none;
}

int MatchSnapshot::PieceAt(int x, int y) const {
  // A board that is not exactly 100 characters, such as the empty one of a state without a board,
  // reads as all empty. The range checks also protect the index: (3, 4) is character 34.
  if (board.size() != 100 || x < 0 || x > 9 || y < 0 || y > 9) return 0;
  const char c = board[static_cast<size_t>(x * 10 + y)];
  return c == '1' ? 1 : c == '2' ? 2 : 0;
}

// ---- connection

void NetworkManager::ConnectToServer() {
  // Without this stop a second receive loop would run beside the first and each frame would
  // process the client twice.
  StopAllRoutines();
  StartRoutine(Connect());
}

// Runs once, since the client is kept for the life of the component. Changes to networkSettings
// after the first connect therefore do not reach the address in use. The handlers registered here
// lead every lobby event back into this object.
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
  // Has no exit of its own: the loop goes on after the lobby closes, so Rejoin only needs to call
  // connect() on the same client and its events are still received here.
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
  // Cleared before anything below runs, because Rejoin treats this flag as the proof that the
  // lobby is back.
  isConnectedToServer = false;
  // A running match that can be rejoined reconnects by itself; the dialog
  // would only interrupt it.
  if (reconnecting_) {
    // the rejoin routine tries again
  } else if (CanRejoin()) {
    // This also runs when the lobby alone dropped and the room still lives. Rejoin then finds the
    // room up and merely reopens the lobby.
    StartRejoin();
  } else {
    // No match can be taken back, so the player gets the connection-error dialog.
    ConnectionErrorRequests::Show = true;
  }
  OnDisconnectEvent.Raise();
}

void NetworkManager::OnClientError(const std::string& message) {
  DebugLog::LogError("On Client Error: " + message);
  // Errors other than refused joins end here, after the log line; the close handler deals with a
  // lost connection.
  if (!ErrorCode::IsJoinError(message)) return;
  // A refused rejoin is the rejoin's own failure, not a screen's.
  if (reconnecting_ && restoring_) {
    // Only a flag is set: the Rejoin routine sees it on its next pass and gives up, since asking
    // again for a refused seat is pointless.
    rejoinRefused_ = true;
    return;
  }
  if (resumeLoadsScene_) {
    // A resume from the menu was refused. Clearing restoring_ lets the next HoldRoom start afresh,
    // and forgetting the seat stops StoredSeat from offering it again. The join-error event below
    // still tells the menu.
    resumeLoadsScene_ = false;
    restoring_ = false;
    ForgetStoredSeat();
  }
  // Stored before the event is raised, so that handlers can read JoinErrorReason().
  joinErrorReason = client ? client->lastRefusal() : std::string();
  OnJoinErrorEvent.Raise();
}

void NetworkManager::LeaveRoom() {
  // The scene's own leave during a quit: the quit decided already.
  if (!room || quitting_) return;
  // Ends the rejoin first, as a failure. That clears reconnecting_, so the routine cannot join the
  // match again after the player left it.
  if (reconnecting_) EndRejoin(false);
  // Our server keeps a dropped seat for a while; this says the leave is meant.
  if (rejoinGrace_ > 0 && room->isConnected()) room->send(Value::map({{"command", "leave"}}));
  // With matchRunning_ off, CanRejoin is false and the close that follows cannot be taken for a
  // drop. The room pointer stays set after the leave; the next HoldRoom replaces it.
  matchRunning_ = false;
  ForgetStoredSeat();
  room->leave();
}

void NetworkManager::OnApplicationQuit() {
  // Set before anything else, because scenes torn down during the quit may call LeaveRoom, which
  // must then not erase a seat that was meant to be kept.
  quitting_ = true;
  // A quit while the match link is down keeps the seat: a restart may resume it.
  if (room && !reconnecting_) {
    matchRunning_ = false;
    if (rejoinGrace_ > 0 && room->isConnected()) room->send(Value::map({{"command", "leave"}}));
    ForgetStoredSeat();
    room->leave();
  }
  if (client) client->close();
}

// ---- rooms

std::string NetworkManager::CountryCode() const {
  // Without a PersistentData instance, the default code is sent.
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
  // Remembered because the room itself is later joined by id: the stored seat carries this name,
  // and FinishSnapshot picks the scene to load by it.
  heldRoomType_ = singlePlayerRoomName;
  HoldRoom(client->join(singlePlayerRoomName, std::move(options)));
}

void NetworkManager::CreateMultiPlayerRoom(const std::string& name, const std::string& message,
                                           const std::string& password, const std::string& playerName,
                                           int playerType, bool enableTurnTimeout) {
  if (!client) return;
  DebugLog::Log("Let's create the room!");
  createdRoomName = name;
  // Set from the request itself, before the server has answered, so it describes what was asked
  // for and not what was created.
  createdRoomPrivate = !password.empty();
  std::string countryCode = CountryCode();
  Value options = Value::map({{"create", true}, {"roomName", name}, {"roomMessage", message}});
  if (!password.empty()) options.set("password", password);
  options.set("playerName", playerName);
  options.set("countryCode", countryCode);
  options.set("pieceType", playerType);
  // The server reads this switch the other way round for multiplayer rooms.
  options.set("enableTurnTimeout", enableTurnTimeout ? 0 : 1);
  heldRoomType_ = multiPlayerRoomName;
  // Whose leaderboard row the server raises on a win; other servers ignore it.
  options.set("playerKey", PersistentData::GetMyPlayerKey());
  HoldRoom(client->join(multiPlayerRoomName, std::move(options)));
}

void NetworkManager::JoinRoom(const std::string& roomId, const std::string& password,
                              const std::string& playerName) {
  if (!client) return;
  DebugLog::Log("Let's join the room!");
  std::string countryCode = CountryCode();
  // "create" set to false tells this apart from CreateMultiPlayerRoom; join() gets a room id here,
  // where the create methods pass a room name.
  Value options = Value::map({{"create", false}});
  if (!password.empty()) options.set("password", password);
  options.set("playerName", playerName);
  options.set("countryCode", countryCode);
  heldRoomType_ = multiPlayerRoomName;
  options.set("playerKey", PersistentData::GetMyPlayerKey());
  HoldRoom(client->join(roomId, std::move(options)));
}

// Makes a room the held one and connects its callbacks to this component. The flag restoring_
// decides how much carries over: for a rejoin the token, grace and away deadlines survive, for
// anything else they are wiped, so a seat of the old room can never be used for the new one.
void NetworkManager::HoldRoom(std::shared_ptr<room::Room> joined) {
  // A new create or join starts afresh; a rejoin keeps what it restores.
  if (!restoring_) {
    // Must come before the room is replaced, since EndRejoin closes and reports on the room held
    // at that moment.
    if (reconnecting_) EndRejoin(false);
    rejoinGrace_ = 0;
    rejoinToken_.clear();
    matchRunning_ = false;
    awayDeadline_.clear();
  }
  lastRoomEnd_ = RoomEnd::None;
  resumePending_ = false;
  room = std::move(joined);
  room::Room& r = *room;
  std::weak_ptr<room::Room> weak = room;  // the room's handlers must not keep it alive
  r.onReadyToConnect = [this, weak] { OnReadyToConnect(weak); };
  r.onJoin = [this] { OnRoomJoined(); };
  r.onStateChange = [this](const Value& state, bool first) { OnStateChange(state, first); };
  // The weak pointer tells OnLeaveRoom which room ended, so a late close of a replaced room is not
  // mistaken for the end of the held one.
  r.onLeave = [this, weak] { OnLeaveRoom(weak); };
  r.onError = [this](const std::string& message) { OnRoomError(message); };
  r.listen("ready2StartEvent/:id/:data", [this](const proto::ListenerCall& c) { OnReady2StartCallback(c); });
  r.listen("changeTurnEvent/:id/:data", [this](const proto::ListenerCall& c) { OnChangeTurnCallback(c); });
  r.listen("startGameEvent/:id/:data", [this](const proto::ListenerCall& c) { OnStartGameCallback(c); });
  r.listen("updateMoveEvent/:id/:data", [this](const proto::ListenerCall& c) { OnUpdateMoveCallback(c); });
  r.listen("gameOverEvent/:id/:data", [this](const proto::ListenerCall& c) { OnUpdateGameOverCallback(c); });
  r.listen("newMatchEvent/:id/:data", [this](const proto::ListenerCall& c) { OnNewMatchCallback(c); });
  r.listen("turnTimeOut", [this](const proto::ListenerCall& c) { OnTurnTimeOut(c); });
  r.listen("undoEvent/:id/:data", [this](const proto::ListenerCall& c) { OnUndoCallback(c); });
  // Reset without raising OnUndoInfoEvent; the first state of the new room raises it if the values
  // differ from these.
  undoOffered = false;
  undoLeft = 0;
  // Sent only by servers that report readiness; others never write this path.
  r.listen("playerReadyEvent/:id/:data", [this](const proto::ListenerCall& c) { OnPlayerReadyCallback(c); });
  r.setDefaultListener([this](const proto::Change& change) { OnChangeFallback(change); });
  r.onMessage = [this](const Value& message) { OnMessage(message); };
}

void NetworkManager::OnReadyToConnect(const std::weak_ptr<room::Room>& target) {
  DebugLog::Log("Ready to connect to room!");
  // The room may have been replaced by the time this arrives; then the lock fails and nothing is
  // connected. Otherwise the routine holds a shared reference until the connection attempt has
  // settled.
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

void NetworkManager::OnLeaveRoom(const std::weak_ptr<room::Room>& which) {
  auto ended = which.lock();
  // Only the held room sets lastRoomEnd_ or starts a rejoin. The end of another room goes straight
  // to the log line and the event below.
  const bool held = ended && ended == room;
  if (held) {
    // Examples: no code (0) or 1006, the code WebSocket reserves for a close without a close
    // frame, gives Lost, while 1000 or 4000 gives ClosedByServer. The client's own leave is tested
    // first, so it wins whatever the code.
    if (ended->leftByClient())
      lastRoomEnd_ = RoomEnd::LeftByClient;
    else if (ended->closeCode() == 0 || ended->closeCode() == 1006)
      lastRoomEnd_ = RoomEnd::Lost;
    else
      lastRoomEnd_ = RoomEnd::ClosedByServer;
    // A close by the server counts here as well as a broken link. Both returns below skip
    // OnLeaveRoomEvent, so the match screen stays up while the rejoin runs; EndRejoin raises the
    // event if it fails.
    if (lastRoomEnd_ != RoomEnd::LeftByClient) {
      // Rejoining: the rejoin routine notices and tries again.
      if (reconnecting_) return;
      if (CanRejoin()) {
        StartRejoin();
        return;
      }
    }
  }
  DebugLog::Log("Leave room: " + (room ? room->id() : std::string()));
  OnLeaveRoomEvent.Raise();
}

void NetworkManager::OnRoomError(const std::string&) {
  DebugLog::Log("Room error !");
  OnRoomErrorEvent.Raise();
}

void NetworkManager::OnStateChange(const Value& state, bool isFirstState) {
  // The order matters: the grace read here is needed by SaveSeat, and FinishSnapshot decides
  // matchRunning_ before the test below uses it.
  ReadFeatures(state);
  ReadAway(state);
  if (restoring_ && isFirstState) FinishSnapshot(state);
  if (matchRunning_) SaveSeat(false);
  ReadUndo(state);
}

// Anything we add to the protocol is announced in "features"; a server
// without it never sees an undo.
void NetworkManager::ReadUndo(const Value& state) {
  // Both values are worked out anew from each full state, and the event is raised only when one of
  // them changed. Missing or non-integer entries count as not offered and 0 left; a count of 250
  // is cut to 99.
  bool offered = false;
  if (const Value* features = state.find("features")) {
    if (const Value* undo = features->find("undo")) offered = undo->asInt().value_or(0) > 0;
  }
  int left = 0;
  if (const Value* v = state.find("undoLeft")) left = static_cast<int>(std::clamp<int64_t>(v->asInt().value_or(0), 0, 99));
  if (offered == undoOffered && left == undoLeft) return;
  undoOffered = offered;
  undoLeft = left;
  OnUndoInfoEvent.Raise();
}

void NetworkManager::OnChangeFallback(const proto::Change&) {}

void NetworkManager::OnMessage(const Value& message) {
  const Value* token = message.find("rejoinToken");
  if (token == nullptr) return;
  // The token gives access to the seat, so neither it nor a malformed one is written to the log.
  const std::string* text = token->asString();
  // 32 lowercase hex digits; anything else is not a token of ours.
  bool valid = text != nullptr && text->size() == 32;
  for (size_t i = 0; valid && i < text->size(); ++i) {
    const char c = (*text)[i];
    valid = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  }
  if (!valid) {
    DebugLog::LogWarning("Dropped a malformed rejoin token (token hidden)");
    return;
  }
  DebugLog::Log("Rejoin token received");
  rejoinToken_ = *text;
  // Forced past the five-second limit, because a stored seat with the previous token may no longer
  // be accepted.
  if (matchRunning_) SaveSeat(true);
}

void NetworkManager::ReadFeatures(const Value& state) {
  // Starts from 0 for each state, so a server that stops announcing "rejoin" turns off both
  // rejoining and seat saving.
  int grace = 0;
  if (const Value* features = state.find("features"); features != nullptr && features->isMap()) {
    if (const Value* rejoin = features->find("rejoin")) {
      // Whole seconds, at most a day: anything else is not an offer we trust.
      if (auto n = rejoin->asInt(); n && *n > 0) grace = static_cast<int>(std::min<int64_t>(*n, 86400));
    }
  }
  rejoinGrace_ = grace;
}

// Builds a fresh map each time, so players who are back and no longer listed drop out, while those
// still listed keep their first deadline. An entry of 30 first seen at time 100 ends at 130, and a
// later state repeating 30 does not extend it.
void NetworkManager::ReadAway(const Value& state) {
  const Value* away = state.find("away");
  const double now = engine::Time::time();
  std::map<std::string, double> next;
  if (away != nullptr && away->isMap()) {
    for (const auto& [id, seconds] : *away->asMap()) {
      auto n = seconds.asNumber();
      if (!n || std::isnan(*n) || *n < 0) continue;
      auto known = awayDeadline_.find(id);
      // The count runs here from the moment the entry was first seen.
      next[id] = known != awayDeadline_.end() ? known->second : now + std::min(*n, 86400.0);
    }
  }
  awayDeadline_ = std::move(next);
}

double NetworkManager::AwaySecondsLeft(const std::string& sessionId) const {
  auto it = awayDeadline_.find(sessionId);
  if (it == awayDeadline_.end()) return -1.0;
  // Stops at 0 when the time has run out but the player is still listed; -1 is kept for players
  // who are not away.
  return std::max(0.0, it->second - engine::Time::time());
}

bool NetworkManager::IsReconnecting() const {
  // A connected room that is not restoring means play goes on, even while the lobby is being
  // reopened. A new room that is connected but has not delivered its first state still counts as
  // reconnecting.
  return reconnecting_ && !(room && room->isConnected() && !restoring_);
}

bool NetworkManager::IsDisconnected() const {
  return client && !client->isOpen() && !client->isConnecting();
}

double NetworkManager::ReconnectSecondsLeft() const {
  return reconnecting_ ? std::max(0.0, reconnectDeadline_ - engine::Time::time()) : 0.0;
}

bool NetworkManager::TakeRestoredMatch() {
  // The flag is consumed on the first call, even when no room is held, so a later game scene does
  // not mistake itself for a resumed one.
  const bool pending = resumePending_ && room;
  resumePending_ = false;
  return pending;
}

MatchSnapshot NetworkManager::CurrentMatch() const { return room ? SnapshotOf(room->state()) : MatchSnapshot{}; }

// ---- rejoin

bool NetworkManager::CanRejoin() const {
  // Each part is needed for a rejoin: a client to ask with, a server that offers a grace, the
  // token, a match in progress and a room id to name. A room the player left on purpose is never
  // rejoined.
  return client && room && rejoinGrace_ > 0 && !rejoinToken_.empty() && matchRunning_ && !room->id().empty() &&
         !room->leftByClient();
}

// Records what the rejoin needs before the first attempt replaces the held room. With a grace of
// 30 seconds and a drop at time 100, the deadline is 130. The seat is saved at once, so that a
// crash during the outage can still be resumed.
void NetworkManager::StartRejoin() {
  DebugLog::Log("The match connection dropped; joining the match again");
  reconnecting_ = true;
  rejoinRefused_ = false;
  lastSessionId_ = room ? room->sessionId() : std::string();
  rejoinRoomId_ = room ? room->id() : std::string();
  reconnectDeadline_ = engine::Time::time() + rejoinGrace_;
  SaveSeat(true);
  StartRoutine(Rejoin());
  OnReconnectingEvent.Raise(true);
}

void NetworkManager::RejoinJoin(const std::string& roomId, const std::string& token, const std::string& roomType) {
  std::string name;
  if (auto* data = PersistentData::Instance()) name = data->GetMyUserName();
  Value options = Value::map({{"create", false}, {"rejoin", token}, {"playerName", name}, {"countryCode", CountryCode()}});
  const std::string type = roomType;
  // Must be set before HoldRoom, which would otherwise clear the token and the grace this rejoin
  // depends on.
  restoring_ = true;
  // An earlier attempt still waiting for its answer must not connect later.
  if (room && room->id().empty() && !room->hasLeft()) {
    // The handler is removed first, so dropping the old attempt raises no leave event.
    room->onLeave = nullptr;
    room->leave();
  }
  HoldRoom(client->join(roomId, std::move(options)));
  heldRoomType_ = type;
}

// Runs one pass per frame until the match is back, refused or out of time. Each pass may reopen
// the lobby and, once that is up, send one join and wait for its outcome. A successful join
// usually ends the loop from outside: FinishSnapshot calls EndRejoin, which clears reconnecting_.
engine::Routine NetworkManager::Rejoin() {
  // Short pauses: the grace is brief, and a board back within a second of the
  // network matters more than a few connection attempts to a server that is down.
  constexpr double kMaxBackoff = 0.5;
  double backoff = 0.125;
  double nextLobbyTry = 0;
  double nextJoinTry = 0;
  bool joinSent = false;
  std::shared_ptr<room::Room> joining;
  while (reconnecting_) {
    const double now = engine::Time::time();
    if (rejoinRefused_) {
      DebugLog::Log("The server no longer holds the seat of this match");
      EndRejoin(false);
      co_return;
    }
    if (now >= reconnectDeadline_) {
      DebugLog::Log("The match could not be joined again in time");
      EndRejoin(false);
      co_return;
    }
    // The test of restoring_ keeps a room that is connected but still without its first state from
    // counting as up.
    const bool roomUp = room && room->isConnected() && !restoring_;
    if (!client->isOpen() && !client->isConnecting() && now >= nextLobbyTry) {
      client->connect();
      // Lobby and join attempts share the backoff, which grows 0.125, 0.25, 0.5 and then stays at
      // 0.5 seconds.
      nextLobbyTry = now + backoff;
      backoff = std::min(backoff * 2, kMaxBackoff);
      joinSent = false;  // a join sent on the lost lobby is never answered
    }
    // Reached when the lobby alone had dropped: the room stayed up and the lobby is open again, so
    // no join is sent and no snapshot is raised.
    if (roomUp && isConnectedToServer) {
      EndRejoin(true);
      co_return;
    }
    if (joinSent && joining && joining->hasLeft()) {
      joinSent = false;  // its room connection failed: try again after a pause
      nextJoinTry = now + backoff;
      backoff = std::min(backoff * 2, kMaxBackoff);
    }
    // Joins only when there is no usable room: none at all, one that has ended, or one that never
    // got an id. The joinSent flag holds this to one request at a time.
    if (isConnectedToServer && !roomUp && !joinSent && now >= nextJoinTry && (!room || room->hasLeft() || room->id().empty())) {
      RejoinJoin(rejoinRoomId_, rejoinToken_, heldRoomType_);
      joining = room;
      joinSent = true;
    }
    co_await engine::NextFrame{};
  }
}

void NetworkManager::EndRejoin(bool restored) {
  // Makes repeated calls harmless, as several paths can end the same rejoin. The flags are cleared
  // before any event is raised, so handlers find the rejoin finished.
  if (!reconnecting_) return;
  reconnecting_ = false;
  restoring_ = false;
  if (restored) {
    DebugLog::Log("The match connection is back");
    OnReconnectingEvent.Raise(false);
    return;
  }
  matchRunning_ = false;
  ForgetStoredSeat();
  lastRoomEnd_ = RoomEnd::RejoinFailed;
  OnReconnectingEvent.Raise(false);
  // OnDisconnect held the dialog back while the rejoin was running, so it is asked for now if the
  // lobby is still down.
  if (!isConnectedToServer) ConnectionErrorRequests::Show = true;
  // The match screen learns that the match is gone.
  if (!room || !room->isConnected()) {
    // An attempt still waiting for its answer is dropped quietly: the one
    // report below tells the screens.
    if (room && !room->hasLeft()) {
      room->onLeave = nullptr;
      room->leave();
    }
    lastRoomEnd_ = RoomEnd::RejoinFailed;
    DebugLog::Log("Leave room: " + (room ? room->id() : std::string()));
    OnLeaveRoomEvent.Raise();
  }
}

// Condenses a full state into what a screen must draw. Each report is checked on its own, so a
// faulty one leaves its fields at their defaults and does not spoil the others.
MatchSnapshot NetworkManager::SnapshotOf(const Value& state) const {
  MatchSnapshot snap;
  if (const Value* board = state.find("board"); board != nullptr && board->asString() && board->asString()->size() == 100) {
    const std::string& b = *board->asString();
    if (b.find_first_not_of("012") == std::string::npos) snap.board = b;
  }
  auto start = Latest(state, "startGameEvent");
  auto turn = Latest(state, "changeTurnEvent");
  auto move = Latest(state, "updateMoveEvent");
  auto over = Latest(state, "gameOverEvent");
  auto next = Latest(state, "newMatchEvent");
  // Report numbers grow across all kinds, so comparing them gives the phase. Start 5, result 3,
  // new match 4 means playing; start 5, result 9 means over; a new match as the latest of the
  // three means neither. A missing report counts as 0.
  const uint64_t startSeq = start ? start->seq : 0, overSeq = over ? over->seq : 0, nextSeq = next ? next->seq : 0;
  snap.playing = startSeq > 0 && startSeq > overSeq && startSeq > nextSeq;
  snap.over = overSeq > 0 && overSeq > startSeq && overSeq > nextSeq;
  if (turn) {
    ReportReader read(turn->body);
    std::string id = read.Text("nextTurn");
    if (read.ok()) snap.currentTurn = id;
  }
  if (move) {
    ReportReader read(move->body);
    std::string id = read.Text("id");
    int x = read.Integer("x"), y = read.Integer("y"), piece = read.Integer("pieceType");
    if (read.ok()) {
      snap.hasLastMove = true;
      snap.lastMoveId = id;
      snap.lastMoveX = x;
      snap.lastMoveY = y;
      snap.lastMovePiece = piece;
    }
  }
  if (over) {
    ReportReader read(over->body);
    const int event = read.Integer("event");
    const int w1 = read.Integer("winCount01"), w2 = read.Integer("winCount02");
    // A result that cannot be read, or an event outside 3 to 5, clears snap.over, so a screen
    // never shows an outcome that has no content.
    if (read.ok() && event >= 3 && event <= 5) {
      snap.winCount01 = w1;
      snap.winCount02 = w2;
      snap.lastEvent = static_cast<GAME_EVENTS>(event);
      if (event != int(GAME_EVENTS::GAME_DRAW)) {
        // The reader is reused, so a missing winner also makes the reads for the winning line
        // fail, and the position stays (-1, -1, -1).
        std::string winner = read.Text("winner");
        if (read.ok()) snap.lastWinner = winner;
      }
      if (event == int(GAME_EVENTS::WIN_LOST)) {
        const int direct = read.Integer("direct"), row = read.Integer("row"), col = read.Integer("col");
        if (read.ok()) snap.lastWinPosition = Vector3(float(row), float(col), float(direct));
      }
    } else {
      snap.over = false;
    }
  }
  if (const Value* t = state.find("turnTimeOut"); t != nullptr && snap.playing) {
    // The lower bound of 1 also rejects NaN, and fractions are cut: 12.7 gives 12.
    if (auto n = t->asNumber(); n && *n >= 1 && *n <= 32767) snap.turnTimeOut = static_cast<int>(*n);
  }
  return snap;
}

// Ends the muting of reports and settles the outcome of a rejoin or a resume from its first state.
// A resume loads the game scene and leaves a flag for TakeRestoredMatch; a rejoin announces that
// reconnecting is over and then hands the snapshot to the screen already showing.
void NetworkManager::FinishSnapshot(const Value& state) {
  restoring_ = false;
  const MatchSnapshot snap = SnapshotOf(state);
  // After a final result there is nothing to come back to, so later drops do not start another
  // rejoin.
  matchRunning_ = !(snap.over && snap.lastEvent == GAME_EVENTS::END_GAME);
  DebugLog::Log("Match state restored");
  if (resumeLoadsScene_) {
    // The game scene takes the then current state when it starts.
    resumeLoadsScene_ = false;
    resumePending_ = true;
    if (auto* sc = SceneController::Instance())
      sc->LoadScene(heldRoomType_ == singlePlayerRoomName ? SceneId::SinglePlayerGame : SceneId::MultiPlayerGame);
    return;
  }
  if (reconnecting_) EndRejoin(true);
  OnMatchRestoredEvent.Raise(snap);
}

// ---- stored seat

namespace {
// Wall-clock time, because the expiry is compared in a later run of the program, where engine time
// has started over.
int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

// Stores all that a restarted client needs to take the seat back. Without a room id, token or
// grace the seat would be useless, so nothing is written.
void NetworkManager::SaveSeat(bool force) {
  if (!client || !room || room->id().empty() || rejoinToken_.empty() || rejoinGrace_ <= 0) return;
  const double now = engine::Time::realtimeSinceStartup();
  // A seat is refreshed now and then so its expiry follows the match.
  if (!force && now - seatSavedAt_ < 5.0) return;
  seatSavedAt_ = now;
  nlohmann::json seat = {{"url", client->endpoint()},
                         {"roomId", room->id()},
                         {"token", rejoinToken_},
                         {"roomType", heldRoomType_},
                         {"expiresAt", UnixNow() + rejoinGrace_}};
  auto& prefs = engine::Prefs::Default();
  prefs.SetString(PREF_REJOIN_SEAT, seat.dump());
  prefs.Save();
}

void NetworkManager::ForgetStoredSeat() {
  auto& prefs = engine::Prefs::Default();
  if (!prefs.HasKey(PREF_REJOIN_SEAT)) return;
  prefs.DeleteKey(PREF_REJOIN_SEAT);
  prefs.Save();
  // Lifts the five-second limit, so the next match's seat is stored without delay.
  seatSavedAt_ = -1e9;
}

// Accepts a stored seat only if each field is present and well formed; anything else counts as no
// seat. It deletes nothing. Before the client exists the answer is always none, since the server
// address cannot be compared.
std::optional<NetworkManager::SavedSeat> NetworkManager::StoredSeat() const {
  const std::string text = engine::Prefs::Default().GetString(PREF_REJOIN_SEAT);
  if (text.empty()) return std::nullopt;
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  SavedSeat seat;
  // Copies one text field and reports whether it is usable; an empty text counts as missing.
  auto str = [&](const char* k, std::string& out) {
    auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return !out.empty();
  };
  if (!str("url", seat.url) || !str("roomId", seat.roomId) || !str("token", seat.token) || !str("roomType", seat.roomType))
    return std::nullopt;
  auto e = j.find("expiresAt");
  if (e == j.end() || !e->is_number_integer()) return std::nullopt;
  seat.expiresAt = e->get<int64_t>();
  if (seat.expiresAt <= UnixNow()) return std::nullopt;
  if (!client || seat.url != client->endpoint()) return std::nullopt;
  // FinishSnapshot chooses between two scenes by this name, so an unknown type is turned away
  // here.
  if (seat.roomType != singlePlayerRoomName && seat.roomType != multiPlayerRoomName) return std::nullopt;
  return seat;
}

// Uses the same join as a dropped match but leaves reconnecting_ off, so no retry loop runs: a
// refusal goes to the join-error event, and success loads the scene. The seat is checked again
// here because it may have expired since the menu asked.
void NetworkManager::ResumeStoredMatch() {
  auto seat = StoredSeat();
  if (!seat || !client) return;
  DebugLog::Log("Let's resume the match!");
  rejoinToken_ = seat->token;
  resumeLoadsScene_ = true;
  restoring_ = true;
  RejoinJoin(seat->roomId, seat->token, seat->roomType);
}

void NetworkManager::GetRooms(std::function<void(const std::vector<RoomInfo>&)> callback) {
  // Without a client the callback is dropped, not called with an empty list.
  if (!client) return;
  client->getAvailableRooms(multiPlayerRoomName, [callback = std::move(callback)](
                                                     const std::vector<proto::ListedRoom>& listed) {
    OfferedRooms offered = RoomsToOffer(listed);
    for (int i = 0; i < offered.leftOut; ++i) DebugLog::LogWarning("Left out a listed room with incomplete metadata");
    if (callback) callback(offered.rooms);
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

// Checks the complete list before raising the event, so one bad cell drops the whole report and
// the screen never clears half of an undo. An empty list is accepted.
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
  // The old records are replaced, not edited, so a reader holding one through FirstPlayerRecord()
  // keeps its values unchanged.
  firstPlayer = std::move(first);
  secondPlayer = std::move(second);
  // From here on a drop leads to a rejoin and states refresh the stored seat. It is set even while
  // restoring.
  matchRunning_ = true;
  if (restoring_) return;  // the rejoined scene has its players already
  OnReadyToStartEvent.Raise();
}

void NetworkManager::OnStartGameCallback(const proto::ListenerCall& call) {
  auto object = ReportObject(call, "start-game");
  if (!object) return;
  ReportReader read(*object);
  std::string startTurn = read.Text("startTurn");
  if (!read.ok()) return LogFaulty("start-game", read.error());
  // The text is still checked while restoring, so faults are logged, but the event is muted
  // because the snapshot covers it. The turn, move and new-match reports follow the same pattern.
  if (restoring_) return;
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
  if (restoring_) return;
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
  if (restoring_) return;
  OnPlayerMoveEvent.Raise(id, x, y, pieceType);
}

void NetworkManager::OnUpdateGameOverCallback(const proto::ListenerCall& call) {
  auto object = ReportObject(call, "game-over");
  if (!object) return;
  ReportReader read(*object);
  // These three fields are common to all results. The others are read per kind, since a draw names
  // no winner and only a win has a line.
  int event = read.Integer("event");
  int winCount01 = read.Integer("winCount01");
  int winCount02 = read.Integer("winCount02");
  if (!read.ok()) return LogFaulty("game-over", read.error());
  engine::Vec2 winCount{static_cast<float>(winCount01), static_cast<float>(winCount02)};
  // Returns before matchRunning_ or the stored seat is touched; for a rejoined room FinishSnapshot
  // decides about the match.
  if (restoring_) return;
  if (event == int(GAME_EVENTS::END_GAME)) {
    // Set before the event, so that a close by the server after the final result ends in
    // OnLeaveRoomEvent and not in a rejoin.
    matchRunning_ = false;  // play in this room is over for good
    ForgetStoredSeat();
    std::string winner = read.Text("winner");
    if (!read.ok()) return LogFaulty("game-over", read.error());
    OnGameOverEvent.Raise(GAME_EVENTS::END_GAME, winner, winCount, Vector3(-1, -1, -1));
  } else if (event == int(GAME_EVENTS::WIN_LOST)) {
    std::string winner = read.Text("winner");
    int direct = read.Integer("direct");
    int row = read.Integer("row");
    int col = read.Integer("col");
    if (!read.ok()) return LogFaulty("game-over", read.error());
    // Row comes before column: row 4, col 7, direct 1 gives (4, 7, 1).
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
  if (restoring_) return;
  OnNewMatchEvent.Raise(matchCount);
}

void NetworkManager::OnTurnTimeOut(const proto::ListenerCall& call) {
  int timeOut = 0;  // a removed entry reads as 0
  if (call.value != nullptr && call.value->has_value()) {
    const Value& v = **call.value;
    std::optional<double> n = v.asNumber();
    // The number is checked before the cast, because converting NaN or an out-of-range double to
    // int16_t is undefined. 15.0 passes; 15.5 is logged and dropped.
    if (!n || std::isnan(*n) || *n != std::trunc(*n) || *n < -32768.0 || *n > 32767.0) {
      LogFaulty("turn time-out", "the value is not a 16-bit integer");
      return;
    }
    timeOut = static_cast<int16_t>(*n);
  }
  // Zero and negative counts raise nothing, so handlers receive 1 or more and are not told when
  // the count is removed.
  if (timeOut < 1 || restoring_) return;
  OnTurnTimeOutEvent.Raise(timeOut);
}
