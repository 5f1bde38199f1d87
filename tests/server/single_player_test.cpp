// Single-player rooms: the server's AI as the second player, new matches and
// the turn countdown.
#include "server/ai.hpp"
#include "server/board.hpp"
#include "server_fixture.hpp"

namespace servertest {
namespace {

using nlohmann::json;

// The parameter is the level sent as "aiLevel". ServerTest already derives from testing::Test, so
// only WithParamInterface is added; TestWithParam would bring in a second Test base.
class SinglePlayerTest : public ServerTest, public testing::WithParamInterface<int> {};

// Session ids of the two sides, compared with the "id", "nextTurn" and "winner" fields of the
// reports.
struct Seats {
  std::string me, ai;
};

// Plays one match from its start report to its game over with moves of the
// test's own (level 1) AI, checking every report; returns the game over.
json playOut(RoomClient& room, const Seats& s, int myPiece, const std::string& starter) {
  // A local copy of the match: the test's own moves are chosen from it, and placing the opponent's
  // moves on it shows whether they hit a free cell.
  server::Board board;
  std::string turn = starter;
  // The bound ends the test when a match never finishes. Leaving the loop, a report that does not
  // arrive or no move to choose gives a null json, which the caller tells from a result with
  // is_object().
  for (int reports = 0; reports < 1000; ++reports) {
    if (turn == s.me) {
      server::ai::Options o;
      o.level = 1;
      // The seed follows the loop counter, so choices within a match get different seeds, while
      // the same sequence of reports gives the same seeds again.
      o.seed = static_cast<uint64_t>(reports) + 1;
      auto m = server::ai::chooseMove(board, myPiece, o);
      if (!m) return {};
      board.place(m->x, m->y, myPiece);
      room.move(m->x, m->y, myPiece);
      auto echo = room.next();
      if (!echo) return {};
      EXPECT_EQ(echo->event, "updateMoveEvent");
      // The parentheses around the json are needed: the preprocessor does not group by braces, so
      // the commas inside would split the macro's arguments.
      EXPECT_EQ(echo->body, (json{{"id", s.me}, {"x", m->x}, {"y", m->y}, {"pieceType", myPiece}}));
      // Forgetting the turn keeps the test from moving again until a changeTurnEvent names it.
      // After a closing move no such event has to come, and the game over is read next.
      turn.clear();
    }
    auto r = room.next();
    if (!r) return {};
    if (r->event == "gameOverEvent") return r->body;
    if (r->event == "changeTurnEvent") {
      turn = r->body.value("nextTurn", "");
      EXPECT_TRUE(turn == s.me || turn == s.ai);
    } else if (r->event == "updateMoveEvent") {
      EXPECT_EQ(r->body.value("id", ""), s.ai);
      // The pieces are 1 and 2, so 3 - piece is the other side's: 3 - 2 = 1.
      EXPECT_EQ(r->body.value("pieceType", 0), 3 - myPiece);
      // A missing coordinate becomes -1, which is off the board, so place() refuses it and the
      // expectation below fails.
      const int x = r->body.value("x", -1), y = r->body.value("y", -1);
      EXPECT_TRUE(board.place(x, y, 3 - myPiece)) << "the AI played a free cell on the board: " << x << "," << y;
    } else {
      ADD_FAILURE() << "unexpected report " << r->event << " " << r->body.dump();
    }
  }
  return {};
}

TEST_P(SinglePlayerTest, PlaysAMatchAgainstTheAiThenANewMatchOpenedByTheAi) {
  const int level = GetParam();
  // With piece 2 the local player is still the first player and opens the first match; the AI gets
  // the remaining piece 1.
  auto me = seat(port(), "SinglePlayerRoom", singleCreate(/*piece=*/2, level, /*timed=*/false));
  ASSERT_TRUE(me);
  auto players = me->room.next();
  ASSERT_TRUE(players);
  ASSERT_EQ(players->event, "ready2StartEvent");
  const json& p = players->body;
  Seats s{me->id(), p.value("id02", "")};
  EXPECT_EQ(p.value("id01", ""), me->id()) << "the local player is the first player";
  EXPECT_EQ(p.value("name01", ""), "Solo");
  EXPECT_EQ(p.value("countryCode01", ""), "jp");
  EXPECT_EQ(p.value("pieceType01", 0), 2);
  EXPECT_EQ(p.value("isMaster01", false), true);
  EXPECT_FALSE(s.ai.empty());
  EXPECT_NE(s.ai, s.me);
  EXPECT_FALSE(p.value("name02", "").empty());
  EXPECT_FALSE(p.value("countryCode02", "").empty());
  EXPECT_EQ(p.value("pieceType02", 0), 1);
  EXPECT_EQ(p.value("isMaster02", true), false);
  // Five fields for each of the two players; an additional field in the report fails here.
  EXPECT_EQ(p.size(), 10u);

  // "newMatch" during play is ignored.
  ASSERT_TRUE(me->room.newMatch());
  ASSERT_TRUE(me->room.ready());
  EXPECT_REPORT(me->room, "startGameEvent", (json{{"startTurn", s.me}}));
  EXPECT_REPORT(me->room, "changeTurnEvent", (json{{"nextTurn", s.me}}));
  // Sent while the match runs. If the server acted on it, playOut would meet a newMatchEvent and
  // record it as an unexpected report.
  ASSERT_TRUE(me->room.newMatch());
  const json over = playOut(me->room, s, 2, s.me);
  ASSERT_TRUE(over.is_object()) << "the match did not end";
  const int event = over.value("event", 0);
  ASSERT_TRUE(event == 3 || event == 4) << over.dump();
  if (event == 4) {
    const bool aiWon = over.value("winner", "") == s.ai;
    EXPECT_EQ(over.value("winCount01", -1), aiWon ? 0 : 1);
    EXPECT_EQ(over.value("winCount02", -1), aiWon ? 1 : 0);
    // The room is untimed, so a win has to come from a line and carries a direction of 1 to 4, not
    // the -1 of a match lost on time.
    EXPECT_GE(over.value("direct", 0), 1);
    EXPECT_LE(over.value("direct", 0), 4);
  }

  ASSERT_TRUE(me->room.newMatch());
  EXPECT_REPORT(me->room, "newMatchEvent", (json{{"matchCount", 2}}));
  ASSERT_TRUE(me->room.ready());
  // The opening turn changes sides: the player opened the first match, so the AI opens the second,
  // and it moves without any further message from the client.
  EXPECT_REPORT(me->room, "startGameEvent", (json{{"startTurn", s.ai}}));
  EXPECT_REPORT(me->room, "changeTurnEvent", (json{{"nextTurn", s.ai}}));
  auto first = me->room.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->event, "updateMoveEvent");
  EXPECT_EQ(first->body.value("id", ""), s.ai);
  EXPECT_REPORT(me->room, "changeTurnEvent", (json{{"nextTurn", s.me}}));
  for (const Report& r : me->room.history()) EXPECT_NE(r.event, "turnTimeOut") << "0 leaves a single-player room untimed";
  EXPECT_TRUE(me->room.stateErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(AiLevels, SinglePlayerTest, testing::Values(0, 1, 2, 3));

TEST_F(ServerTest, SinglePlayerWinningLineCoversTheWinnersFive) {
  // At the hard level the AI wins against a player who ignores it; its line
  // must lie on its own stones.
  auto me = seat(port(), "SinglePlayerRoom", singleCreate(1, 2, false));
  ASSERT_TRUE(me);
  auto players = me->room.waitFor("ready2StartEvent");
  ASSERT_TRUE(players);
  const std::string ai = players->body.value("id02", "");
  ASSERT_TRUE(me->room.ready());
  ASSERT_TRUE(me->room.waitFor("changeTurnEvent"));
  server::Board board;
  // The player fills the top rows from the left, far from the AI's play.
  int next = 0;
  std::optional<Report> over;
  // Each pass plays one stone and then reads reports until the match is over or the turn is back
  // with the player. The echo of the player's own move and the change to the AI's turn match no
  // branch and are skipped.
  while (!over) {
    while (!board.isEmpty(next / 10, next % 10)) ++next;
    // Cells are numbered row by row on the 10 by 10 board: 23 is row 2, column 3.
    ASSERT_LT(next, 100);
    board.place(next / 10, next % 10, 1);
    ASSERT_TRUE(me->room.move(next / 10, next % 10, 1));
    while (true) {
      auto r = me->room.next();
      ASSERT_TRUE(r);
      if (r->event == "updateMoveEvent" && r->body.value("id", "") == ai) {
        board.place(r->body.value("x", -1), r->body.value("y", -1), 2);
      } else if (r->event == "gameOverEvent") {
        over = r;
        break;
      } else if (r->event == "changeTurnEvent" && r->body.value("nextTurn", "") != ai) {
        break;
      }
    }
  }
  ASSERT_EQ(over->body.value("event", 0), 4);
  const int direct = over->body.value("direct", 0);
  const int row = over->body.value("row", -1), col = over->body.value("col", -1);
  ASSERT_GE(direct, 1);
  ASSERT_LE(direct, 4);
  const auto step = server::kDirectionSteps[direct];
  // Taken from the report and not assumed, since five stones in a filled row would let the player
  // win.
  const int winnerPiece = over->body.value("winner", "") == ai ? 2 : 1;
  // The reported cell is the middle of the five, so two steps each way reach its ends: direct 2 at
  // row 7, column 2 covers (7,0) to (7,4).
  for (int k = -2; k <= 2; ++k)
    EXPECT_EQ(board.at(row + k * step[0], col + k * step[1]), winnerPiece) << "cell " << k << " of the line";
}

// The "undoLeft" number of the room state; -1 when absent.
int64_t undoLeftIn(const RoomClient& room) {
  // A value that is not an integer also gives -1, which keeps it apart from a used-up allowance of
  // 0.
  const proto::Value* v = room.state().find("undoLeft");
  return v != nullptr ? v->asInt().value_or(-1) : -1;
}

// Waits for the computer's reply and the turn coming back; returns the reply's cell.
std::pair<int, int> aiReply(RoomClient& room, const std::string& me) {
  // The caller must have read the echo of its own move first, or that echo is taken for the reply.
  // waitFor passes over the change to the computer's turn; the turn coming back must then be the
  // very next report.
  auto m = room.waitFor("updateMoveEvent");
  if (!m) return {-1, -1};
  EXPECT_NE(m->body.value("id", ""), me);
  auto turn = room.next();
  EXPECT_TRUE(turn && turn->event == "changeTurnEvent" && turn->body == (json{{"nextTurn", me}}));
  return {m->body.value("x", -1), m->body.value("y", -1)};
}

TEST_F(ServerTest, UndoTakesBackTheMoveAndTheReplyAtMostThreeTimesAMatch) {
  auto me = seat(port(), "SinglePlayerRoom", singleCreate(1, 1, false));
  ASSERT_TRUE(me);
  const proto::Value* features = me->room.state().find("features");
  ASSERT_NE(features, nullptr) << "a single-player room announces what it adds";
  ASSERT_NE(features->find("undo"), nullptr);
  EXPECT_EQ(features->find("undo")->asInt(), 1);
  EXPECT_EQ(undoLeftIn(me->room), 3) << "the allowance is shown before the first match starts";
  ASSERT_TRUE(me->room.waitFor("ready2StartEvent"));
  ASSERT_TRUE(me->room.ready());
  EXPECT_REPORT(me->room, "startGameEvent", (json{{"startTurn", me->id()}}));
  EXPECT_REPORT(me->room, "changeTurnEvent", (json{{"nextTurn", me->id()}}));
  EXPECT_EQ(undoLeftIn(me->room), 3);

  // Nothing of the player's to take back yet: refused, and play goes on.
  ASSERT_TRUE(me->room.undo());
  // The first cell is played before the loop and stays; the others serve one round each. They lie
  // far apart, so the player's stones form no line.
  const int cells[][2] = {{0, 0}, {0, 9}, {9, 0}, {9, 9}, {0, 5}};
  ASSERT_TRUE(me->room.move(cells[0][0], cells[0][1], 1));
  // This also proves the early undo silent: a report caused by it would arrive before this one.
  EXPECT_REPORT(me->room, "updateMoveEvent", (json{{"id", me->id()}, {"x", 0}, {"y", 0}, {"pieceType", 1}}));
  aiReply(me->room, me->id());

  // Rounds 1 to 3 use up the allowance. Round 4 sends one more undo and leaves the loop, as a
  // refusal brings no report to wait for.
  for (int round = 1; round <= 4; ++round) {
    const int x = cells[round][0], y = cells[round][1];
    ASSERT_TRUE(me->room.move(x, y, 1));
    EXPECT_REPORT(me->room, "updateMoveEvent", (json{{"id", me->id()}, {"x", x}, {"y", y}, {"pieceType", 1}}));
    const auto [ax, ay] = aiReply(me->room, me->id());
    ASSERT_TRUE(me->room.undo());
    if (round == 4) break;
    // The moves are listed newest first, the computer's reply before the player's own. The
    // allowance left goes 2, 1, 0 over the three rounds.
    EXPECT_REPORT(me->room, "undoEvent",
                  (json{{"id", me->id()}, {"moves", json::array({{{"x", ax}, {"y", ay}}, {{"x", x}, {"y", y}}})},
                        {"undoLeft", 3 - round}}));
    EXPECT_REPORT(me->room, "changeTurnEvent", (json{{"nextTurn", me->id()}}));
    EXPECT_EQ(undoLeftIn(me->room), 3 - round);
    if (const proto::Value* board = me->room.state().find("board")) {
      const std::string* cellsNow = board->asString();
      ASSERT_NE(cellsNow, nullptr);
      // The board string is indexed row by row, so (0,9) is character 9 and (9,0) is character 90;
      // '0' marks an empty cell.
      EXPECT_EQ((*cellsNow)[x * 10 + y], '0');
      EXPECT_EQ((*cellsNow)[ax * 10 + ay], '0');
      EXPECT_EQ((*cellsNow)[0], '1') << "the first move stays";
    }
  }
  // The fourth undo was refused: the next move is simply played.
  ASSERT_TRUE(me->room.move(5, 0, 1));
  EXPECT_REPORT(me->room, "updateMoveEvent", (json{{"id", me->id()}, {"x", 5}, {"y", 0}, {"pieceType", 1}}));
  EXPECT_EQ(undoLeftIn(me->room), 0);
  EXPECT_TRUE(me->room.stateErrors().empty());
}

class SlowAiTest : public ServerTest {
 protected:
  // testArgs already holds "--ai-delay-ms 0" and appends these after it, so the test relies on the
  // later value of a repeated option taking effect.
  SlowAiTest() : ServerTest(testArgs({"--ai-delay-ms", "300", "--turn-seconds", "1"})) {}
};

TEST_F(SlowAiTest, UndoIsRefusedOnTheComputersTurnAndAfterAResult) {
  auto me = seat(port(), "SinglePlayerRoom", singleCreate(1, 1, /*timed=*/true));
  ASSERT_TRUE(me);
  ASSERT_TRUE(me->room.waitFor("ready2StartEvent"));
  ASSERT_TRUE(me->room.ready());
  ASSERT_TRUE(me->room.waitFor("changeTurnEvent"));
  // Taken before the move is sent, so the measured time includes the whole pause and the 300 ms
  // lower bound below cannot fail through a late start of the clock.
  const auto moved = std::chrono::steady_clock::now();
  ASSERT_TRUE(me->room.move(4, 4, 1));
  // The computer waits before it answers; an undo meanwhile changes nothing.
  ASSERT_TRUE(me->room.undo());
  auto reply = me->room.waitFor("updateMoveEvent", 3s);  // the player's own move
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body.value("id", ""), me->id());
  reply = me->room.waitFor("updateMoveEvent", 3s);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.value("id", ""), me->id()) << "the computer still answered";
  // It thinks during the pause, but its move is never played before the pause is over.
  EXPECT_GE(std::chrono::steady_clock::now() - moved, 300ms);
  for (const Report& r : me->room.history()) EXPECT_NE(r.event, "undoEvent");
  // The player lets the clock run out and loses; an undo after the result is refused.
  auto over = me->room.waitFor("gameOverEvent", 4s);
  ASSERT_TRUE(over);
  ASSERT_TRUE(me->room.undo());
  ASSERT_TRUE(me->room.newMatch());
  // Being the very next report, it shows that the undo sent after the result produced none.
  EXPECT_REPORT(me->room, "newMatchEvent", (json{{"matchCount", 2}}));
  EXPECT_TRUE(me->room.stateErrors().empty());
}

class SingleCountdownTest : public ServerTest {
 protected:
  // These arguments replace those of testArgs. Two seconds a turn is short to wait for and still
  // gives two countdown values to check.
  SingleCountdownTest() : ServerTest({"--turn-seconds", "2", "--ai-delay-ms", "0"}) {}
};

TEST_F(SingleCountdownTest, OptionOneTimesTurnsAndRunningOutLosesTheMatch) {
  auto me = seat(port(), "SinglePlayerRoom", singleCreate(1, 0, /*timed=*/true));
  ASSERT_TRUE(me);
  auto players = me->room.waitFor("ready2StartEvent");
  ASSERT_TRUE(players);
  const std::string ai = players->body.value("id02", "");
  ASSERT_TRUE(me->room.ready());
  EXPECT_REPORT(me->room, "startGameEvent", (json{{"startTurn", me->id()}}));
  EXPECT_REPORT(me->room, "changeTurnEvent", (json{{"nextTurn", me->id()}}));
  // The player never moves: 2, 1, and the match ends in the AI's favour.
  for (int64_t expected : {2, 1}) {
    auto t = me->room.next(4s);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->event, "turnTimeOut");
    EXPECT_EQ(t->number, expected);
  }
  // Losing on time is reported as event 4, like a win by five, but with -1 for direction, row and
  // column because there is no line to draw.
  EXPECT_REPORT(me->room, "gameOverEvent",
                (json{{"event", 4}, {"winCount01", 0}, {"winCount02", 1}, {"winner", ai},
                      {"direct", -1}, {"row", -1}, {"col", -1}}));
  EXPECT_EQ(turnTimeOutIn(me->room), 0) << "cleared, so the next 2 is a change";
  // A new match counts down again from the top.
  ASSERT_TRUE(me->room.newMatch());
  EXPECT_REPORT(me->room, "newMatchEvent", (json{{"matchCount", 2}}));
  ASSERT_TRUE(me->room.ready());
  EXPECT_REPORT(me->room, "startGameEvent", (json{{"startTurn", ai}}));
  EXPECT_REPORT(me->room, "changeTurnEvent", (json{{"nextTurn", ai}}));
  // The turn is the AI's here, so its turns are counted down too, and the first number comes ahead
  // of its move even with no delay set.
  auto t = me->room.next();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->event, "turnTimeOut");
  EXPECT_EQ(t->number, 2);
}

}  // namespace
}  // namespace servertest
