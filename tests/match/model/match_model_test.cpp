// The match model without a scene: whose piece a tap places, which taps and
// reports are refused, and what a turn or a result means for the local player.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/match_model.hpp"

namespace {

using match::GameOverReport;
using match::LocalMove;
using match::MatchModel;
using match::MoveReport;
using match::Result;
using match::Seat;

// Seats, move reports, board cells and recorded moves carry a piece as a plain int, so the enum
// values are cast once here. 0 stands for an empty cell or no piece.
constexpr int X = static_cast<int>(PIECE_TYPE::PIECE_X);
constexpr int O = static_cast<int>(PIECE_TYPE::PIECE_O);

// A room of two, the local player in `me`'s seat, with the turn given.
MatchModel Room(const std::string& me, Seat first, Seat second, const std::string& turn) {
  MatchModel m;
  // The seats come in by value and are moved on, so the tables below can pass the same case's
  // seats without losing them. The turn is a player id: passing `me` lets the local player open.
  m.SetSeats(me, std::move(first), std::move(second));
  m.StartMatch(turn);
  return m;
}

// The piece follows from the seat whose id matches the local player's, not from seat order: with
// seats ann/O and bob/X, bob gets X although he sits second.
TEST(MatchModel, EachPlayerPlacesTheirOwnSeatsPiece) {
  struct Case {
    const char* what;
    std::string me;
    Seat first, second;
    int expected;
  };
  const std::vector<Case> cases = {
      {"creator with X", "ann", {"ann", X}, {"bob", O}, X},
      {"creator with O", "ann", {"ann", O}, {"bob", X}, O},
      {"joiner of an X creator", "bob", {"ann", X}, {"bob", O}, O},
      {"joiner of an O creator", "bob", {"ann", O}, {"bob", X}, X},
      {"single player as X", "me", {"me", X}, {"computer", O}, X},
      {"single player as O", "me", {"me", O}, {"computer", X}, O},
  };
  for (const Case& c : cases) {
    // The local player is given the turn even when holding O, so the tap is accepted and only the
    // piece varies between cases.
    MatchModel m = Room(c.me, c.first, c.second, c.me);
    EXPECT_EQ(m.OwnPiece(), c.expected) << c.what;
    ASSERT_EQ(m.PlayLocalMove(4, 5), LocalMove::Accepted) << c.what;
    EXPECT_EQ(m.Board().At(4, 5), c.expected) << c.what;
    ASSERT_EQ(m.Moves().size(), 1u) << c.what;
    EXPECT_EQ(m.Moves()[0].type, c.expected) << c.what;
  }
}

TEST(MatchModel, JoinerAndOpponentFillTheBoardInTurn) {
  // The joiner's view of a match the creator (X) opens.
  MatchModel m = Room("bob", {"ann", X}, {"bob", O}, "ann");
  EXPECT_TRUE(m.LocalPlaysSecond());
  // This refused tap must leave (0,0) free, or ann's report for the same cell on the next line
  // would not come back as Placed.
  EXPECT_EQ(m.PlayLocalMove(0, 0), LocalMove::NotYourTurn);
  EXPECT_EQ(m.OnMoveReport("ann", 0, 0, X), MoveReport::Placed);
  EXPECT_TRUE(m.OnTurnReport("bob"));
  EXPECT_EQ(m.PlayLocalMove(1, 1), LocalMove::Accepted);
  // (2,2) is free and no turn report has come since bob's move, so what refuses this tap is that
  // he has already placed a piece this turn.
  EXPECT_EQ(m.PlayLocalMove(2, 2), LocalMove::AlreadyPlaced);
  EXPECT_EQ(m.OnMoveReport("bob", 1, 1, O), MoveReport::OwnEcho);
  // The return value says whether the reported turn is the local player's: false for ann, true for
  // bob.
  EXPECT_FALSE(m.OnTurnReport("ann"));
  EXPECT_EQ(m.OnMoveReport("ann", 2, 2, X), MoveReport::Placed);
  EXPECT_TRUE(m.OnTurnReport("bob"));
  EXPECT_EQ(m.PlayLocalMove(3, 3), LocalMove::Accepted);
  // Two refused taps and one echo came in between, and none of them may leave an entry: four moves
  // remain, in playing order, with X at the even indices because ann opened.
  const std::vector<std::pair<int, int>> order = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  ASSERT_EQ(m.Moves().size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(m.Moves()[i].x, order[i].first);
    EXPECT_EQ(m.Moves()[i].type, i % 2 == 0 ? X : O);
  }
}

TEST(MatchModel, RefusedLocalMovesLeaveTheBoardAlone) {
  struct Case {
    const char* what;
    int x, y;
    LocalMove expected;
    // A plain function pointer is enough because the set-up lambdas capture nothing. Each starts
    // from an empty board with ann to move, and adds just the obstacle under test.
    void (*setUp)(MatchModel&);
  };
  const std::vector<Case> cases = {
      {"after the result", 3, 3, LocalMove::GameOver, [](MatchModel& m) { m.SetGameOver(true); }},
      {"on the opponent's piece", 3, 3, LocalMove::Occupied,
       [](MatchModel& m) { m.OnMoveReport("bob", 3, 3, O); }},
      {"taken cell in the opponent's turn", 3, 3, LocalMove::Occupied,
       [](MatchModel& m) {
         // Two reasons to refuse hold at once here, a taken cell and the opponent's turn. Occupied
         // is expected, so the cell's state takes precedence over the turn.
         m.OnMoveReport("bob", 3, 3, O);
         m.OnTurnReport("bob");
       }},
      {"in the opponent's turn", 3, 3, LocalMove::NotYourTurn, [](MatchModel& m) { m.OnTurnReport("bob"); }},
      {"a second move in one turn", 3, 3, LocalMove::AlreadyPlaced, [](MatchModel& m) { m.PlayLocalMove(0, 0); }},
      {"left of the board", -1, 3, LocalMove::OffBoard, [](MatchModel&) {}},
      {"below the board", 3, Gomoku::BOARD_SIZE, LocalMove::OffBoard, [](MatchModel&) {}},
      {"before the seats are known", 3, 3, LocalMove::NoPiece,
       [](MatchModel& m) { m.SetSeats("ann", {}, {}); }},
  };
  for (const Case& c : cases) {
    MatchModel m = Room("ann", {"ann", X}, {"bob", O}, "ann");
    c.setUp(m);
    // Counted after the set-up, which may itself have placed a piece: with bob's piece on (3,3)
    // the count is already 1 and must stay 1.
    const std::size_t before = m.Moves().size();
    // (3,3) is read rather than the tapped cell, since the off-board cases have no cell to read.
    const int held = m.Board().At(3, 3);
    EXPECT_EQ(m.PlayLocalMove(c.x, c.y), c.expected) << c.what;
    EXPECT_EQ(m.Moves().size(), before) << c.what;
    EXPECT_EQ(m.Board().At(3, 3), held) << c.what;
  }
}

TEST(MatchModel, FaultyMoveReportsAreRefusedAndKeepTheBoard) {
  struct Case {
    const char* what;
    int x, y, piece;
    MoveReport expected;
  };
  const std::vector<Case> cases = {
      {"off the board", Gomoku::BOARD_SIZE, 0, O, MoveReport::OffBoard},
      {"above the board", 0, -1, O, MoveReport::OffBoard},
      {"unknown piece", 5, 5, 7, MoveReport::UnknownPiece},
      {"no piece", 5, 5, 0, MoveReport::UnknownPiece},
      {"over the other piece", 2, 2, O, MoveReport::Occupied},
      {"the same move again", 3, 3, O, MoveReport::Repeated},
  };
  for (const Case& c : cases) {
    MatchModel m = Room("ann", {"ann", X}, {"bob", O}, "ann");
    ASSERT_EQ(m.PlayLocalMove(2, 2), LocalMove::Accepted);
    // No turn report has come since ann's move, yet bob's piece is placed: a move report is not
    // held to the turn as a tap is.
    ASSERT_EQ(m.OnMoveReport("bob", 3, 3, O), MoveReport::Placed);
    m.OnTurnReport("bob");
    // What the cell holds separates the last two cases: O reported over the X on (2,2) is
    // Occupied, while O reported again on (3,3) is Repeated.
    EXPECT_EQ(m.OnMoveReport("bob", c.x, c.y, c.piece), c.expected) << c.what;
    EXPECT_EQ(m.Moves().size(), 2u) << c.what;
    EXPECT_EQ(m.Board().At(2, 2), X) << c.what;
    EXPECT_EQ(m.Board().At(3, 3), O) << c.what;
    EXPECT_EQ(m.Board().At(5, 5), 0) << c.what;
  }
}

TEST(MatchModel, OpponentsMoveOpensTheNextLocalMove) {
  MatchModel m = Room("ann", {"ann", X}, {"bob", O}, "ann");
  ASSERT_EQ(m.PlayLocalMove(0, 0), LocalMove::Accepted);
  EXPECT_TRUE(m.HasPlaced());
  // The echo of our own move changes nothing.
  EXPECT_EQ(m.OnMoveReport("ann", 0, 0, X), MoveReport::OwnEcho);
  // Were the echo to clear this mark, a second tap could get through before the turn passes on.
  // Only the opponent's placed move, below, clears it.
  EXPECT_TRUE(m.HasPlaced());
  EXPECT_EQ(m.OnMoveReport("bob", 1, 0, O), MoveReport::Placed);
  EXPECT_FALSE(m.HasPlaced());
  m.OnTurnReport("ann");
  EXPECT_EQ(m.PlayLocalMove(2, 0), LocalMove::Accepted);
}

TEST(MatchModel, ResultsAsTheLocalPlayerReadsThem) {
  struct Case {
    const char* what;
    GAME_EVENTS e;
    std::string winner;
    bool multiplayer;
    Result result;
    bool leaderboard;
    bool endedForGood;
  };
  // A win counts for the leaderboard only in multiplayer, and END_GAME ends the match for good
  // only there; against the computer the same event gives no result, even with ann named as
  // winner.
  const std::vector<Case> cases = {
      {"draw", GAME_EVENTS::GAME_DRAW, "", true, Result::Draw, false, false},
      {"our win", GAME_EVENTS::WIN_LOST, "ann", true, Result::Win, true, false},
      {"their win", GAME_EVENTS::WIN_LOST, "bob", true, Result::Loss, false, false},
      {"opponent left, we win", GAME_EVENTS::END_GAME, "ann", true, Result::Win, true, true},
      {"we are named loser at the end", GAME_EVENTS::END_GAME, "bob", true, Result::Loss, false, true},
      {"ended without a winner", GAME_EVENTS::END_GAME, "", true, Result::Ended, false, true},
      {"an event that is no result", GAME_EVENTS::CHANGE_TURN, "", true, Result::None, false, false},
      {"win against the computer", GAME_EVENTS::WIN_LOST, "ann", false, Result::Win, false, false},
      {"loss against the computer", GAME_EVENTS::WIN_LOST, "cpu", false, Result::Loss, false, false},
      {"end against the computer", GAME_EVENTS::END_GAME, "ann", false, Result::None, false, false},
  };
  for (const Case& c : cases) {
    MatchModel m = Room("ann", {"ann", X}, {"bob", O}, "ann");
    const GameOverReport r = m.OnGameOverReport(c.e, c.winner, c.multiplayer);
    EXPECT_EQ(r.result, c.result) << c.what;
    EXPECT_EQ(r.leaderboardWin, c.leaderboard) << c.what;
    EXPECT_EQ(r.endedForGood, c.endedForGood) << c.what;
    // This holds for the None results too: a CHANGE_TURN passed in here still closes the match to
    // taps.
    EXPECT_TRUE(m.IsGameOver()) << c.what;
    // It is ann's turn and the board is empty, so nothing but the finished match can refuse this
    // tap.
    EXPECT_EQ(m.PlayLocalMove(0, 0), LocalMove::GameOver) << c.what;
  }
}

TEST(MatchModel, AnEmptyIdNeverHoldsTheTurnOrASeat) {
  // The local id, the first seat's id and the turn are all empty and so compare equal. A bare
  // comparison would give the local player the turn and X.
  MatchModel m = Room("", {"", X}, {"bob", O}, "");
  EXPECT_FALSE(m.IsMyTurn());
  EXPECT_EQ(m.OwnPiece(), 0);
  EXPECT_FALSE(m.LocalPlaysSecond());
}

TEST(MatchModel, TakeBackAndClearEmptyTheBoard) {
  MatchModel m = Room("ann", {"ann", X}, {"computer", O}, "ann");
  m.PlayLocalMove(0, 0);
  m.OnMoveReport("computer", 1, 1, O);
  // The newest move is taken back first, as an undo would do it.
  m.TakeBack(1, 1);
  m.TakeBack(0, 0);
  EXPECT_TRUE(m.Moves().empty());
  EXPECT_EQ(m.Board().At(0, 0), 0);
  m.OnTurnReport("ann");
  // A tap needs both the turn and a cleared placed mark. With these set, the accepted tap on (0,0)
  // shows that taking back really freed the cell.
  m.SetPlaced(false);
  EXPECT_EQ(m.PlayLocalMove(0, 0), LocalMove::Accepted);
  m.ClearBoard();
  EXPECT_TRUE(m.Moves().empty());
  EXPECT_EQ(m.Board().At(0, 0), 0);
}

}  // namespace
