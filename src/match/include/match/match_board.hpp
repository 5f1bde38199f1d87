#pragma once
// What the two match controllers share: the pieces under their parent, the
// last-move marker, the winning line and the handlers that are the same in
// both scenes. The rules (board, turn, own piece, what a tap or a report
// means) are the pure match::MatchModel's; this side draws, plays the sound
// and sends what the model accepts. The multiplayer and single-player
// controllers derive from it and add their differences.

#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/game_types.hpp"
#include "core/gomoku.hpp"
#include "engine/event.hpp"
#include "engine/object.hpp"
#include "engine/routine.hpp"
#include "engine/ui/widgets.hpp"
#include "match/match_model.hpp"
#include "network/network_manager.hpp"

class MatchScreen;

class MatchBoardController : public engine::Component {
 public:
  // Set in the scene; never assigned by code.
  engine::Ref<engine::ui::RectTransform> winLine;
  // Optional: the review steps shown while the board is viewed after a result.
  engine::Ref<engine::GameObject> reviewBar;
  engine::Ref<engine::ui::Text> reviewText;
  engine::Ref<engine::ui::RectTransform> lastMoveFlag;
  engine::Ref<engine::GameObject> pieceParent;
  engine::Prefab pieceXPrefab;
  engine::Prefab pieceOPrefab;
  // Optional: flashed on a taken cell that the player taps.
  engine::Ref<engine::ui::RectTransform> occupiedFlash;

  // The tap on a board cell. With "Confirm moves" on, the first tap shows a
  // ghost piece, a tap on the same cell places it, a tap elsewhere moves it.
  void OnSelect(const CellData& cell) { OnTap(cell.x, cell.y); }
  void OnTap(int x, int y);
  // The ghost piece's cell while one shows.
  std::optional<std::pair<int, int>> GhostCell() const { return ghostCell_; }
  // Tries a local move on (x, y); a move that fails any check is dropped silently.
  void SendMove(int x, int y);
  void SendReadyToStart();

  bool IsMyTurn() const;

  const std::string& CurrentTurn() const { return model_.Turn(); }
  void SetCurrentTurn(std::string id) { model_.SetTurn(std::move(id)); }
  bool IsGameOver() const { return model_.IsGameOver(); }
  void SetIsGameOver(bool value) { model_.SetGameOver(value); }

  // For tests and the scene: the board once the component has started.
  const Gomoku* board() const { return started_ ? &model_.Board() : nullptr; }
  // The match model, its seats as the room last reported them.
  const match::MatchModel& Model() const {
    SyncSeats();
    return model_;
  }
  // The room's connection ended and could not be restored: taps do nothing.
  bool IsConnectionLost() const { return connectionLost_; }
  // Redraws the whole match from a rejoined room's state.
  void Restore(const MatchSnapshot& snapshot);

  // This match's moves in order, as the board shows them.
  using PlayedMove = match::PlayedMove;
  const std::vector<PlayedMove>& Moves() const { return model_.Moves(); }

  // Review after a result: the board shows the first `n` moves of the match,
  // the winning line only at the end. The end puts the whole board back.
  void StartReview();
  void ReviewFirst() { ShowReviewStep(0); }
  void ReviewBack() { ShowReviewStep(reviewStep_ - 1); }
  void ReviewForward() { ShowReviewStep(reviewStep_ + 1); }
  void ReviewLast() { ShowReviewStep(static_cast<int>(Moves().size())); }
  void EndReview();
  bool IsReviewing() const { return reviewing_; }
  int ReviewStep() const { return reviewStep_; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  // The screen of the same scene.
  virtual MatchScreen* Screen() const = 0;
  // The piece a local tap places: the local seat's.
  int LocalPieceType() const { return Model().OwnPiece(); }
  // The model's seats from the room's players and the local id.
  void SyncSeats() const;
  // Side of the screen (1 or 2) that has the turn `currentTurnId`.
  virtual int TurnSide(const std::string& currentTurnId) const = 0;
  // Result text and game-over type of a game-over event; may update flags and the leaderboard.
  struct Outcome {
    std::string result;
    int gameOverType = 2;
  };
  // The line under the result: how the match was decided.
  std::string ResultDetail(GAME_EVENTS e, const std::string& winner, int direct) const;
  // The flash on a taken cell.
  void ShowOccupied(int x, int y);
  virtual Outcome JudgeGameOver(GAME_EVENTS e, const std::string& winner) = 0;
  // The result text and game-over type of the model's reading of a result.
  static Outcome OutcomeOf(match::Result result);
  // Hands the outcome to the screen (starts its delayed dialog).
  virtual void ShowGameOver(const std::string& result, const std::string& resultWinCount, int gameOverType) = 0;
  // Extra subscriptions after the shared ones.
  virtual void SubscribeMore(std::vector<engine::Subscription>& /*out*/) {}
  // Play in the room has ended for good (a room closing then is expected).
  virtual bool IsEndedForGood() const { return false; }

  // Handlers shared by both controllers.
  void OnStartGame(const std::string& startTurn);
  void OnTurnChange(const std::string& currentTurnId);
  void OnUpdateTurnTimeout(int timeOut);
  void OnPlayerMove(const std::string& senderId, int px, int py, int type);
  void OnGameOver(GAME_EVENTS e, const std::string& winner, int winCount01, int winCount02, int row, int col,
                  int direct);
  void OnLeaveRoom();

  void DrawPiece(int x, int y, int pieceState);
  void ShowLastMoveFlag(int row, int col);
  void HideLastMoveFlag();
  void DrawWinLine(int direct, int row, int col);
  engine::Routine DrawLine(int direct, int row, int col);
  void RemoveWinLine();
  // Removes every piece of the finished match and empties the board model.
  void ClearBoard();
  // Takes the piece on (x, y) off the board and out of the move list.
  void RemovePiece(int x, int y);

  void ClearGhost();
  void ShowReviewStep(int n);
  // Keeps the finished match in the local game folder.
  void KeepGame(GAME_EVENTS e, const std::string& winner);
  bool reviewing_ = false;
  int reviewStep_ = 0;
  bool hadWinLine_ = false;
  engine::GameObject* ghost_ = nullptr;
  std::optional<std::pair<int, int>> ghostCell_;

  // Refreshed from NetworkManager (SyncSeats) before it answers for the seats.
  mutable match::MatchModel model_;
  bool started_ = false;
  bool connectionLost_ = false;
  // The local move not yet seen in a report of the server: sent again or
  // taken back when a dropped match is restored.
  struct LocalMove {
    int x = -1, y = -1, piece = 0;
  };
  std::optional<LocalMove> unconfirmed_;
  uint64_t dropped_ = 0;
  bool restoreOnFirstFrame_ = false;

 private:
  std::vector<engine::Subscription> subscriptions_;
};

using match::SameId;

// True when the room seated the local player second. The screens always show
// the local player on side 1 and their wins first, so they swap then.
bool LocalPlaysSecond();
