/*
 * Checks the board's placing, refusing, filling and resetting, and the reading of a player's piece
 * number as an enumeration. Moves go in through the public Place, and the results are read back
 * from the stored entries through an accessor struct, so a piece in the wrong cell is noticed.
 * Tests build their own boards, but the board size is static and shared by them all.
 */
#include <gtest/gtest.h>

#include "core/game_types.hpp"
#include "core/gomoku.hpp"

struct GomokuTestAccess {
  static int Position(const Gomoku& g, int x, int y) { return g.GetPosition(x, y); }
  static int Entry(const Gomoku& g, int position) { return g.board.at(static_cast<std::size_t>(position)); }
  static bool Taken(const Gomoku& g, int x, int y) { return g.IsPositionTaken(x, y); }
};

namespace {

using A = GomokuTestAccess;

TEST(Gomoku, NewBoardIsEmptyAndRefusesASecondPieceOnACell) {
  Gomoku g;
  EXPECT_FALSE(g.IsFull());
  EXPECT_TRUE(g.Place(0, 0, 1));
  EXPECT_FALSE(g.Place(0, 0, 2));
  EXPECT_EQ(A::Entry(g, 0), 1);
}

TEST(Gomoku, PlaceAcceptsCellsOnTheBoardOnly) {
  struct Case {
    int x, y;
    bool placed;
    int position;  // where the piece lands, -1 when refused
  };
  // The position is y * 10 + x, so (3, 2) lands on 23 and (2, 3) on 32.
  const Case cases[] = {
      {9, 9, true, 99}, {3, 2, true, 23}, {2, 3, true, 32}, {0, 9, true, 90}, {9, 0, true, 9},
      {10, 0, false, -1}, {0, 10, false, -1}, {-1, 4, false, -1}, {4, -1, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    Gomoku g;
    EXPECT_EQ(g.Place(c.x, c.y, 2), c.placed);
    EXPECT_EQ(A::Position(g, c.x, c.y), c.position);
    int occupied = 0;
    // Counting all hundred entries shows that a refused move wrote nothing and an accepted one
    // wrote a single cell.
    for (int p = 0; p < 100; ++p) occupied += A::Entry(g, p) != 0;
    EXPECT_EQ(occupied, c.placed ? 1 : 0);
    if (c.placed) {
      EXPECT_EQ(A::Entry(g, c.position), 2);
    }
  }
}

TEST(Gomoku, TransposedCellsAreDifferentCells) {
  Gomoku g;
  EXPECT_TRUE(g.Place(3, 2, 1));
  EXPECT_TRUE(g.Place(2, 3, 2));
  EXPECT_EQ(A::Entry(g, 23), 1);
  EXPECT_EQ(A::Entry(g, 32), 2);
}

TEST(Gomoku, PlacingTypeZeroSucceedsButLeavesTheCellEmpty) {
  Gomoku g;
  // Zero is also the mark of an empty cell, so the move is accepted but occupies nothing.
  EXPECT_TRUE(g.Place(4, 4, 0));
  EXPECT_FALSE(A::Taken(g, 4, 4));
  EXPECT_TRUE(g.Place(4, 4, 1));
}

TEST(Gomoku, FullAfterEveryCellAndResetEmptiesAll) {
  Gomoku g;
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y) {
      // Asked before each move, so a board with 99 pieces must still count as not full.
      EXPECT_FALSE(g.IsFull());
      ASSERT_TRUE(g.Place(x, y, (x + y) % 2 + 1));
    }
  EXPECT_TRUE(g.IsFull());
  g.Reset();
  EXPECT_FALSE(g.IsFull());
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y) EXPECT_TRUE(g.Place(x, y, 1));
}

TEST(Gomoku, OffBoardPairIsNotTaken) {
  Gomoku g;
  // Not taken does not mean playable: Place refuses such cells as well.
  EXPECT_FALSE(A::Taken(g, -1, 0));
  EXPECT_FALSE(A::Taken(g, 0, 10));
}

TEST(Gomoku, BoardKeepsTheSizeItWasMadeWith) {
  // The size is static, so it goes back to 10 at once, before another board is made. The small
  // board must keep 3 regardless.
  Gomoku::BOARD_SIZE = 3;
  Gomoku small;
  Gomoku::BOARD_SIZE = 10;
  EXPECT_TRUE(small.Place(2, 2, 1));
  EXPECT_FALSE(small.Place(3, 0, 1));
  // The cell (2, 2) is already held and its move is refused here; the other eight fill the board.
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) small.Place(x, y, 2);
  EXPECT_TRUE(small.IsFull());
}

TEST(Player, PieceTypeAsEnumeration) {
  Player p;
  p.PieceType = 2;
  EXPECT_EQ(p.GetPieceType(), PIECE_TYPE::PIECE_O);
  EXPECT_EQ(static_cast<int>(GAME_EVENTS::END_GAME), 5);
}

}  // namespace
