#pragma once
// The multiplayer match screen: the first player of the room on side 1, the
// second on side 2, whichever is local; the game-over dialog offers exit and
// retry, or only OK once the server has ended play in the room.

#include "match/match_screen.hpp"

class MultiPlayerController;

class MultiPlayerUIController : public MatchScreen {
 public:
  engine::Ref<MultiPlayerController> controller;
  engine::Ref<engine::GameObject> gameOverDialogExitButton;
  engine::Ref<engine::GameObject> gameOverDialogRetryButton;
  engine::Ref<engine::GameObject> gameOverDialogOkButton;

  // Starts the delayed game-over dialog.
  void ShowGameOver(std::string result, std::string resultWinCount, int gameOverType, bool isEndGame);

  void OnClickTapToStart();
  void OnClickRetryButton();
  void OnClickOKEndGameButton();

 protected:
  void ArrangeDialogButtons(bool isEndGame) override;
  void RetryFinished() override;
};
