/*
 * Connects the single-player screen's buttons to its controller and shows the result dialog and
 * undo button. Tapping to start closes the overlay at once, while a finished retry only asks the
 * controller for a new match.
 */
#include "match/single_player_ui_controller.hpp"

#include "match/single_player_controller.hpp"

void SinglePlayerUIController::ShowGameOver(std::string result, std::string resultWinCount, int gameOverType) {
  // The last argument is fixed at false, as play against the AI has no end for good.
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

void SinglePlayerUIController::OnClickUndoButton() {
  PlayClick();
  if (auto* c = controller.get()) c->SendUndo();
}

void SinglePlayerUIController::UpdateUndoButton(bool offered, int left, bool usable) {
  auto* button = undoButton.get();
  if (!button) return;
  button->gameObject().SetActive(offered);
  if (!offered) return;
  // With none left, an offered button stays visible as "UNDO (0)" but cannot be pressed.
  button->SetInteractable(usable && left > 0);
  if (auto* label = undoLabel.get()) label->SetText("UNDO (" + std::to_string(left) + ")");
}
