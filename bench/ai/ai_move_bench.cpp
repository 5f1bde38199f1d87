// Thinking time of the master and hard levels at the server's budget, on an
// open middle game and on a crowded board.
#include <benchmark/benchmark.h>

#include <random>

#include "server/ai.hpp"

namespace {

// A position after `stones` moves of two normal-level players, replayed
// until no side has five (a finished game is started again with a new seed).
server::Board position(int stones) {
  for (uint64_t seed = 1;; ++seed) {
    server::Board b;
    int piece = server::kPieceX;
    bool over = false;
    while (b.stones() < stones && !over) {
      server::ai::Options o;
      o.level = 1;
      o.seed = seed * 977 + static_cast<uint64_t>(b.stones());
      const auto m = server::ai::chooseMove(b, piece, o);
      b.place(m->x, m->y, piece);
      over = b.winAt(m->x, m->y).has_value();
      piece = server::otherPiece(piece);
    }
    if (!over) return b;
  }
}

void moveTime(benchmark::State& state) {
  const server::Board b = position(static_cast<int>(state.range(1)));
  const int piece = b.stones() % 2 == 0 ? server::kPieceX : server::kPieceO;
  server::ai::Options o;
  o.level = static_cast<int>(state.range(0));
  o.budget = std::chrono::milliseconds(250);
  o.seed = 7;
  for (auto _ : state) benchmark::DoNotOptimize(server::ai::chooseMove(b, piece, o));
}

}  // namespace

// level, stones on the board
BENCHMARK(moveTime)->Args({3, 12})->Args({3, 40})->Args({3, 60})->Args({2, 40})->Unit(benchmark::kMillisecond);
