#pragma once
// The rules of a match as the client keeps them: the board, whose turn it is,
// the local player's piece, which local moves may be sent and what each report
// of the server means. It returns outcomes and knows nothing of drawing, sound
// or sockets; MatchBoardController acts on them.

#include <cstdint>
#include <string>
#include <vector>

#include "core/game_types.hpp"
#include "core/gomoku.hpp"

namespace match {

// A seat of the room: its session id and the piece it plays (0 while unknown).
struct Seat {
  std::string id;
  int piece = 0;
};

// A local tap's fate.
enum class LocalMove {
  Accepted,       // on the board now; send it
  GameOver,       // no match running
  Occupied,       // the cell is taken (answered at any turn)
  NotYourTurn,
  AlreadyPlaced,  // one move a turn: ours is on its way
  OffBoard,
  NoPiece,        // the local player holds no seat (yet)
};

// What a move report of the server is.
enum class MoveReport {
  OwnEcho,       // our move coming back; drawn at tap time
  Placed,        // a new piece on the board
  OffBoard,      // refused: outside the board
  UnknownPiece,  // refused: neither X nor O
  Occupied,      // refused: another piece holds the cell
  Repeated,      // refused: the same piece on the same cell again
};

// How a finished match reads for the local player.
enum class Result { None, Win, Loss, Draw, Ended };
struct GameOverReport {
  Result result = Result::None;
  bool leaderboardWin = false;  // a multiplayer win, counted on the leaderboard
  bool endedForGood = false;    // the room will not play again (the opponent left)
};

struct PlayedMove {
  int x = 0;
  int y = 0;
  int type = 0;
};

// Ordinal text equality, where an absent (empty) id never names a player.
inline bool SameId(const std::string& a, const std::string& b) { return !a.empty() && a == b; }

// True when the room seated `myId` second (and not also first).
inline bool PlaysSecond(const std::string& myId, const Seat& first, const Seat& second) {
  return SameId(myId, second.id) && !SameId(myId, first.id);
}

class MatchModel {
 public:
  // Who plays: the local session id and the room's two seats, as last reported.
  void SetSeats(std::string myId, Seat first, Seat second);
  const std::string& MyId() const { return myId_; }
  const Seat& First() const { return first_; }
  const Seat& Second() const { return second_; }
  // The local player's piece: the piece of the seat holding the local id, so a
  // player who joined plays the joiner's piece and one who chose O plays O.
  int OwnPiece() const;
  // True when the room seated the local player second (and not also first).
  bool LocalPlaysSecond() const { return PlaysSecond(myId_, first_, second_); }

  void SetTurn(std::string id) { turn_ = std::move(id); }
  const std::string& Turn() const { return turn_; }
  bool IsMyTurn() const { return SameId(myId_, turn_); }
  bool IsFirstSeatTurn() const { return SameId(turn_, first_.id); }

  // A turn report: the turn is `id`'s now. True when it is the local player's.
  bool OnTurnReport(std::string id);
  // A game-over report: play stops; what it means for the local player.
  // Against the computer nothing but a draw, a win or a loss has a result.
  GameOverReport OnGameOverReport(GAME_EVENTS e, const std::string& winner, bool multiplayer);

  // A match starts (or a restored one resumes): play is open, nothing is on its way.
  void StartMatch(std::string firstTurn);
  void SetGameOver(bool over) { gameOver_ = over; }
  bool IsGameOver() const { return gameOver_; }
  // Our move was sent and the turn has not gone round yet.
  bool HasPlaced() const { return placed_; }
  void SetPlaced(bool placed) { placed_ = placed; }

  // What a tap on (x, y) would do, without doing it.
  LocalMove CheckLocalMove(int x, int y) const;
  // The tap itself: on Accepted the own piece is on the board and in the moves.
  LocalMove PlayLocalMove(int x, int y);
  // A move report from `sender`: on Placed the piece is on the board and in the moves.
  MoveReport OnMoveReport(const std::string& sender, int x, int y, int piece);

  // The board as the server has it (a rejoin): emptied, then filled piece by
  // piece; the moves so far stay, as the kept record of the match.
  void ClearPieces() { board_.Reset(); }
  bool PutPiece(int x, int y, int piece) { return board_.Place(x, y, piece); }
  // Takes the piece on (x, y) back (an undo): off the board and out of the moves.
  void TakeBack(int x, int y);
  // A new match on the same board: empty, no moves.
  void ClearBoard();
  // A board of today's size (Gomoku::BOARD_SIZE), empty, no moves.
  void NewBoard();

  const Gomoku& Board() const { return board_; }
  const std::vector<PlayedMove>& Moves() const { return moves_; }

 private:
  std::string myId_;
  Seat first_;
  Seat second_;
  std::string turn_;
  bool gameOver_ = false;
  bool placed_ = false;
  Gomoku board_;
  std::vector<PlayedMove> moves_;
};

}  // namespace match
