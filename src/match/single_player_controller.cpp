#include "match/single_player_controller.hpp"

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
}
