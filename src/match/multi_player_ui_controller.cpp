/*
 * Drives the multiplayer screen's result dialog, start overlay and buttons, passing the player's
 * choices to the controller. Whether play has ended for good decides what is offered: a retry or
 * exit while it goes on, only OK back to the menu afterwards.
 */
#include "match/multi_player_ui_controller.hpp"

#include "match/multi_player_controller.hpp"

void MultiPlayerUIController::ShowGameOver(std::string result, std::string resultWinCount, int gameOverType,
                                           bool isEndGame) {
  StartRoutine(ShowGameOverDialog(std::move(result), std::move(resultWinCount), gameOverType, isEndGame));
}

void MultiPlayerUIController::ArrangeDialogButtons(bool isEndGame) {
  if (auto* b = gameOverDialogExitButton.get()) b->SetActive(!isEndGame);
  if (auto* b = gameOverDialogRetryButton.get()) b->SetActive(!isEndGame);
  if (auto* b = gameOverDialogOkButton.get()) b->SetActive(isEndGame);
}

void MultiPlayerUIController::OnClickTapToStart() {
  PlayClick();
  auto* c = controller.get();
  // After a result or the end of play the overlay stays until a retry.
  if (!c || c->IsGameOver() || c->IsEndGame()) return;
  if (auto* overlay = tapToStart.get()) overlay->SetActive(false);
  ShowWaitingForOpponent();
  c->SendReadyToStart();
}

void MultiPlayerUIController::OnClickRetryButton() {
  PlayClick();
  // The click still sounds, but no retry begins once play has ended for good.
  if (auto* c = controller.get(); c && c->IsEndGame()) return;
  Retry();
}

void MultiPlayerUIController::OnClickOKEndGameButton() {
  PlayClick();
  LoadMenu();
}

void MultiPlayerUIController::RetryFinished() {
  MatchScreen::RetryFinished();
  // The controller clears the board and the game-over state before the screen itself is reset.
  if (auto* c = controller.get()) c->SetNewMatch();
  ResetMatch();
}
