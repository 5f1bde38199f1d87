// A dropped player rejoins the running match: the seat is kept for the grace
// period, the full state rebuilds the match, the turn clock of the away player
// stands still, and silent peers are found by pings. Alice's connections go
// through a proxy that breaks them; Bob's go straight to the server.
#include <regex>
#include <thread>

#include "server_fixture.hpp"
#include "tcp_proxy.hpp"

namespace servertest {
namespace {

using nlohmann::json;
using testsupport::TcpProxy;
using Clock = std::chrono::steady_clock;

// Reads frames until `done` holds; false when it did not in time.
template <class Done>
bool pumpUntil(RoomClient& c, Done done, std::chrono::milliseconds timeout = 3s) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    c.pump(std::min<std::chrono::milliseconds>(left, 100ms));
  }
  return true;
}

// Reads frames for the whole time.
void pumpFor(RoomClient& c, std::chrono::milliseconds time) { pumpUntil(c, [] { return false; }, time); }

// The "away" map of a client's state as id -> seconds; nullopt when the key is absent.
std::optional<std::map<std::string, int64_t>> awayIn(const RoomClient& c) {
  const proto::Value* away = c.state().find("away");
  if (away == nullptr || !away->isMap()) return std::nullopt;
  std::map<std::string, int64_t> out;
  for (const auto& [k, v] : *away->asMap()) out[k] = v.asInt().value_or(-1);
  return out;
}

std::string boardIn(const RoomClient& c) {
  const proto::Value* b = c.state().find("board");
  return b != nullptr && b->isString() ? *b->asString() : std::string("(none)");
}

// The body of the latest report of `event` the state holds (each event map keeps one).
json latest(const RoomClient& c, const char* event) {
  const proto::Value* m = c.state().find(event);
  if (m == nullptr || !m->isMap() || m->asMap()->empty()) return nullptr;
  const proto::Value* data = m->asMap()->back().second.find("data");
  return data != nullptr && data->isString() ? json::parse(*data->asString(), nullptr, false) : json();
}

proto::Value rejoinOptions(proto::Value token) {
  auto o = multiJoin("", "Alice-again", "it");
  o.set("rejoin", std::move(token));
  return o;
}

class RejoinTest : public ServerTest {
 protected:
  explicit RejoinTest(std::vector<std::string> more = {"--rejoin-grace", "60"})
      : ServerTest(testArgs(std::move(more))), proxy(server.port()) {}

  // Alice (through the proxy) creates, Bob joins; both have the players' report.
  void seatBoth(bool timed = false) {
    alice = seat(proxy.port(), "MultiPlayerRoom", multiCreate("Rejoin room", "", 1, timed));
    ASSERT_TRUE(alice);
    bob = seat(port(), alice->roomId, multiJoin());
    ASSERT_TRUE(bob);
    ASSERT_TRUE(alice->room.waitFor("ready2StartEvent"));
    ASSERT_TRUE(bob->room.waitFor("ready2StartEvent"));
    aliceId = alice->id();
    aliceToken = alice->room.rejoinToken();
  }

  void start() {
    ASSERT_TRUE(alice->room.ready());
    ASSERT_TRUE(bob->room.ready());
    ASSERT_TRUE(alice->room.waitFor("changeTurnEvent"));
    ASSERT_TRUE(bob->room.waitFor("changeTurnEvent"));
  }

  // A move both see (only Bob while Alice is away).
  void play(Player& mover, int x, int y, bool aliceWatches = true) {
    const int piece = &mover == alice.get() ? 1 : 2;
    ASSERT_TRUE(mover.room.move(x, y, piece));
    std::vector<RoomClient*> watchers{&bob->room};
    if (aliceWatches) watchers.push_back(&alice->room);
    for (RoomClient* c : watchers) {
      // A full state after a rejoin reports the last move again; skip to this one.
      std::optional<Report> m;
      do m = c->waitFor("updateMoveEvent");
      while (m && (m->body.value("x", -1) != x || m->body.value("y", -1) != y));
      ASSERT_TRUE(m) << "no report of the move " << x << "," << y;
    }
  }

  // Alice's room connection is cut; Bob's state shows her away.
  void dropAlice() {
    ASSERT_EQ(proxy.cut(TcpProxy::roomsOnly()), 1u);
    ASSERT_TRUE(pumpUntil(bob->room, [&] {
      auto a = awayIn(bob->room);
      return a && a->count(aliceId) == 1;
    })) << "Bob never saw Alice away";
  }

  // Alice back on a new lobby connection (a new client id) with her token.
  std::unique_ptr<Player> rejoinAlice() {
    auto p = std::make_unique<Player>();
    if (!p->lobby.connect(proxy.port())) {
      ADD_FAILURE() << "lobby connection failed";
      return nullptr;
    }
    auto reply = p->lobby.join(alice->roomId, rejoinOptions(aliceToken));
    if (!reply.ok) {
      ADD_FAILURE() << "rejoin refused: " << reply.error;
      return nullptr;
    }
    EXPECT_EQ(reply.roomId, alice->roomId);
    if (!p->room.join(proxy.port(), reply.roomId, p->lobby.lastOptions(), p->lobby.clientId())) {
      ADD_FAILURE() << "room connection after the rejoin failed";
      return nullptr;
    }
    p->roomId = reply.roomId;
    // The token frame follows the full state.
    if (!pumpUntil(p->room, [&] { return !p->room.rejoinToken().empty(); })) ADD_FAILURE() << "no token frame";
    return p;
  }

  std::string rejoinError(const std::string& roomId, proto::Value token) {
    LobbyClient l;
    if (!l.connect(port())) return "no lobby";
    auto reply = l.join(roomId, rejoinOptions(std::move(token)));
    return reply.ok ? "accepted" : reply.error;
  }

  TcpProxy proxy;
  std::unique_ptr<Player> alice;
  std::unique_ptr<Player> bob;
  std::string aliceId;
  std::string aliceToken;
};

TEST_F(RejoinTest, ADroppedPlayerRejoinsWithTheSameSessionAndTheWholeMatch) {
  ASSERT_NO_FATAL_FAILURE(seatBoth());
  // The room announces rejoin with its grace, and each seat has its own secret.
  const proto::Value* features = bob->room.state().find("features");
  ASSERT_TRUE(features && features->isMap());
  EXPECT_EQ(features->find("rejoin") ? features->find("rejoin")->asInt().value_or(0) : 0, 60);
  EXPECT_TRUE(std::regex_match(aliceToken, std::regex("[0-9a-f]{32}"))) << "token of 32 lower-case hex digits";
  EXPECT_TRUE(std::regex_match(bob->room.rejoinToken(), std::regex("[0-9a-f]{32}")));
  EXPECT_NE(aliceToken, bob->room.rejoinToken());
  EXPECT_EQ(boardIn(bob->room), std::string(100, '0'));
  EXPECT_EQ(awayIn(bob->room), (std::map<std::string, int64_t>{}));

  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(play(*alice, 0, 0));
  ASSERT_NO_FATAL_FAILURE(play(*bob, 9, 9));
  ASSERT_NO_FATAL_FAILURE(play(*alice, 0, 1));
  std::string expected(100, '0');
  expected[0] = '1';
  expected[99] = '2';
  expected[1] = '1';
  EXPECT_EQ(boardIn(bob->room), expected) << "index = row * 10 + column";

  ASSERT_NO_FATAL_FAILURE(dropAlice());
  EXPECT_EQ((*awayIn(bob->room))[aliceId], 60);
  // Bob still moves while she is away; the turn then waits for her.
  ASSERT_NO_FATAL_FAILURE(play(*bob, 5, 5, /*aliceWatches=*/false));
  expected[55] = '2';

  auto back = rejoinAlice();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id(), aliceId) << "the same session id as before the drop";
  EXPECT_EQ(back->room.fullStates(), 1);
  EXPECT_EQ(back->room.rejoinToken(), aliceToken) << "the same token is sent again";
  // Her one full state rebuilds the match.
  EXPECT_EQ(boardIn(back->room), expected);
  EXPECT_EQ(latest(back->room, "changeTurnEvent"), (json{{"nextTurn", aliceId}}));
  EXPECT_EQ(latest(back->room, "updateMoveEvent"),
            (json{{"id", bob->id()}, {"x", 5}, {"y", 5}, {"pieceType", 2}}));
  EXPECT_EQ(latest(back->room, "ready2StartEvent").value("id01", ""), aliceId);
  EXPECT_EQ(latest(back->room, "ready2StartEvent").value("name01", ""), "Alice") << "the seat keeps its name";
  EXPECT_EQ(latest(back->room, "gameOverEvent"), nullptr);
  EXPECT_EQ(awayIn(back->room), (std::map<std::string, int64_t>{}));
  ASSERT_TRUE(pumpUntil(bob->room, [&] { return awayIn(bob->room)->empty(); })) << "Bob sees her back";

  // Play goes on to her win; both see the same result and the same state.
  alice = std::move(back);
  ASSERT_NO_FATAL_FAILURE(play(*alice, 0, 2));
  ASSERT_NO_FATAL_FAILURE(play(*bob, 8, 8));
  ASSERT_NO_FATAL_FAILURE(play(*alice, 0, 3));
  ASSERT_NO_FATAL_FAILURE(play(*bob, 7, 7));
  ASSERT_TRUE(alice->room.move(0, 4, 1));
  for (RoomClient* c : {&alice->room, &bob->room}) {
    auto over = c->waitFor("gameOverEvent");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->body.value("event", 0), 4);
    EXPECT_EQ(over->body.value("winner", ""), aliceId);
    EXPECT_EQ(over->body.value("winCount01", -1), 1);
  }
  ASSERT_TRUE(pumpUntil(bob->room, [&] { return bob->room.encodedState() == alice->room.encodedState(); }));
  EXPECT_TRUE(bob->room.stateErrors().empty());
  EXPECT_TRUE(alice->room.stateErrors().empty());

  // A rematch clears the board.
  ASSERT_TRUE(alice->room.ready());
  ASSERT_TRUE(bob->room.ready());
  EXPECT_TRUE(pumpUntil(bob->room, [&] { return boardIn(bob->room) == std::string(100, '0'); }));

  const std::string log = server.log();
  EXPECT_EQ(log.find(aliceToken), std::string::npos) << "a token never reaches the log";
  EXPECT_EQ(log.find(bob->room.rejoinToken()), std::string::npos);
}

TEST_F(RejoinTest, RejoinsWithoutTheSeatsTokenAreRefusedAndLeaveTheSeatAlone) {
  ASSERT_NO_FATAL_FAILURE(seatBoth());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(dropAlice());
  std::string upper = aliceToken;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string flipped = aliceToken;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string room;
    proto::Value token;
  } cases[] = {
      {"another token", alice->roomId, proto::Value(flipped)},
      {"upper case", alice->roomId, proto::Value(upper)},
      {"cut short", alice->roomId, proto::Value(aliceToken.substr(0, 31))},
      {"longer", alice->roomId, proto::Value(aliceToken + "0")},
      {"empty", alice->roomId, proto::Value("")},
      {"not text", alice->roomId, proto::Value(12345)},
      {"another room", "NoSuchRoom", proto::Value(aliceToken)},
  };
  for (const auto& c : cases) EXPECT_EQ(rejoinError(c.room, c.token), "join_request_fail") << c.name;
  // No token at all is a plain join, and the running room takes nobody new.
  LobbyClient plain;
  ASSERT_TRUE(plain.connect(port()));
  EXPECT_EQ(plain.join(alice->roomId, multiJoin()).error, "join_request_fail");
  // A room connection without the lobby's rejoin does not get the away seat,
  // not even with the client id it had before.
  RoomClient direct;
  ASSERT_TRUE(direct.connectRaw(port(), "/" + alice->roomId + "?clientId=" + alice->lobby.clientId()));
  EXPECT_TRUE(direct.waitClosed());
  EXPECT_EQ(direct.roomErrors(), (std::vector<std::string>{"join_request_fail"}));

  EXPECT_EQ(awayIn(bob->room)->count(aliceId), 1u) << "still away";
  auto back = rejoinAlice();
  ASSERT_TRUE(back) << "the refusals did not spoil the seat";
  EXPECT_EQ(back->id(), aliceId);
}

TEST_F(RejoinTest, ARejoinWhileTheOldConnectionIsStillOpenClosesTheOldOne) {
  ASSERT_NO_FATAL_FAILURE(seatBoth());
  ASSERT_NO_FATAL_FAILURE(start());
  auto back = rejoinAlice();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id(), aliceId);
  EXPECT_TRUE(alice->room.waitClosed()) << "the old room connection is closed";
  EXPECT_EQ(alice->room.ws().closeCode(), 1000);
  ASSERT_TRUE(pumpUntil(bob->room, [&] { return awayIn(bob->room)->empty(); }));
  // The old connection's end does not take the seat from the new one.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(back->room.move(3, 3, 1));
  auto m = bob->room.waitFor("updateMoveEvent");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->body.value("id", ""), aliceId);
  EXPECT_TRUE(back->room.waitFor("updateMoveEvent"));
}

TEST_F(RejoinTest, ALeaveCommandIsFinalAndVoidsTheToken) {
  ASSERT_NO_FATAL_FAILURE(seatBoth());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(alice->room.send(proto::Value::map({{"command", "leave"}})));
  auto over = bob->room.waitFor("gameOverEvent", 2s);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body.value("event", 0), 5);
  EXPECT_EQ(over->body.value("winner", ""), bob->id());
  EXPECT_EQ(awayIn(bob->room), (std::map<std::string, int64_t>{})) << "a leave is never shown as away";
  EXPECT_TRUE(alice->room.waitClosed()) << "the server closes the leaver's connection";
  EXPECT_EQ(rejoinError(alice->roomId, proto::Value(aliceToken)), "join_request_fail");
}

// The leave and the close often arrive in one read; the server's own close,
// asked for while that read is handled, must not wait for the client's close
// time-out (2 s) to end the handshake.
TEST_F(RejoinTest, ALeaveAndTheCloseRightAfterItEndTheHandshakeAtOnce) {
  ASSERT_NO_FATAL_FAILURE(seatBoth());
  ASSERT_NO_FATAL_FAILURE(start());
  const auto before = Clock::now();
  ASSERT_TRUE(bob->room.leave());
  EXPECT_LT(Clock::now() - before, 1500ms) << "the closing handshake waited for a time-out";
  auto over = alice->room.waitFor("gameOverEvent", 2s);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body.value("winner", ""), alice->id());
}

TEST_F(RejoinTest, ASinglePlayerRejoinsTheMatchAgainstTheAi) {
  auto solo = seat(proxy.port(), "SinglePlayerRoom", singleCreate(1, 0, false));
  ASSERT_TRUE(solo);
  ASSERT_TRUE(pumpUntil(solo->room, [&] { return !solo->room.rejoinToken().empty(); }));
  const std::string token = solo->room.rejoinToken();
  const std::string id = solo->id();
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(solo->room.ready());
  ASSERT_TRUE(solo->room.waitFor("changeTurnEvent"));
  ASSERT_TRUE(solo->room.move(4, 4, 1));
  ASSERT_TRUE(solo->room.waitFor("updateMoveEvent"));
  ASSERT_EQ(proxy.cut(TcpProxy::roomsOnly()), 1u);
  // The AI answers while the player is away; the state holds its move.
  LobbyClient lobby;
  ASSERT_TRUE(lobby.connect(port()));
  std::this_thread::sleep_for(200ms);
  auto reply = lobby.join(solo->roomId, rejoinOptions(proto::Value(token)));
  ASSERT_TRUE(reply.ok) << reply.error;
  RoomClient room;
  ASSERT_TRUE(room.join(port(), reply.roomId, lobby.lastOptions(), lobby.clientId()));
  EXPECT_EQ(room.sessionId(), id);
  EXPECT_TRUE(pumpUntil(room, [&] { return room.rejoinToken() == token; }));
  const std::string board = boardIn(room);
  EXPECT_EQ(board[44], '1');
  EXPECT_EQ(std::count(board.begin(), board.end(), '2'), 1) << board;
  EXPECT_EQ(latest(room, "changeTurnEvent"), (json{{"nextTurn", id}}));
}

TEST_F(RejoinTest, AServerStoppingWhileASeatIsKeptExitsCleanly) {
  ASSERT_NO_FATAL_FAILURE(seatBoth());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(dropAlice());
  // The grace timer must not hold the server (nor leak: a sanitizer build fails the exit).
  const auto before = Clock::now();
  EXPECT_TRUE(server.Stop()) << server.log();
  EXPECT_LT(Clock::now() - before, 3s);
}

// A short grace period: the seat is given up when it ends.
class RejoinGraceTest : public RejoinTest {
 protected:
  RejoinGraceTest() : RejoinTest({"--rejoin-grace", "1"}) {}
};

TEST_F(RejoinGraceTest, WhenTheGraceRunsOutTheOneWhoStayedWins) {
  ASSERT_NO_FATAL_FAILURE(seatBoth());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(play(*alice, 2, 2));
  ASSERT_NO_FATAL_FAILURE(dropAlice());
  EXPECT_EQ((*awayIn(bob->room))[aliceId], 1);
  auto over = bob->room.waitFor("gameOverEvent", 3s);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body, (json{{"event", 5}, {"winCount01", 0}, {"winCount02", 1}, {"winner", bob->id()},
                              {"direct", -1}, {"row", -1}, {"col", -1}}));
  EXPECT_EQ(awayIn(bob->room), (std::map<std::string, int64_t>{})) << "the entry goes with the seat";
  EXPECT_EQ(rejoinError(alice->roomId, proto::Value(aliceToken)), "join_request_fail");
}

TEST_F(RejoinGraceTest, WithBothAwayTheRoomClosesWhenTheGraceEnds) {
  // Both through the proxy this time.
  alice = seat(proxy.port(), "MultiPlayerRoom", multiCreate("Both away"));
  ASSERT_TRUE(alice);
  bob = seat(proxy.port(), alice->roomId, multiJoin());
  ASSERT_TRUE(bob);
  ASSERT_TRUE(alice->room.waitFor("ready2StartEvent"));
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string bobToken = bob->room.rejoinToken();
  ASSERT_EQ(proxy.cut(TcpProxy::roomsOnly()), 2u);
  const auto cutAt = Clock::now();
  const char* closedLine = "closed, both players lost their connections";
  while (Clock::now() - cutAt < 4s && server.log().find(closedLine) == std::string::npos) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(Clock::now() - cutAt, 900ms) << "kept for the grace period first";
  EXPECT_NE(server.log().find(closedLine), std::string::npos);
  EXPECT_EQ(rejoinError(alice->roomId, proto::Value(bobToken)), "join_request_fail");
}

// Timed turns of 2 s: the away player's clock stands still.
class RejoinClockTest : public RejoinTest {
 protected:
  RejoinClockTest() : RejoinTest({"--rejoin-grace", "60", "--turn-seconds", "2"}) {}
};

TEST_F(RejoinClockTest, TheAwayPlayersClockStandsStillAndResumesWithAtLeastFiveSeconds) {
  ASSERT_NO_FATAL_FAILURE(seatBoth(/*timed=*/true));
  ASSERT_NO_FATAL_FAILURE(start());
  // Alice's turn: her clock runs, then stops when she drops.
  ASSERT_NO_FATAL_FAILURE(dropAlice());
  const int64_t paused = turnTimeOutIn(bob->room);
  EXPECT_TRUE(paused == 1 || paused == 2) << paused;
  const size_t reports = bob->room.history().size();
  // Longer than her whole turn: without the pause she would have lost.
  pumpFor(bob->room, 2500ms);
  EXPECT_EQ(bob->room.history().size(), reports) << "nothing changes while she is away";
  EXPECT_EQ(turnTimeOutIn(bob->room), paused);

  auto back = rejoinAlice();
  ASSERT_TRUE(back);
  EXPECT_EQ(turnTimeOutIn(back->room), 5) << "at least five seconds after a rejoin";
  ASSERT_TRUE(pumpUntil(bob->room, [&] { return turnTimeOutIn(bob->room) == 5; }));
  EXPECT_TRUE(pumpUntil(bob->room, [&] { return turnTimeOutIn(bob->room) == 4; }, 2s)) << "and it runs again";
  // Her move hands Bob a fresh turn of his own.
  ASSERT_TRUE(back->room.move(1, 1, 1));
  ASSERT_TRUE(bob->room.waitFor("updateMoveEvent"));
  ASSERT_TRUE(pumpUntil(bob->room, [&] { return turnTimeOutIn(bob->room) == 2; }));
}

TEST_F(RejoinClockTest, ATurnThatPassesToAnAwayPlayerWaitsWithAFullClock) {
  ASSERT_NO_FATAL_FAILURE(seatBoth(/*timed=*/true));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(play(*alice, 0, 0));
  ASSERT_NO_FATAL_FAILURE(dropAlice());
  // Bob moves; the turn is Alice's, and her clock waits at its full 2 s.
  ASSERT_TRUE(bob->room.move(9, 9, 2));
  ASSERT_TRUE(pumpUntil(bob->room, [&] { return latest(bob->room, "changeTurnEvent").value("nextTurn", "") == aliceId; }));
  pumpFor(bob->room, 2500ms);
  EXPECT_EQ(latest(bob->room, "gameOverEvent"), nullptr) << "she did not lose on time";
  EXPECT_EQ(turnTimeOutIn(bob->room), 2);
  auto back = rejoinAlice();
  ASSERT_TRUE(back);
  EXPECT_EQ(turnTimeOutIn(back->room), 5);
}

// Pings every 100 ms; a peer silent for 600 ms is closed.
class SilenceTest : public RejoinTest {
 protected:
  SilenceTest() : RejoinTest({"--rejoin-grace", "60", "--ping-interval-ms", "100", "--silence-timeout-ms", "600"}) {}
};

TEST_F(SilenceTest, AStalledRoomConnectionIsClosedAndItsPlayerShownAway) {
  ASSERT_NO_FATAL_FAILURE(seatBoth());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(proxy.stall(TcpProxy::roomsOnly()), 1u);
  const auto stalledAt = Clock::now();
  ASSERT_TRUE(pumpUntil(bob->room, [&] { return awayIn(bob->room)->count(aliceId) == 1; }, 5s));
  const auto took = Clock::now() - stalledAt;
  EXPECT_GE(took, 500ms) << "not before the silence time";
  EXPECT_LT(took, 3s) << "soon after it";
  // Bob answered every ping while he read: he is still there, long after the silence time.
  pumpFor(bob->room, 1200ms);
  EXPECT_TRUE(bob->room.isOpen());
  auto back = rejoinAlice();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id(), aliceId);
}

TEST_F(SilenceTest, AStalledLobbyConnectionIsClosed) {
  LobbyClient quiet;
  ASSERT_TRUE(quiet.connect(proxy.port()));
  ASSERT_EQ(proxy.stall(TcpProxy::lobbyOnly()), 1u);
  std::this_thread::sleep_for(1s);
  proxy.resume();
  // What the server sent meanwhile (pings, then its end) now arrives.
  while (quiet.next(2s)) {
  }
  EXPECT_FALSE(quiet.ws().isOpen()) << "the server closed the silent lobby connection";
  EXPECT_NE(server.log().find("nothing heard for 600 ms; closed"), std::string::npos);
}

// Only the idle time is set (2 s): pings go out at half of it, and a peer that
// answers none within it is dropped, while one that reads stays.
class IdleTest : public RejoinTest {
 protected:
  IdleTest()
      : RejoinTest({"--ping-interval-ms", "0", "--silence-timeout-ms", "0", "--idle-timeout", "2"}) {}
};

TEST_F(IdleTest, APeerThatAnswersNoPingIsDroppedAndOneThatReadsStays) {
  LobbyClient quiet;
  LobbyClient awake;
  ASSERT_TRUE(quiet.connect(proxy.port()));
  ASSERT_TRUE(awake.connect(port()));
  ASSERT_EQ(proxy.stall(TcpProxy::lobbyOnly()), 1u);
  // Reading answers the pings; nothing else is sent.
  const auto until = Clock::now() + 3500ms;
  while (Clock::now() < until) awake.next(100ms);
  proxy.resume();
  while (quiet.next(2s)) {
  }
  EXPECT_FALSE(quiet.ws().isOpen()) << "the server dropped the peer that answered no ping";
  EXPECT_NE(server.log().find("nothing heard for 2000 ms; closed"), std::string::npos);
  EXPECT_TRUE(awake.ws().isOpen()) << "the pings kept the reading peer";
}

// Rejoin off: the room state and the frames are those of a server without it.
class NoRejoinTest : public RejoinTest {
 protected:
  NoRejoinTest() : RejoinTest({"--rejoin-grace", "0", "--no-leaderboard"}) {}
};

TEST_F(NoRejoinTest, NothingIsAnnouncedOrSentAndATokenOpensNothing) {
  ASSERT_NO_FATAL_FAILURE(seatBoth());
  ASSERT_NO_FATAL_FAILURE(start());
  for (RoomClient* c : {&alice->room, &bob->room}) {
    EXPECT_EQ(c->state().find("features"), nullptr);
    EXPECT_EQ(c->state().find("board"), nullptr);
    EXPECT_EQ(c->state().find("away"), nullptr);
    EXPECT_TRUE(c->dataFrames().empty()) << "no token frame";
  }
  EXPECT_EQ(rejoinError(alice->roomId, proto::Value(std::string(32, 'a'))), "join_request_fail");
}

}  // namespace
}  // namespace servertest
