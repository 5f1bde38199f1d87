#include "server/room.hpp"

#include <algorithm>

#include "protocol/delta.hpp"
#include "server/ai.hpp"
#include "server/ai_pool.hpp"
#include "server/log.hpp"

namespace server {
namespace {

constexpr const char* kEventKeys[] = {"ready2StartEvent", "startGameEvent", "changeTurnEvent",
                                      "updateMoveEvent",  "gameOverEvent",  "newMatchEvent"};
constexpr int kGameDraw = 3;
constexpr int kWinLost = 4;
constexpr int kEndGame = 5;
constexpr size_t kSessionIdLength = 9;
constexpr size_t kTokenBytes = 16;  // 32 hex characters
// A rejoin lifts a turn clock that is almost out to this, once per turn, so a
// player coming back has time to see the board before the move is due.
constexpr int kMinSecondsAfterRejoin = 5;

bool isTokenText(std::string_view t) {
  if (t.size() != kTokenBytes * 2) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int64_t wholeSecondsUp(std::chrono::milliseconds ms) { return (std::max<int64_t>(ms.count(), 0) + 999) / 1000; }

const char* aiName(int level) {
  switch (level) {
    case 0: return "AI Easy";
    case 1: return "AI Normal";
    case 2: return "AI Hard";
    default: return "AI Master";
  }
}

std::string aiCountry() {
  static constexpr const char* kCodes[] = {"us", "gb", "fr", "de", "jp", "kr", "vn", "br", "ca", "se", "it", "es"};
  std::random_device rd;
  return kCodes[rd() % std::size(kCodes)];
}

// Counts that grow with play still fit the client's 16-bit integers.
int capped(int n) { return std::min(n, 32767); }

// A whole-number field of a move; nullopt for any other type.
std::optional<int64_t> intField(const proto::Value& data, const char* key) {
  const proto::Value* v = data.find(key);
  return v != nullptr ? v->asInt() : std::nullopt;
}

}  // namespace

std::shared_ptr<Room> Room::create(RoomEnv env, std::string id, RoomSettings settings, PlayerRequest creator) {
  std::shared_ptr<Room> room(new Room(std::move(env), std::move(id), std::move(settings)));
  Seat first;
  first.clientId = std::move(creator.clientId);
  first.name = std::move(creator.name);
  first.countryCode = std::move(creator.countryCode);
  first.playerKey = creator.playerKey;
  first.piece = room->settings_.creatorPiece;
  first.graceLeft = room->env_.config->rejoinGrace;
  room->seats_[0] = std::move(first);
  room->armSeatExpiry(0);
  if (room->settings_.type == RoomType::Single) {
    Seat ai;
    ai.isAi = true;
    ai.connected = true;
    ai.ready = true;
    ai.sessionId = randomId(kSessionIdLength);
    ai.name = aiName(room->settings_.aiLevel);
    ai.countryCode = aiCountry();
    ai.piece = otherPiece(room->settings_.creatorPiece);
    room->seats_[1] = std::move(ai);
  }
  room->listingBytes_ = proto::encodeListedRoom(room->listing());
  return room;
}

Room::Room(RoomEnv env, std::string id, RoomSettings settings)
    : env_(std::move(env)),
      executor_(env_.io->get_executor()),
      id_(std::move(id)),
      settings_(std::move(settings)),
      turnTimer_(executor_),
      aiTimer_(executor_) {
  for (const char* key : kEventKeys) state_.set(key, proto::Value::map());
  state_.set("turnTimeOut", 0);
  // What this server adds to the protocol; absent when it adds nothing.
  proto::Value features = proto::Value::map();
  if (rejoinOn()) features.set("rejoin", static_cast<int64_t>(env_.config->rejoinGrace.count()));
  if (env_.scores != nullptr) features.set("leaderboard", 1);  // GET /leaderboard on this port
  if (!features.asMap()->empty()) state_.set("features", std::move(features));
  if (rejoinOn()) {
    state_.set("board", std::string(kCells, '0'));
    state_.set("away", proto::Value::map());
  }
  if (settings_.type == RoomType::Single) {
    // Taking back a move is offered against the computer only.
    if (state_.find("features") == nullptr) state_.set("features", proto::Value::map());
    state_.edit("features")->set("undo", 1);
    state_.set("undoEvent", proto::Value::map());
    // The first match's allowance, so the button reads the same before and after its start.
    state_.set("undoLeft", kUndoPerMatch);
  }
  state_.publish();
}

Room::~Room() = default;

Room::Seat* Room::seatOfPeer(const Peer* peer, int* index) {
  if (peer == nullptr) return nullptr;
  for (int i = 0; i < 2; ++i) {
    if (seats_[i] && seats_[i]->connected && !seats_[i]->isAi && seats_[i]->attached == peer) {
      if (index != nullptr) *index = i;
      return &*seats_[i];
    }
  }
  return nullptr;
}

bool Room::bothPresent() const { return seats_[0] && seats_[0]->connected && seats_[1] && seats_[1]->connected; }

void Room::armSeatExpiry(int index) {
  Seat& seat = *seats_[index];
  seat.expiry = std::make_unique<asio::steady_timer>(executor_, env_.config->seatTimeout);
  seat.expiry->async_wait([weak = weak_from_this(), index, clientId = seat.clientId](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_) return;
    auto& s = self->seats_[index];
    if (!s || s->connected || s->clientId != clientId) return;
    log::info("room ", self->id_, ": seat ", index + 1, " was not taken in time");
    if (index == 0) {
      self->close("the creator never came");
    } else {
      s.reset();
    }
    self->refreshListed();
  });
}

Room::SeatResult Room::reserve(PlayerRequest player, const std::string* password) {
  if (closed_ || settings_.type != RoomType::Multi || phase_ != Phase::Gathering) return SeatResult::Closed;
  if (seats_[1]) return SeatResult::Full;
  if (settings_.password && (password == nullptr || !settings_.password->matches(*password))) {
    return SeatResult::WrongPassword;
  }
  Seat seat;
  seat.clientId = std::move(player.clientId);
  seat.name = std::move(player.name);
  seat.countryCode = std::move(player.countryCode);
  seat.playerKey = player.playerKey;
  seat.piece = otherPiece(settings_.creatorPiece);
  seat.graceLeft = env_.config->rejoinGrace;
  seats_[1] = std::move(seat);
  armSeatExpiry(1);
  // Before the join is answered, so no listing after the answer still offers the room.
  refreshListed();
  return SeatResult::Ok;
}

bool Room::listable() const {
  return settings_.type == RoomType::Multi && !closed_ && phase_ == Phase::Gathering && seats_[0] &&
         seats_[0]->connected && !seats_[1];
}

proto::ListedRoom Room::listing() const {
  proto::ListedRoom r;
  r.roomId = id_;
  // Listed rooms hold exactly their creator.
  r.clients = 1;
  r.maxClients = 2;
  r.metadata = proto::Value::map({{"roomName", settings_.name},
                                  {"roomMessage", settings_.message},
                                  {"isPrivate", settings_.password.has_value()}});
  return r;
}

bool Room::rejoin(const std::string& clientId, std::string_view token, int* seatIndex) {
  if (!keepsSeats() || clientId.empty() || !isTokenText(token)) return false;
  int index = -1;
  // Both seats are compared, whatever the first gives, so timing tells nothing.
  for (int i = 0; i < 2; ++i) {
    if (seats_[i] && !seats_[i]->isAi && seats_[i]->token && seats_[i]->token->matches(token)) index = i;
  }
  if (index < 0) return false;
  Seat& seat = *seats_[index];
  if (seat.connected) {
    // Its old room connection is still open (the player saw the loss first):
    // the new one replaces it, and the seat waits for it as after a drop.
    auto old = seat.peer.lock();
    seat.connected = false;
    seat.peer.reset();
    seat.attached = nullptr;
    if (old) old->closeConnection();
    log::info("room ", id_, ": player ", index + 1, " rejoins; the old connection is closed");
    goAway(index);
  }
  seat.clientId = clientId;
  seat.tokenToSend = std::string(token);
  if (seatIndex != nullptr) *seatIndex = index;
  return true;
}

std::optional<std::string> Room::attach(const std::string& clientId, const std::shared_ptr<Peer>& peer) {
  if (closed_ || clientId.empty()) return std::nullopt;
  int index = -1;
  for (int i = 0; i < 2; ++i) {
    const auto& s = seats_[i];
    // An away seat is taken back only through the lobby's rejoin, which re-binds it.
    if (s && !s->isAi && !s->connected && s->clientId == clientId && (!s->away || !s->tokenToSend.empty())) index = i;
  }
  if (index < 0) return std::nullopt;
  Seat& seat = *seats_[index];
  // The opponent learns of the return before the returning player gets the
  // full state, so that state already holds it.
  const bool returning = seat.away;
  if (returning) comeBack(index);
  seat.connected = true;
  if (seat.sessionId.empty()) seat.sessionId = randomId(kSessionIdLength);
  seat.peer = peer;
  seat.attached = peer.get();
  seat.expiry.reset();
  // Before the player hears of the seat, so a listing after that shows the room as it now is.
  refreshListed();
  peer->sendFrame(proto::encodeFrame(proto::RoomJoinedFrame{seat.sessionId}));
  peer->sendFrame(proto::encodeFrame(proto::RoomStateFrame{state_.encoded()}));
  if (rejoinOn()) {
    std::string token = std::move(seat.tokenToSend);
    seat.tokenToSend.clear();
    if (!seat.token) {
      token = randomHex(kTokenBytes);
      seat.token = PasswordHash::make(token);
    }
    if (!token.empty()) peer->sendFrame(proto::encodeFrame(proto::RoomDataFrame{proto::Value::map({{"rejoinToken", token}})}));
  }
  log::info("room ", id_, ": player ", index + 1, returning ? " rejoined as " : " joined as ", seat.sessionId);

  if (phase_ == Phase::Gathering && bothPresent()) {
    phase_ = Phase::Ready;
    playersReported_ = true;
    const Seat& a = *seats_[0];
    const Seat& b = *seats_[1];
    report("ready2StartEvent", {{"id01", a.sessionId},
                                {"name01", a.name},
                                {"countryCode01", a.countryCode},
                                {"pieceType01", a.piece},
                                {"isMaster01", true},
                                {"id02", b.sessionId},
                                {"name02", b.name},
                                {"countryCode02", b.countryCode},
                                {"pieceType02", b.piece},
                                {"isMaster02", false}});
    tryStart();  // a readiness sent before both were present still counts
  } else if (returning) {
    tryStart();  // both may have been ready while one was away
  }
  return seat.sessionId;
}

void Room::detach(const Peer* peer) {
  int index = -1;
  Seat* seat = seatOfPeer(peer, &index);
  if (seat == nullptr) return;
  seat->connected = false;
  seat->peer.reset();
  seat->attached = nullptr;
  if (keepsSeats()) {
    goAway(index);
    return;
  }
  leave(index);
}

void Room::leave(int index) {
  log::info("room ", id_, ": player ", index + 1, " left");
  if (closed_) return;
  if (settings_.type == RoomType::Single) {
    close("its player left");
    return;
  }
  if (!playersReported_) {
    // Nobody has played yet: a creator leaving ends the room, a joiner leaving frees the seat.
    if (index == 0) {
      close("its creator left before play");
    } else {
      seats_[1].reset();
    }
    return;
  }
  endPlay(1 - index);
}

bool Room::keepsSeats() const {
  return rejoinOn() && playersReported_ && !closed_ && phase_ != Phase::Ended;
}

void Room::goAway(int index) {
  Seat& seat = *seats_[index];
  if (seat.away) return;
  seat.away = true;
  seat.awaySince = std::chrono::steady_clock::now();
  // A drop must not lose the match on time: the clock of an away player
  // stands still (the grace period bounds the wait) and turnTimeOut keeps its value.
  if (phase_ == Phase::Playing && turn_ == index && settings_.turnTimeout) {
    ++turnSerial_;
    turnTimer_.cancel();
  }
  const int64_t seconds = wholeSecondsUp(seat.graceLeft);
  if (proto::Value* away = state_.edit("away")) away->set(seat.sessionId, seconds);
  publish();
  log::info("room ", id_, ": player ", index + 1, " lost the connection; the seat is kept for ", seconds, " s");
  const uint64_t serial = seat.graceSerial = ++graceSerial_;
  seat.graceTimer = std::make_unique<asio::steady_timer>(executor_, seat.graceLeft);
  seat.graceTimer->async_wait([weak = weak_from_this(), index, serial](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_) return;
    auto& s = self->seats_[index];
    if (!s || !s->away || s->graceSerial != serial) return;
    self->graceOver(index);
  });
}

void Room::comeBack(int index) {
  Seat& seat = *seats_[index];
  seat.away = false;
  seat.graceTimer.reset();
  const auto awayFor =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - seat.awaySince);
  seat.graceLeft = std::max(seat.graceLeft - awayFor, std::chrono::milliseconds(0));
  if (proto::Value* away = state_.edit("away")) away->erase(seat.sessionId);
  if (phase_ == Phase::Playing && turn_ == index && settings_.turnTimeout) {
    if (secondsLeft_ < kMinSecondsAfterRejoin && !clockRaised_) {
      secondsLeft_ = kMinSecondsAfterRejoin;
      clockRaised_ = true;
    }
    state_.set("turnTimeOut", secondsLeft_);
    armTurnTimer();
  }
  publish();
}

void Room::graceOver(int index) {
  Seat& seat = *seats_[index];
  seat.away = false;
  seat.graceTimer.reset();
  if (proto::Value* away = state_.edit("away")) away->erase(seat.sessionId);
  log::info("room ", id_, ": player ", index + 1, " did not come back in time");
  const Seat* other = seats_[1 - index] ? &*seats_[1 - index] : nullptr;
  if (settings_.type == RoomType::Single) {
    close("its player did not come back");
  } else if (other == nullptr || other->away || !other->connected) {
    close("both players lost their connections");
  } else {
    // As a leave: the one who stayed wins a running match.
    endPlay(1 - index);
  }
}

void Room::resetGrace() {
  for (auto& seat : seats_)
    if (seat) seat->graceLeft = env_.config->rejoinGrace;
}

void Room::setBoardKey() {
  if (!rejoinOn()) return;
  std::string cells(kCells, '0');
  for (int x = 0; x < kBoardSize; ++x)
    for (int y = 0; y < kBoardSize; ++y) cells[Board::index(x, y)] = static_cast<char>('0' + board_.at(x, y));
  state_.set("board", std::move(cells));
}

void Room::endPlay(int remaining) {
  const bool forfeit = phase_ == Phase::Playing;
  stopCountdown();
  ++aiSerial_;
  std::string winner;
  // Leaving during a match forfeits it; between matches nobody wins.
  if (forfeit && seats_[remaining]) {
    ++seats_[remaining]->wins;
    winner = seats_[remaining]->sessionId;
    recordWin(remaining);
  }
  phase_ = Phase::Ended;
  report("gameOverEvent", {{"event", kEndGame},
                           {"winCount01", capped(seats_[0] ? seats_[0]->wins : 0)},
                           {"winCount02", capped(seats_[1] ? seats_[1]->wins : 0)},
                           {"winner", winner},
                           {"direct", -1},
                           {"row", -1},
                           {"col", -1}});
  closed_ = true;
  log::info("room ", id_, ": play ended", forfeit ? " (forfeit)" : "");
  if (env_.onClosed) env_.onClosed(id_);
}

void Room::close(const char* why) {
  if (closed_) return;
  closed_ = true;
  listed_.store(false, std::memory_order_release);
  phase_ = Phase::Ended;
  turnTimer_.cancel();
  aiTimer_.cancel();
  ++aiSerial_;
  ++turnSerial_;
  for (auto& seat : seats_) {
    if (!seat) continue;
    seat->expiry.reset();
    seat->graceTimer.reset();
    if (auto p = seat->peer.lock()) p->closeConnection();
  }
  log::info("room ", id_, ": closed, ", why);
  if (env_.onClosed) env_.onClosed(id_);
}

void Room::shutdown() {
  closed_ = true;
  turnTimer_.cancel();
  aiTimer_.cancel();
  ++aiSerial_;
  ++turnSerial_;
  for (auto& seat : seats_) {
    if (!seat) continue;
    seat->expiry.reset();
    seat->graceTimer.reset();
  }
}

void Room::onData(const Peer* peer, const proto::Value& data) {
  int index = -1;
  Seat* seat = seatOfPeer(peer, &index);
  if (seat == nullptr || closed_) return;
  const std::string& sessionId = seat->sessionId;
  const proto::Value* command = data.find("command");
  const std::string* name = command != nullptr ? command->asString() : nullptr;
  if (name == nullptr) {
    log::warn("room ", id_, ": message without a command from ", sessionId, " ignored");
    return;
  }
  if (*name == "readyToStart") {
    const bool news = !seat->ready && settings_.type == RoomType::Multi &&
                      (phase_ == Phase::Ready || phase_ == Phase::Over);
    seat->ready = true;
    // The other player learns that this one wants to play (again); clients
    // that do not know the path ignore it.
    if (news) report("playerReadyEvent", {{"id", seat->sessionId}});
    tryStart();
  } else if (*name == "playerMove") {
    handleMove(index, data);
  } else if (*name == "leave" && rejoinOn()) {
    // A leave on purpose: no grace period, the seat's token is void.
    auto p = seat->peer.lock();
    seat->connected = false;
    seat->peer.reset();
    seat->attached = nullptr;
    seat->token.reset();
    leave(index);
    if (p) p->closeConnection();
  } else if (*name == "undo") {
    handleUndo(index);
  } else if (*name == "newMatch") {
    if (settings_.type == RoomType::Single && phase_ == Phase::Over) {
      newMatch();
    } else {
      log::warn("room ", id_, ": newMatch from ", sessionId, " ignored (no finished single-player match)");
    }
  } else {
    log::warn("room ", id_, ": unknown command ", log::quoted(*name, 32), " from ", sessionId, " ignored");
  }
}

void Room::tryStart() {
  if (phase_ != Phase::Ready && !(phase_ == Phase::Over && settings_.type == RoomType::Multi)) return;
  if (!bothPresent() || !seats_[0]->ready || !seats_[1]->ready) return;
  startMatch();
}

void Room::startMatch() {
  board_.clear();
  history_.clear();
  setBoardKey();
  resetGrace();
  if (settings_.type == RoomType::Single) {
    undoLeft_ = kUndoPerMatch;
    state_.set("undoLeft", undoLeft_);  // goes out with the start report
  }
  // The first move alternates from match to match, the creator opening the first.
  const int starter = matchesStarted_ % 2;
  ++matchesStarted_;
  phase_ = Phase::Playing;
  for (auto& seat : seats_) seat->ready = seat->isAi;
  log::info("room ", id_, ": match ", matchesStarted_, " starts, player ", starter + 1, " first");
  report("startGameEvent", {{"startTurn", seats_[starter]->sessionId}});
  beginTurn(starter);
}

void Room::beginTurn(int index) {
  turn_ = index;
  clockRaised_ = false;
  // The reports of every move are written as text directly, as the JSON
  // writer would write them (session ids are letters and digits).
  reportText("changeTurnEvent", "{\"nextTurn\":\"" + seats_[index]->sessionId + "\"}");
  if (settings_.turnTimeout) {
    secondsLeft_ = static_cast<int>(env_.config->turnSeconds.count());
    setTurnTimeOut(secondsLeft_);
    // The turn of a player who is away waits, its clock full, for the return.
    if (!seats_[index]->away) armTurnTimer();
  }
  if (seats_[index]->isAi) scheduleAi();
}

void Room::handleMove(int index, const proto::Value& data) {
  const std::string& who = seats_[index]->sessionId;
  if (phase_ != Phase::Playing) {
    log::warn("room ", id_, ": move from ", who, " outside a match ignored");
    return;
  }
  if (index != turn_) {
    log::warn("room ", id_, ": move from ", who, " out of turn ignored");
    return;
  }
  const auto x = intField(data, "x");
  const auto y = intField(data, "y");
  const auto piece = intField(data, "pieceType");
  if (!x || !y || !piece) {
    log::warn("room ", id_, ": move from ", who, " without whole-number x, y and pieceType ignored");
    return;
  }
  if (!Board::inside(static_cast<int>(std::clamp<int64_t>(*x, -1, kBoardSize)),
                     static_cast<int>(std::clamp<int64_t>(*y, -1, kBoardSize)))) {
    log::warn("room ", id_, ": move from ", who, " off the board ignored");
    return;
  }
  if (*piece != seats_[index]->piece) {
    log::warn("room ", id_, ": move from ", who, " with the other player's piece ignored");
    return;
  }
  if (!board_.isEmpty(static_cast<int>(*x), static_cast<int>(*y))) {
    log::warn("room ", id_, ": move from ", who, " on a taken cell ignored");
    return;
  }
  applyMove(index, static_cast<int>(*x), static_cast<int>(*y));
}

void Room::applyMove(int index, int x, int y) {
  Seat& seat = *seats_[index];
  board_.place(x, y, seat.piece);
  history_.push_back({index, Board::index(x, y)});
  setBoardKey();  // goes out with the move's report
  ++turnSerial_;
  reportText("updateMoveEvent", "{\"id\":\"" + seat.sessionId + "\",\"x\":" + std::to_string(x) + ",\"y\":" +
                                    std::to_string(y) + ",\"pieceType\":" + std::to_string(seat.piece) + "}");
  if (auto line = board_.winAt(x, y)) {
    finishMatch(kWinLost, index, *line);
  } else if (board_.full()) {
    finishMatch(kGameDraw, -1, WinLine{});
  } else {
    beginTurn(1 - index);
  }
}

void Room::handleUndo(int index) {
  const std::string& who = seats_[index]->sessionId;
  const char* refusal = nullptr;
  if (settings_.type != RoomType::Single) {
    refusal = "not a single-player room";
  } else if (phase_ != Phase::Playing) {
    refusal = "no match running";
  } else if (turn_ != index) {
    refusal = "the computer's turn";
  } else if (undoLeft_ <= 0) {
    refusal = "no take-backs left in this match";
  } else if (std::none_of(history_.begin(), history_.end(), [&](const auto& m) { return m.first == index; })) {
    refusal = "no move of the player to take back";
  }
  if (refusal != nullptr) {
    log::warn("room ", id_, ": undo from ", who, " refused (", refusal, ")");
    return;
  }
  // The computer's reply and the player's move before it; the player moves again.
  nlohmann::ordered_json removed = nlohmann::ordered_json::array();
  while (!history_.empty()) {
    const auto [mover, cell] = history_.back();
    history_.pop_back();
    board_.remove(cell / kBoardSize, cell % kBoardSize);
    removed.push_back({{"x", cell / kBoardSize}, {"y", cell % kBoardSize}});
    if (mover == index) break;
  }
  --undoLeft_;
  ++aiSerial_;
  stopCountdown();
  setBoardKey();
  state_.set("undoLeft", undoLeft_);
  log::info("room ", id_, ": player ", index + 1, " took back ", removed.size(), " moves, ", undoLeft_, " left");
  report("undoEvent", {{"id", who}, {"moves", removed}, {"undoLeft", undoLeft_}});
  beginTurn(index);
}

void Room::finishMatch(int event, int winner, const WinLine& line) {
  stopCountdown();
  ++aiSerial_;
  phase_ = Phase::Over;
  std::string winnerId;
  if (winner >= 0) {
    ++seats_[winner]->wins;
    winnerId = seats_[winner]->sessionId;
    recordWin(winner);
  }
  for (auto& seat : seats_) seat->ready = seat->isAi;
  log::info("room ", id_, ": match ", matchesStarted_, event == kGameDraw ? " drawn" : " won by player ", winner >= 0 ? std::to_string(winner + 1) : "");
  report("gameOverEvent", {{"event", event},
                           {"winCount01", capped(seats_[0]->wins)},
                           {"winCount02", capped(seats_[1]->wins)},
                           {"winner", winnerId},
                           {"direct", line.direct},
                           {"row", line.row},
                           {"col", line.col}});
}

void Room::newMatch() {
  board_.clear();
  setBoardKey();
  phase_ = Phase::Ready;
  for (auto& seat : seats_) seat->ready = seat->isAi;
  report("newMatchEvent", {{"matchCount", capped(matchesStarted_ + 1)}});
}

// Stored before the result is published, so a client that reloads its total
// on seeing the result finds the win counted.
void Room::recordWin(int index) {
  if (settings_.type != RoomType::Multi || env_.scores == nullptr) return;
  const Seat& seat = *seats_[index];
  if (!seat.playerKey) return;
  const auto& other = seats_[1 - index];
  // One player in both seats would win every match it plays against itself.
  if (other && other->playerKey == seat.playerKey) {
    log::warn("room ", id_, ": both seats hold the same player; the win is not counted");
    return;
  }
  if (env_.scores->recordWin(*seat.playerKey, seat.name, seat.countryCode)) {
    log::info("room ", id_, ": win of player ", index + 1, " recorded");
  }
}

void Room::armTurnTimer() {
  const uint64_t serial = ++turnSerial_;
  turnTimer_.expires_after(std::chrono::seconds(1));
  turnTimer_.async_wait([weak = weak_from_this(), serial](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->onTurnTick(serial);
  });
}

void Room::onTurnTick(uint64_t serial) {
  if (serial != turnSerial_ || phase_ != Phase::Playing || closed_) return;
  if (--secondsLeft_ > 0) {
    setTurnTimeOut(secondsLeft_);
    armTurnTimer();
    return;
  }
  // Running out of time loses the match. Passing the turn instead would leave
  // the other player's client waiting: it refuses a second move of its own
  // until it sees an opponent's move.
  log::info("room ", id_, ": player ", turn_ + 1, " ran out of time");
  finishMatch(kWinLost, 1 - turn_, WinLine{});
}

void Room::stopCountdown() {
  ++turnSerial_;
  turnTimer_.cancel();
  if (settings_.turnTimeout) setTurnTimeOut(0);
}

void Room::scheduleAi() {
  const uint64_t serial = ++aiSerial_;
  // The search starts at once and its move waits out the pause: thinking in
  // the pause gives every search under load a larger share of the time.
  const auto now = std::chrono::steady_clock::now();
  aiShow_ = now + env_.config->aiDelay;
  aiDue_ = aiShow_ + env_.config->aiBudget;
  runAi(serial);
}

void Room::runAi(uint64_t serial) {
  if (serial != aiSerial_ || phase_ != Phase::Playing || !seats_[turn_]->isAi) return;
  ai::Options options;
  options.level = settings_.aiLevel;
  options.budget = env_.config->aiBudget;
  // The search runs on the AI pool so a long think never stalls a room; it
  // stops within its share of the time before the reply is due, whatever
  // else the pool has to do, and its answer comes back to the room's thread,
  // dropped if play moved on.
  env_.aiPool->submit(aiDue_, [weak = weak_from_this(), serial, board = board_, piece = seats_[turn_]->piece, options,
                               executor = executor_](std::chrono::milliseconds share) mutable {
    options.timeCap = share;
    const auto move = ai::chooseMove(board, piece, options);
    if (!move) return;
    asio::post(executor, [weak, serial, m = *move]() {
      if (auto self = weak.lock()) self->aiMoved(serial, m.x, m.y);
    });
  });
}

void Room::aiMoved(uint64_t serial, int x, int y) {
  if (serial != aiSerial_ || phase_ != Phase::Playing || closed_ || !seats_[turn_]->isAi) return;
  if (std::chrono::steady_clock::now() < aiShow_) {
    aiTimer_.expires_at(aiShow_);
    aiTimer_.async_wait([weak = weak_from_this(), serial, x, y](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->aiMoved(serial, x, y);
    });
    return;
  }
  if (!board_.isEmpty(x, y)) {
    log::error("room ", id_, ": the AI chose a taken cell");
    return;
  }
  applyMove(turn_, x, y);
}

void Room::report(const char* key, const nlohmann::ordered_json& body) {
  // Replacement marks bad UTF-8 instead of throwing; names were cleaned already.
  reportText(key, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Room::reportText(const char* key, std::string text) {
  state_.set(key, proto::Value::map({{std::to_string(++reportNumber_), proto::Value::map({{"data", std::move(text)}})}}));
  publish();
}

void Room::setTurnTimeOut(int seconds) {
  state_.set("turnTimeOut", seconds);
  publish();
}

void Room::publish() {
  // Only the entries that changed are encoded again, and the delta is made from them.
  auto delta = state_.publish();
  if (!delta) return;
  const std::string frame = proto::encodeFrame(proto::RoomPatchFrame{std::move(*delta)});
  for (auto& seat : seats_) {
    if (seat && seat->connected) sendTo(*seat, frame);
  }
}

void Room::sendTo(Seat& seat, std::string_view frame) {
  if (auto p = seat.peer.lock()) p->sendFrame(frame);
}

}  // namespace server
