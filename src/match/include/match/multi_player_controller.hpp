#pragma once
// Runs the board of the multiplayer game scene: local taps become moves for
// the server, both players' pieces are drawn, the opponent's last move is
// marked, and at the end of a match the winning line is drawn and the result
// handed to MultiPlayerUIController. The server judges every move and result.

#include "match/match_board.hpp"

class MultiPlayerUIController;

class MultiPlayerController : public MatchBoardController {
 public:
  engine::Ref<MultiPlayerUIController> uiController;

  // True when the first player of the room has the turn.
  bool IsPlayer01Turn() const;
  // Clears the board for the next match in the same room (after a retry).
  void SetNewMatch();

  bool IsEndGame() const { return isEndGame_; }
  void SetIsEndGame(bool value) { isEndGame_ = value; }

 protected:
  MatchScreen* Screen() const override;
  int TurnSide(const std::string& currentTurnId) const override;
  Outcome JudgeGameOver(GAME_EVENTS e, const std::string& winner) override;
  void ShowGameOver(const std::string& result, const std::string& resultWinCount, int gameOverType) override;
  bool IsEndedForGood() const override { return isEndGame_; }
  void SubscribeMore(std::vector<engine::Subscription>& out) override;

 private:
  bool isEndGame_ = false;
};
