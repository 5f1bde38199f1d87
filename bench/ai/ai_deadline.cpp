// How far past its budget a move of each level runs: many positions at
// several fills and budgets, the worst and the 99th-percentile overrun; then
// the same with the server's 250 ms budget cut to each time by a share cap.
//   ai_deadline [positions] [levels...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "server/ai.hpp"

namespace {

// A position after `stones` moves of two normal-level players; nothing when
// the game ended before.
std::optional<server::Board> position(int stones, uint64_t seed) {
  server::Board b;
  int piece = server::kPieceX;
  while (b.stones() < stones) {
    server::ai::Options o;
    o.level = 1;
    o.seed = seed * 977 + static_cast<uint64_t>(b.stones());
    const auto m = server::ai::chooseMove(b, piece, o);
    if (!m) return std::nullopt;
    b.place(m->x, m->y, piece);
    if (b.winAt(m->x, m->y)) return std::nullopt;
    piece = server::otherPiece(piece);
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const int count = argc > 1 ? std::atoi(argv[1]) : 20;
  std::vector<int> levels;
  for (int i = 2; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
  if (levels.empty()) levels = {2, 3};
  for (int level : levels) {
    for (const auto& [budget, capped] : {std::pair{1, false}, {2, false}, {5, false}, {25, false}, {250, false},
                                        {2, true}, {5, true}, {25, true}}) {
      std::vector<double> over;
      for (int stones : {8, 20, 40, 60, 80}) {
        int found = 0;
        for (uint64_t seed = 1; found < count && seed < 2000; ++seed) {
          const auto b = position(stones, seed);
          if (!b) continue;
          ++found;
          server::ai::Options o;
          o.level = level;
          o.budget = std::chrono::milliseconds(capped ? 250 : budget);
          if (capped) o.timeCap = std::chrono::milliseconds(budget);
          o.seed = seed;
          const int piece = b->stones() % 2 == 0 ? server::kPieceX : server::kPieceO;
          const auto start = Clock::now();
          (void)server::ai::chooseMove(*b, piece, o);
          over.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() - budget);
          if (std::getenv("AI_DEADLINE_VERBOSE")) std::printf("  stones %d seed %llu: %+.2f\n", stones, static_cast<unsigned long long>(seed), over.back()), std::fflush(stdout);
        }
      }
      std::sort(over.begin(), over.end());
      std::printf("level %d %s %3d ms: %zu moves, overrun p50 %+.2f p99 %+.2f max %+.2f ms\n", level, capped ? "capped to" : "budget    ", budget,
                  over.size(), over[over.size() / 2], over[over.size() * 99 / 100], over.back());
      std::fflush(stdout);
    }
  }
  return 0;
}
