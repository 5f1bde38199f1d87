#pragma once
// What the computer's levels share: the runs of five cells, the run worths,
// the hash keys and the search limit. Internal to the AI.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "server/ai.hpp"
#include "server/board.hpp"

namespace server::ai::detail {

using Clock = std::chrono::steady_clock;

// Every run of five cells on the board, and for each cell the runs through it.
// The evaluation counts, per run, the stones of each side: a run that holds
// stones of one side only is that side's potential line.
struct Tables {
  std::vector<std::array<uint8_t, 5>> windows;
  std::array<std::vector<uint16_t>, kCells> byCell;
  std::array<std::array<uint64_t, 2>, kCells> zobrist{};

  Tables() {
    for (int direct = 1; direct <= 4; ++direct) {
      const int dx = kDirectionSteps[direct][0];
      const int dy = kDirectionSteps[direct][1];
      for (int x = 0; x < kBoardSize; ++x) {
        for (int y = 0; y < kBoardSize; ++y) {
          if (!Board::inside(x + 4 * dx, y + 4 * dy)) continue;
          std::array<uint8_t, 5> w{};
          for (int i = 0; i < 5; ++i) w[i] = static_cast<uint8_t>(Board::index(x + i * dx, y + i * dy));
          for (uint8_t c : w) byCell[c].push_back(static_cast<uint16_t>(windows.size()));
          windows.push_back(w);
        }
      }
    }
    std::mt19937_64 keys(0x5eed'f00d'c0ffeeULL);
    for (auto& k : zobrist) k = {keys(), keys()};
  }
};

inline const Tables& tables() {
  static const Tables t;
  return t;
}

inline constexpr int kWindows = 2 * (kBoardSize * (kBoardSize - 4)) + 2 * (kBoardSize - 4) * (kBoardSize - 4);

// Worth of a run holding k stones of one side and none of the other.
inline constexpr std::array<int, 6> kRunWorth{0, 1, 12, 150, 2000, 0};
inline constexpr int kWin = 1'000'000;
inline constexpr int kInf = std::numeric_limits<int>::max() / 2;
inline constexpr int kMateBand = 1000;  // win and loss scores lie within this of kWin

inline Move toMove(int cell) { return Move{cell / kBoardSize, cell % kBoardSize}; }

// When to stop: a time limit, a node limit, or both.
class Limit {
 public:
  Limit(std::optional<Clock::time_point> deadline, uint64_t nodes) : deadline_(deadline), nodeCap_(nodes) {}
  bool tick() {
    if (stopped_) return true;
    ++nodes_;
    if (nodeCap_ != 0 && nodes_ > nodeCap_) stopped_ = true;
    // A node costs microseconds (a threat node more), so a look at the clock
    // every 16 keeps the overrun far below a millisecond.
    if ((nodes_ & 15) == 1 && deadline_ && Clock::now() >= *deadline_) stopped_ = true;
    return stopped_;
  }
  bool stopped() const { return stopped_; }
  uint64_t nodes() const { return nodes_; }

 private:
  std::optional<Clock::time_point> deadline_;
  uint64_t nodeCap_;
  uint64_t nodes_ = 0;
  bool stopped_ = false;
};

// Iterative deepening over the root moves, shared by the hard and master
// searches: `search(depth, alpha, beta, piece, ply)` is the level's
// alpha-beta, `limit` the stop it ticks. `moves` is ordered best first.
template <class Pos, class Search>
int deepen(Pos& pos, std::vector<int> moves, int piece, int depthCap, const Limit& limit,
           std::optional<Clock::time_point> deadline, std::mt19937_64& rng, Search&& search) {
  int best = moves.front();
  if (moves.size() == 1) return best;
  int prevBest = -1;
  const int maxDepth = std::max(1, depthCap);
  for (int depth = 1; depth <= maxDepth; ++depth) {
    const auto started = Clock::now();
    int alpha = -kInf;
    int iterBest = -1;
    std::vector<int> ties;
    for (int m : moves) {
      pos.play(m, piece);
      // The window starts one below alpha so that an equal value is exact.
      const int v = -search(depth - 1, -kInf, -alpha + 1, otherPiece(piece), 1);
      pos.undo(m, piece);
      if (limit.stopped()) break;
      if (v > alpha) {
        alpha = v;
        iterBest = m;
        ties.assign(1, m);
      } else if (v == alpha) {
        ties.push_back(m);
      }
    }
    if (limit.stopped()) break;  // an unfinished depth is not trusted
    if (alpha <= -kWin + kMateBand) {
      // Every move loses within the horizon: keep the one that lasts
      // longest, and among those the one that held at the last depth.
      best = std::find(ties.begin(), ties.end(), prevBest) != ties.end() ? prevBest : ties.front();
      break;
    }
    // Equal values are common early on; vary among them so games differ.
    best = ties.size() <= 1 ? iterBest : ties[std::uniform_int_distribution<size_t>(0, ties.size() - 1)(rng)];
    prevBest = best;
    // A win found with the forced-reply extension may be longer than one a
    // deeper plain search finds; stop only once the depth covers it.
    if (alpha >= kWin - kMateBand && kWin - alpha <= depth) break;
    std::stable_partition(moves.begin(), moves.end(), [&](int m) { return m == best; });
    // The next depth costs several times this one; do not start what cannot finish.
    if (deadline) {
      const auto spent = Clock::now() - started;
      if (Clock::now() + spent * 3 > *deadline) break;
    }
  }
  return best;
}

// The master level's move (ai_master.cpp); `deadline` nullopt searches by
// node counts and to options.maxDepth.
int masterMove(const Board& board, int piece, const Options& options, std::optional<Clock::time_point> deadline,
               std::mt19937_64& rng);

}  // namespace server::ai::detail
