#pragma once
// The single-player match screen: the local player on side 1, the AI on
// side 2. Retry asks the server for a new match; the overlay is not guarded.

#include "match/match_screen.hpp"

class SinglePlayerController;

class SinglePlayerUIController : public MatchScreen {
 public:
  engine::Ref<SinglePlayerController> controller;
  // Optional: the take-back button and its label, shown only when the server offers it.
  engine::Ref<engine::ui::Button> undoButton;
  engine::Ref<engine::ui::Text> undoLabel;

  void ShowGameOver(std::string result, std::string resultWinCount, int gameOverType);

  void OnClickTapToStart();
  void OnClickRetryButton();
  void OnClickUndoButton();
  // Shows the button when offered, with the take-backs left; usable only on
  // the player's own turn once the player has a move on the board.
  void UpdateUndoButton(bool offered, int left, bool usable);

 protected:
  void RetryFinished() override;
};
