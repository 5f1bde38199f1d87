/*
 * Keeps the state of one match: the seats, whose turn it is, the board and the moves in order.
 * Local taps and reported moves both end in the same board and move list, which change together. A
 * local move sets placed_, which holds back the next one until a report places another player's
 * piece or a match starts.
 */
#include "match/match_model.hpp"

#include <utility>

namespace match {

namespace {

bool OnBoard(int x, int y) { return x >= 0 && y >= 0 && x < Gomoku::BOARD_SIZE && y < Gomoku::BOARD_SIZE; }

bool KnownPiece(int piece) {
  return piece == static_cast<int>(PIECE_TYPE::PIECE_X) || piece == static_cast<int>(PIECE_TYPE::PIECE_O);
}

}  // namespace

void MatchModel::SetSeats(std::string myId, Seat first, Seat second) {
  myId_ = std::move(myId);
  first_ = std::move(first);
  second_ = std::move(second);
}

// Gives 0 when the local id matches neither seat.
int MatchModel::OwnPiece() const {
  if (SameId(myId_, first_.id)) return first_.piece;
  if (SameId(myId_, second_.id)) return second_.piece;
  return 0;
}

bool MatchModel::OnTurnReport(std::string id) {
  turn_ = std::move(id);
  return IsMyTurn();
}

GameOverReport MatchModel::OnGameOverReport(GAME_EVENTS e, const std::string& winner, bool multiplayer) {
  gameOver_ = true;
  const bool localWinner = SameId(winner, myId_);
  GameOverReport out;
  switch (e) {
    case GAME_EVENTS::GAME_DRAW:
      out.result = Result::Draw;
      break;
    case GAME_EVENTS::WIN_LOST:
      out.result = localWinner ? Result::Win : Result::Loss;
      out.leaderboardWin = multiplayer && localWinner;
      break;
    case GAME_EVENTS::END_GAME:
      // Outside multiplayer this event still ends the game, but the report keeps its default
      // result.
      if (!multiplayer) break;
      out.endedForGood = true;
      out.result = winner.empty() ? Result::Ended : localWinner ? Result::Win : Result::Loss;
      out.leaderboardWin = localWinner;
      break;
    default:
      break;
  }
  return out;
}

void MatchModel::StartMatch(std::string firstTurn) {
  gameOver_ = false;
  placed_ = false;
  turn_ = std::move(firstTurn);
}

LocalMove MatchModel::CheckLocalMove(int x, int y) const {
  if (gameOver_) return LocalMove::GameOver;
  // A taken cell answers every tap during play, whoever's turn it is.
  if (board_.IsOccupied(x, y)) return LocalMove::Occupied;
  if (!IsMyTurn()) return LocalMove::NotYourTurn;
  // Placing a piece leaves turn_ as it was until the next turn report, so this flag is what stops
  // a second piece in the same turn.
  if (placed_) return LocalMove::AlreadyPlaced;
  if (!OnBoard(x, y)) return LocalMove::OffBoard;
  if (!KnownPiece(OwnPiece())) return LocalMove::NoPiece;
  return LocalMove::Accepted;
}

LocalMove MatchModel::PlayLocalMove(int x, int y) {
  const LocalMove check = CheckLocalMove(x, y);
  if (check != LocalMove::Accepted) return check;
  const int piece = OwnPiece();
  board_.Place(x, y, piece);
  moves_.push_back({x, y, piece});
  placed_ = true;
  return LocalMove::Accepted;
}

MoveReport MatchModel::OnMoveReport(const std::string& sender, int x, int y, int piece) {
  // PlayLocalMove has already put this piece on the board, and placed_ must stay set.
  if (SameId(sender, myId_)) return MoveReport::OwnEcho;
  if (!OnBoard(x, y)) return MoveReport::OffBoard;
  if (!KnownPiece(piece)) return MoveReport::UnknownPiece;
  // Neither answer changes the board, the move list or placed_.
  if (const int held = board_.At(x, y); held != 0) return held == piece ? MoveReport::Repeated : MoveReport::Occupied;
  board_.Place(x, y, piece);
  moves_.push_back({x, y, piece});
  // The turn went round: the next local move may go.
  placed_ = false;
  return MoveReport::Placed;
}

void MatchModel::TakeBack(int x, int y) {
  board_.Remove(x, y);
  for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
    if (it->x == x && it->y == y) {
      // A reverse iterator's base() lies one past its element, hence the step. With three moves
      // and a match on the newest, it.base() is end() and std::next(it).base() is index 2.
      moves_.erase(std::next(it).base());
      break;
    }
  }
}

void MatchModel::NewBoard() {
  board_ = Gomoku();
  moves_.clear();
}

void MatchModel::ClearBoard() {
  board_.Reset();
  moves_.clear();
}

}  // namespace match
