// Multiplayer matches over real sockets: the exact reports, win and draw,
// rematch, the turn countdown, and leaving.
#include <thread>

#include "server_fixture.hpp"

namespace servertest {
namespace {

using nlohmann::json;

class MatchTest : public ServerTest {
 protected:
  explicit MatchTest(std::vector<std::string> args = testArgs()) : ServerTest(std::move(args)) {}

  // Alice creates (with her piece), Bob joins; both have had the players' report.
  void seatBoth(int alicePiece = 2, bool timed = false) {
    alice = seat(port(), "MultiPlayerRoom", multiCreate("Match room", "", alicePiece, timed));
    ASSERT_TRUE(alice);
    bob = seat(port(), alice->roomId, multiJoin());
    ASSERT_TRUE(bob);
    const json players{{"id01", alice->id()}, {"name01", "Alice"}, {"countryCode01", "fr"},
                       {"pieceType01", alicePiece}, {"isMaster01", true},
                       {"id02", bob->id()}, {"name02", "Bob"}, {"countryCode02", "de"},
                       {"pieceType02", 3 - alicePiece}, {"isMaster02", false}};
    EXPECT_REPORT(alice->room, "ready2StartEvent", players);
    EXPECT_REPORT(bob->room, "ready2StartEvent", players);
  }

  void bothReady(Player& first) {
    ASSERT_TRUE(alice->room.ready());
    ASSERT_TRUE(bob->room.ready());
    for (Player* p : {alice.get(), bob.get()}) {
      EXPECT_REPORT(p->room, "startGameEvent", (json{{"startTurn", first.id()}}));
      EXPECT_REPORT(p->room, "changeTurnEvent", (json{{"nextTurn", first.id()}}));
    }
  }

  // A move both players see reported, followed by the turn passing.
  void play(Player& mover, Player& other, int x, int y, int piece) {
    ASSERT_TRUE(mover.room.move(x, y, piece));
    const json move{{"id", mover.id()}, {"x", x}, {"y", y}, {"pieceType", piece}};
    for (Player* p : {alice.get(), bob.get()}) {
      EXPECT_REPORT(p->room, "updateMoveEvent", move);
      EXPECT_REPORT(p->room, "changeTurnEvent", (json{{"nextTurn", other.id()}}));
    }
  }

  void expectCleanStates() {
    for (Player* p : {alice.get(), bob.get()}) {
      EXPECT_TRUE(p->room.stateErrors().empty()) << p->room.stateErrors().front();
      EXPECT_EQ(p->room.fullStates(), 1);
      EXPECT_GT(p->room.patches(), 0);
    }
    EXPECT_EQ(alice->room.state(), bob->room.state());
    EXPECT_EQ(alice->room.encodedState(), bob->room.encodedState());
  }

  std::unique_ptr<Player> alice;
  std::unique_ptr<Player> bob;
};

TEST_F(MatchTest, FullMatchToAWinThenARematchOpenedByTheOtherPlayer) {
  seatBoth(/*alicePiece=*/2);
  bothReady(*alice);

  // Moves the server must ignore: each is followed by a valid one, which must
  // be the next report.
  ASSERT_TRUE(bob->room.move(0, 0, 1));  // out of turn
  ASSERT_TRUE(alice->room.move(4, 10, 2));  // off the board
  ASSERT_TRUE(alice->room.move(-1, 0, 2));
  ASSERT_TRUE(alice->room.move(4, 0, 1));  // Bob's piece
  play(*alice, *bob, 4, 0, 2);
  ASSERT_TRUE(bob->room.move(4, 0, 1));  // a taken cell
  play(*bob, *alice, 9, 0, 1);
  play(*alice, *bob, 4, 1, 2);
  play(*bob, *alice, 9, 1, 1);
  play(*alice, *bob, 4, 2, 2);
  play(*bob, *alice, 9, 2, 1);
  play(*alice, *bob, 4, 3, 2);
  play(*bob, *alice, 9, 3, 1);
  // Alice completes her five before Bob can.
  ASSERT_TRUE(alice->room.move(4, 4, 2));
  const json win{{"event", 4}, {"winCount01", 1}, {"winCount02", 0}, {"winner", alice->id()},
                 {"direct", 2}, {"row", 4}, {"col", 2}};
  for (Player* p : {alice.get(), bob.get()}) {
    EXPECT_REPORT(p->room, "updateMoveEvent", (json{{"id", alice->id()}, {"x", 4}, {"y", 4}, {"pieceType", 2}}));
    EXPECT_REPORT(p->room, "gameOverEvent", win);
  }
  // After the game over, moves are ignored until the next match.
  ASSERT_TRUE(bob->room.move(9, 4, 1));

  // Rematch: both tap to start again; Bob opens this time, the board is empty.
  bothReady(*bob);
  play(*bob, *alice, 4, 0, 1);
  play(*alice, *bob, 0, 0, 2);
  for (Player* p : {alice.get(), bob.get()}) {
    for (const Report& r : p->room.history()) EXPECT_NE(r.event, "turnTimeOut") << "the room is untimed";
  }
  expectCleanStates();
}

TEST_F(MatchTest, AFullBoardWithoutFiveIsADraw) {
  seatBoth(/*alicePiece=*/1);
  bothReady(*alice);
  // A filling with no five anywhere; X and O cells in reading order.
  std::vector<std::pair<int, int>> xs, os;
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y) ((y / 2 + x) % 2 == 0 ? xs : os).emplace_back(x, y);
  ASSERT_EQ(xs.size(), 50u);
  for (size_t i = 0; i < 50; ++i) {
    play(*alice, *bob, xs[i].first, xs[i].second, 1);
    if (i + 1 < 50) play(*bob, *alice, os[i].first, os[i].second, 2);
  }
  ASSERT_TRUE(bob->room.move(os[49].first, os[49].second, 2));
  const json draw{{"event", 3}, {"winCount01", 0}, {"winCount02", 0}, {"winner", ""},
                  {"direct", -1}, {"row", -1}, {"col", -1}};
  for (Player* p : {alice.get(), bob.get()}) {
    EXPECT_REPORT(p->room, "updateMoveEvent",
                  (json{{"id", bob->id()}, {"x", os[49].first}, {"y", os[49].second}, {"pieceType", 2}}));
    EXPECT_REPORT(p->room, "gameOverEvent", draw);
  }
  expectCleanStates();
}

// Two ways to leave for good: closing the connection on a server without
// rejoin (every close is final there), and the "leave" command on a server that
// would otherwise keep the seat for a rejoin.
enum class LeaveWay { CloseWithoutRejoin, LeaveCommand };

class LeaveTest : public testing::WithParamInterface<LeaveWay>, public MatchTest {
 protected:
  LeaveTest()
      : MatchTest(testArgs({"--rejoin-grace", GetParam() == LeaveWay::CloseWithoutRejoin ? "0" : "60"})) {}
  void leave(Player& p) {
    if (GetParam() == LeaveWay::CloseWithoutRejoin) {
      p.room.ws().close();
    } else {
      ASSERT_TRUE(p.room.leave());
    }
  }
};

TEST_P(LeaveTest, LeavingDuringPlayForfeitsAndClosesTheRoomForGood) {
  seatBoth();
  bothReady(*alice);
  play(*alice, *bob, 5, 5, 2);
  leave(*alice);
  EXPECT_REPORT(bob->room, "gameOverEvent",
                (json{{"event", 5}, {"winCount01", 0}, {"winCount02", 1}, {"winner", bob->id()},
                      {"direct", -1}, {"row", -1}, {"col", -1}}));
  // Nobody can come in any more, and the room is not offered.
  LobbyClient late;
  ASSERT_TRUE(late.connect(port()));
  EXPECT_EQ(late.join(alice->roomId, multiJoin()).error, "join_request_fail");
  auto rooms = late.list();
  ASSERT_TRUE(rooms);
  EXPECT_TRUE(rooms->empty());
  // Play is over: the one who stayed can no longer start a match.
  ASSERT_TRUE(bob->room.ready());
  ASSERT_TRUE(bob->room.move(0, 0, 1));
  EXPECT_FALSE(bob->room.next(300ms));
}

TEST_P(LeaveTest, LeavingOutsideAMatchEndsPlayWithoutAWinner) {
  seatBoth();
  // Both are in the room but no match has started.
  leave(*bob);
  EXPECT_REPORT(alice->room, "gameOverEvent",
                (json{{"event", 5}, {"winCount01", 0}, {"winCount02", 0}, {"winner", ""},
                      {"direct", -1}, {"row", -1}, {"col", -1}}));
}

INSTANTIATE_TEST_SUITE_P(Ways, LeaveTest, testing::Values(LeaveWay::CloseWithoutRejoin, LeaveWay::LeaveCommand),
                         [](const testing::TestParamInfo<LeaveWay>& i) {
                           return i.param == LeaveWay::CloseWithoutRejoin ? "CloseWithoutRejoin" : "LeaveCommand";
                         });

TEST_F(MatchTest, ACreatorLeavingTheWaitingRoomTakesTheRoomAway) {
  alice = seat(port(), "MultiPlayerRoom", multiCreate("Short-lived"));
  ASSERT_TRUE(alice);
  alice->room.ws().close();
  LobbyClient b;
  ASSERT_TRUE(b.connect(port()));
  // The close reaches the server asynchronously; the refusal settles it.
  std::string error;
  for (int i = 0; i < 50; ++i) {
    auto reply = b.join(alice->roomId, multiJoin());
    if (!reply.ok) {
      error = reply.error;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(error, "join_request_fail");
  auto rooms = b.list();
  ASSERT_TRUE(rooms);
  EXPECT_TRUE(rooms->empty());
}

class CountdownTest : public ServerTest {
 protected:
  CountdownTest() : ServerTest({"--turn-seconds", "2", "--ai-delay-ms", "0"}) {}
};

// "enableTurnTimeout" 0 switches the countdown on in a multiplayer room; the
// player who runs out of time loses the match.
TEST_F(CountdownTest, MultiplayerCountdownRunsAndTheLateMoverLoses) {
  auto alice = seat(port(), "MultiPlayerRoom", multiCreate("Timed", "", 1, /*timed=*/true));
  ASSERT_TRUE(alice);
  auto bob = seat(port(), alice->roomId, multiJoin());
  ASSERT_TRUE(bob);
  ASSERT_TRUE(alice->room.waitFor("ready2StartEvent"));
  ASSERT_TRUE(alice->room.ready());
  ASSERT_TRUE(bob->room.ready());
  EXPECT_REPORT(alice->room, "startGameEvent", (json{{"startTurn", alice->id()}}));
  EXPECT_REPORT(alice->room, "changeTurnEvent", (json{{"nextTurn", alice->id()}}));
  auto t = alice->room.next();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->event, "turnTimeOut");
  EXPECT_EQ(t->number, 2);
  // Alice moves at once; Bob's turn starts a new countdown from 2 (the same
  // value, so it shows no change), then it falls to 1 and runs out.
  ASSERT_TRUE(alice->room.move(0, 0, 1));
  EXPECT_REPORT(alice->room, "updateMoveEvent", (json{{"id", alice->id()}, {"x", 0}, {"y", 0}, {"pieceType", 1}}));
  EXPECT_REPORT(alice->room, "changeTurnEvent", (json{{"nextTurn", bob->id()}}));
  std::vector<int64_t> countdown;
  std::optional<Report> over;
  while (auto r = alice->room.next(6s)) {
    if (r->event == "turnTimeOut") {
      countdown.push_back(r->number);
      continue;
    }
    over = r;
    break;
  }
  ASSERT_TRUE(over);
  // Normally {1}; a slow start may show Alice's own tick and Bob's fresh 2 first.
  ASSERT_FALSE(countdown.empty());
  EXPECT_EQ(countdown.back(), 1);
  for (int64_t v : countdown) EXPECT_TRUE(v >= 1 && v <= 2) << v;
  EXPECT_EQ(turnTimeOutIn(alice->room), 0) << "cleared when the match ended";
  EXPECT_EQ(over->event, "gameOverEvent");
  EXPECT_EQ(over->body, (json{{"event", 4}, {"winCount01", 1}, {"winCount02", 0}, {"winner", alice->id()},
                              {"direct", -1}, {"row", -1}, {"col", -1}}));
}

TEST_F(CountdownTest, MultiplayerOptionOneLeavesTurnsUntimed) {
  auto alice = seat(port(), "MultiPlayerRoom", multiCreate("Untimed", "", 1, /*timed=*/false));
  ASSERT_TRUE(alice);
  auto bob = seat(port(), alice->roomId, multiJoin());
  ASSERT_TRUE(bob);
  ASSERT_TRUE(alice->room.ready());
  ASSERT_TRUE(bob->room.ready());
  ASSERT_TRUE(alice->room.waitFor("changeTurnEvent"));
  ASSERT_TRUE(alice->room.move(0, 0, 1));
  ASSERT_TRUE(alice->room.waitFor("updateMoveEvent"));
  EXPECT_REPORT(alice->room, "changeTurnEvent", (json{{"nextTurn", bob->id()}}));
  for (const Report& r : alice->room.history()) EXPECT_NE(r.event, "turnTimeOut");
}

// Between matches each player's tap to start is reported to the room under a
// path of its own, once per tap; clients that do not know the path see only
// the usual reports.
TEST_F(MatchTest, ATapToStartIsReportedOnceUnderItsOwnPath) {
  seatBoth();
  auto readyId = [](const proto::Value& state) -> std::string {
    const proto::Value* event = state.find("playerReadyEvent");
    if (event == nullptr || event->asMap() == nullptr || event->asMap()->size() != 1) return "";
    const proto::Value* data = event->asMap()->front().second.find("data");
    const std::string* text = data != nullptr ? data->asString() : nullptr;
    if (text == nullptr) return "";
    return json::parse(*text, nullptr, false).value("id", "");
  };
  ASSERT_TRUE(bob->room.ready());
  ASSERT_TRUE(bob->room.ready());  // a second tap is no news
  EXPECT_FALSE(alice->room.next(200ms)) << "no usual report before both are ready";
  EXPECT_EQ(readyId(alice->room.state()), bob->id());
  // The players' report and one readiness: the repeated tap changed nothing.
  EXPECT_EQ(alice->room.patches(), 2);
  ASSERT_TRUE(alice->room.ready());
  for (Player* p : {alice.get(), bob.get()}) {
    EXPECT_REPORT(p->room, "startGameEvent", (json{{"startTurn", alice->id()}}));
  }
  EXPECT_EQ(readyId(alice->room.state()), alice->id());
  EXPECT_EQ(readyId(bob->room.state()), alice->id());
  expectCleanStates();
  expectCleanStates();
}

}  // namespace
}  // namespace servertest
