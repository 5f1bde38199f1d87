#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "server/board.hpp"

namespace {

using server::Board;
using server::WinLine;

struct Cell {
  int x, y;
};

// Where the client draws the winning line: centred on the anchor cell, turned
// counter-clockwise from vertical by the code's angle, of the code's length,
// in board units where cell (row, col) sits at (105 col - 475, 475 - 105 row).
struct Drawn {
  double cx, cy, ux, uy, half;
};
Drawn drawnLine(const WinLine& w) {
  static const double angle[] = {0, 0, 90, 45, -45};
  static const double length[] = {0, 480, 470, 670, 670};
  const double a = angle[w.direct] * M_PI / 180.0;
  return {105.0 * w.col - 475, 475.0 - 105.0 * w.row, -std::sin(a), std::cos(a), length[w.direct] / 2};
}

bool covers(const Drawn& d, Cell c) {
  const double px = 105.0 * c.y - 475 - d.cx;
  const double py = 475.0 - 105.0 * c.x - d.cy;
  const double along = px * d.ux + py * d.uy;
  const double across = px * d.uy - py * d.ux;
  return std::abs(across) < 1e-6 && std::abs(along) <= d.half;
}

struct WinCase {
  const char* name;
  std::vector<Cell> stones;  // the last one completes the line
  WinLine expected;
};

class WinLineTest : public testing::TestWithParam<WinCase> {};

TEST_P(WinLineTest, ReportsTheCodeAndMiddleCellAndTheDrawnLineCoversTheFive) {
  const WinCase& c = GetParam();
  Board b;
  for (size_t i = 0; i + 1 < c.stones.size(); ++i) {
    ASSERT_TRUE(b.place(c.stones[i].x, c.stones[i].y, server::kPieceX));
    EXPECT_FALSE(b.winAt(c.stones[i].x, c.stones[i].y)) << "a win before the last stone";
  }
  const Cell last = c.stones.back();
  ASSERT_TRUE(b.place(last.x, last.y, server::kPieceX));
  const auto win = b.winAt(last.x, last.y);
  ASSERT_TRUE(win);
  EXPECT_EQ(*win, c.expected);

  // Five consecutive stones of the run, centred on the anchor, lie under the line.
  const Drawn d = drawnLine(*win);
  const auto step = server::kDirectionSteps[win->direct];
  int covered = 0;
  for (int k = -2; k <= 2; ++k) {
    const Cell cell{win->row + k * step[0], win->col + k * step[1]};
    EXPECT_EQ(b.at(cell.x, cell.y), server::kPieceX) << "cell " << cell.x << "," << cell.y;
    covered += covers(d, cell) ? 1 : 0;
  }
  EXPECT_EQ(covered, 5);
  // And the line stops short of the cells beyond the five.
  EXPECT_FALSE(covers(d, {win->row + 3 * step[0], win->col + 3 * step[1]}));
}

INSTANTIATE_TEST_SUITE_P(
    AllDirections, WinLineTest,
    testing::Values(
        WinCase{"column", {{1, 3}, {2, 3}, {4, 3}, {5, 3}, {3, 3}}, {1, 3, 3}},
        WinCase{"row", {{7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}}, {2, 7, 2}},
        WinCase{"diagonalDown", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, {3, 2, 2}},
        WinCase{"diagonalUp", {{9, 0}, {8, 1}, {7, 2}, {6, 3}, {5, 4}}, {4, 7, 2}},
        WinCase{"rowAtRightEdge", {{0, 9}, {0, 8}, {0, 7}, {0, 6}, {0, 5}}, {2, 0, 7}},
        WinCase{"columnAtBottom", {{9, 9}, {8, 9}, {7, 9}, {6, 9}, {5, 9}}, {1, 7, 9}},
        // Six in a row: the five around the closing stone, as centred as the run allows.
        WinCase{"sixClosedInTheMiddle", {{2, 0}, {2, 1}, {2, 3}, {2, 4}, {2, 5}, {2, 2}}, {2, 2, 2}},
        WinCase{"sixClosedOffCentre", {{2, 0}, {2, 1}, {2, 2}, {2, 4}, {2, 5}, {2, 3}}, {2, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardTest, FourOrABrokenLineIsNoWin) {
  Board b;
  for (Cell c : std::vector<Cell>{{5, 0}, {5, 1}, {5, 2}, {5, 4}, {5, 5}}) ASSERT_TRUE(b.place(c.x, c.y, server::kPieceO));
  for (int y : {0, 1, 2, 4, 5}) EXPECT_FALSE(b.winAt(5, y));
  // Mixed pieces never make a line.
  ASSERT_TRUE(b.place(5, 3, server::kPieceX));
  EXPECT_FALSE(b.winAt(5, 3));
  EXPECT_FALSE(b.winAt(5, 2));
}

TEST(BoardTest, RefusesTakenCellsOffBoardCellsAndNonPieces) {
  Board b;
  EXPECT_TRUE(b.place(0, 0, server::kPieceX));
  EXPECT_FALSE(b.place(0, 0, server::kPieceO));
  EXPECT_FALSE(b.place(-1, 0, server::kPieceX));
  EXPECT_FALSE(b.place(0, 10, server::kPieceX));
  EXPECT_FALSE(b.place(10, 0, server::kPieceX));
  EXPECT_FALSE(b.place(1, 1, 0));
  EXPECT_FALSE(b.place(1, 1, 3));
  EXPECT_EQ(b.stones(), 1);
  EXPECT_EQ(b.at(0, 0), server::kPieceX);
}

// A full board on which neither side has five: every match played on it to
// the last cell ends in a draw.
TEST(BoardTest, FullBoardWithoutFiveIsADraw) {
  Board b;
  for (int x = 0; x < server::kBoardSize; ++x) {
    for (int y = 0; y < server::kBoardSize; ++y) {
      EXPECT_FALSE(b.full());
      ASSERT_TRUE(b.place(x, y, 1 + (y / 2 + x) % 2));
      EXPECT_FALSE(b.winAt(x, y)) << x << "," << y;
    }
  }
  EXPECT_TRUE(b.full());
  b.clear();
  EXPECT_EQ(b.stones(), 0);
  EXPECT_TRUE(b.isEmpty(4, 4));
}

}  // namespace
