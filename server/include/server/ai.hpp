#pragma once
// The computer player: level 0 plays loosely near the stones, level 1 picks
// the best move by a one-ply pattern score, level 2 runs an alpha-beta search
// over the strongest candidate moves with a pattern evaluation.
#include <chrono>
#include <cstdint>
#include <optional>

#include "server/board.hpp"

namespace server::ai {

inline constexpr int kMinLevel = 0;
inline constexpr int kMaxLevel = 2;

struct Options {
  int level = 1;
  // Level 2 only: deepest search in plies, and the time after which the
  // search stops and plays the best move of its last finished depth. A zero
  // budget searches to maxDepth whatever it takes (deterministic, for tests).
  int maxDepth = 8;
  std::chrono::milliseconds budget{250};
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

}  // namespace server::ai
