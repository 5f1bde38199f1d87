// Strength measurement: games between two players from random openings of
// two to four stones, the first player alternating. Not a test: it plays at
// the real thinking budget and takes minutes.
//   ai_match A B [games] [budget_ms] [first] [jobs]
//   A, B: 0..3 for a level, -1 for the pattern player; first: index of the
//   first game, so that runs on different seeds can be compared; jobs: games
//   played at once (default 1). The search is timed, so give each job an
//   idle core: on a busy machine both players lose depth and the figures
//   drift.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "../../tests/server/pattern_player.hpp"

namespace {

// Results per side of A: [0] as X, [1] as O; each won, lost, drawn.
struct Tally {
  int won[2] = {};
  int lost[2] = {};
  int drawn[2] = {};
  int illegal = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ai_match A B [games] [budget_ms] [first] [jobs]\n");
    return 2;
  }
  const int a = std::atoi(argv[1]);
  const int b = std::atoi(argv[2]);
  const int games = argc > 3 ? std::atoi(argv[3]) : 40;
  const int budget = argc > 4 ? std::atoi(argv[4]) : 250;
  const int first = argc > 5 ? std::atoi(argv[5]) : 0;
  const int jobs = std::max(1, argc > 6 ? std::atoi(argv[6]) : 1);

  Tally tally;
  std::mutex mutex;
  std::atomic<int> next{first};
  const auto worker = [&] {
    for (int i = next++; i < first + games; i = next++) {
      aitest::GameSetup g;
      const bool aIsX = i % 2 == 0;
      g.levelX = aIsX ? a : b;
      g.levelO = aIsX ? b : a;
      g.seed = 1000 + static_cast<uint64_t>(i);
      g.budget = std::chrono::milliseconds(budget);
      g.maxDepth = 32;
      const int w = aitest::playGame(g);
      const int aPiece = aIsX ? server::kPieceX : server::kPieceO;
      const size_t side = aIsX ? 0 : 1;
      std::lock_guard lock(mutex);
      const char* result = "draw";
      if (w < 0) {
        ++tally.illegal;
        result = "illegal";
      } else if (w == 0) {
        ++tally.drawn[side];
      } else if (w == aPiece) {
        ++tally.won[side];
        result = "A wins";
      } else {
        ++tally.lost[side];
        result = "B wins";
      }
      std::printf("game %2d: %s (A is %s)\n", i + 1, result, aIsX ? "X" : "O");
      std::fflush(stdout);
    }
  };
  std::vector<std::thread> threads;
  for (int j = 0; j < jobs; ++j) threads.emplace_back(worker);
  for (auto& t : threads) t.join();

  const auto sum = [](const int (&v)[2]) { return v[0] + v[1]; };
  std::printf("A=%d B=%d over %d games: A won %d, B won %d, %d drawn", a, b, games, sum(tally.won), sum(tally.lost),
              sum(tally.drawn));
  if (tally.illegal > 0) std::printf(", %d ended by an illegal move", tally.illegal);
  std::printf("\n  A as X: won %d, lost %d, drawn %d\n  A as O: won %d, lost %d, drawn %d\n", tally.won[0],
              tally.lost[0], tally.drawn[0], tally.won[1], tally.lost[1], tally.drawn[1]);
  return tally.illegal > 0 ? 1 : 0;
}
