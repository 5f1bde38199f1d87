// A match against the computer from the menu, a result and the next match.
#include "e2e_fixture.hpp"

namespace e2e {
namespace {

TEST_F(EndToEnd, SinglePlayerFromTheMenuToAResultAndANewMatch) {
  ASSERT_NO_FATAL_FAILURE(LogIn("Solo"));
  Go(Panel("MainMenuPanel/SinglePlayerButton"), SCREEN_NAME::SINGLE_PLAYER_MENU);
  ASSERT_TRUE(d().Tap(Panel("SinglePlayerPanel/StartButton")));
  ASSERT_NO_FATAL_FAILURE(AwaitGameScene(SceneId::SinglePlayerGame));
  EXPECT_EQ(d().TextOf("GameCanvas/Player01/Name"), "Solo");

  // The form's first choices: crosses, and the player opens the first match.
  ASSERT_TRUE(d().Tap(kOverlay));
  ASSERT_TRUE(StepUntil([&] { return Match().IsMyTurn(); }, 3000));
  EXPECT_TRUE(d().IsActive("GameCanvas/PlayerTurn01"));
  ASSERT_NO_FATAL_FAILURE(PlayToResult(server::kPieceX));
  const std::string result = AwaitResultDialog();
  ASSERT_TRUE(result == "YOU WIN" || result == "YOU LOST" || result == "GAME DRAW") << result;
  EXPECT_EQ(d().TextOf(kResultWinCount),
            std::string(result == "YOU WIN" ? "1 - 0" : result == "YOU LOST" ? "0 - 1" : "0 - 0"));
  const std::size_t pieces = PieceCount();
  ASSERT_GE(pieces, 9u);

  // Retry: the finished match stays on the board, the dialog gone, until the
  // server's new-match report brings the overlay back with an empty board.
  ASSERT_TRUE(d().Tap(kRetryButton));
  int framesWaiting = 0;  // frames with the dialog gone and no report yet
  ASSERT_TRUE(StepUntil([&] {
    if (d().IsActive(kOverlay)) return true;
    EXPECT_EQ(PieceCount(), pieces) << "the board was cleared before the new-match report";
    framesWaiting += !d().IsActive(kDialog);
    return false;
  }));
  EXPECT_GE(framesWaiting, 1);
  d().Step();  // the removed pieces go at the end of the frame
  EXPECT_EQ(PieceCount(), 0u);
  EXPECT_FALSE(d().IsActive(kWinLine));
  EXPECT_FALSE(d().IsActive(kMarker));
  EXPECT_TRUE(d().IsInteractable(kExitMatch));

  // The new match: the computer opens this one, its move marked.
  ASSERT_TRUE(d().Tap(kOverlay));
  ASSERT_TRUE(StepUntil([&] { return PieceCount() == 1 && Match().IsMyTurn(); }, 3000));
  EXPECT_EQ(d().Find(kPieces)->GetChild(0)->name(), "PieceO");
  EXPECT_TRUE(d().IsActive(kMarker));
  EXPECT_TRUE(d().IsActive("GameCanvas/PlayerTurn01"));
  EXPECT_FALSE(d().IsActive(kDialog));

  // Leaving mid-match asks first; OK goes back to the main menu.
  ASSERT_TRUE(d().Tap(kExitMatch));
  d().RunFor(0.6);
  ASSERT_TRUE(d().Tap("DialogCanvas/ConfirmDialog/OkButton"));
  ASSERT_TRUE(StepUntil([&] { return OnScreen(SCREEN_NAME::MAIN_MENU); }));
  EXPECT_EQ(d().TextOf(kProfileName), "Playing as Solo");
}

}  // namespace
}  // namespace e2e
