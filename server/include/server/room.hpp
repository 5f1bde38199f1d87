#pragma once
// One game room: its seats, its match and its state, published to the room
// connections as a full state on joining and a Fossil delta after each report.
//
// State layout (a MessagePack map, keys in this order):
//   "ready2StartEvent", "startGameEvent", "changeTurnEvent", "updateMoveEvent",
//   "gameOverEvent", "newMatchEvent": each a map holding at most one entry
//       "<n>": { "data": "<JSON object text>" }
//     where <n> is the room's report number in decimal. Every report replaces
//     the whole entry under a new number, so each one is a new leaf even when
//     its text equals an earlier report's.
//   "turnTimeOut": seconds left in the current turn while the countdown runs,
//     0 otherwise.
// With rejoin on (a grace period above 0), three more keys follow:
//   "features": what this server adds to the protocol, e.g. {"rejoin": <grace seconds>,
//       "leaderboard": 1 (the ranking at GET /leaderboard on this port)}.
//   "board": 100 characters '0' (empty), '1' (X), '2' (O), index row * 10 + column.
//   "away": session id -> seconds of grace left when that player's connection dropped.
// A single-player room also offers taking back a move ("features" holds
// {"undo": 1}; the player sends {"command": "undo"} on its own turn):
//   "undoEvent": a report {"id", "moves": [{"x", "y"}, ...] newest first, "undoLeft"}.
//   "undoLeft": take-backs left in the running match.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/encoded_map.hpp"
#include "protocol/frames.hpp"
#include "protocol/value.hpp"
#include "server/asio.hpp"
#include "server/board.hpp"
#include "server/config.hpp"
#include "server/scores.hpp"
#include "server/text.hpp"

namespace server {

// A room connection as the room sees it.
class Peer {
 public:
  virtual ~Peer() = default;
  // Copied only when it has to cross to another thread.
  virtual void sendFrame(std::string_view bytes) = 0;
  // Closes the connection once what was sent before has gone out.
  virtual void closeConnection() = 0;
};

enum class RoomType { Single, Multi };

inline constexpr const char* kSinglePlayerRoom = "SinglePlayerRoom";
inline constexpr const char* kMultiPlayerRoom = "MultiPlayerRoom";

class AiPool;

// What every room shares: the pool the AI thinks on, the limits, and the way
// to tell the lobby that it is gone; and the I/O context the room runs on (the
// lobby picks one per room), which one thread runs, with the room's connections.
struct RoomEnv {
  asio::io_context* io = nullptr;
  AiPool* aiPool = nullptr;
  const Config* config = nullptr;
  std::function<void(const std::string& roomId)> onClosed;
  ScoreStore* scores = nullptr;  // null: no leaderboard
};

struct RoomSettings {
  RoomType type = RoomType::Multi;
  std::string name;
  std::string message;
  std::optional<PasswordHash> password;
  int creatorPiece = kPieceX;
  int aiLevel = 1;
  bool turnTimeout = false;
};

struct PlayerRequest {
  std::string clientId;
  std::string name;
  std::string countryCode;
  std::optional<PlayerKeyHash> playerKey;  // whose leaderboard row a win raises
};

class Room : public std::enable_shared_from_this<Room> {
 public:
  enum class Phase { Gathering, Ready, Playing, Over, Ended };
  enum class SeatResult { Ok, Closed, Full, WrongPassword };

  // A room with the creator's seat reserved (and the AI seated in a
  // single-player room).
  static std::shared_ptr<Room> create(RoomEnv env, std::string id, RoomSettings settings, PlayerRequest creator);
  ~Room();

  const std::string& id() const { return id_; }
  RoomType type() const { return settings_.type; }
  Phase phase() const { return phase_; }
  bool closed() const { return closed_; }

  // Lobby side: reserve the second seat of a multiplayer room.
  SeatResult reserve(PlayerRequest player, const std::string* password);
  // Everything a room does runs on the thread of its I/O context: other
  // threads hand it work through run(), which also refreshes what the lobby
  // lists. On that thread (its own connections, the usual case) the work runs
  // at once; from elsewhere it is posted.
  template <class F>
  void run(F&& f) {
    if (executor_.running_in_this_thread()) {
      f(*this);
      refreshListed();
      return;
    }
    asio::post(executor_, [self = shared_from_this(), f = std::forward<F>(f)]() mutable {
      f(*self);
      self->refreshListed();
    });
  }
  // The context the room and its connections run on.
  asio::io_context& context() const { return *env_.io; }
  // Whether the lobby offers the room; safe from any thread.
  bool listed() const { return listed_.load(std::memory_order_acquire); }

  // Open to a second player: a multiplayer room still gathering whose creator
  // has arrived and whose second seat is free.
  bool listable() const;
  proto::ListedRoom listing() const;
  // listing() encoded once, for the lobby's room lists.
  const std::string& listingBytes() const { return listingBytes_; }

  // Lobby side: a player back with the seat's rejoin token. A match binds the
  // seat to the new client id (closing a room connection still open on it), so
  // the next attach with that id takes the seat again; false when the room holds
  // no such seat (or rejoin is off, or play is over). The token is never logged.
  bool rejoin(const std::string& clientId, std::string_view token, int* seatIndex = nullptr);

  // Room connection side. attach sends [10, sessionId], the full state and (with
  // rejoin on) the seat's token, and returns the session id (the seat's earlier
  // one on a rejoin); nullopt when the client id holds no free seat here.
  std::optional<std::string> attach(const std::string& clientId, const std::shared_ptr<Peer>& peer);
  // The peer's connection ended. In a running room with rejoin on, the seat is
  // kept for the grace period; otherwise it is a leave.
  void detach(const Peer* peer);
  void onData(const Peer* peer, const proto::Value& data);

  // Server shutting down: timers stop, nothing more is published.
  void shutdown();

 private:
  struct Seat {
    std::string clientId;  // empty for the AI
    std::string sessionId;
    std::string name;
    std::string countryCode;
    std::optional<PlayerKeyHash> playerKey;
    int piece = kPieceX;
    bool isAi = false;
    bool connected = false;
    bool ready = false;
    int wins = 0;
    std::weak_ptr<Peer> peer;
    const Peer* attached = nullptr;  // which connection holds the seat, for identity only
    std::unique_ptr<asio::steady_timer> expiry;

    // Rejoin. Only a salted digest of the token stays; the text itself is kept
    // just until the next attach has sent it again.
    std::optional<PasswordHash> token;
    std::string tokenToSend;
    bool away = false;
    std::chrono::steady_clock::time_point awaySince;
    std::chrono::milliseconds graceLeft{0};  // what is left of this match's grace
    std::unique_ptr<asio::steady_timer> graceTimer;
    uint64_t graceSerial = 0;
  };

  Room(RoomEnv env, std::string id, RoomSettings settings);

  Seat* seatOfPeer(const Peer* peer, int* index);
  bool bothPresent() const;
  void armSeatExpiry(int index);
  void close(const char* why);
  void leave(int index);
  void endPlay(int remaining);

  bool rejoinOn() const { return env_.config->rejoinGrace.count() > 0; }
  bool keepsSeats() const;
  void goAway(int index);
  void comeBack(int index);
  void graceOver(int index);
  void resetGrace();
  void setBoardKey();

  void tryStart();
  void startMatch();
  void beginTurn(int index);
  void handleMove(int index, const proto::Value& data);
  void applyMove(int index, int x, int y);
  void handleUndo(int index);
  void finishMatch(int event, int winner, const WinLine& line);
  void newMatch();
  void recordWin(int index);

  void armTurnTimer();
  void onTurnTick(uint64_t serial);
  void stopCountdown();
  void scheduleAi();
  void runAi(uint64_t serial);
  void aiMoved(uint64_t serial, int x, int y);

  void report(const char* key, const nlohmann::ordered_json& body);
  void reportText(const char* key, std::string json);
  void setTurnTimeOut(int seconds);
  void publish();
  void sendTo(Seat& seat, std::string_view frame);

  void refreshListed() { listed_.store(listable(), std::memory_order_release); }

  RoomEnv env_;
  asio::io_context::executor_type executor_;
  std::string id_;
  RoomSettings settings_;
  std::string listingBytes_;
  std::atomic<bool> listed_{false};
  std::array<std::optional<Seat>, 2> seats_;
  Phase phase_ = Phase::Gathering;
  bool closed_ = false;
  bool playersReported_ = false;

  Board board_;
  // This match's moves in order: (seat index, cell), for taking moves back.
  std::vector<std::pair<int, int>> history_;
  static constexpr int kUndoPerMatch = 3;
  int undoLeft_ = 0;
  int turn_ = 0;
  int matchesStarted_ = 0;
  int secondsLeft_ = 0;
  bool clockRaised_ = false;  // a rejoin has already lifted this turn's clock to the minimum

  proto::EncodedMap state_;
  uint64_t reportNumber_ = 0;

  asio::steady_timer turnTimer_;
  asio::steady_timer aiTimer_;
  std::chrono::steady_clock::time_point aiDue_;   // when the AI's reply is due at the latest
  std::chrono::steady_clock::time_point aiShow_;  // not played before then, so it reads as a move
  uint64_t turnSerial_ = 0;
  uint64_t aiSerial_ = 0;
  uint64_t graceSerial_ = 0;
};

}  // namespace server
