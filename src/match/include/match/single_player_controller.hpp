#pragma once
// Runs the board of the single-player game scene, against the server's AI.
// The local player is the room's first player; a new match is asked of the
// server and the board is cleared only when its new-match report arrives.

#include "match/match_board.hpp"

class SinglePlayerUIController;

class SinglePlayerController : public MatchBoardController {
 public:
  engine::Ref<SinglePlayerUIController> uiController;

  // Sends "newMatch"; the board waits for the server's answer.
  void SendNewMatch();
  // Asks the server to take back the player's last move and the computer's reply.
  void SendUndo();

 protected:
  MatchScreen* Screen() const override;
  int TurnSide(const std::string& currentTurnId) const override;
  Outcome JudgeGameOver(GAME_EVENTS e, const std::string& winner) override;
  void ShowGameOver(const std::string& result, const std::string& resultWinCount, int gameOverType) override;
  void SubscribeMore(std::vector<engine::Subscription>& out) override;

 private:
  void OnNewMatch(int matchCount);
  void OnUndo(const std::vector<std::pair<int, int>>& cells);
  void RefreshUndo();
};
