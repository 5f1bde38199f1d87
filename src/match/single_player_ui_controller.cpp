#include "match/single_player_ui_controller.hpp"

#include "match/single_player_controller.hpp"
#include "match_services.hpp"

void SinglePlayerUIController::ShowGameOver(std::string result, std::string resultWinCount, int gameOverType) {
  StartRoutine(ShowGameOverDialog(std::move(result), std::move(resultWinCount), gameOverType, false));
}

void SinglePlayerUIController::OnClickTapToStart() {
  PlayClick();
  if (auto* overlay = tapToStart.get()) overlay->SetActive(false);
  if (auto* c = controller.get()) c->SendReadyToStart();
}

void SinglePlayerUIController::OnClickRetryButton() {
  PlayClick();
  Retry();
}

void SinglePlayerUIController::RetryFinished() {
  MatchScreen::RetryFinished();
  // The board, the line and the overlay wait for the server's new-match report.
  if (auto* c = controller.get()) c->SendNewMatch();
}
