// Strength measurement: games between two players from random openings of
// two to four stones, the first player alternating. Not a test: it plays at
// the real thinking budget and takes minutes.
//   ai_match A B [games] [budget_ms] [first]   A, B: 0..3 for a level, -1 for the pattern player;
//   first: index of the first game, so a long run can be split over processes
#include <cstdio>
#include <cstdlib>

#include "../../tests/server/pattern_player.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ai_match A B [games] [budget_ms]\n");
    return 2;
  }
  const int a = std::atoi(argv[1]);
  const int b = std::atoi(argv[2]);
  const int games = argc > 3 ? std::atoi(argv[3]) : 40;
  const int budget = argc > 4 ? std::atoi(argv[4]) : 250;
  const int first = argc > 5 ? std::atoi(argv[5]) : 0;
  int winsA = 0, winsB = 0, draws = 0;
  for (int i = first; i < first + games; ++i) {
    aitest::GameSetup g;
    const bool aIsX = i % 2 == 0;
    g.levelX = aIsX ? a : b;
    g.levelO = aIsX ? b : a;
    g.seed = 1000 + static_cast<uint64_t>(i);
    g.budget = std::chrono::milliseconds(budget);
    g.maxDepth = 32;
    const int w = aitest::playGame(g);
    if (w == 0) ++draws;
    else if (w == (aIsX ? server::kPieceX : server::kPieceO)) ++winsA;
    else if (w > 0) ++winsB;
    std::printf("game %2d: %s\n", i + 1, w == 0 ? "draw" : w < 0 ? "illegal" : (w == (aIsX ? 1 : 2)) ? "A wins" : "B wins");
    std::fflush(stdout);
  }
  std::printf("A=%d B=%d over %d games: A won %d, B won %d, %d drawn\n", a, b, games, winsA, winsB, draws);
  return 0;
}
