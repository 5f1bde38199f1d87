#pragma once
// The client's one link to the game server. Everything the server reports
// reaches the game as one of the class-wide events below, raised on the main
// thread from the receive step of the connect routine. No operation returns a
// result or fails toward its caller.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/game_strings.hpp"
#include "core/game_types.hpp"
#include "core/singleton.hpp"
#include "engine/event.hpp"
#include "engine/routine.hpp"
#include "engine/transform.hpp"
#include "network/network_settings.hpp"
#include "room/transport.hpp"

namespace proto {
struct ListenerCall;
struct Change;
class Value;
}  // namespace proto

namespace room {
class Client;
class Room;
}  // namespace room

// A three-component float vector: the winning line of a game over as (row, col, direct).
struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  constexpr Vector3() = default;
  constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  friend constexpr bool operator==(Vector3 a, Vector3 b) = default;
};

// Everything a match screen needs to rebuild a rejoined match from one full
// room state: the board, the turn, the countdown, the win counts and the
// latest move and result.
struct MatchSnapshot {
  std::string board;       // 100 characters '0' empty, '1' X, '2' O, index x * 10 + y; empty when not sent
  std::string currentTurn; // session id of the player to move; empty before the first match
  bool playing = false;    // a match is under way (started after the latest result)
  bool over = false;       // the latest report is a result and no match started since
  int turnTimeOut = 0;     // seconds left of the turn; 0 when not counted
  int winCount01 = 0;
  int winCount02 = 0;
  bool hasLastMove = false;
  std::string lastMoveId;
  int lastMoveX = -1, lastMoveY = -1, lastMovePiece = 0;
  // The latest result, when `over`.
  GAME_EVENTS lastEvent = GAME_EVENTS::GAME_DRAW;
  std::string lastWinner;
  Vector3 lastWinPosition{-1, -1, -1};

  // The piece at (x, y) by the board text; 0 for empty or unknown.
  int PieceAt(int x, int y) const;
};

// How the connection of the held room ended.
enum class RoomEnd {
  None,          // not ended
  LeftByClient,  // LeaveRoom() or the application's quit
  ClosedByServer,// the server closed it with a close code (1000, 4000, ...) or a leave frame
  Lost,          // it broke: no close frame, no answer to pings, a refused upgrade, a flood
  RejoinFailed,  // it broke during a match and the seat could not be taken back
};

class NetworkManager : public SingletonComponent<NetworkManager> {
  // The report fuzzer feeds hostile reports straight to the state callbacks.
  friend struct NetworkManagerReportProbe;

 public:
  // Handler types of the events, by the names the rest of the game knows them.
  using ConnectedToServerDelegate = std::function<void()>;
  using DisconnectDelegate = std::function<void()>;
  using RoomJoinedDelegate = std::function<void()>;
  using JoinErrorDelegate = std::function<void()>;
  using LeaveRoomDelegate = std::function<void()>;
  using RoomErrorDelegate = std::function<void()>;
  using ReadyToStartDelegate = std::function<void()>;
  using StartGameDelegate = std::function<void(std::string startTurn)>;
  using TurnChangeDelegate = std::function<void(std::string currentTurnId)>;
  using TurnTimeOutDelegate = std::function<void(int timeOut)>;
  using PlayerMoveDelegate = std::function<void(std::string senderId, int px, int py, int type)>;
  // winner is empty when the report names none (a draw); winCount is (first, second);
  // winPosition is (row, col, direct) for a win, (-1, -1, -1) otherwise.
  using GameOverDelegate =
      std::function<void(GAME_EVENTS e, std::string winner, engine::Vec2 winCount, Vector3 winPosition)>;
  using NewMatchDelegate = std::function<void(int matchCount)>;

  // Class-wide events. Subscribe in OnEnable, drop the Subscription in OnDisable.
  // Only NetworkManager raises them.
  static inline engine::Event<> OnConnectedEvent;
  static inline engine::Event<> OnDisconnectEvent;
  static inline engine::Event<> OnRoomJoinedEvent;
  static inline engine::Event<> OnJoinErrorEvent;
  static inline engine::Event<> OnLeaveRoomEvent;
  static inline engine::Event<> OnRoomErrorEvent;
  static inline engine::Event<> OnReadyToStartEvent;
  static inline engine::Event<std::string> OnStartGameEvent;
  static inline engine::Event<std::string> OnTurnChangeEvent;
  static inline engine::Event<int> OnTurnTimeOutEvent;
  static inline engine::Event<std::string, int, int, int> OnPlayerMoveEvent;
  static inline engine::Event<GAME_EVENTS, std::string, engine::Vec2, Vector3> OnGameOverEvent;
  static inline engine::Event<int> OnNewMatchEvent;
  // A dropped match was joined again; the snapshot holds what to draw. Raised
  // instead of the replayed reports of the rejoined room's first state.
  static inline engine::Event<const MatchSnapshot&> OnMatchRestoredEvent;
  // The connection of a running match dropped and is being restored (true),
  // or that ended, rejoined or given up (false).
  static inline engine::Event<bool> OnReconnectingEvent;
  // Taking back moves (single player, offered only when the server announces
  // it): the cells cleared, newest first, and the take-backs left.
  static inline engine::Event<std::vector<std::pair<int, int>>, int> OnUndoEvent;
  // The offer or the count changed (read from the room state).
  static inline engine::Event<> OnUndoInfoEvent;
  // A player of the room tapped to start (the session id); only from servers that report it.
  static inline engine::Event<std::string> OnPlayerReadyEvent;

  // Set on the scene object before the first connect (the settings asset).
  NetworkSettings networkSettings;
  std::string multiPlayerRoomName = GameStrings::MULTI_PLAYER_ROOM;
  std::string singlePlayerRoomName = GameStrings::SINGLE_PLAYER_ROOM;
  // Used when the client is created; tests add a trusted root certificate here.
  room::TransportOptions transportOptions;

  NetworkManager();
  ~NetworkManager() override;

  // The local player's session id in the held room; empty before a join.
  const std::string& MyId() const;
  // Valid until the next ready-to-start report replaces the pair; a reader
  // that must keep a record takes the shared one.
  const Player& FirstPlayer() const { return *firstPlayer; }
  const Player& SecondPlayer() const { return *secondPlayer; }
  std::shared_ptr<const Player> FirstPlayerRecord() const { return firstPlayer; }
  std::shared_ptr<const Player> SecondPlayerRecord() const { return secondPlayer; }
  bool IsUpdatePlayerInfo() const { return isUpdatePlayerInfo; }
  bool IsConnectedToServer() const { return isConnectedToServer; }
  // Why the last join was refused, when the server said ("wrong_password",
  // "full", "closed"); empty otherwise. Read it in a join-error handler.
  const std::string& JoinErrorReason() const { return joinErrorReason; }
  // The multiplayer match this client asked to create last (name, and whether it has a password).
  const std::string& CreatedRoomName() const { return createdRoomName; }
  bool CreatedRoomIsPrivate() const { return createdRoomPrivate; }

  // The session started and its lobby connection is closed (not opening).
  bool IsDisconnected() const;
  // How the held room's connection ended (RoomEnd::None while it lives).
  RoomEnd LastRoomEnd() const { return lastRoomEnd_; }
  // The server of the held room takes seats back after a drop (seconds of grace; 0: no).
  int RejoinGrace() const { return rejoinGrace_; }
  // The room connection of a running match dropped and is being restored in
  // the background (a lobby drop alone is repaired quietly: play goes on).
  bool IsReconnecting() const;
  // Seconds of game time left for that, 0 when not reconnecting.
  double ReconnectSecondsLeft() const;
  // Seconds of grace the server keeps the seat of an away player; negative
  // when that player is not away.
  double AwaySecondsLeft(const std::string& sessionId) const;
  // True once for the game scene of a match resumed from the menu.
  bool TakeRestoredMatch();
  // The match as the held room's state has it now.
  MatchSnapshot CurrentMatch() const;
  bool HoldsRoom() const { return room != nullptr; }

  // A match seat kept in the preferences after a drop or a crash, for this server.
  struct SavedSeat {
    std::string url, roomId, token, roomType;
    int64_t expiresAt = 0;  // Unix seconds
  };
  // The seat of this server whose grace has not run out, if one is stored.
  std::optional<SavedSeat> StoredSeat() const;
  void ForgetStoredSeat();
  // Joins the stored seat's match again (a connected lobby is needed); the
  // game scene is loaded once its state has arrived, or the join-error event
  // is raised.
  void ResumeStoredMatch();

  // Stops every routine of this component and starts the connect routine anew.
  void ConnectToServer();
  // Leaves the held room, if any (closes its connection).
  void LeaveRoom();

  void CreateSinglePlayerRoom(const std::string& playerName, int pieceType, int aiLevel, bool enableTurnTimeout);
  // An empty password sends none.
  void CreateMultiPlayerRoom(const std::string& name, const std::string& message, const std::string& password,
                             const std::string& playerName, int playerType, bool enableTurnTimeout);
  void JoinRoom(const std::string& roomId, const std::string& password, const std::string& playerName);
  // The callback runs in a later frame with the open multiplayer rooms; never
  // before the first connect. Rooms whose metadata cannot be shown are left out.
  void GetRooms(std::function<void(const std::vector<RoomInfo>&)> callback);

  // Room data messages; nothing happens while no room is held.
  void SendMove(int px, int py, int type);
  void SendReadyToStart();
  void SendNewMatch();
  // Only when UndoOffered(); the server checks the rest.
  void SendUndo();
  // The room's state announces take-backs, and how many are left this match.
  bool UndoOffered() const { return undoOffered; }
  int UndoLeft() const { return undoLeft; }

  // The preference key of the stored seat.
  static inline const std::string PREF_REJOIN_SEAT = "pref_rejoin_seat";

 protected:
  void OnApplicationQuit() override;

 private:
  void CreateClient();
  engine::Routine Connect();
  engine::Routine ConnectRoom(std::shared_ptr<room::Room> target);

  void OnConnected();
  void OnDisconnect();
  void OnClientError(const std::string& message);

  void HoldRoom(std::shared_ptr<room::Room> joined);
  void OnReadyToConnect(const std::weak_ptr<room::Room>& target);
  void OnRoomJoined();
  void OnStateChange(const proto::Value& state, bool isFirstState);
  void OnLeaveRoom(const std::weak_ptr<room::Room>& which);
  void OnRoomError(const std::string& message);
  bool CanRejoin() const;
  void StartRejoin();
  engine::Routine Rejoin();
  void RejoinJoin(const std::string& roomId, const std::string& token, const std::string& roomType);
  void EndRejoin(bool restored);
  void SaveSeat(bool force);
  void ReadFeatures(const proto::Value& state);
  void ReadAway(const proto::Value& state);
  void ReadUndo(const proto::Value& state);
  void FinishSnapshot(const proto::Value& state);
  MatchSnapshot SnapshotOf(const proto::Value& state) const;
  void OnChangeFallback(const proto::Change& change);
  void OnMessage(const proto::Value& message);

  void OnReady2StartCallback(const proto::ListenerCall& call);
  void OnStartGameCallback(const proto::ListenerCall& call);
  void OnChangeTurnCallback(const proto::ListenerCall& call);
  void OnUpdateMoveCallback(const proto::ListenerCall& call);
  void OnUpdateGameOverCallback(const proto::ListenerCall& call);
  void OnNewMatchCallback(const proto::ListenerCall& call);
  void OnTurnTimeOut(const proto::ListenerCall& call);
  void OnUndoCallback(const proto::ListenerCall& call);
  void OnPlayerReadyCallback(const proto::ListenerCall& call);

  std::string CountryCode() const;

  std::unique_ptr<room::Client> client;
  std::shared_ptr<room::Room> room;
  std::shared_ptr<Player> firstPlayer;
  std::shared_ptr<Player> secondPlayer;
  bool isUpdatePlayerInfo = false;
  bool isConnectedToServer = false;

  RoomEnd lastRoomEnd_ = RoomEnd::None;
  int rejoinGrace_ = 0;
  std::string rejoinToken_;      // a secret: never logged
  std::string heldRoomType_;     // what the held room was created as (for a resume)
  bool matchRunning_ = false;    // both players seen and play not ended for good
  bool reconnecting_ = false;
  double reconnectDeadline_ = 0;
  bool rejoinRefused_ = false;
  bool restoring_ = false;       // the held room is a rejoin: its first state rebuilds the match
  bool resumeLoadsScene_ = false;
  bool resumePending_ = false;
  bool quitting_ = false;    // a resumed match waits for its game scene
  std::map<std::string, double> awayDeadline_;
  double seatSavedAt_ = -1e9;
  std::string lastSessionId_;
  std::string rejoinRoomId_;
  bool undoOffered = false;
  int undoLeft = 0;
  std::string joinErrorReason;
  std::string createdRoomName;
  bool createdRoomPrivate = false;
};
