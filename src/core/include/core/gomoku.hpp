#pragma once
// The client's mirror of the occupied cells. It never judges wins, turns or
// draws (the server does); it only refuses a piece on a taken or off-board cell.
#include <cstdint>
#include <vector>

class Gomoku {
 public:
  // Side length, read by each new board. A class-wide value, not a constant.
  static inline int32_t BOARD_SIZE = 10;

  Gomoku();

  void Reset();
  bool IsFull() const;
  // Puts `type` on (x, y) when that cell is on the board and empty.
  bool Place(int x, int y, int type);
  // Empties (x, y) when it is on the board and taken (a move taken back).
  bool Remove(int x, int y);
  // What (x, y) holds: 0 when empty or off the board.
  int At(int x, int y) const;
  // True when (x, y) is on the board and holds a piece.
  bool IsOccupied(int x, int y) const { return GetPosition(x, y) != -1 && IsPositionTaken(x, y); }

 private:
  friend struct GomokuTestAccess;

  int GetPosition(int x, int y) const;
  int PositionHelper(int x, int y) const;
  bool IsTaken(int position) const;
  bool IsPositionTaken(int x, int y) const;
  void PlaceMarker(int position, int type);

  int32_t size_;                // BOARD_SIZE when this board was made
  std::vector<int32_t> board;   // entry of (x, y) at x + y * size_
};
