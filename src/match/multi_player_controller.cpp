#include "match/multi_player_controller.hpp"

#include "match/multi_player_ui_controller.hpp"
#include "match_services.hpp"

MatchScreen* MultiPlayerController::Screen() const { return uiController.get(); }

bool MultiPlayerController::IsPlayer01Turn() const {
  const auto* nm = NetworkManager::Instance();
  return nm && SameId(CurrentTurn(), nm->FirstPlayer().Id);
}

int MultiPlayerController::LocalPieceType() const {
  const auto* nm = NetworkManager::Instance();
  if (!nm) return 0;
  return IsPlayer01Turn() ? nm->FirstPlayer().PieceType : nm->SecondPlayer().PieceType;
}

// Side 1 is the local player's card, so the sides swap when the room seated them second.
int MultiPlayerController::TurnSide(const std::string&) const {
  const bool firstSide = IsPlayer01Turn() != LocalPlaysSecond();
  return firstSide ? 1 : 2;
}

MatchBoardController::Outcome MultiPlayerController::JudgeGameOver(GAME_EVENTS e, const std::string& winner) {
  const auto* nm = NetworkManager::Instance();
  const bool localWinner = nm && SameId(winner, nm->MyId());
  Outcome out;
  bool leaderboard = false;
  switch (e) {
    case GAME_EVENTS::GAME_DRAW:
      out = {GameStrings::MSG_GAME_DRAW, 2};
      break;
    case GAME_EVENTS::WIN_LOST:
      out = localWinner ? Outcome{GameStrings::MSG_GAME_WIN, 1} : Outcome{GameStrings::MSG_GAME_LOST, 0};
      leaderboard = localWinner;
      break;
    case GAME_EVENTS::END_GAME:
      isEndGame_ = true;
      if (winner.empty()) {
        out = {GameStrings::MSG_END_GAME, 2};
      } else if (localWinner) {
        out = {GameStrings::MSG_GAME_WIN, 1};
        leaderboard = true;
      } else {
        out = {GameStrings::MSG_GAME_LOST, 0};
      }
      break;
    default:
      out = {std::string(), 2};
      break;
  }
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
  placed_ = false;
}

void MultiPlayerController::SubscribeMore(std::vector<engine::Subscription>& out) {
  out.push_back(NetworkManager::OnPlayerReadyEvent.Add([this](std::string id) {
    const auto* nm = NetworkManager::Instance();
    // Our own readiness is known already; the opponent's is news while the room waits.
    if (!nm || SameId(id, nm->MyId()) || IsEndGame()) return;
    if (auto* ui = uiController.get()) ui->OnOpponentReady();
  }));
}
