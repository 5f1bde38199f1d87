/*
 * Runs a match against the AI, judging its result and handling undo and new matches. Undo and
 * new-match requests only go out through the network manager; the board changes when the matching
 * event comes back. RefreshUndo works out the undo button afresh from the current state, so it
 * runs after every event that may alter it.
 */
#include "match/single_player_controller.hpp"

#include <algorithm>

#include "core/game_strings.hpp"
#include "core/game_types.hpp"
#include "match/single_player_ui_controller.hpp"
#include "network/network_manager.hpp"

MatchScreen* SinglePlayerController::Screen() const { return uiController.get(); }

int SinglePlayerController::TurnSide(const std::string& currentTurnId) const {
  const auto* nm = NetworkManager::Instance();
  // Side 1 is the local player; any other id, or no network manager, gives side 2.
  return nm && SameId(currentTurnId, nm->MyId()) ? 1 : 2;
}

// No end of play against the AI: anything but a draw, a win or a loss has no result line.
MatchBoardController::Outcome SinglePlayerController::JudgeGameOver(GAME_EVENTS e, const std::string& winner) {
  SyncSeats();
  return OutcomeOf(model_.OnGameOverReport(e, winner, /*multiplayer=*/false).result);
}

void SinglePlayerController::ShowGameOver(const std::string& result, const std::string& resultWinCount,
                                          int gameOverType) {
  if (auto* ui = uiController.get()) ui->ShowGameOver(result, resultWinCount, gameOverType);
}

void SinglePlayerController::SubscribeMore(std::vector<engine::Subscription>& out) {
  out.push_back(NetworkManager::OnNewMatchEvent.Add([this](int matchCount) { OnNewMatch(matchCount); }));
  out.push_back(NetworkManager::OnUndoEvent.Add(
      [this](std::vector<std::pair<int, int>> cells, int) { OnUndo(cells); }));
  out.push_back(NetworkManager::OnUndoInfoEvent.Add([this] { RefreshUndo(); }));
  // The turn decides whether the button can be used.
  out.push_back(NetworkManager::OnTurnChangeEvent.Add([this](std::string) { RefreshUndo(); }));
  out.push_back(NetworkManager::OnPlayerMoveEvent.Add([this](std::string, int, int, int) { RefreshUndo(); }));
  out.push_back(NetworkManager::OnGameOverEvent.Add(
      [this](GAME_EVENTS, std::string, engine::Vec2, Vector3) { RefreshUndo(); }));
  // Sets the button at once, without waiting for the first event.
  RefreshUndo();
}

void SinglePlayerController::SendUndo() {
  // Undo is asked for only in the player's own turn, before a piece is placed in it.
  if (IsGameOver() || !IsMyTurn() || model_.HasPlaced()) return;
  if (auto* nm = NetworkManager::Instance()) nm->SendUndo();
}

void SinglePlayerController::OnUndo(const std::vector<std::pair<int, int>>& cells) {
  for (const auto& [x, y] : cells) RemovePiece(x, y);
  // The turn is open again, so the player may place a piece.
  model_.SetPlaced(false);
  HideLastMoveFlag();
  const int mine = LocalPieceType();
  const auto& moves = Moves();
  // Only the opponent's move gets the flag. If the moves were mine, AI, mine, AI and the last two
  // are gone, it goes to the AI's first move; with an empty list or my own move last, it stays
  // hidden.
  if (!moves.empty() && moves.back().type != mine) ShowLastMoveFlag(moves.back().x, moves.back().y);
  RefreshUndo();
}

void SinglePlayerController::RefreshUndo() {
  auto* ui = uiController.get();
  const auto* nm = NetworkManager::Instance();
  if (!ui || !nm) return;
  const int mine = LocalPieceType();
  // When the AI has opened and the player has not moved yet, there is no own move to take back, so
  // the button can show but not be used.
  const bool haveMove = std::any_of(Moves().begin(), Moves().end(), [mine](const PlayedMove& m) { return m.type == mine; });
  // After a result the place below the board is the review bar's.
  ui->UpdateUndoButton(nm->UndoOffered() && !IsGameOver(), nm->UndoLeft(), IsMyTurn() && !model_.HasPlaced() && haveMove);
}

void SinglePlayerController::SendNewMatch() {
  if (auto* nm = NetworkManager::Instance()) nm->SendNewMatch();
}

// RefreshUndo comes last because it reads the moves, the game-over state and the placed flag reset
// above it.
void SinglePlayerController::OnNewMatch(int /*matchCount*/) {
  if (auto* ui = uiController.get()) ui->ResetMatch();
  RemoveWinLine();
  HideLastMoveFlag();
  ClearBoard();
  if (auto* ui = uiController.get()) ui->EnableExitMatchButton(true);
  SetIsGameOver(false);
  model_.SetPlaced(false);
  RefreshUndo();
}
