#include "match/multi_player_controller.hpp"

#include "core/game_strings.hpp"
#include "core/game_types.hpp"
#include "match/multi_player_ui_controller.hpp"
#include "network/network_manager.hpp"
#include "services/gpgs_manager.hpp"
#include "services/persistent_data.hpp"

MatchScreen* MultiPlayerController::Screen() const { return uiController.get(); }

bool MultiPlayerController::IsPlayer01Turn() const { return Model().IsFirstSeatTurn(); }

// Side 1 is the local player's card, so the sides swap when the room seated them second.
int MultiPlayerController::TurnSide(const std::string&) const {
  const bool firstSide = IsPlayer01Turn() != Model().LocalPlaysSecond();
  return firstSide ? 1 : 2;
}

MatchBoardController::Outcome MultiPlayerController::JudgeGameOver(GAME_EVENTS e, const std::string& winner) {
  SyncSeats();
  const match::GameOverReport report = model_.OnGameOverReport(e, winner, /*multiplayer=*/true);
  if (report.endedForGood) isEndGame_ = true;
  const bool leaderboard = report.leaderboardWin;
  const Outcome out = OutcomeOf(report.result);
  // A loaded total, 0 included, is raised and reported; a win made before the
  // total has loaded is held and counted when it loads.
  if (leaderboard) {
    if (PersistentData::totalWinCount >= 0) {
      PersistentData::totalWinCount += 1;
      if (auto* gpgs = GPGSManager::Instance()) gpgs->AddScoreToLeaderBorad(PersistentData::totalWinCount);
    } else {
      GPGSManager::winsBeforeTotal += 1;
    }
  }
  return out;
}

void MultiPlayerController::ShowGameOver(const std::string& result, const std::string& resultWinCount,
                                         int gameOverType) {
  if (auto* ui = uiController.get()) ui->ShowGameOver(result, resultWinCount, gameOverType, isEndGame_);
}

void MultiPlayerController::SetNewMatch() {
  RemoveWinLine();
  HideLastMoveFlag();
  ClearBoard();
  if (auto* ui = uiController.get()) ui->EnableExitMatchButton(true);
  SetIsGameOver(false);
  model_.SetPlaced(false);
}

void MultiPlayerController::SubscribeMore(std::vector<engine::Subscription>& out) {
  out.push_back(NetworkManager::OnPlayerReadyEvent.Add([this](std::string id) {
    const auto* nm = NetworkManager::Instance();
    // Our own readiness is known already; the opponent's is news while the room waits.
    if (!nm || SameId(id, nm->MyId()) || IsEndGame()) return;
    if (auto* ui = uiController.get()) ui->OnOpponentReady();
  }));
}
