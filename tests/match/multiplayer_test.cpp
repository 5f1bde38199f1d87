// The multiplayer game scene end to end: taps on the real widgets, the real
// NetworkManager and server, and an opponent speaking the room protocol.
#include <cmath>

#include "match/board_frame.hpp"
#include "match/multi_player_ui_controller.hpp"
#include "match_fixture.hpp"
#include "dialogs/ui_dialog_manager.hpp"

namespace matchtest {
namespace {

constexpr const char* kWinSound = "sounds/game_win.wav";
constexpr const char* kLoseSound = "sounds/game_lose.wav";
constexpr const char* kDrawSound = "sounds/game_draw.wav";

void ExpectAt(engine::ui::TestDriver& d, const char* path, Vec2 at) {
  const Vec2 p = d.AnchoredPosition(path);
  EXPECT_FLOAT_EQ(p.x, at.x) << path;
  EXPECT_FLOAT_EQ(p.y, at.y) << path;
}

void ExpectLine(engine::ui::TestDriver& d, Vec2 at, float angle, float width, float length) {
  ASSERT_TRUE(d.IsActive(kWinLine));
  ExpectAt(d, kWinLine, at);
  auto* rt = d.Get<engine::ui::RectTransform>(kWinLine);
  EXPECT_FLOAT_EQ(rt->rotationZ(), angle);
  EXPECT_FLOAT_EQ(rt->sizeDelta.x, width);
  EXPECT_FLOAT_EQ(rt->sizeDelta.y, length);
}

class MultiPlayerTest : public MatchTest {
 protected:
  // Taps the overlay and has the opponent declare itself ready too.
  void StartMatch() {
    ASSERT_TRUE(d->IsActive(kOverlay));
    ASSERT_TRUE(d->Tap(kOverlay));
    EXPECT_FALSE(d->IsActive(kOverlay));
    ASSERT_TRUE(opponent->room.ready());
    ASSERT_TRUE(PumpUntil([&] { return !mp().CurrentTurn().empty() && !mp().IsGameOver(); }));
  }

  // The opponent plays (row, col) once it has the turn; the client draws it.
  void OpponentMoves(int row, int col) {
    ASSERT_TRUE(OpponentAwaitsTurn()) << "the opponent never got the turn";
    const std::size_t before = PieceCount();
    ASSERT_TRUE(opponent->room.move(row, col, 2));
    ASSERT_TRUE(PumpUntil([&] { return PieceCount() == before + 1; })) << "opponent move not drawn";
  }

  // A local tap on a free cell during the local turn: drawn at once.
  void LocalMoves(int row, int col) {
    ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn(); })) << "the local turn never came";
    const std::size_t before = PieceCount();
    ASSERT_TRUE(d->Tap(CellPath(row, col)));
    ASSERT_EQ(PieceCount(), before + 1) << "the local piece must be drawn on tap";
    const Vec2 p = LastPiece()->transform().localPosition;
    EXPECT_EQ(p, CellCentre(row, col));
    EXPECT_FALSE(d->IsActive(kMarker)) << "a local move hides the marker";
  }

  // Steps past the 2 s dialog delay and checks the dialog and its sound.
  // `wasOpen`: the previous result's dialog is still up.
  // `since`: game time already run since the game over.
  void ExpectDialog(const std::string& result, const std::string& count, const char* sound, bool endGame,
                    bool wasOpen = false, double since = 0.0) {
    const int soundsBefore = CountEffect(sound);
    d->RunFor(1.9 - since);
    if (!wasOpen) {
      EXPECT_FALSE(d->IsActive(kDialog)) << "the dialog waits 2 s";
    }
    EXPECT_EQ(CountEffect(sound), soundsBefore);
    d->RunFor(0.2);
    ASSERT_TRUE(d->IsActive(kDialog));
    EXPECT_TRUE(d->IsActive(kFade));
    EXPECT_EQ(CountEffect(sound), soundsBefore + 1) << sound;
    EXPECT_EQ(d->TextOf(kResult), result);
    EXPECT_EQ(d->TextOf(kResultWinCount), count);
    EXPECT_EQ(d->IsActive(kExitButton), !endGame);
    EXPECT_EQ(d->IsActive(kRetryButton), !endGame);
    EXPECT_EQ(d->IsActive(kOkButton), endGame);
    d->RunFor(0.6);
    EXPECT_FLOAT_EQ(d->Scale(kDialog).x, 1.0f) << "grown in after 0.5 s";
  }
};

TEST_F(MultiPlayerTest, FullMatchToALocalWinThenRetryASecondMatchAndTheOpponentLeaving) {
  ASSERT_NO_FATAL_FAILURE(StartMultiplayer());
  EXPECT_EQ(d->TextOf("GameCanvas/Player01/Name"), "Alice");
  EXPECT_EQ(d->TextOf("GameCanvas/Player02/Name"), "Bob");
  EXPECT_EQ(d->TextOf("GameCanvas/Player02/CountryName"), "Germany");

  // A signed-in player with 5 wins on the leaderboard.
  ASSERT_NO_FATAL_FAILURE(SignIn());
  PersistentData::totalWinCount = 5;

  ASSERT_NO_FATAL_FAILURE(StartMatch());
  // The creator opens the first match: side 1 lights up.
  ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn(); }));
  EXPECT_TRUE(d->IsActive(kTurn01));
  EXPECT_FALSE(d->IsActive(kTurn02));
  EXPECT_TRUE(d->IsActive(kOpens01));
  EXPECT_FALSE(d->IsActive(kOpens02));
  EXPECT_TRUE(d->IsInteractable(kExitMatch));

  const int drawX = CountEffect("sounds/draw_x.wav");
  ASSERT_NO_FATAL_FAILURE(LocalMoves(2, 1));
  EXPECT_EQ(CountEffect("sounds/draw_x.wav"), drawX + 1);
  // A second tap before the opponent's move is ignored, even on the local turn.
  EXPECT_TRUE(d->Tap(CellPath(2, 2)));
  EXPECT_EQ(PieceCount(), 1u);

  // The opponent's move at row 0, column 9 lands at (470, 475) with the marker.
  ASSERT_NO_FATAL_FAILURE(OpponentMoves(0, 9));
  EXPECT_EQ(LastPiece()->transform().localPosition, Vec2(470, 475));
  ASSERT_TRUE(d->IsActive(kMarker));
  ExpectAt(*d, kMarker, {470, 475});
  EXPECT_TRUE(PumpUntil([&] { return d->IsActive(kTurn01); }));

  // A tap on an occupied cell does nothing.
  ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn(); }));
  EXPECT_TRUE(d->Tap(CellPath(0, 9)));
  EXPECT_EQ(PieceCount(), 2u);

  const int opponentRow[] = {7, 7, 7};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NO_FATAL_FAILURE(LocalMoves(2, 2 + i));
    ASSERT_NO_FATAL_FAILURE(OpponentMoves(opponentRow[i], i));
  }
  ASSERT_NO_FATAL_FAILURE(LocalMoves(2, 5));

  // Five in row 2: the server's line is (row 2, col 3, direction 2).
  ASSERT_TRUE(PumpUntil([&] { return mp().IsGameOver(); })) << "no game over";
  EXPECT_FALSE(d->IsActive(kTurn01));
  EXPECT_FALSE(d->IsActive(kTurn02));
  EXPECT_EQ(d->TextOf(kTimeOut), "");
  EXPECT_EQ(d->TextOf(kWins01), "1");
  EXPECT_EQ(d->TextOf(kWins02), "0");
  EXPECT_FALSE(d->IsInteractable(kExitMatch));
  EXPECT_EQ(PersistentData::totalWinCount, 6);
  EXPECT_NE(std::find(kit->calls().begin(), kit->calls().end(),
                      "ReportScore(6, " + GPGSIds::leaderboard_top_win_ranking + ")"),
            kit->calls().end());
  // A tap after game over does nothing.
  EXPECT_TRUE(d->Tap(CellPath(5, 5)));
  EXPECT_EQ(PieceCount(), 9u);

  d->RunFor(0.4);
  EXPECT_FALSE(d->IsActive(kWinLine)) << "the line waits 0.5 s";
  d->RunFor(0.15);
  ExpectLine(*d, {-160, 265}, 90, 20, 470);
  EXPECT_FALSE(d->IsActive(kMarker));
  ASSERT_NO_FATAL_FAILURE(ExpectDialog("YOU WIN", "1 - 0", kWinSound, false, false, 0.55));

  // Retry shrinks the dialog over 0.2 s and only then clears the board.
  ASSERT_TRUE(d->Tap(kRetryButton));
  d->RunFor(0.1);
  EXPECT_TRUE(d->IsActive(kDialog));
  EXPECT_EQ(PieceCount(), 9u);
  d->RunFor(0.15);
  EXPECT_FALSE(d->IsActive(kDialog));
  EXPECT_FALSE(d->IsActive(kFade));
  EXPECT_EQ(PieceCount(), 0u);
  EXPECT_FALSE(d->IsActive(kWinLine));
  EXPECT_TRUE(d->IsActive(kOverlay));
  EXPECT_TRUE(d->IsInteractable(kExitMatch));
  EXPECT_EQ(d->TextOf(kWins01), "1") << "the counts stay on screen";
  EXPECT_EQ(d->TextOf(kResult), "");

  // Second match: the opponent opens it; a local tap on its turn does nothing.
  ASSERT_NO_FATAL_FAILURE(StartMatch());
  ASSERT_TRUE(PumpUntil([&] { return d->IsActive(kTurn02); }));
  EXPECT_FALSE(mp().IsMyTurn());
  EXPECT_TRUE(d->IsActive(kOpens02)) << "the opener's tag is on the opponent's card";
  EXPECT_FALSE(d->IsActive(kOpens01));
  EXPECT_TRUE(d->Tap(CellPath(4, 4)));
  EXPECT_EQ(PieceCount(), 0u);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NO_FATAL_FAILURE(OpponentMoves(i, 0));
    ASSERT_NO_FATAL_FAILURE(LocalMoves(5 + i, 9));
  }
  ASSERT_NO_FATAL_FAILURE(OpponentMoves(4, 0));
  ASSERT_TRUE(PumpUntil([&] { return mp().IsGameOver(); }));
  EXPECT_EQ(d->TextOf(kWins01), "1");
  EXPECT_EQ(d->TextOf(kWins02), "1");
  EXPECT_EQ(PersistentData::totalWinCount, 6) << "a loss reports nothing";
  d->RunFor(0.55);
  // Column 0, rows 0 to 4: centred on (2, 0), vertical.
  ExpectLine(*d, {-475, 265}, 0, 20, 480);
  ASSERT_NO_FATAL_FAILURE(ExpectDialog("YOU LOST", "1 - 1", kLoseSound, false, false, 0.55));

  // Retry, then the opponent leaves between matches: play ends for good, without a winner.
  ASSERT_TRUE(d->Tap(kRetryButton));
  d->RunFor(0.3);
  ASSERT_TRUE(d->IsActive(kOverlay));
  opponent->room.leave();
  opponent.reset();
  ASSERT_TRUE(PumpUntil([&] { return mp().IsEndGame(); })) << "no end of play";
  ASSERT_NO_FATAL_FAILURE(ExpectDialog("END GAME", "1 - 1", kDrawSound, true));

  // Now neither the overlay (under the dim layer) nor retry starts anything; both still click.
  auto* screen = d->Find("GameCanvas")->GetComponent<MultiPlayerUIController>();
  const int clicks = CountEffect("sounds/button_click.wav");
  screen->OnClickTapToStart();
  screen->OnClickRetryButton();
  d->RunFor(0.3);
  EXPECT_EQ(CountEffect("sounds/button_click.wav"), clicks + 2);
  EXPECT_TRUE(d->IsActive(kOverlay));
  EXPECT_TRUE(d->IsActive(kDialog));
  EXPECT_FALSE(d->IsTappable(kOverlay));

  ASSERT_TRUE(d->Tap(kOkButton));
  ASSERT_TRUE(PumpUntil([&] { return d->engine().activeSceneIndex() == 0; })) << "OK goes back to the menu";
}

TEST_F(MultiPlayerTest, MarkerStaysOffWhenTheSettingIsOff) {
  PersistentData::Instance()->SaveSettings(true, 1.0f, true, 1.0f, false);
  ASSERT_FALSE(PersistentData::showLastMoveEnable);
  ASSERT_NO_FATAL_FAILURE(StartMultiplayer());
  ASSERT_NO_FATAL_FAILURE(StartMatch());
  ASSERT_NO_FATAL_FAILURE(LocalMoves(4, 4));
  ASSERT_NO_FATAL_FAILURE(OpponentMoves(0, 9));
  EXPECT_EQ(LastPiece()->transform().localPosition, Vec2(470, 475));
  EXPECT_FALSE(d->IsActive(kMarker));
}

TEST_F(MultiPlayerTest, ExitMatchAsksFirstCancelStaysOkGoesToTheMenu) {
  ASSERT_NO_FATAL_FAILURE(StartMultiplayer());
  ASSERT_TRUE(d->Tap(kExitMatch));
  d->RunFor(0.6);
  EXPECT_EQ(d->TextOf("DialogCanvas/ConfirmDialog/Message"), "Do you want to exit match ?");
  ASSERT_TRUE(d->Tap("DialogCanvas/ConfirmDialog/CancelButton"));
  d->RunFor(0.5);
  EXPECT_EQ(d->engine().activeSceneIndex(), 2);
  EXPECT_TRUE(d->Find("Match"));

  ASSERT_TRUE(d->Tap(kExitMatch));
  d->RunFor(0.6);
  ASSERT_TRUE(d->Tap("DialogCanvas/ConfirmDialog/OkButton"));
  ASSERT_TRUE(PumpUntil([&] { return d->engine().activeSceneIndex() == 0; }));
  // The controller left the room with the scene: the opponent sees the end of play.
  auto over = opponent->room.waitFor("gameOverEvent", 5s);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body.value("event", 0), 5);
}

// Game-over reports raised directly in a real room (so MyId is the session id),
// in one scene: the end-of-play cases come last because they latch.
TEST_F(MultiPlayerTest, GameOverTableResultsSoundsButtonsAndLeaderboard) {
  ASSERT_NO_FATAL_FAILURE(StartMultiplayer(false));
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const std::string me = nm->MyId();
  ASSERT_FALSE(me.empty());

  struct Case {
    GAME_EVENTS e;
    std::string winner;
    int totalBefore;
    const char* result;
    const char* sound;
    bool endGame;
    int totalAfter;  // a raised total is also reported
    int held;        // wins kept for when the total loads
  };
  const Case cases[] = {
      {GAME_EVENTS::GAME_DRAW, "", 5, "GAME DRAW", kDrawSound, false, 5, 0},
      {GAME_EVENTS::WIN_LOST, me, 5, "YOU WIN", kWinSound, false, 6, 0},
      {GAME_EVENTS::WIN_LOST, me, 1, "YOU WIN", kWinSound, false, 2, 0},
      {GAME_EVENTS::WIN_LOST, me, 0, "YOU WIN", kWinSound, false, 1, 0},
      {GAME_EVENTS::WIN_LOST, me, -1, "YOU WIN", kWinSound, false, -1, 1},
      {GAME_EVENTS::WIN_LOST, "someone-else", -1, "YOU LOST", kLoseSound, false, -1, 0},
      {GAME_EVENTS::WIN_LOST, "someone-else", 5, "YOU LOST", kLoseSound, false, 5, 0},
      {GAME_EVENTS::PLAYER_MOVE, me, 5, "", kDrawSound, false, 5, 0},
      {GAME_EVENTS::END_GAME, "", 5, "END GAME", kDrawSound, true, 5, 0},
      {GAME_EVENTS::END_GAME, me, 2, "YOU WIN", kWinSound, true, 3, 0},
      {GAME_EVENTS::END_GAME, "someone-else", 5, "YOU LOST", kLoseSound, true, 5, 0},
  };
  int wins = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("result ") + c.result + ", winner " + c.winner);
    PersistentData::totalWinCount = c.totalBefore;
    GPGSManager::winsBeforeTotal = 0;
    kit->ClearCalls();
    NetworkManager::OnTurnTimeOutEvent.Raise(15);
    EXPECT_EQ(d->TextOf(kTimeOut), "15");
    ++wins;
    NetworkManager::OnGameOverEvent.Raise(c.e, c.winner, Vec2(float(wins), 1.0f), Vector3(-1, -1, -1));
    EXPECT_TRUE(mp().IsGameOver());
    EXPECT_EQ(mp().IsEndGame(), c.endGame);
    EXPECT_EQ(d->TextOf(kTimeOut), "");
    EXPECT_EQ(d->TextOf(kWins01), std::to_string(wins));
    EXPECT_EQ(PersistentData::totalWinCount, c.totalAfter);
    EXPECT_EQ(GPGSManager::winsBeforeTotal, c.held);
    const bool reported = c.totalAfter != c.totalBefore;
    EXPECT_EQ(kit->calls().size(), reported ? 1u : 0u);
    if (reported) {
      EXPECT_EQ(kit->calls()[0], "ReportScore(" + std::to_string(c.totalAfter) + ", " +
                                     GPGSIds::leaderboard_top_win_ranking + ")");
    }
    ASSERT_NO_FATAL_FAILURE(
        ExpectDialog(c.result, std::to_string(wins) + " - 1", c.sound, c.endGame, /*wasOpen=*/d->IsActive(kDialog)));
    if (!c.endGame) {
      ASSERT_TRUE(d->Tap(kRetryButton));
      d->RunFor(0.3);
      EXPECT_FALSE(d->IsActive(kDialog));
      EXPECT_FALSE(mp().IsGameOver());
    }
  }
  // After the end of play retry does nothing (its button is hidden too), and a new match keeps the latch.
  EXPECT_FALSE(d->IsActive(kRetryButton));
  d->Find("GameCanvas")->GetComponent<MultiPlayerUIController>()->OnClickRetryButton();
  d->RunFor(0.3);
  EXPECT_TRUE(d->IsActive(kDialog));
  mp().SetNewMatch();
  EXPECT_TRUE(mp().IsEndGame());
}

// The winning line's anchor, angle and size for each direction code; a draw
// (no line) leaves the marker where it was.
TEST_F(MultiPlayerTest, WinLineFollowsTheDirectionTable) {
  ASSERT_NO_FATAL_FAILURE(StartMultiplayer(false));
  struct Case {
    int direct, row, col;
    bool shown;
    float angle, width, length;
  };
  const Case cases[] = {
      {1, 4, 0, true, 0, 20, 480},   {2, 2, 3, true, 90, 20, 470}, {3, 5, 5, true, 45, 20, 670},
      {4, 3, 6, true, -45, 20, 670}, {7, 1, 1, true, 0, 0, 0},     {-1, 0, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("direct " + std::to_string(c.direct));
    mp().SetNewMatch();
    // The opponent's last move, marked.
    NetworkManager::OnPlayerMoveEvent.Raise("opponent", 9, 9, 2);
    ASSERT_TRUE(d->IsActive(kMarker));
    NetworkManager::OnGameOverEvent.Raise(c.direct == -1 ? GAME_EVENTS::GAME_DRAW : GAME_EVENTS::WIN_LOST,
                                          "opponent", Vec2(0, 1), Vector3(float(c.row), float(c.col), float(c.direct)));
    d->RunFor(0.6);
    if (!c.shown) {
      EXPECT_FALSE(d->IsActive(kWinLine));
      EXPECT_TRUE(d->IsActive(kMarker)) << "no line: the marker stays";
      continue;
    }
    EXPECT_FALSE(d->IsActive(kMarker));
    ExpectLine(*d, CellCentre(c.row, c.col), c.angle, c.width, c.length);
  }
}

}  // namespace
}  // namespace matchtest
