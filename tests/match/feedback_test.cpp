// What the match screens tell the player beyond the board itself: whose card
// is whose, why a match ended, what the opponent is doing between matches,
// the last seconds of a turn, and the small answers to taps.
#include "match/board_frame.hpp"
#include "match/match_effects.hpp"
#include "match/multi_player_ui_controller.hpp"
#include "match_fixture.hpp"
#include "dialogs/ui_dialog_manager.hpp"

namespace matchtest {
namespace {

constexpr const char* kWaiting = "GameCanvas/WaitingForOpponent";
constexpr const char* kWaitingLabel = "GameCanvas/WaitingForOpponent/Label";
constexpr const char* kHint = "GameCanvas/TapToStart/Hint";
constexpr const char* kDetail = "GameOverCanvas/GameOverDialog/Detail";
constexpr const char* kNote = "GameOverCanvas/GameOverDialog/Note";
constexpr const char* kWinsCaption = "GameOverCanvas/GameOverDialog/WinsCaption";
constexpr const char* kViewBoard = "GameOverCanvas/GameOverDialog/ViewBoardButton";
constexpr const char* kShowResult = "GameOverCanvas/ShowResultButton";
constexpr const char* kCelebration = "GameOverCanvas/Celebration";
constexpr const char* kFlash = "GameCanvas/Board/OccupiedFlash";
constexpr const char* kTickSound = "sounds/turn_timeout.wav";

class FeedbackTest : public MatchTest {
 protected:
  void OpponentMoves(int row, int col, int piece = 2) {
    ASSERT_TRUE(OpponentAwaitsTurn()) << "the opponent never got the turn";
    const std::size_t before = PieceCount();
    ASSERT_TRUE(opponent->room.move(row, col, piece));
    ASSERT_TRUE(PumpUntil([&] { return PieceCount() == before + 1; })) << "opponent move not drawn";
  }
  void LocalMoves(int row, int col) {
    ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn(); })) << "the local turn never came";
    ASSERT_TRUE(d->Tap(CellPath(row, col)));
  }
  engine::ui::Color ResultColour() const { return d->Get<engine::ui::Text>(kResult)->color; }
};

TEST_F(FeedbackTest, WaitingForTheOpponentThenAWinTheBoardBehindTheDialogARematchAskAndALeave) {
  ASSERT_NO_FATAL_FAILURE(StartMultiplayer());
  EXPECT_EQ(d->TextOf("GameCanvas/Player01/YouTag/Label"), "YOU");
  EXPECT_EQ(d->TextOf("GameCanvas/Player01/Name"), "Alice");
  EXPECT_FALSE(d->Find("GameCanvas/Player02/YouTag")) << "only your own card says YOU";
  EXPECT_EQ(d->TextOf(kHint), "Five in a row wins");

  // The local tap alone does not start the match: the screen says who it waits for.
  ASSERT_TRUE(d->Tap(kOverlay));
  EXPECT_TRUE(d->IsActive(kWaiting));
  EXPECT_EQ(d->TextOf(kWaitingLabel), "Waiting for Bob to start\u2026");
  d->RunFor(0.5);
  EXPECT_TRUE(d->IsActive(kWaiting)) << "still waiting while the opponent has not tapped";
  ASSERT_TRUE(opponent->room.ready());
  ASSERT_TRUE(PumpUntil([&] { return !mp().CurrentTurn().empty(); }));
  EXPECT_FALSE(d->IsActive(kWaiting)) << "the start of the match ends the wait";

  // A piece lands large and settles; a tap on it flashes the cell and places nothing.
  ASSERT_NO_FATAL_FAILURE(LocalMoves(2, 1));
  EXPECT_GT(LastPiece()->transform().localScale.x, 1.1f);
  d->RunFor(0.25);
  EXPECT_FLOAT_EQ(LastPiece()->transform().localScale.x, 1.0f);
  EXPECT_FALSE(d->IsActive(kFlash));
  ASSERT_TRUE(d->Tap(CellPath(2, 1)));
  EXPECT_TRUE(d->IsActive(kFlash));
  EXPECT_EQ(d->AnchoredPosition(kFlash), CellCentre(2, 1));
  EXPECT_EQ(PieceCount(), 1u);
  d->RunFor(0.5);
  EXPECT_FALSE(d->IsActive(kFlash)) << "the flash is brief";

  for (int i = 0; i < 4; ++i) {
    ASSERT_NO_FATAL_FAILURE(OpponentMoves(7, i));
    ASSERT_NO_FATAL_FAILURE(LocalMoves(2, 2 + i));
  }
  ASSERT_TRUE(PumpUntil([&] { return mp().IsGameOver(); }));
  d->RunFor(2.1);
  ASSERT_TRUE(d->IsActive(kDialog));
  EXPECT_EQ(d->TextOf(kResult), "YOU WIN");
  EXPECT_EQ(d->TextOf(kDetail), "Five in a row!");
  EXPECT_EQ(d->TextOf(kWinsCaption), "WINS: YOU - Bob");
  EXPECT_EQ(d->TextOf(kResultWinCount), "1 - 0");
  EXPECT_TRUE(d->IsActive(kCelebration)) << "a win is celebrated";
  const engine::ui::Color winColour = ResultColour();

  // The dialog steps aside for the final board and comes back.
  ASSERT_TRUE(d->Tap(kViewBoard));
  EXPECT_FALSE(d->IsActive(kDialog));
  EXPECT_FALSE(d->IsActive(kFade));
  EXPECT_TRUE(d->IsActive(kShowResult));
  EXPECT_EQ(PieceCount(), 9u) << "the board stays as it ended";
  ASSERT_TRUE(d->Tap(kShowResult));
  d->RunFor(0.4);
  EXPECT_TRUE(d->IsActive(kDialog));
  EXPECT_FALSE(d->IsActive(kShowResult));
  EXPECT_FLOAT_EQ(d->Scale(kDialog).x, 1.0f);

  // The opponent asks for another match before the local player has chosen.
  EXPECT_EQ(d->TextOf(kNote), "");
  ASSERT_TRUE(opponent->room.ready());
  ASSERT_TRUE(PumpUntil([&] { return d->TextOf(kNote) == "Bob wants a rematch"; }));
  ASSERT_TRUE(d->Tap(kRetryButton));
  d->RunFor(0.3);
  ASSERT_TRUE(d->IsActive(kOverlay));
  EXPECT_EQ(d->TextOf(kHint), "Bob is ready: tap to start");

  // Second match: the opponent opens it and wins; a loss looks different and is not celebrated.
  ASSERT_TRUE(d->Tap(kOverlay));
  // The opponent was ready first, so the local tap starts the match at once.
  ASSERT_TRUE(PumpUntil([&] { return !d->IsActive(kWaiting); }));
  d->RunFor(3.0);
  EXPECT_FALSE(d->IsActive(kCelebration)) << "the confetti is over";
  for (int i = 0; i < 4; ++i) {
    ASSERT_NO_FATAL_FAILURE(OpponentMoves(i, 0));
    ASSERT_NO_FATAL_FAILURE(LocalMoves(5 + i, 9));
  }
  ASSERT_NO_FATAL_FAILURE(OpponentMoves(4, 0));
  ASSERT_TRUE(PumpUntil([&] { return mp().IsGameOver(); }));
  d->RunFor(2.1);
  EXPECT_EQ(d->TextOf(kResult), "YOU LOST");
  EXPECT_EQ(d->TextOf(kDetail), "Bob made five in a row");
  EXPECT_FALSE(d->IsActive(kCelebration));
  EXPECT_NE(ResultColour(), winColour);

  // The opponent leaves instead of playing again: the result names them, and the wait ends.
  ASSERT_TRUE(d->Tap(kRetryButton));
  d->RunFor(0.3);
  ASSERT_TRUE(d->Tap(kOverlay));
  EXPECT_TRUE(d->IsActive(kWaiting));
  ASSERT_TRUE(opponent->room.leave());  // on purpose: no rejoin grace
  opponent.reset();
  ASSERT_TRUE(PumpUntil([&] { return mp().IsEndGame(); }));
  EXPECT_FALSE(d->IsActive(kWaiting));
  d->RunFor(2.1);
  EXPECT_EQ(d->TextOf(kResult), "END GAME");
  EXPECT_EQ(d->TextOf(kDetail), "Bob left the match");
  EXPECT_TRUE(d->IsActive(kOkButton));
}

// The clock's last five seconds and a turn lost on time, in a real room, by reports raised here.
TEST_F(FeedbackTest, LastSecondsAreUrgentAndATimeOutIsNamedInTheResult) {
  ASSERT_NO_FATAL_FAILURE(StartMultiplayer());
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_TRUE(opponent->room.ready());
  ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn(); }));
  auto* clock = d->Get<engine::ui::Text>(kTimeOut);
  auto* pulse = d->Get<PopScale>("GameCanvas/Score/TimeOut");
  ASSERT_TRUE(clock && pulse);

  NetworkManager::OnTurnTimeOutEvent.Raise(6);
  const engine::ui::Color calm = clock->color;
  EXPECT_FALSE(pulse->isPlaying());
  EXPECT_EQ(CountEffect(kTickSound), 0);
  NetworkManager::OnTurnTimeOutEvent.Raise(5);
  EXPECT_NE(clock->color, calm) << "five seconds left turn the clock red";
  EXPECT_TRUE(pulse->isPlaying());
  EXPECT_EQ(CountEffect(kTickSound), 1) << "a tick on the local turn";
  d->RunFor(0.5);
  EXPECT_FALSE(pulse->isPlaying());
  NetworkManager::OnTurnTimeOutEvent.Raise(4);
  EXPECT_EQ(CountEffect(kTickSound), 2);

  // On the opponent's turn the clock beats without ticking.
  NetworkManager::OnTurnChangeEvent.Raise(opponent->id());
  NetworkManager::OnTurnTimeOutEvent.Raise(3);
  EXPECT_TRUE(pulse->isPlaying());
  EXPECT_EQ(CountEffect(kTickSound), 2);

  // A win without a line is a turn lost on time.
  NetworkManager::OnGameOverEvent.Raise(GAME_EVENTS::WIN_LOST, nm->MyId(), Vec2(1, 0), Vector3(-1, -1, -1));
  EXPECT_EQ(clock->color, calm) << "the game over clears the urgency";
  d->RunFor(2.1);
  EXPECT_EQ(d->TextOf(kResult), "YOU WIN");
  EXPECT_EQ(d->TextOf(kDetail), "Bob's time ran out");
  ASSERT_TRUE(d->Tap(kRetryButton));
  d->RunFor(0.3);
  EXPECT_EQ(d->TextOf(kDetail), "") << "the retry clears the old reason";
  NetworkManager::OnGameOverEvent.Raise(GAME_EVENTS::WIN_LOST, opponent->id(), Vec2(1, 1), Vector3(-1, -1, -1));
  d->RunFor(2.1);
  EXPECT_EQ(d->TextOf(kResult), "YOU LOST");
  EXPECT_EQ(d->TextOf(kDetail), "Your time ran out");
}

// A player who joins someone else's match is seated second, yet still sees
// their own card on the left and their own wins first.
TEST_F(FeedbackTest, TheJoiningPlayerSeesTheirOwnCardFirstAndTheirWinsFirst) {
  opponent = std::make_unique<Opponent>();
  ASSERT_TRUE(opponent->lobby.connect(server.port()));
  auto options = proto::Value::map();
  options.set("create", true);
  options.set("roomName", "Bob's match");
  options.set("roomMessage", "hi");
  options.set("playerName", "Bob");
  options.set("countryCode", "de");
  options.set("pieceType", 1);
  options.set("enableTurnTimeout", 1);
  auto reply = opponent->lobby.join("MultiPlayerRoom", options);
  ASSERT_TRUE(reply.ok) << reply.error;
  ASSERT_TRUE(opponent->room.join(server.port(), reply.roomId, opponent->lobby.lastOptions(),
                                  opponent->lobby.clientId()));
  nm->JoinRoom(reply.roomId, "", "Alice");
  ASSERT_TRUE(PumpUntil([&] { return readyToStart; })) << "no ready-to-start report";
  ASSERT_EQ(nm->SecondPlayer().Name, "Alice");
  ASSERT_NO_FATAL_FAILURE(LoadGameScene(SceneId::MultiPlayerGame));

  EXPECT_EQ(d->TextOf("GameCanvas/Player01/Name"), "Alice");
  EXPECT_EQ(d->TextOf("GameCanvas/Player02/Name"), "Bob");
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_TRUE(opponent->room.ready());
  // The creator opens: the turn is on the opponent's card, on the right.
  ASSERT_TRUE(PumpUntil([&] { return d->IsActive(kTurn02); }));
  EXPECT_FALSE(d->IsActive(kTurn01));
  EXPECT_TRUE(d->IsActive(kOpens02)) << "the creator's card says it opens";
  EXPECT_FALSE(d->IsActive(kOpens01));
  ASSERT_NO_FATAL_FAILURE(OpponentMoves(0, 0, 1));
  ASSERT_TRUE(PumpUntil([&] { return d->IsActive(kTurn01); })) << "the local turn lights the left card";

  // The creator (first seat) has won once: the count reads 0 - 1 for the local player.
  NetworkManager::OnGameOverEvent.Raise(GAME_EVENTS::WIN_LOST, opponent->id(), Vec2(1, 0), Vector3(2, 0, 1));
  EXPECT_EQ(d->TextOf(kWins01), "0");
  EXPECT_EQ(d->TextOf(kWins02), "1");
  d->RunFor(2.1);
  EXPECT_EQ(d->TextOf(kResult), "YOU LOST");
  EXPECT_EQ(d->TextOf(kResultWinCount), "0 - 1");
}

// Desktop keys in a match: Escape is the exit-match button (which asks) or
// brings the result back over the board; the window's close button asks too.
TEST_F(FeedbackTest, EscapeAndTheWindowCloseAskBeforeLeavingAMatch) {
  using Key = engine::ui::Ui::Key;
  ASSERT_NO_FATAL_FAILURE(StartMultiplayer());
  auto* dialogs = UIDialogManager::Instance();
  d->ui().RequestClose(d->engine());
  EXPECT_FALSE(d->engine().quitRequested()) << "mid-match the close button asks first";
  d->RunFor(0.6);
  EXPECT_EQ(d->TextOf("DialogCanvas/ConfirmDialog/Message"), GameStrings::MSG_CONFIRM_QUIT_GAME);
  d->PressKey(Key::Escape);  // cancels the question
  d->RunFor(0.4);
  EXPECT_FALSE(dialogs->AnyDialogUp());
  EXPECT_FALSE(d->engine().quitRequested());

  d->PressKey(Key::Escape);  // the exit-match button
  d->RunFor(0.6);
  EXPECT_EQ(d->TextOf("DialogCanvas/ConfirmDialog/Message"), GameStrings::MSG_CONFIRM_EXIT_MATCH);
  d->PressKey(Key::Escape);
  d->RunFor(0.4);
  EXPECT_EQ(d->engine().activeSceneIndex(), 2) << "cancel stays in the match";

  // After a result, Escape from the board brings the dialog back.
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_TRUE(opponent->room.ready());
  ASSERT_TRUE(PumpUntil([&] { return mp().IsMyTurn(); }));
  NetworkManager::OnGameOverEvent.Raise(GAME_EVENTS::GAME_DRAW, "", Vec2(0, 0), Vector3(-1, -1, -1));
  d->RunFor(2.1);
  EXPECT_EQ(d->TextOf(kDetail), "Nobody made five in a row");
  ASSERT_TRUE(d->Tap(kViewBoard));
  d->PressKey(Key::Escape);
  EXPECT_TRUE(d->IsActive(kDialog));
  EXPECT_FALSE(d->IsActive(kShowResult));

  // With the dialog up, Escape is its EXIT: back to the menu; there the close button quits at once.
  d->PressKey(Key::Escape);
  ASSERT_TRUE(PumpUntil([&] { return d->engine().activeSceneIndex() == 0; }));
  d->RunFor(1.2);
  d->ui().RequestClose(d->engine());
  EXPECT_TRUE(d->engine().quitRequested());
}

}  // namespace
}  // namespace matchtest
