#include "match/single_player_controller.hpp"

#include <algorithm>

#include "match/single_player_ui_controller.hpp"
#include "match_services.hpp"

MatchScreen* SinglePlayerController::Screen() const { return uiController.get(); }

// The local player is always the room's first player.
int SinglePlayerController::LocalPieceType() const {
  const auto* nm = NetworkManager::Instance();
  return nm ? nm->FirstPlayer().PieceType : 0;
}

int SinglePlayerController::TurnSide(const std::string& currentTurnId) const {
  const auto* nm = NetworkManager::Instance();
  return nm && SameId(currentTurnId, nm->MyId()) ? 1 : 2;
}

MatchBoardController::Outcome SinglePlayerController::JudgeGameOver(GAME_EVENTS e, const std::string& winner) {
  const auto* nm = NetworkManager::Instance();
  switch (e) {
    case GAME_EVENTS::GAME_DRAW:
      return {GameStrings::MSG_GAME_DRAW, 2};
    case GAME_EVENTS::WIN_LOST:
      if (nm && SameId(winner, nm->MyId())) return {GameStrings::MSG_GAME_WIN, 1};
      return {GameStrings::MSG_GAME_LOST, 0};
    default:
      // No end of play against the AI: anything else, END_GAME included, has no result line.
      return {std::string(), 2};
  }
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
  RefreshUndo();
}

void SinglePlayerController::SendUndo() {
  if (IsGameOver() || !IsMyTurn() || placed_) return;
  if (auto* nm = NetworkManager::Instance()) nm->SendUndo();
}

void SinglePlayerController::OnUndo(const std::vector<std::pair<int, int>>& cells) {
  for (const auto& [x, y] : cells) RemovePiece(x, y);
  placed_ = false;
  HideLastMoveFlag();
  const int mine = LocalPieceType();
  if (!moves_.empty() && moves_.back().type != mine) ShowLastMoveFlag(moves_.back().x, moves_.back().y);
  RefreshUndo();
}

void SinglePlayerController::RefreshUndo() {
  auto* ui = uiController.get();
  const auto* nm = NetworkManager::Instance();
  if (!ui || !nm) return;
  const int mine = LocalPieceType();
  const bool haveMove = std::any_of(moves_.begin(), moves_.end(), [mine](const PlayedMove& m) { return m.type == mine; });
  // After a result the place below the board is the review bar's.
  ui->UpdateUndoButton(nm->UndoOffered() && !IsGameOver(), nm->UndoLeft(), IsMyTurn() && !placed_ && haveMove);
}

void SinglePlayerController::SendNewMatch() {
  if (auto* nm = NetworkManager::Instance()) nm->SendNewMatch();
}

void SinglePlayerController::OnNewMatch(int /*matchCount*/) {
  if (auto* ui = uiController.get()) ui->ResetMatch();
  RemoveWinLine();
  HideLastMoveFlag();
  ClearBoard();
  if (auto* ui = uiController.get()) ui->EnableExitMatchButton(true);
  SetIsGameOver(false);
  placed_ = false;
  RefreshUndo();
}
