// The master's incrementally counted position against a count from scratch,
// over random plays and take-backs, and its answers against a plain scan of
// the board.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "../../server/src/run_board.hpp"

namespace {

using server::Board;
using server::ai::detail::Cells;
using server::ai::detail::RunBoard;

// Empty cells of the five-cell lines holding `mine` stones of `piece` and no
// other stone, found by walking the board.
Cells scanRuns(const Board& b, int piece, int mine, int direction = 0) {
  Cells out;
  for (int d = 1; d <= 4; ++d) {
    if (direction != 0 && d != direction) continue;
    const int dx = server::kDirectionSteps[d][0], dy = server::kDirectionSteps[d][1];
    for (int x = 0; x < server::kBoardSize; ++x) {
      for (int y = 0; y < server::kBoardSize; ++y) {
        if (!Board::inside(x + 4 * dx, y + 4 * dy)) continue;
        int own = 0, other = 0;
        for (int i = 0; i < 5; ++i) {
          const int p = b.at(x + i * dx, y + i * dy);
          own += p == piece;
          other += server::isPiece(p) && p != piece;
        }
        if (own != mine || other != 0) continue;
        for (int i = 0; i < 5; ++i)
          if (b.isEmpty(x + i * dx, y + i * dy)) out.set(Board::index(x + i * dx, y + i * dy));
      }
    }
  }
  return out;
}

// Empty cells lying in runs of two or three stones of `piece` (and no other
// stone) in at least two directions.
int scanForks(const Board& b, int piece) {
  std::array<Cells, 5> byDirection{};
  for (int d = 1; d <= 4; ++d) byDirection[d] = scanRuns(b, piece, 2, d) | scanRuns(b, piece, 3, d);
  int forks = 0;
  for (int c = 0; c < server::kCells; ++c) {
    int directions = 0;
    for (int d = 1; d <= 4; ++d) directions += byDirection[d].test(c);
    forks += directions >= 2;
  }
  return forks;
}

void expectAgrees(const RunBoard& pos, const Board& b) {
  ASSERT_TRUE(pos.agreesWithRecount());
  for (int piece : {server::kPieceX, server::kPieceO}) {
    for (int mine = 2; mine <= 4; ++mine) ASSERT_EQ(pos.runCells(piece, mine), scanRuns(b, piece, mine)) << mine;
    ASSERT_EQ(pos.hasWin(piece), scanRuns(b, piece, 4).any());
    ASSERT_EQ(pos.forks(piece), scanForks(b, piece));
  }
  // A fresh count of the same stones gives the same move scores.
  const RunBoard fresh(b);
  for (int c = 0; c < server::kCells; ++c) {
    if (!b.isEmpty(c / server::kBoardSize, c % server::kBoardSize)) continue;
    ASSERT_EQ(pos.moveScore(c, server::kPieceX), fresh.moveScore(c, server::kPieceX));
    ASSERT_EQ(pos.moveScore(c, server::kPieceO), fresh.moveScore(c, server::kPieceO));
  }
}

TEST(RunBoardTest, AgreesWithAFullRecountThroughRandomPlaysAndTakeBacks) {
  std::mt19937_64 rng(2024);
  for (int game = 0; game < 30; ++game) {
    SCOPED_TRACE(testing::Message() << "game " << game);
    Board b;
    RunBoard pos(b);
    std::vector<std::pair<int, int>> played;  // cell, piece
    int piece = server::kPieceX;
    for (int step = 0; step < 160; ++step) {
      // Mostly forward, now and then back a few stones, as a search goes;
      // the board fills up to the last cell.
      const bool back = !played.empty() && (b.full() || rng() % 4 == 0);
      if (back) {
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0 && !played.empty(); --n) {
          const auto [cell, p] = played.back();
          played.pop_back();
          pos.undo(cell, p);
          b.remove(cell / server::kBoardSize, cell % server::kBoardSize);
          piece = p;
        }
      } else {
        int cell = 0;
        do cell = static_cast<int>(rng() % server::kCells);
        while (!b.isEmpty(cell / server::kBoardSize, cell % server::kBoardSize));
        pos.play(cell, piece);
        b.place(cell / server::kBoardSize, cell % server::kBoardSize, piece);
        played.emplace_back(cell, piece);
        piece = server::otherPiece(piece);
      }
      expectAgrees(pos, b);
      ASSERT_EQ(pos.stones(), b.stones());
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
