// Not a test: renders the game scenes to PNG for a look at them.
//   match_screenshots [--gtest_filter=...]   (GOMOKU_SHOTS=<dir>, default /tmp)
// Drives the same headless client and opponent as the end-to-end tests.
#include <cstdio>
#include <cstdlib>

#include "match/multi_player_ui_controller.hpp"
#include "match/single_player_ui_controller.hpp"
#include "match_fixture.hpp"

namespace matchtest {
namespace {

// Each scene starts a match through the fixture, drives it with taps, opponent moves or events
// raised directly, and calls Shoot at the moments worth seeing. Me and Opp alternate in the
// multiplayer scenes: Me waits for the local turn and taps, Opp waits for the other turn, sends a
// move and waits for its piece to appear. Waits on state come first and a fixed RunFor follows, so
// that an animation is at a known point when the picture is taken. The scenes share no state
// beyond the fixture and the static settings.
class Shots : public MatchTest {
 protected:
  // Starts from the driver's own defaults, so an unset or unusable size leaves width and height as
  // they were. Drawing is switched on whatever the size.
  engine::ui::TestDriver::Options DriverOptions() const override {
    engine::ui::TestDriver::Options o;
    o.draw = true;
    // GOMOKU_SHOTS_SIZE: "large" (1080x1920) or any WxH, landscape too.
    if (const char* size = std::getenv("GOMOKU_SHOTS_SIZE"); size && std::string(size) == "large") {
      o.width = 1080;
      o.height = 1920;
    } else if (int w = 0, h = 0; size && std::sscanf(size, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
      o.width = w;
      o.height = h;
    }
    return o;
  }
  std::string Path(const char* name) const {
    const char* dir = std::getenv("GOMOKU_SHOTS");
    // With the variable unset, "sp_opens" becomes /tmp/sp_opens.png. The directory is not created
    // here, so it has to exist.
    return std::string(dir ? dir : "/tmp") + "/" + name + ".png";
  }
  // Steps one frame first so that the picture includes the latest changes. A failed write is
  // reported with EXPECT, and the scene goes on to its remaining pictures.
  void Shoot(const char* name) {
    d->Step();
    EXPECT_TRUE(d->Screenshot(Path(name))) << name;
  }
  // The piece count is read before the move is sent; read afterwards, it might already include the
  // new piece and the wait would never end well. A failed ASSERT leaves just this helper, which is
  // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void Opp(int row, int col) {
    ASSERT_TRUE(OpponentAwaitsTurn());
    const std::size_t before = PieceCount();
    ASSERT_TRUE(opponent->room.move(row, col, 2));
    ASSERT_TRUE(PumpUntil([&] { return PieceCount() == before + 1; }));
  }
  // Returns right after the tap, without waiting for the server. The Opp call that follows does
  // that waiting.
  void Me(int row, int col) {
    ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn(); }));
    ASSERT_TRUE(d->Tap(CellPath(row, col)));
  }
};

TEST_F(Shots, MultiPlayer) {
  ASSERT_NO_FATAL_FAILURE(StartMultiplayer());
  Shoot("mp_tap_to_start");
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_TRUE(opponent->room.ready());
  ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn(); }));
  // Raised directly on the event, so the clock shows a value without waiting for a server report.
  NetworkManager::OnTurnTimeOutEvent.Raise(27);
  // A diagonal for the local player (direction 3), scattered answers.
  const int mine[][2] = {{2, 2}, {3, 3}, {4, 4}, {5, 5}};
  // None of these cells lies on the local diagonal, and (6, 6) stays free, so the fifth move can
  // complete the line.
  const int theirs[][2] = {{4, 6}, {5, 3}, {6, 7}, {2, 5}};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NO_FATAL_FAILURE(Me(mine[i][0], mine[i][1]));
    ASSERT_NO_FATAL_FAILURE(Opp(theirs[i][0], theirs[i][1]));
  }
  // The opponent's piece and the change of turn are waited for separately, so the picture does not
  // catch the board between the two.
  ASSERT_TRUE(PumpUntil([&] { return d->IsActive(kTurn01); }));
  d->RunFor(0.3);
  Shoot("mp_in_progress");
  ASSERT_NO_FATAL_FAILURE(Me(6, 6));
  ASSERT_TRUE(PumpUntil([&] { return mp().IsGameOver(); }));
  // Early enough to show the line before the result dialog covers it; the further 2.2 s below
  // bring the total to 2.8 s, when the dialog is up.
  d->RunFor(0.6);
  Shoot("mp_win_line");
  d->RunFor(2.2);
  Shoot("mp_game_over");
}

TEST_F(Shots, SinglePlayerOpensAndUndo) {
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  d->RunFor(0.5);
  Shoot("sp_tap_to_start");
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_TRUE(PumpUntil([&] { return sp().IsMyTurn(); }));
  d->RunFor(0.3);
  Shoot("sp_opens");
  d->RunFor(2.0);
  for (int col = 3; col <= 4; ++col) {
    ASSERT_TRUE(PumpUntil([&] { return sp().IsMyTurn() && !sp().IsGameOver(); }));
    const std::size_t before = PieceCount();
    ASSERT_TRUE(d->Tap(CellPath(4, col)));
    // Two more pieces mean the local move and the reply. The turn must be back as well, because
    // undo works only on the player's turn.
    ASSERT_TRUE(PumpUntil([&] { return PieceCount() >= before + 2 && sp().IsMyTurn(); }));
  }
  d->RunFor(0.3);
  Shoot("sp_undo_offered");
  ASSERT_TRUE(d->Tap("GameCanvas/UndoButton"));
  // A match starts with three take-backs, so a count of 2 shows that the server has accepted this
  // one.
  ASSERT_TRUE(PumpUntil([&] { return nm->UndoLeft() == 2; }));
  d->RunFor(0.3);
  Shoot("sp_undo_done");
}

TEST_F(Shots, SinglePlayerReview) {
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  ASSERT_TRUE(d->Tap(kOverlay));
  // Plays until somebody wins or the board is full; the row counter moves the starting point of
  // the search down one row per turn.
  for (int row = 0; !sp().IsGameOver(); ++row) {
    ASSERT_TRUE(PumpUntil([&] { return sp().IsGameOver() || sp().IsMyTurn(); }));
    // The computer's last move may have ended the match, in which case no further turn comes.
    if (sp().IsGameOver()) break;
    const std::size_t before = PieceCount();
    // Tries cells until one adds a piece; taps on taken cells change nothing. The search wraps
    // past the last row: with row 2, cell 37 is (5, 7) and cell 85 is (0, 5).
    for (int cell = 0; cell < 100 && PieceCount() == before; ++cell) d->Tap(CellPath((row + cell / 10) % 10, cell % 10));
    ASSERT_TRUE(PumpUntil([&] { return sp().IsGameOver() || PieceCount() >= before + 2; }));
  }
  d->RunFor(2.8);
  Shoot("sp_result_dialog");
  ASSERT_TRUE(d->Tap("GameOverCanvas/GameOverDialog/ViewBoardButton"));
  ASSERT_TRUE(d->Tap("GameCanvas/ReviewBar/First"));
  // Seven steps from the empty board show move 7. A win needs five in a row, hence at least nine
  // moves, so that step exists.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(d->Tap("GameCanvas/ReviewBar/Forward"));
  d->RunFor(0.3);
  Shoot("sp_review");
}

TEST_F(Shots, SinglePlayerConfirmMoves) {
  // Set before the match starts, so that the single tap below leaves a ghost instead of placing a
  // piece.
  PersistentData::confirmMovesEnable = true;
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_TRUE(PumpUntil([&] { return sp().IsMyTurn(); }));
  d->RunFor(2.2);
  ASSERT_TRUE(d->Tap(CellPath(4, 5)));
  d->RunFor(0.2);
  Shoot("sp_confirm_ghost");
  PersistentData::confirmMovesEnable = false;
}

TEST_F(Shots, SinglePlayer) {
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  ASSERT_TRUE(d->Tap(kOverlay));
  for (int col = 3; col <= 5; ++col) {
    ASSERT_TRUE(PumpUntil([&] { return sp().IsMyTurn() && !sp().IsGameOver(); }));
    const std::size_t before = PieceCount();
    // Plays (4, 3), (5, 4) and (4, 5), a zigzag that never puts the three pieces in one line.
    ASSERT_TRUE(d->Tap(CellPath(col == 4 ? 5 : 4, col)));
    ASSERT_TRUE(PumpUntil([&] { return PieceCount() >= before + 2; }));
  }
  d->RunFor(0.3);
  Shoot("sp_in_progress");
  ASSERT_TRUE(d->Tap(kExitMatch));
  d->RunFor(0.7);
  Shoot("sp_exit_confirm");
}

// The feedback states: waiting for the opponent, the urgent clock, a win
// with confetti, the board behind the dialog, a rematch ask, a loss, a leave.
TEST_F(Shots, Feedback) {
  ASSERT_NO_FATAL_FAILURE(StartMultiplayer());
  ASSERT_TRUE(d->Tap(kOverlay));
  // The opponent has not reported ready yet, which is what keeps the waiting state on screen for
  // this picture.
  d->RunFor(0.2);
  Shoot("mp_waiting_for_opponent");
  ASSERT_TRUE(opponent->room.ready());
  ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn(); }));
  const int mine[][2] = {{2, 2}, {3, 3}, {4, 4}, {5, 5}};
  const int theirs[][2] = {{4, 6}, {5, 3}, {6, 7}, {2, 5}};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NO_FATAL_FAILURE(Me(mine[i][0], mine[i][1]));
    ASSERT_NO_FATAL_FAILURE(Opp(theirs[i][0], theirs[i][1]));
  }
  ASSERT_TRUE(PumpUntil([&] { return d->IsActive(kTurn01); }));
  d->Find("GameCanvas")->GetComponent<MultiPlayerUIController>()->ShowBannerNote("Bob is back");
  NetworkManager::OnTurnTimeOutEvent.Raise(4);
  d->Step();
  ASSERT_TRUE(d->Tap(CellPath(4, 4)));  // a taken cell
  // Just a few frames, so the response to the refused tap is still showing.
  d->StepFrames(4);
  Shoot("mp_urgent_clock_and_taken_cell");
  ASSERT_NO_FATAL_FAILURE(Me(6, 6));
  ASSERT_TRUE(PumpUntil([&] { return mp().IsGameOver(); }));
  d->RunFor(2.35);
  Shoot("mp_win_celebration");
  ASSERT_TRUE(d->Tap("GameOverCanvas/GameOverDialog/ViewBoardButton"));
  d->RunFor(0.2);
  Shoot("mp_view_final_board");
  ASSERT_TRUE(d->Tap("GameOverCanvas/ShowResultButton"));
  ASSERT_TRUE(opponent->room.ready());
  // The opponent's second ready, sent after the result, arrives as text in the dialog's note.
  ASSERT_TRUE(PumpUntil([&] { return d->TextOf("GameOverCanvas/GameOverDialog/Note") != ""; }));
  d->RunFor(3.0);
  Shoot("mp_rematch_asked");
  ASSERT_TRUE(d->Tap(kRetryButton));
  d->RunFor(0.3);
  Shoot("mp_opponent_ready_overlay");
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_TRUE(PumpUntil([&] { return !d->IsActive("GameCanvas/WaitingForOpponent"); }));
  // Naming the opponent as winner makes this a loss for the local player without playing the match
  // out.
  NetworkManager::OnGameOverEvent.Raise(GAME_EVENTS::WIN_LOST, opponent->id(), Vec2(1, 1), Vector3(-1, -1, -1));
  d->RunFor(2.7);
  Shoot("mp_lost_on_time");
  // Leaving is sent before the client is destroyed, so it counts as a deliberate exit and not a
  // dropped connection.
  opponent->room.leave();
  opponent.reset();
  // Waits for the end of play and not for game over, which the loss raised above has already set.
  ASSERT_TRUE(PumpUntil([&] { return mp().IsEndGame(); }));
  d->RunFor(2.7);
  Shoot("mp_opponent_left");
}

// A match turned from portrait to landscape and back, with a move in each.
TEST_F(Shots, Rotate) {
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_TRUE(PumpUntil([&] { return sp().IsMyTurn(); }));
  d->RunFor(2.2);
  // Read once, before any resize, so the third pass can restore the original size.
  const int w = d->ui().graphics().PixelWidth(), h = d->ui().graphics().PixelHeight();
  for (int i = 0; i < 3; ++i) {
    if (i == 1) d->Resize(h, w);
    if (i == 2) d->Resize(w, h);
    const std::size_t before = PieceCount();
    // Walks the diagonal (4, 4), (5, 5) to (9, 9) until a piece lands. At most four pieces are
    // down before the third pass, so at least two of these six cells are still free.
    for (int cell = 44; cell < 100 && PieceCount() == before; cell += 11) d->Tap(CellPath(cell / 10, cell % 10));
    ASSERT_TRUE(PumpUntil([&] { return PieceCount() >= before + 2 && sp().IsMyTurn(); }));
    d->RunFor(0.5);
    Shoot(i == 1 ? "sp_rotated" : i == 0 ? "sp_before_rotation" : "sp_rotated_back");
  }
  // Shown directly on the controller; the real connection stays up.
  d->Find("GameCanvas")->GetComponent<SinglePlayerUIController>()->ShowConnectionNotice(
      "The connection to the server was lost.");
  d->RunFor(0.3);
  Shoot("sp_connection_notice");
}

}  // namespace
}  // namespace matchtest
