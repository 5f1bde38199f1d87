// A private match with the bot: from the first start to two results and back.
#include "e2e_fixture.hpp"

namespace e2e {
namespace {

TEST_F(EndToEnd, PrivateMatchWithTheBotFromTheMenuToTwoResultsAndBack) {
  ASSERT_NO_FATAL_FAILURE(LogIn("Alice"));

  // Open a private match and wait in it.
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomName"), "Friday duel"));
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomMsg"), "bring it"));
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputPassword"), "s3cret"));
  Go(Panel("MpCreateRoomPanel/CreateButton"), SCREEN_NAME::MP_WAITING_ROOM_MENU);
  EXPECT_EQ(d().TextOf(Panel("MpWaitingRoomPanel/ListPlayers/PlayerSlot1/Name")), "Alice");

  // The weakest bot finds the match by name and enters with the password.
  BotProcess bot({"--url", server_->url(), "--room-name", "Friday duel", "--password", "s3cret", "--level", "0",
                  "--name", "Robo", "--country", "de", "--wait", "20"});
  ASSERT_TRUE(bot.started());
  ASSERT_NO_FATAL_FAILURE(AwaitGameScene(SceneId::MultiPlayerGame)) << bot.log();
  EXPECT_EQ(d().TextOf("GameCanvas/Player01/Name"), "Alice");
  EXPECT_EQ(d().TextOf("GameCanvas/Player02/Name"), "Robo");
  EXPECT_EQ(d().TextOf("GameCanvas/Player02/CountryName"), "Germany");
  EXPECT_EQ(PieceCount(), 0u);

  // Two matches; the score and the dialog's count follow the results. The
  // creator plays crosses (the form's first choice) and opens the first match.
  int mine = 0, theirs = 0;
  for (int match = 1; match <= 2; ++match) {
    SCOPED_TRACE("match " + std::to_string(match));
    ASSERT_TRUE(d().Tap(kOverlay));
    EXPECT_FALSE(d().IsActive(kOverlay));
    if (match == 1) {
      ASSERT_TRUE(StepUntil([&] { return Match().IsMyTurn(); }, 3000)) << bot.log();
      EXPECT_TRUE(d().IsActive("GameCanvas/PlayerTurn01"));
      EXPECT_FALSE(d().IsActive("GameCanvas/PlayerTurn02"));
    } else {
      // The bot opens the second: its piece comes first.
      ASSERT_TRUE(StepUntil([&] { return PieceCount() == 1; }, 3000)) << bot.log();
      EXPECT_EQ(d().Find(kPieces)->GetChild(0)->name(), "PieceO");
      EXPECT_TRUE(d().IsActive(kMarker));
    }
    ASSERT_NO_FATAL_FAILURE(PlayToResult(server::kPieceX)) << bot.log();
    EXPECT_FALSE(d().IsInteractable(kExitMatch));

    const std::string result = AwaitResultDialog();
    ASSERT_TRUE(result == "YOU WIN" || result == "YOU LOST" || result == "GAME DRAW") << result;
    mine += result == "YOU WIN";
    theirs += result == "YOU LOST";
    EXPECT_EQ(d().TextOf(kResultWinCount), std::to_string(mine) + " - " + std::to_string(theirs));
    EXPECT_EQ(d().TextOf(kWins01), std::to_string(mine));
    EXPECT_EQ(d().TextOf(kWins02), std::to_string(theirs));
    EXPECT_TRUE(d().IsActive(kExitButton));
    EXPECT_TRUE(d().IsActive(kRetryButton));
    EXPECT_EQ(d().IsActive(kWinLine), result != "GAME DRAW");

    if (match == 1) {
      // Retry: the dialog goes, the board empties and the overlay invites the next match.
      ASSERT_TRUE(d().Tap(kRetryButton));
      ASSERT_TRUE(StepUntil([&] { return !d().IsActive(kDialog); }, 60));
      d().Step();
      EXPECT_EQ(PieceCount(), 0u);
      EXPECT_FALSE(d().IsActive(kWinLine));
      EXPECT_TRUE(d().IsTappable(kOverlay));
    }
  }

  // Exit from the result: back on the main menu, and the bot sees play end and leaves.
  ASSERT_TRUE(d().Tap(kExitButton));
  ASSERT_TRUE(StepUntil([&] { return OnScreen(SCREEN_NAME::MAIN_MENU); }));
  EXPECT_TRUE(d().IsActive(Panel("MainMenuPanel")));
  EXPECT_EQ(d().TextOf(kProfileName), "Playing as Alice");
  EXPECT_TRUE(Connected());
  ASSERT_TRUE(StepUntil([&] { return bot.exitStatus() != -1; }, 3000)) << bot.log();
  EXPECT_EQ(bot.exitStatus(), 0) << bot.log();
}

}  // namespace
}  // namespace e2e
