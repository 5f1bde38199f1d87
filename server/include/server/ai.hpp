#pragma once
// The computer player, four levels apart by what they see:
//   0 Easy    a beginner: takes a five and stops a four it faces (the threat
//             every beginner sees), but answers an open three only half the
//             time and never looks past its own move, so a player who learns
//             to build a three into an open four beats it.
//   1 Normal  the best move by a one-ply pattern score (attack and defence).
//   2 Hard    an alpha-beta search over the strongest candidate moves with a
//             pattern evaluation; forced replies are read to their end. It
//             thinks for an eighth of the budget.
//   3 Master  threat-space search first (forced wins by fours, then by fours
//             and threes, for itself and against itself), then an alpha-beta
//             search with a transposition table, a narrower choice when facing
//             an open three, a check for a win by fours at the horizon and an
//             evaluation that values its own runs above the opponent's. It
//             searches on a position that keeps its run counts up to date on
//             every move, about four times faster than the others' scans.
#include <chrono>
#include <cstdint>
#include <optional>

#include "server/board.hpp"

namespace server::ai {

inline constexpr int kMinLevel = 0;
inline constexpr int kMaxLevel = 3;

struct Options {
  int level = 1;
  // Levels 2 and 3: deepest search in plies, and the time after which the
  // search stops and plays the best move of its last finished depth. A zero
  // budget searches to maxDepth whatever it takes (deterministic, for tests);
  // the threat search then stops by node count instead of time.
  int maxDepth = 32;
  std::chrono::milliseconds budget{250};
  // When nonzero, levels 2 and 3 stop by then however long their level
  // thinks: the share of the time a busy server can give this search.
  std::chrono::milliseconds timeCap{0};
  // Seed of the move randomness; 0 draws one from the system.
  uint64_t seed = 0;
};

struct Move {
  int x = -1;
  int y = -1;
  bool operator==(const Move&) const = default;
};

int clampLevel(int level);

// A move for `piece` on `board`; nullopt only when the board is full or the
// piece is not a piece. Every level takes a win in one when it has one.
std::optional<Move> chooseMove(const Board& board, int piece, const Options& options);

// The first move of a forced win for `piece` to move, found by threat-space
// search: fours only, or fours and threes when `threes` is set. `nodeLimit`
// bounds the work; nullopt when no win is found within it.
std::optional<Move> forcedWin(const Board& board, int piece, bool threes, uint64_t nodeLimit = 2'000'000);

}  // namespace server::ai
