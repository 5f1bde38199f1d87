#pragma once
// The match rules on the 10 x 10 board: x is the row (0 at the top), y the
// column (0 at the left); pieces are 1 (X) and 2 (O), 0 marks an empty cell.
#include <array>
#include <cstdint>
#include <optional>

namespace server {

inline constexpr int kBoardSize = 10;
inline constexpr int kCells = kBoardSize * kBoardSize;
inline constexpr int kEmpty = 0;
inline constexpr int kPieceX = 1;
inline constexpr int kPieceO = 2;

constexpr int otherPiece(int piece) { return piece == kPieceX ? kPieceO : kPieceX; }
constexpr bool isPiece(int piece) { return piece == kPieceX || piece == kPieceO; }

// Winning line as the client draws it: a fixed-length line of five cells
// centred on the anchor cell (row, col), which is the middle (third) cell of
// the five. The direction codes follow the client's line table:
//   1  along a column (the row changes), drawn vertical
//   2  along a row (the column changes), drawn horizontal
//   3  the diagonal on which row and column grow together
//   4  the diagonal on which the row grows as the column shrinks
struct WinLine {
  int direct = -1;
  int row = -1;
  int col = -1;
  bool operator==(const WinLine&) const = default;
};

// Row and column steps of direction codes 1 to 4 (index 0 unused).
inline constexpr std::array<std::array<int, 2>, 5> kDirectionSteps{{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, -1}}};

class Board {
 public:
  static constexpr bool inside(int x, int y) { return x >= 0 && x < kBoardSize && y >= 0 && y < kBoardSize; }

  int at(int x, int y) const { return inside(x, y) ? cells_[index(x, y)] : kEmpty; }
  bool isEmpty(int x, int y) const { return inside(x, y) && cells_[index(x, y)] == kEmpty; }
  // Places a piece on a free cell of the board; false leaves the board unchanged.
  bool place(int x, int y, int piece);
  // Clears a cell (the AI's search undoes its trial moves with it).
  void remove(int x, int y);
  void clear();
  int stones() const { return stones_; }
  bool full() const { return stones_ == kCells; }

  // The winning line through (x, y) when the piece there has five or more in a
  // row in some direction; direction codes are tried in the order 1 to 4.
  std::optional<WinLine> winAt(int x, int y) const;

  static constexpr int index(int x, int y) { return x * kBoardSize + y; }

 private:
  std::array<int8_t, kCells> cells_{};
  int stones_ = 0;
};

}  // namespace server
