#pragma once
// A one-move pattern player, the opponent the master level is measured
// against: it scores every free cell by the shapes a stone there makes for
// itself (five, open four, four, open three, three) and the ones it breaks for
// the other side, and plays the best, breaking ties at random. It looks no
// further than its own move, but it builds threes and fours eagerly.
#include <array>
#include <random>
#include <vector>

#include "server/ai.hpp"
#include "server/board.hpp"

namespace aitest {

class PatternPlayer {
 public:
  static server::ai::Move choose(const server::Board& board, int piece, std::mt19937_64& rng) {
    std::vector<server::ai::Move> best;
    long bestScore = -1;
    for (int x = 0; x < server::kBoardSize; ++x) {
      for (int y = 0; y < server::kBoardSize; ++y) {
        if (!board.isEmpty(x, y) || (board.stones() > 0 && !nearStone(board, x, y))) continue;
        const long score = shapes(board, x, y, piece) + shapes(board, x, y, server::otherPiece(piece)) * 9 / 10;
        if (score > bestScore) {
          bestScore = score;
          best.assign(1, {x, y});
        } else if (score == bestScore) {
          best.push_back({x, y});
        }
      }
    }
    if (best.empty()) return {server::kBoardSize / 2, server::kBoardSize / 2};
    return best[std::uniform_int_distribution<size_t>(0, best.size() - 1)(rng)];
  }

  // Worth of a stone of `piece` on the free cell (x, y).
  static long shapes(const server::Board& b, int x, int y, int piece) {
    server::Board after = b;
    after.place(x, y, piece);
    if (after.winAt(x, y)) return 1'000'000;
    int openFours = 0, fours = 0, openThrees = 0, threes = 0, twos = 0;
    for (int d = 1; d <= 4; ++d) {
      const int fives = completions(after, x, y, d, piece);
      if (fives >= 2) {
        ++openFours;
      } else if (fives == 1) {
        ++fours;
      } else {
        // An open three is one stone from an open four on this line.
        bool open = false;
        int best = 0;
        for (int k = -4; k <= 4 && !open; ++k) {
          const int ex = x + k * server::kDirectionSteps[d][0], ey = y + k * server::kDirectionSteps[d][1];
          if (!after.isEmpty(ex, ey)) continue;
          server::Board next = after;
          next.place(ex, ey, piece);
          const int c = completions(next, x, y, d, piece);
          open = c >= 2;
          best = std::max(best, c);
        }
        if (open) ++openThrees;
        else if (best == 1) ++threes;
        else twos += mostInWindow(after, x, y, d, piece) >= 2;
      }
    }
    long score = openFours * 100'000L + fours * 6'000L + openThrees * 5'000L + threes * 400L + twos * 60L;
    if (fours + openThrees >= 2) score += 50'000;  // a fork
    return score;
  }

 private:
  static bool nearStone(const server::Board& b, int x, int y) {
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy)
        if (server::isPiece(b.at(x + dx, y + dy))) return true;
    return false;
  }

  // Free cells on direction d through (x, y) that would complete five for piece.
  static int completions(const server::Board& b, int x, int y, int d, int piece) {
    const int dx = server::kDirectionSteps[d][0], dy = server::kDirectionSteps[d][1];
    int n = 0;
    for (int k = -4; k <= 4; ++k) {
      const int ex = x + k * dx, ey = y + k * dy;
      if (!b.isEmpty(ex, ey)) continue;
      server::Board t = b;
      t.place(ex, ey, piece);
      if (t.winAt(ex, ey)) ++n;
    }
    return n;
  }

  static int mostInWindow(const server::Board& b, int x, int y, int d, int piece) {
    const int dx = server::kDirectionSteps[d][0], dy = server::kDirectionSteps[d][1];
    int most = 0;
    for (int s = -4; s <= 0; ++s) {
      int mine = 0;
      bool clean = true;
      for (int i = 0; i < 5; ++i) {
        const int cx = x + (s + i) * dx, cy = y + (s + i) * dy;
        if (!server::Board::inside(cx, cy)) { clean = false; break; }
        const int p = b.at(cx, cy);
        if (p == piece) ++mine;
        else if (p != server::kEmpty) clean = false;
      }
      if (clean) most = std::max(most, mine);
    }
    return most;
  }
};

// A whole game between two players from a random opening of two to four
// stones near the centre. A player is a level 0 to 3, or -1 for the pattern
// player. Returns the winner's piece, 0 for a draw, -1 for an illegal move.
struct GameSetup {
  int levelX = 0;
  int levelO = 0;
  uint64_t seed = 1;
  std::chrono::milliseconds budget{0};
  int maxDepth = 4;
};

inline int playGame(const GameSetup& g) {
  std::mt19937_64 rng(g.seed);
  server::Board b;
  const int openingStones = std::uniform_int_distribution<int>(2, 4)(rng);
  int piece = server::kPieceX;
  while (b.stones() < openingStones) {
    const int x = std::uniform_int_distribution<int>(3, 6)(rng), y = std::uniform_int_distribution<int>(3, 6)(rng);
    if (b.place(x, y, piece)) piece = server::otherPiece(piece);
  }
  for (int turn = 0; !b.full(); ++turn) {
    const int level = piece == server::kPieceX ? g.levelX : g.levelO;
    server::ai::Move m;
    if (level < 0) {
      m = PatternPlayer::choose(b, piece, rng);
    } else {
      server::ai::Options o;
      o.level = level;
      o.maxDepth = g.maxDepth;
      o.budget = g.budget;
      o.seed = rng() | 1;
      const auto c = server::ai::chooseMove(b, piece, o);
      if (!c) return -1;
      m = *c;
    }
    if (!b.place(m.x, m.y, piece)) return -1;
    if (b.winAt(m.x, m.y)) return piece;
    piece = server::otherPiece(piece);
  }
  return 0;
}

}  // namespace aitest
