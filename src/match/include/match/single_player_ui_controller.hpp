#pragma once
// The single-player match screen: the local player on side 1, the AI on
// side 2. Retry asks the server for a new match; the overlay is not guarded.

#include "match/match_screen.hpp"

class SinglePlayerController;

class SinglePlayerUIController : public MatchScreen {
 public:
  engine::Ref<SinglePlayerController> controller;

  void ShowGameOver(std::string result, std::string resultWinCount, int gameOverType);

  void OnClickTapToStart();
  void OnClickRetryButton();

 protected:
  void RetryFinished() override;
};
