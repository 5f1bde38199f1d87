// NetworkManager driven frame by frame on a manual clock, against the real
// gomoku-server and, where a test must control every byte, a scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "core/game_strings.hpp"
#include "engine/engine.hpp"
#include "engine/log.hpp"
#include "engine/prefs.hpp"
#include "network/connection_requests.hpp"
#include "network/network_manager.hpp"
#include "protocol/frames.hpp"
#include "server_process.hpp"
#include "services/persistent_data.hpp"
#include "tcp_proxy.hpp"
#include "test_client.hpp"
#include "ws_test_server.hpp"

namespace {

using proto::Value;
using namespace std::chrono_literals;

// Used as the room password in every test that needs one. It is an unusual text, so finding it in
// a log line can only mean that the password itself was written out.
constexpr const char* kPassword = "s3cret-Pw";

// One engine for the whole binary, so the profile singleton lives across tests.
engine::Engine* gEngine = nullptr;

// Builds what the tests share before the first one runs and removes it after the last: preferences
// in a scratch directory, the engine, and the PersistentData object. The fixture below makes a new
// NetworkManager for each test on top of this.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The process id in the name keeps two copies of the binary running at once from sharing
    // preferences. The rejoin token test builds the same path again to read the file back, so the
    // two spellings must stay equal.
    dir_ = std::filesystem::temp_directory_path() / ("gomoku-nm-test-" + std::to_string(::getpid()));
    engine::Prefs::SetDefault(std::make_unique<engine::Prefs>(dir_));
    // This is the "se" that the join options and the local player's country code are compared with
    // further down. It is written before PersistentData exists, so the component cannot start up
    // without it.
    engine::Prefs::Default().SetString(GameStrings::PREF_MY_COUNTRY_CODE, "se");
    PersistentData::SetGeolocationUrl("http://127.0.0.1:1/");  // never the real service
    // With a manual clock, engine time moves only when a test calls Step, so nothing advances
    // between two frames of a test however long the network takes.
    engine_ = std::make_unique<engine::Engine>(std::make_unique<engine::ManualClock>());
    gEngine = engine_.get();
    engine::GameObject::Create("PersistentData")->AddComponent<PersistentData>();
  }
  void TearDown() override {
    // The engine goes first, while the preferences directory is still there for anything its
    // objects do as they are destroyed. The pointer is cleared next so that it does not dangle.
    engine_.reset();
    gEngine = nullptr;
    std::error_code ec;
    // The overload with an error code does not throw when a file cannot be removed, so a failed
    // cleanup does not turn into a failed run.
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<engine::Engine> engine_;
};

// Initialising this constant registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Cuts the fraction off, so a count of 2.0f is recorded as "2" and a missing line as "-1". This
// keeps the event texts short enough to compare literally, where to_string on the float would give
// "2.000000".
std::string num(float f) { return std::to_string(static_cast<int>(f)); }

// Base fixture. It turns each static NetworkManager event into one line of text in `events`, so a
// test can check which events came, with what arguments and in what order, by comparing strings.
class NetworkManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These flags are static and outlive a test. Without the reset, a connection error in one test
    // would still be showing in the next and its checks would read an old value.
    ConnectionErrorRequests::Show = false;
    ConnectionErrorRequests::Hide = false;
    object = engine::GameObject::Create("NetworkManager");
    nm = &object->AddComponent<NetworkManager>();
    Record();
  }

  void TearDown() override {
    // Dropped before the object is destroyed, so an event raised while the manager goes away is
    // not recorded. The handlers hold `this`, so they must also be gone before the fixture is.
    subs.clear();
    engine::Destroy(object);
    gEngine->Step(1.0 / 60);
  }

  void PointAt(uint16_t port) {
    nm->networkSettings.isDebug = true;
    nm->networkSettings.hostName = "127.0.0.1";
    nm->networkSettings.hostPort = std::to_string(port);
  }

  void Frame() { gEngine->Step(1.0 / 60); }

  // Steps frames until `done`; the bound only guards against a hang.
  bool StepUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 15s) {
    // The bound is measured in real time, because the engine's manual clock stands still between
    // frames and the servers and network threads do not follow it.
    const auto end = std::chrono::steady_clock::now() + bound;
    // The condition is tested before each frame, so when it holds already no frame runs at all.
    // Tests that need to show that nothing more happens therefore step a few frames themselves.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Frame();
      // Gives the network threads real time to work. Without it the loop would spin through
      // thousands of frames while waiting for a single message.
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Matches a whole entry. Events with arguments need their full text, as in "NewMatch:1000"; when
  // the arguments are not known beforehand, use SawPrefix with "NewMatch:".
  bool Saw(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  bool SawPrefix(const std::string& p) const {
    return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(p); });
  }
  size_t CountOf(const std::string& e) const { return size_t(std::count(events.begin(), events.end(), e)); }

  // Returns true only once the manager reports itself connected, which in the scripted tests takes
  // the client id frame and not just an open socket.
  bool ConnectTo(uint16_t port) {
    PointAt(port);
    nm->ConnectToServer();
    return StepUntil([&] { return nm->IsConnectedToServer(); });
  }

  // Every log line, for the password check.
  bool AnyLogContains(const std::string& fragment) const {
    for (const auto& e : logs.entries())
      if (e.text.find(fragment) != std::string::npos) return true;
    return false;
  }

  // The events are static, so the handlers are tied to no single manager, and each lives as long
  // as its entry in `subs`. Keep the texts stable: the tests compare them literally.
  void Record() {
    using NM = NetworkManager;
    subs.push_back(NM::OnConnectedEvent.Add([this] { events.push_back("Connected"); }));
    subs.push_back(NM::OnDisconnectEvent.Add([this] { events.push_back("Disconnect"); }));
    subs.push_back(NM::OnRoomJoinedEvent.Add([this] { events.push_back("RoomJoined"); }));
    subs.push_back(NM::OnJoinErrorEvent.Add([this] { events.push_back("JoinError"); }));
    subs.push_back(NM::OnLeaveRoomEvent.Add([this] { events.push_back("LeaveRoom"); }));
    subs.push_back(NM::OnRoomErrorEvent.Add([this] { events.push_back("RoomError"); }));
    subs.push_back(NM::OnReadyToStartEvent.Add([this] { events.push_back("ReadyToStart"); }));
    subs.push_back(NM::OnStartGameEvent.Add([this](std::string id) { events.push_back("StartGame:" + id); }));
    subs.push_back(NM::OnTurnChangeEvent.Add([this](std::string id) { events.push_back("TurnChange:" + id); }));
    subs.push_back(NM::OnTurnTimeOutEvent.Add([this](int t) { events.push_back("TurnTimeOut:" + std::to_string(t)); }));
    // A move by "op" at x 2, y 3 with piece type 1 is recorded as "Move:op,2,3,1". The single
    // player match test cuts the sender out of this text again.
    subs.push_back(NM::OnPlayerMoveEvent.Add([this](std::string id, int x, int y, int type) {
      events.push_back("Move:" + id + "," + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(type));
    }));
    // The order is event, winner, both win counts, then row, column and direction of the winning
    // line. A win by "me" at 1 to 0 with row 2, col 3 and direct 1 gives
    // "GameOver:4,me,1,0,2,3,1". Without a line the last three are -1.
    subs.push_back(NM::OnGameOverEvent.Add([this](GAME_EVENTS e, std::string winner, engine::Vec2 wc, Vector3 wp) {
      events.push_back("GameOver:" + std::to_string(int(e)) + "," + winner + "," + num(wc.x) + "," + num(wc.y) + "," +
                       num(wp.x) + "," + num(wp.y) + "," + num(wp.z));
    }));
    subs.push_back(NM::OnNewMatchEvent.Add([this](int n) { events.push_back("NewMatch:" + std::to_string(n)); }));
  }

  // A member and not a local of some test, so it exists before SetUp creates the manager and also
  // sees what is logged while the fixture is being set up.
  engine::LogCapture logs{false};
  engine::GameObject* object = nullptr;
  NetworkManager* nm = nullptr;
  std::vector<engine::Subscription> subs;
  std::vector<std::string> events;
};

// ---- against the real server

TEST_F(NetworkManagerTest, DevelopmentEndpointConnectsAndReportsTheClientId) {
  testsupport::ServerProcess server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(ConnectTo(server.port()));
  const std::string url = "ws://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(logs.Count(engine::LogLevel::Info, url), 1u);
  EXPECT_TRUE(logs.Contains(engine::LogLevel::Info, "Let's connect the client!"));
  EXPECT_TRUE(logs.Contains(engine::LogLevel::Info, "Connected to server. Client id: "));
  // Comparing the whole list also shows what did not happen: no second Connected, and no
  // Disconnect in between.
  EXPECT_EQ(events, (std::vector<std::string>{"Connected"}));
  EXPECT_TRUE(ConnectionErrorRequests::Hide);
  EXPECT_FALSE(ConnectionErrorRequests::Show);
}

TEST_F(NetworkManagerTest, ProductionEndpointIsSecureWithNoPortAdded) {
  // A plain server behind a wss:// address: the TLS handshake fails, which
  // shows the secure scheme was used; the attempt ends in a close report.
  testsupport::ServerProcess server;
  ASSERT_TRUE(server.running());
  nm->networkSettings.isDebug = false;
  // The port is written into the server name here, while hostPort holds a different value, so that
  // the address checked below can only have come from serverName.
  nm->networkSettings.serverName = "127.0.0.1:" + std::to_string(server.port());
  nm->networkSettings.hostPort = "1";
  nm->ConnectToServer();
  // The event also comes for an attempt that never got as far as being connected, so a screen
  // waiting for the connection hears of the failure in the same way as of a later loss.
  ASSERT_TRUE(StepUntil([&] { return Saw("Disconnect"); }));
  EXPECT_EQ(logs.Count(engine::LogLevel::Info, "wss://127.0.0.1:" + std::to_string(server.port())), 1u);
  EXPECT_TRUE(logs.Contains(engine::LogLevel::Info, "Connection Closed"));
  EXPECT_TRUE(ConnectionErrorRequests::Show);
  EXPECT_FALSE(nm->IsConnectedToServer());
}

TEST_F(NetworkManagerTest, ServerRestartGivesACloseReportThenReconnectReusesTheClientWithANewId) {
  testsupport::ServerProcess server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(ConnectTo(server.port()));
  ASSERT_TRUE(server.Stop());
  ASSERT_TRUE(StepUntil([&] { return Saw("Disconnect"); }));
  EXPECT_FALSE(nm->IsConnectedToServer());
  EXPECT_TRUE(ConnectionErrorRequests::Show);  // no screen subscribes to the event here

  ASSERT_TRUE(server.Restart());
  // The first connect left this flag set. Without clearing it, the check after the reconnect would
  // pass even if the second connect never asked to hide the error.
  ConnectionErrorRequests::Hide = false;
  nm->ConnectToServer();
  ASSERT_TRUE(StepUntil([&] { return nm->IsConnectedToServer(); }));
  EXPECT_TRUE(ConnectionErrorRequests::Hide);
  std::vector<std::string> ids;
  for (const auto& e : logs.entries())
    if (e.text.starts_with("Connected to server. Client id: ")) ids.push_back(e.text);
  // Stops the test here if a line is missing, since the next check reads both elements. The lines
  // share the same start, so they can differ only in the client id.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  // The same client and lobby URL: the endpoint is logged once, connects twice.
  EXPECT_EQ(logs.Count(engine::LogLevel::Info, "ws://127.0.0.1:" + std::to_string(server.port())), 1u);
  EXPECT_EQ(logs.Count(engine::LogLevel::Info, "Let's connect the client!"), 2u);
  EXPECT_EQ(events, (std::vector<std::string>{"Connected", "Disconnect", "Connected"}));
}

// Each request is made with no connection at all. They have to be dropped quietly, not queued or
// answered with an error: half a second of frames later there is still no callback and no event.
TEST_F(NetworkManagerTest, GetRoomsBeforeTheFirstConnectNeverCallsBack) {
  bool called = false;
  nm->GetRooms([&](const std::vector<RoomInfo>&) { called = true; });
  nm->CreateSinglePlayerRoom("Ann", 1, 0, false);
  nm->SendMove(1, 2, 1);
  nm->LeaveRoom();
  for (int i = 0; i < 30; ++i) Frame();
  EXPECT_FALSE(called);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(nm->MyId(), "");
}

TEST_F(NetworkManagerTest, TenLobbyAnswersAreHandledOneFramePerAnswerInOrder) {
  testsupport::ServerProcess server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(ConnectTo(server.port()));
  // The frame number is kept with each answer, so the loop below can check both rules: requests 0
  // to 9 come back in that order, and each answer has a higher frame number than the one before.
  // Frames 41, 42, 43 pass; 41, 41 fails.
  std::vector<std::pair<int, uint64_t>> calls;  // (request, frame)
  for (int i = 0; i < 10; ++i)
    nm->GetRooms([&, i](const std::vector<RoomInfo>& rooms) {
      EXPECT_TRUE(rooms.empty());
      calls.emplace_back(i, gEngine->frameCount());
    });
  ASSERT_TRUE(StepUntil([&] { return calls.size() == 10; }));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, int(i));
    if (i > 0) {
      EXPECT_GT(calls[i].second, calls[i - 1].second) << "two answers in one frame";
    }
  }
}

TEST_F(NetworkManagerTest, ListedRoomsArriveInTheServersOrderAndAPrivateRoomRefusesAWrongPassword) {
  testsupport::ServerProcess server;
  ASSERT_TRUE(server.running());
  // Two rooms made by another player, the second private.
  testsupport::LobbyClient other;
  ASSERT_TRUE(other.connect(server.port()));
  // The seats stay in this vector until the test ends, which keeps both room connections open, so
  // the rooms are still occupied when the manager lists and joins them.
  std::vector<testsupport::RoomClient> seats(2);
  for (int i = 0; i < 2; ++i) {
    Value options = Value::map({{"create", true},
                                {"roomName", "Room" + std::to_string(i)},
                                {"roomMessage", "hello"},
                                {"playerName", "Opp"},
                                {"countryCode", "fr"},
                                {"pieceType", 1},
                                {"enableTurnTimeout", 1}});
    if (i == 1) options.set("password", kPassword);
    // Joining takes two steps: the lobby answers with a room id, then a separate connection to
    // that room repeats the same options and the lobby client id.
    auto reply = other.join("MultiPlayerRoom", options);
    ASSERT_TRUE(reply.ok) << reply.error;
    ASSERT_TRUE(seats[i].join(server.port(), reply.roomId, other.lastOptions(), other.clientId()));
  }
  // The order is not assumed to be Room0 then Room1. A second client asks the same server, and the
  // manager's list is compared with that answer entry by entry.
  auto expected = other.list();
  ASSERT_TRUE(expected && expected->size() == 2);

  ASSERT_TRUE(ConnectTo(server.port()));
  // The optional tells "no answer yet" apart from an answer with an empty list, which a plain
  // vector could not.
  std::optional<std::vector<RoomInfo>> rooms;
  nm->GetRooms([&](const std::vector<RoomInfo>& r) { rooms = r; });
  ASSERT_TRUE(StepUntil([&] { return rooms.has_value(); }));
  ASSERT_EQ(rooms->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*rooms)[i].id, (*expected)[i].roomId);
    EXPECT_EQ((*rooms)[i].clients, int((*expected)[i].clients));
    EXPECT_EQ((*rooms)[i].maxClients, int((*expected)[i].maxClients));
    EXPECT_EQ((*rooms)[i].message, "hello");
  }
  const auto priv = std::find_if(rooms->begin(), rooms->end(), [](const RoomInfo& r) { return r.isPrivate; });
  ASSERT_NE(priv, rooms->end());
  EXPECT_EQ(priv->name, "Room1");

  nm->JoinRoom(priv->id, "wrong-guess", "Bob");
  ASSERT_TRUE(StepUntil([&] { return Saw("JoinError"); }));
  // The wait ended at the first JoinError, so a few more frames run to give a second one the
  // chance to appear before the count is checked.
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_EQ(CountOf("JoinError"), 1u);
  EXPECT_TRUE(logs.Contains(engine::LogLevel::Error, "On Client Error: join_request_fail"));

  // The same manager tries again right after the refusal, which shows that a refused join leaves
  // nothing behind that blocks the next one.
  nm->JoinRoom(priv->id, kPassword, "Bob");
  ASSERT_TRUE(StepUntil([&] { return Saw("ReadyToStart"); }));
  EXPECT_TRUE(Saw("RoomJoined"));
  EXPECT_TRUE(logs.Contains(engine::LogLevel::Info, "Joined room successfully: " + priv->id));
  EXPECT_FALSE(nm->MyId().empty());
  // The first player is the one who created the room and the second the one who joined, so the
  // manager's own id belongs to the second. The joiner sends no piece type and has to end up with
  // the other one.
  EXPECT_EQ(nm->FirstPlayer().Name, "Opp");
  EXPECT_EQ(nm->FirstPlayer().CountryCode, "fr");
  EXPECT_EQ(nm->SecondPlayer().Name, "Bob");
  EXPECT_EQ(nm->SecondPlayer().CountryCode, "se");
  EXPECT_EQ(nm->SecondPlayer().Id, nm->MyId());
  EXPECT_NE(nm->FirstPlayer().GetPieceType(), nm->SecondPlayer().GetPieceType());

  nm->LeaveRoom();
  ASSERT_TRUE(StepUntil([&] { return Saw("LeaveRoom"); }));
  EXPECT_TRUE(logs.Contains(engine::LogLevel::Info, "Leave room: " + priv->id));
  // Checked at the very end, so the refused join, the accepted one and the leave are all covered,
  // for the right password and the wrong one.
  EXPECT_FALSE(AnyLogContains(kPassword));
  EXPECT_FALSE(AnyLogContains("wrong-guess"));
}

TEST_F(NetworkManagerTest, AWholeSinglePlayerMatchRaisesEveryGameEventInOrder) {
  testsupport::ServerProcess server({"--ai-delay-ms", "0", "--ai-budget-ms", "5"});
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(ConnectTo(server.port()));

  // Ten by ten cells in rows, 0 meaning free: x 3, y 2 is at 3 + 2 * 10 = 23. It is kept from the
  // reported moves, so the test knows where it may still place a piece.
  std::vector<int> board(100, 0);
  bool myTurn = false;
  auto moves = NetworkManager::OnPlayerMoveEvent.Add([&](std::string, int x, int y, int type) {
    if (x >= 0 && x < 10 && y >= 0 && y < 10) board[x + y * 10] = type;
  });
  auto turns = NetworkManager::OnTurnChangeEvent.Add([&](std::string id) { myTurn = id == nm->MyId(); });
  // The first turn is announced by the start event and later ones by the turn change, so both have
  // to set the flag. Without this one the match would never begin when we move first.
  auto starts = NetworkManager::OnStartGameEvent.Add([&](std::string id) { myTurn = id == nm->MyId(); });

  nm->CreateSinglePlayerRoom("Ann", 2, 0, true);
  ASSERT_TRUE(StepUntil([&] { return Saw("ReadyToStart"); }));
  // Found by id, since nothing here fixes which of the two records is ours. It is a copy, so it
  // stays the same during the match.
  const Player me = nm->FirstPlayer().Id == nm->MyId() ? nm->FirstPlayer() : nm->SecondPlayer();
  EXPECT_EQ(me.Name, "Ann");
  EXPECT_EQ(me.PieceType, 2);
  nm->SendReadyToStart();

  ASSERT_TRUE(StepUntil([&] {
    if (myTurn) {
      // Cleared before the move is sent, so each announced turn gives exactly one move, although
      // this condition runs again every frame.
      myTurn = false;
      // Takes the first free cell and turns its index back into coordinates: 23 gives x = 23 % 10
      // = 3 and y = 23 / 10 = 2.
      const auto free = std::find(board.begin(), board.end(), 0);
      const int pos = int(free - board.begin());
      board[pos] = me.PieceType;  // drawn at once, as the match screen does
      nm->SendMove(pos % 10, pos / 10, me.PieceType);
    }
    return SawPrefix("GameOver:");
  }, 60s));

  // Order: joined, players, start, then turns and moves, the result last.
  auto index = [&](const std::string& prefix) {
    // Gives the position of the first event with that prefix. For one that never came it gives the
    // size of the list, which is larger than every real position.
    return std::find_if(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(prefix); }) -
           events.begin();
  };
  EXPECT_LT(index("RoomJoined"), index("ReadyToStart"));
  EXPECT_LT(index("ReadyToStart"), index("StartGame:"));
  EXPECT_LT(index("StartGame:"), index("Move:"));
  EXPECT_TRUE(SawPrefix("TurnChange:"));
  EXPECT_TRUE(SawPrefix("TurnTimeOut:"));
  EXPECT_TRUE(events.back().starts_with("GameOver:")) << events.back();
  size_t movesSeen = 0;
  std::string lastSender;
  for (const auto& e : events) {
    if (!e.starts_with("Move:")) continue;
    ++movesSeen;
    // The sender is between the prefix and the first comma. In "Move:op,2,3,1" the comma is at 7,
    // so the two characters from position 5 are taken, giving "op".
    const std::string sender = e.substr(5, e.find(',') - 5);
    EXPECT_NE(sender, lastSender) << "two moves in a row by one player";
    lastSender = sender;
  }
  // Five in a row takes at least five pieces from the player who moved first and four from the
  // other: 5 + 4 = 9.
  EXPECT_GE(movesSeen, 9u);
  // A result is a win with a line on the board, or a draw; one match was counted.
  const std::string& over = events.back();
  if (over.starts_with("GameOver:4,")) {
    // The commas on both sides make this match the whole winner field, not an id that happens to
    // be part of a longer one.
    EXPECT_TRUE(over.find("," + nm->FirstPlayer().Id + ",") != std::string::npos ||
                over.find("," + nm->SecondPlayer().Id + ",") != std::string::npos)
        << over;
  } else {
    EXPECT_TRUE(over.starts_with("GameOver:3,,0,0,-1,-1,-1")) << over;
  }

  nm->SendNewMatch();
  ASSERT_TRUE(StepUntil([&] { return SawPrefix("NewMatch:"); }));
  nm->LeaveRoom();
  ASSERT_TRUE(StepUntil([&] { return Saw("LeaveRoom"); }));
}

// A peer behind a dead link sends nothing and closes nothing: our pings find it.
TEST_F(NetworkManagerTest, SilentLobbyAndRoomConnectionsAreTreatedAsLostWithinAFewSeconds) {
  testsupport::ServerProcess server({"--rejoin-grace", "0"});
  ASSERT_TRUE(server.running());
  testsupport::TcpProxy proxy(server.port());
  ASSERT_TRUE(proxy.listening());
  // Set before connecting, so that both links use them. Pings fall at about 250, 500 and 750 ms,
  // so roughly three go unanswered before 800 ms of silence counts as a loss, well inside the 5 s
  // the waits allow.
  nm->transportOptions.pingInterval = std::chrono::milliseconds(250);
  nm->transportOptions.silenceTimeout = std::chrono::milliseconds(800);
  ASSERT_TRUE(ConnectTo(proxy.port()));
  nm->CreateSinglePlayerRoom("Ann", 1, 0, false);
  ASSERT_TRUE(StepUntil([&] { return Saw("ReadyToStart"); }));

  // The room link dies: a ping goes unanswered and the room counts as lost.
  ASSERT_EQ(proxy.stall(testsupport::TcpProxy::roomsOnly()), 1u);
  ASSERT_TRUE(StepUntil([&] { return Saw("LeaveRoom"); }, 5s)) << "a silent room was never noticed";
  // The end reason separates a lost link from a leave on purpose, which the rejoin token test sees
  // as LeftByClient; both raise the same LeaveRoom event.
  EXPECT_EQ(nm->LastRoomEnd(), RoomEnd::Lost);
  EXPECT_TRUE(nm->IsConnectedToServer()) << "the lobby answers its pings";

  proxy.resume();
  ASSERT_EQ(proxy.stall(testsupport::TcpProxy::lobbyOnly()), 1u);
  ASSERT_TRUE(StepUntil([&] { return Saw("Disconnect"); }, 5s)) << "a silent lobby was never noticed";
  EXPECT_TRUE(ConnectionErrorRequests::Show);
}

// ---- against a scripted server

// A lobby that gives the client id "cid" and accepts every join as room "r1".
class ScriptedTest : public NetworkManagerTest {
 protected:
  // The server has to be listening before the manager connects, as its port goes into the
  // settings. No frame runs while nextPeer waits, so the connection is opened off the frame loop;
  // the client id is only taken in by the frames that follow.
  void SetUp() override {
    NetworkManagerTest::SetUp();
    server = std::make_unique<testnet::Server>();
    PointAt(server->port());
    nm->ConnectToServer();
    lobby = server->nextPeer();
    ASSERT_TRUE(lobby);
    lobby->send(proto::encodeFrame(proto::UserIdFrame{"cid"}));
    ASSERT_TRUE(StepUntil([&] { return nm->IsConnectedToServer(); }));
  }
  // The peers go first, then the manager, and the server last, so the manager is never shut down
  // against a server that is already gone.
  void TearDown() override {
    lobby.reset();
    roomPeer.reset();
    NetworkManagerTest::TearDown();
    server.reset();
  }

  // The join request the lobby received: [10, name, options].
  std::pair<std::string, Value> NextJoin() {
    // No message, undecodable bytes and an array of another length all give an empty name and an
    // empty value, so the caller's own checks fail and nothing is read out of range.
    auto bytes = lobby->next();
    if (!bytes) return {};
    auto v = proto::decode(*bytes);
    if (!v || !v->asArray() || v->asArray()->size() != 3) return {};
    const auto& a = *v->asArray();
    return {a[1].asString() ? *a[1].asString() : std::string(), a[2]};
  }

  // Creates a room, accepts the join and opens the room as session "me".
  void AcceptJoin() {
    nm->CreateSinglePlayerRoom("Ann", 1, 0, false);
    auto [name, options] = NextJoin();
    ASSERT_TRUE(options.find("requestId"));
    // The accept has to repeat the request id the client sent, since that is how the client tells
    // which of its joins was answered. It is therefore read from the request and not written as a
    // fixed number.
    lobby->send(proto::encodeFrame(proto::JoinAcceptFrame{"r1", *options.find("requestId")->asUInt()}));
    // The client opens the room connection only after a frame has handled the accept, so frames
    // must run while waiting. That is why nextPeer gets 1 ms per try here, and the condition
    // stores the peer it finds.
    ASSERT_TRUE(StepUntil([&] { return (roomPeer = server->nextPeer(1ms)) != nullptr; }));
    roomPeer->send(proto::encodeFrame(proto::RoomJoinedFrame{"me"}));
    ASSERT_TRUE(StepUntil([&] { return Saw("RoomJoined"); }));
  }

  // Needs an open room, so AcceptJoin comes first. The state is encoded on its own and those bytes
  // are then wrapped in the frame.
  void SendState(const Value& state) { roomPeer->send(proto::encodeFrame(proto::RoomStateFrame{proto::encode(state)})); }

  // The state with each report at "<event>/r/d".
  static Value Reports(std::vector<std::pair<std::string, Value>> reports) {
    // The events are set in the order given, and that order matters: when one update adds two
    // reports, the one set last is reported first.
    Value state = Value::map();
    for (auto& [event, text] : reports) state.set(event, Value::map({{"r", Value::map({{"d", text}})}}));
    return state;
  }

  std::unique_ptr<testnet::Server> server;
  std::shared_ptr<testnet::Peer> lobby;
  std::shared_ptr<testnet::Peer> roomPeer;
};

// One case of the join test: the request to make and what the lobby should receive for it. The
// name becomes part of the test's name, so it must be unique and made of letters and digits.
struct OptionsCase {
  const char* name;
  std::function<void(NetworkManager&)> call;
  const char* roomName;
  Value options;  // without "requestId"
};

class JoinOptions : public ScriptedTest, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(JoinOptions, AreSentInOrderWithTheRequestIdLast) {
  const OptionsCase& c = GetParam();
  c.call(*nm);
  auto [name, options] = NextJoin();
  EXPECT_EQ(name, c.roomName);
  Value expected = c.options;
  // Multiplayer joins carry the player's leaderboard key, made once and kept.
  const std::string key = PersistentData::GetMyPlayerKey();
  // The first call may create the key and the second has to return the same one; a key made anew
  // each time would give the player a new identity on every join.
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(PersistentData::GetMyPlayerKey(), key);
  // Tells the kinds apart by name, so joining by room id, as with "abc", also counts as
  // multiplayer. The string_view makes this compare the text and not two pointers.
  const bool multi = std::string_view(c.roomName) != "SinglePlayerRoom";
  if (multi) expected.set("playerKey", key);
  // Always 1, because each case gets a new manager and this is its first request.
  expected.set("requestId", 1);
  EXPECT_EQ(options, expected) << options.debugString();
  lobby->send(proto::encodeFrame(proto::JoinAcceptFrame{"r1", 1}));
  ASSERT_TRUE(StepUntil([&] { return (roomPeer = server->nextPeer(1ms)) != nullptr; }));
  EXPECT_TRUE(roomPeer->target().starts_with("/r1?"));
  // The room connection has to identify itself by the request id and the client id from the lobby,
  // which is how the server can match it to the seat it reserved.
  EXPECT_TRUE(roomPeer->target().ends_with("&requestId=1&clientId=cid"));
  EXPECT_EQ(roomPeer->target().find(key), std::string::npos) << "the key stays out of the room URL";
  EXPECT_TRUE(logs.Contains(engine::LogLevel::Info, "Ready to connect to room!"));
  EXPECT_FALSE(AnyLogContains(kPassword));
  EXPECT_FALSE(AnyLogContains(key));
}

// The cases also fix what is left out: an empty password is not sent at all, while an empty room
// message is sent as an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinOptions,
    ::testing::Values(
        OptionsCase{"SinglePlayerTimed", [](NetworkManager& n) { n.CreateSinglePlayerRoom("Ann", 1, 2, true); },
                    "SinglePlayerRoom",
                    Value::map({{"playerName", "Ann"},
                                {"countryCode", "se"},
                                {"pieceType", 1},
                                {"aiLevel", 2},
                                {"enableTurnTimeout", 1}})},
        OptionsCase{"SinglePlayerUntimed", [](NetworkManager& n) { n.CreateSinglePlayerRoom("Ann", 2, 0, false); },
                    "SinglePlayerRoom",
                    Value::map({{"playerName", "Ann"},
                                {"countryCode", "se"},
                                {"pieceType", 2},
                                {"aiLevel", 0},
                                {"enableTurnTimeout", 0}})},
        OptionsCase{"MultiPlayerPrivateTimed",
                    [](NetworkManager& n) { n.CreateMultiPlayerRoom("Den", "hi all", kPassword, "Ann", 1, true); },
                    "MultiPlayerRoom",
                    Value::map({{"create", true},
                                {"roomName", "Den"},
                                {"roomMessage", "hi all"},
                                {"password", kPassword},
                                {"playerName", "Ann"},
                                {"countryCode", "se"},
                                {"pieceType", 1},
                                {"enableTurnTimeout", 0}})},
        OptionsCase{"MultiPlayerOpenUntimed",
                    [](NetworkManager& n) { n.CreateMultiPlayerRoom("Den", "", "", "Ann", 2, false); },
                    "MultiPlayerRoom",
                    Value::map({{"create", true},
                                {"roomName", "Den"},
                                {"roomMessage", ""},
                                {"playerName", "Ann"},
                                {"countryCode", "se"},
                                {"pieceType", 2},
                                {"enableTurnTimeout", 1}})},
        OptionsCase{"JoinPrivate", [](NetworkManager& n) { n.JoinRoom("abc", kPassword, "Bob"); }, "abc",
                    Value::map({{"create", false}, {"password", kPassword}, {"playerName", "Bob"}, {"countryCode", "se"}})},
        OptionsCase{"JoinOpen", [](NetworkManager& n) { n.JoinRoom("abc", "", "Bob"); }, "abc",
                    Value::map({{"create", false}, {"playerName", "Bob"}, {"countryCode", "se"}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedTest, AJoinErrorRaisesOnlyForTheExactMessage) {
  nm->CreateMultiPlayerRoom("Den", "", "", "Ann", 1, true);
  lobby->send(proto::encodeFrame(proto::LobbyJoinErrorFrame{"JOIN_REQUEST_FAIL", {}}));
  lobby->send(proto::encodeFrame(proto::LobbyJoinErrorFrame{"room is full", {}}));
  lobby->send(proto::encodeFrame(proto::LobbyJoinErrorFrame{"join_request_fail", {}}));
  // Messages are handled in the order sent, so once this last one is logged the two before it have
  // been dealt with as well, and a count of one is final.
  ASSERT_TRUE(StepUntil([&] { return logs.Contains(engine::LogLevel::Error, "On Client Error: join_request_fail"); }));
  EXPECT_EQ(CountOf("JoinError"), 1u);
  EXPECT_EQ(nm->JoinErrorReason(), "") << "a refusal without a reason";
  EXPECT_TRUE(logs.Contains(engine::LogLevel::Error, "On Client Error: room is full"));
  // A server that says why: the reason is there when the join-error event runs.
  std::string seen;
  // Reads the reason from inside the handler, as a screen would, so it must be stored before the
  // event is raised. `seen` is declared before `sub`, so the handler is gone before the string it
  // writes to.
  auto sub = NetworkManager::OnJoinErrorEvent.Add([&] { seen = nm->JoinErrorReason(); });
  lobby->send(proto::encodeFrame(proto::LobbyJoinErrorFrame{"join_request_fail", "full"}));
  ASSERT_TRUE(StepUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, "full");
  // The refused room never connected: leaving it reports at once, with no id.
  nm->LeaveRoom();
  EXPECT_EQ(CountOf("LeaveRoom"), 1u);
  EXPECT_EQ(logs.Count(engine::LogLevel::Info, "Leave room: "), 1u);
}

TEST_F(ScriptedTest, ACreateAfterARefusedJoinHoldsTheNewRoomAndNeverLeavesTheRefusedOne) {
  nm->CreateMultiPlayerRoom("Den", "", "", "Ann", 1, true);
  ASSERT_EQ(NextJoin().first, "MultiPlayerRoom");
  lobby->send(proto::encodeFrame(proto::LobbyJoinErrorFrame{"join_request_fail", {}}));
  ASSERT_TRUE(StepUntil([&] { return Saw("JoinError"); }));

  nm->CreateMultiPlayerRoom("Den", "", "", "Ann", 1, true);
  auto [name, options] = NextJoin();
  ASSERT_NE(options.find("requestId"), nullptr);
  // The number goes up with every request and a refused one is not used again, so a late answer to
  // request 1 could not be taken for an answer to this one.
  EXPECT_EQ(*options.find("requestId")->asUInt(), 2u);
  lobby->send(proto::encodeFrame(proto::JoinAcceptFrame{"r2", 2}));
  ASSERT_TRUE(StepUntil([&] { return (roomPeer = server->nextPeer(1ms)) != nullptr; }));
  EXPECT_TRUE(roomPeer->target().starts_with("/r2?"));
  roomPeer->send(proto::encodeFrame(proto::RoomJoinedFrame{"me2"}));
  ASSERT_TRUE(StepUntil([&] { return Saw("RoomJoined"); }));
  EXPECT_EQ(nm->MyId(), "me2");
  EXPECT_TRUE(logs.Contains(engine::LogLevel::Info, "Joined room successfully: r2"));
  EXPECT_FALSE(Saw("LeaveRoom")) << "the refused room is not left by the replacement";

  // Leaving now leaves the new room only, through its connection.
  nm->LeaveRoom();
  ASSERT_TRUE(StepUntil([&] { return Saw("LeaveRoom"); }));
  // A second leave, for the refused room, could arrive later than the first event, so a few more
  // frames run before counting.
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(CountOf("LeaveRoom"), 1u);
  EXPECT_EQ(logs.Count(engine::LogLevel::Info, "Leave room: r2"), 1u);
}

TEST_F(ScriptedTest, ReportsCarryTheirArguments) {
  AcceptJoin();
  // A state to send and the exact events it should cause; an empty list means that the state has
  // to pass without any.
  struct Step {
    Value state;
    std::vector<std::string> expected;
  };
  // The steps build on each other, as a report is raised only when its value differs from the
  // state before. turnTimeOut goes 15, 15, 0, 12.0 and gives one event, none, none, then
  // "TurnTimeOut:12". Moving or removing a step can change what the next one should give.
  const std::vector<Step> steps = {
      // Two reports added by one update reach us last change first (the first
      // step, so that both keys are new to the room's state).
      {Reports({{"changeTurnEvent", R"({"nextTurn":"me"})"},
                {"updateMoveEvent", R"({"id":"op","x":6,"y":7,"pieceType":1})"}}),
       {"Move:op,6,7,1", "TurnChange:me"}},
      {Reports({{"gameOverEvent", R"({"event":4,"winner":"me","direct":1,"row":2,"col":3,"winCount01":1,"winCount02":0})"}}),
       {"GameOver:4,me,1,0,2,3,1"}},
      {Reports({{"gameOverEvent", R"({"event":3,"winCount01":1,"winCount02":1})"}}), {"GameOver:3,,1,1,-1,-1,-1"}},
      {Reports({{"gameOverEvent", R"({"event":5,"winner":"","winCount01":2,"winCount02":1})"}}),
       {"GameOver:5,,2,1,-1,-1,-1"}},
      {Reports({{"gameOverEvent", R"({"event":6,"winCount01":2,"winCount02":1})"}}), {}},
      {Reports({{"startGameEvent", R"({"startTurn":"me"})"}}), {"StartGame:me"}},
      {Value::map({{"turnTimeOut", 15}}), {"TurnTimeOut:15"}},
      {Value::map({{"turnTimeOut", 15}}), {}},  // unchanged: no report
      {Value::map({{"turnTimeOut", 0}}), {}},
      {Value::map({{"turnTimeOut", 12.0}}), {"TurnTimeOut:12"}},
      {Reports({{"updateMoveEvent", R"({"id":"op","x":2,"y":3,"pieceType":1})"}}), {"Move:op,2,3,1"}},
      {Reports({{"updateMoveEvent", R"({"id":"op","x":2,"y":3,"pieceType":1})"}}), {}},  // same text again
      {Reports({{"updateMoveEvent", R"({"id":"op","x":4,"y":5,"pieceType":1})"}}), {"Move:op,4,5,1"}},
      {Reports({{"updateMoveEvent", ""}}), {}},  // empty text is ignored
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    events.clear();
    SendState(steps[i].state);
    // The same state plus a sentinel report: once the sentinel is seen, the
    // step's state has been handled (one message per frame, in order).
    Value withSentinel = steps[i].state;
    const std::string sentinel = std::to_string(1000 + i);
    // The number differs in each step, 1000 then 1001 and so on, because an unchanged report would
    // not be raised and the wait would never end. It sits under "s" and not "r", so the middle key
    // does not matter either.
    withSentinel.set("newMatchEvent", Value::map({{"s", Value::map({{"d", R"({"matchCount":)" + sentinel + "}"}})}}));
    SendState(withSentinel);
    ASSERT_TRUE(StepUntil([&] { return Saw("NewMatch:" + sentinel); })) << "step " << i;
    // The sentinel is the last event, since it came in the later message. With it removed, only
    // the events of the step itself are left to compare.
    events.pop_back();
    EXPECT_EQ(events, steps[i].expected) << "step " << i;
  }
}

TEST_F(ScriptedTest, FaultyReportsAreLoggedAndKeepThePlayersAsTheyWere) {
  AcceptJoin();
  const std::string good =
      R"({"id01":"a","name01":"Ann","countryCode01":"se","pieceType01":1,"isMaster01":true,)"
      R"("id02":"b","name02":"Bob","countryCode02":"fr","pieceType02":2,"isMaster02":false})";
  SendState(Reports({{"ready2StartEvent", good}}));
  ASSERT_TRUE(StepUntil([&] { return Saw("ReadyToStart"); }));
  // The records are kept as pointers, so the checks below can tell a record that was replaced from
  // one that was changed in place.
  auto first = nm->FirstPlayerRecord();
  auto second = nm->SecondPlayerRecord();
  EXPECT_EQ(first->GetPieceType(), PIECE_TYPE::PIECE_X);
  EXPECT_EQ(second->GetPieceType(), PIECE_TYPE::PIECE_O);
  EXPECT_TRUE(first->IsMaster);
  EXPECT_EQ(second->Name, "Bob");

  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    // `from` must occur in the good report, otherwise replace throws. Each faulty report so
    // differs from the good one in a single place, which ties the warning to that fault.
    s.replace(s.find(from), from.size(), to);
    return Value(s);
  };
  // Covers text that is no JSON object, a value that is no text, missing fields, wrong types and
  // numbers out of range. Inside a report 1.0 and 1e0 are refused as a piece type, although the
  // plain turnTimeOut value accepts 12.0.
  const std::vector<std::pair<std::string, Value>> faulty = {
      {"ready2StartEvent", Value("not json")},
      {"ready2StartEvent", Value("[1,2]")},
      {"ready2StartEvent", Value(42)},  // not text at all
      {"ready2StartEvent", with(R"(,"isMaster02":false)", "")},
      {"ready2StartEvent", with(R"("pieceType01":1)", R"("pieceType01":"1")")},
      {"ready2StartEvent", with(R"("pieceType01":1)", R"("pieceType01":1.0)")},
      {"ready2StartEvent", with(R"("pieceType01":1)", R"("pieceType01":1e0)")},
      {"ready2StartEvent", with(R"("pieceType02":2)", R"("pieceType02":40000)")},
      {"ready2StartEvent", with(R"("isMaster01":true)", R"("isMaster01":1)")},
      {"ready2StartEvent", with(R"("name02":"Bob")", R"("name02":5)")},
      {"updateMoveEvent", Value(R"({"id":"op","x":2.5,"y":3,"pieceType":1})")},
      {"updateMoveEvent", Value(R"({"id":7,"x":2,"y":3,"pieceType":1})")},
      {"gameOverEvent", Value(R"({"event":4,"winner":"me","row":2,"col":3,"winCount01":1,"winCount02":0})")},
      {"gameOverEvent", Value(R"({"event":"4","winCount01":1,"winCount02":0})")},
      {"startGameEvent", Value(R"({"startTurn":null})")},
      {"turnTimeOut", Value("15")},
      {"turnTimeOut", Value(70000)},
  };
  // The log keeps growing, so each case is recognised by the count rising above its last value,
  // not by the presence of a warning, which would be true from the second case on.
  size_t warnings = logs.Count(engine::LogLevel::Warning);
  for (size_t i = 0; i < faulty.size(); ++i) {
    events.clear();
    const auto& [event, value] = faulty[i];
    // turnTimeOut is a plain value in the state, while the other events have their text at
    // "<event>/r/d".
    SendState(event == "turnTimeOut" ? Value::map({{"turnTimeOut", value}}) : Reports({{event, value}}));
    ASSERT_TRUE(StepUntil([&] { return logs.Count(engine::LogLevel::Warning) > warnings; })) << "case " << i;
    warnings = logs.Count(engine::LogLevel::Warning);
    EXPECT_TRUE(logs.Contains(engine::LogLevel::Warning, "Dropped a faulty")) << "case " << i;
    EXPECT_TRUE(events.empty()) << "case " << i << ": " << events.front();
    // The same pointer shows that the record was not replaced, and the name that it was not
    // changed in place. A report that is half valid must leave both players alone.
    EXPECT_EQ(nm->FirstPlayerRecord(), first) << "case " << i;
    EXPECT_EQ(nm->SecondPlayerRecord(), second) << "case " << i;
    EXPECT_EQ(first->Name, "Ann");
  }

  // The loop went on: a sound report still replaces both records with new ones.
  SendState(Reports({{"ready2StartEvent", with(R"("name01":"Ann")", R"("name01":"Cy")")}}));
  ASSERT_TRUE(StepUntil([&] { return Saw("ReadyToStart"); }));
  EXPECT_NE(nm->FirstPlayerRecord(), first);
  EXPECT_NE(nm->SecondPlayerRecord(), second);
  EXPECT_EQ(nm->FirstPlayer().Name, "Cy");
  EXPECT_EQ(first->Name, "Ann");  // a kept record is the older one
}

TEST_F(ScriptedTest, SendersGoOutAsRoomDataOnlyWhileARoomIsHeld) {
  nm->SendReadyToStart();  // no room yet: nothing
  AcceptJoin();
  nm->SendMove(2, 3, 1);
  nm->SendReadyToStart();
  nm->SendNewMatch();
  // A missing or undecodable message becomes an empty value, which equals none of the expected
  // ones. The first message read is the move, which proves that the ready sent before the room
  // existed was dropped and not queued.
  auto next = [&] { return proto::decode(roomPeer->next().value_or("")).value_or(Value()); };
  EXPECT_EQ(next(), Value(proto::Array{Value(13u), "r1",
                                       Value::map({{"command", "playerMove"}, {"x", 2}, {"y", 3}, {"pieceType", 1}})}));
  EXPECT_EQ(next(), Value(proto::Array{Value(13u), "r1", Value::map({{"command", "readyToStart"}})}));
  EXPECT_EQ(next(), Value(proto::Array{Value(13u), "r1", Value::map({{"command", "newMatch"}})}));
}

TEST_F(ScriptedTest, ARoomClosedByTheServerWithoutALeaveFrameIsLeft) {
  AcceptJoin();
  roomPeer->close(4002);  // an application close code, as some servers send
  ASSERT_TRUE(StepUntil([&] { return Saw("LeaveRoom"); }));
  EXPECT_TRUE(logs.Contains(engine::LogLevel::Info, "Leave room: r1"));
  nm->LeaveRoom();  // already left: nothing more
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(CountOf("LeaveRoom"), 1u);
  EXPECT_FALSE(Saw("RoomError"));
}

TEST_F(ScriptedTest, ARejoinTokenIsCheckedKeptForTheSeatAndNeverLogged) {
  AcceptJoin();
  const std::string players =
      R"({"id01":"me","name01":"Ann","countryCode01":"se","pieceType01":1,"isMaster01":true,)"
      R"("id02":"ai","name02":"AI","countryCode02":"fr","pieceType02":2,"isMaster02":false})";
  Value state = Reports({{"ready2StartEvent", players}});
  // The server announces here how long a seat can be taken back, and the manager passes the number
  // on: 30 in the state gives a RejoinGrace of 30.
  state.set("features", Value::map({{"rejoin", 30}}));
  SendState(state);
  ASSERT_TRUE(StepUntil([&] { return Saw("ReadyToStart"); }));
  EXPECT_EQ(nm->RejoinGrace(), 30);

  // Not a token of ours: dropped, and its text appears nowhere.
  for (const char* bad : {"../../../../etc/passwd", "0123456789ABCDEF0123456789ABCDEF", "abc"}) {
    // A token is 32 lowercase hex digits. The three bad ones are a path, the right length in
    // capitals, and one that is too short. The count is taken again for each, so every one has to
    // give its own warning.
    const size_t warnings = logs.Count(engine::LogLevel::Warning);
    roomPeer->send(proto::encodeFrame(proto::RoomDataFrame{Value::map({{"rejoinToken", bad}})}));
    ASSERT_TRUE(StepUntil([&] { return logs.Count(engine::LogLevel::Warning) > warnings; })) << bad;
    EXPECT_TRUE(logs.Contains(engine::LogLevel::Warning, "Dropped a malformed rejoin token (token hidden)"));
    EXPECT_FALSE(AnyLogContains(bad));
    EXPECT_FALSE(nm->StoredSeat()) << bad;
  }

  const std::string token = "0123456789abcdef0123456789abcdef";
  roomPeer->send(proto::encodeFrame(proto::RoomDataFrame{Value::map({{"rejoinToken", token}})}));
  ASSERT_TRUE(StepUntil([&] { return logs.Contains(engine::LogLevel::Info, "Rejoin token received"); }));
  // The seat holds what a later rejoin needs: the room, its token and the kind of room, which the
  // manager knows from its own create request.
  auto seat = nm->StoredSeat();
  ASSERT_TRUE(seat) << "the seat was not stored";
  EXPECT_EQ(seat->roomId, "r1");
  EXPECT_EQ(seat->token, token);
  EXPECT_EQ(seat->roomType, "SinglePlayerRoom");
  EXPECT_FALSE(AnyLogContains(token));
  // Stored on disk, where a restarted program finds it.
  const engine::Prefs onDisk(std::filesystem::temp_directory_path() / ("gomoku-nm-test-" + std::to_string(::getpid())));
  // A second Prefs object on the same directory reads what is on disk, so the seat must have been
  // saved as soon as the token came and not only at exit.
  EXPECT_NE(onDisk.GetString(NetworkManager::PREF_REJOIN_SEAT).find(token), std::string::npos);

  // A leave on purpose says so to the server and forgets the seat.
  nm->LeaveRoom();
  // No frame has run since LeaveRoom, so the leave command goes out during the call itself. The
  // seat is forgotten at once too, before the LeaveRoom event confirms the end.
  auto sent = proto::decode(roomPeer->next().value_or("")).value_or(Value());
  EXPECT_EQ(sent, Value(proto::Array{Value(13u), "r1", Value::map({{"command", "leave"}})}));
  EXPECT_FALSE(nm->StoredSeat());
  ASSERT_TRUE(StepUntil([&] { return Saw("LeaveRoom"); }));
  EXPECT_EQ(nm->LastRoomEnd(), RoomEnd::LeftByClient);
}

TEST_F(ScriptedTest, ARoomErrorIsLoggedAndRaised) {
  AcceptJoin();
  roomPeer->send(proto::encodeFrame(proto::RoomErrorFrame{"seat taken"}));
  ASSERT_TRUE(StepUntil([&] { return Saw("RoomError"); }));
  EXPECT_TRUE(logs.Contains(engine::LogLevel::Info, "Room error !"));
}

}  // namespace
