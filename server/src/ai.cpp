#include "server/ai.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <vector>

namespace server::ai {
namespace {

using Clock = std::chrono::steady_clock;

// Every run of five cells on the board, and for each cell the runs through it.
// The evaluation counts, per run, the stones of each side: a run that holds
// stones of one side only is that side's potential line.
struct Tables {
  std::vector<std::array<uint8_t, 5>> windows;
  std::array<std::vector<uint16_t>, kCells> byCell;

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
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// Worth of a run holding k stones of one side and none of the other.
constexpr std::array<int, 6> kRunWorth{0, 1, 12, 150, 2000, 0};
constexpr int kWin = 1'000'000;
constexpr int kInf = std::numeric_limits<int>::max() / 2;

class Position {
 public:
  explicit Position(const Board& board) : board_(board), counts_(tables().windows.size()) {
    for (int c = 0; c < kCells; ++c) {
      const int p = board_.at(c / kBoardSize, c % kBoardSize);
      if (isPiece(p)) count(c, p, +1);
    }
  }

  const Board& board() const { return board_; }

  void play(int cell, int piece) {
    board_.place(cell / kBoardSize, cell % kBoardSize, piece);
    count(cell, piece, +1);
  }
  void undo(int cell, int piece) {
    board_.remove(cell / kBoardSize, cell % kBoardSize);
    count(cell, piece, -1);
  }

  // Distinct cells where `piece` would complete five.
  std::vector<int> winningCells(int piece) const {
    std::vector<int> cells;
    const auto& t = tables();
    for (size_t w = 0; w < t.windows.size(); ++w) {
      if (counts_[w][piece - 1] != 4 || counts_[w][otherPiece(piece) - 1] != 0) continue;
      for (uint8_t c : t.windows[w]) {
        if (board_.at(c / kBoardSize, c % kBoardSize) == kEmpty &&
            std::find(cells.begin(), cells.end(), c) == cells.end()) {
          cells.push_back(c);
        }
      }
    }
    return cells;
  }

  // Static worth of the position for the side to move. The mover's own runs
  // count a little more: it plays next, so its threats ripen first.
  int evaluate(int piece) const {
    const int me = piece - 1;
    const int opp = otherPiece(piece) - 1;
    int mine = 0;
    int theirs = 0;
    for (const auto& c : counts_) {
      if (c[opp] == 0) mine += kRunWorth[c[me]];
      if (c[me] == 0) theirs += kRunWorth[c[opp]];
    }
    return mine + mine / 4 - theirs;
  }

  // How much a stone of `piece` on the empty cell builds its own runs and
  // spoils the opponent's, for move ordering and the level-1 choice.
  int moveScore(int cell, int piece) const {
    const int me = piece - 1;
    const int opp = otherPiece(piece) - 1;
    int attack = 0;
    int defence = 0;
    for (uint16_t w : tables().byCell[cell]) {
      const auto& c = counts_[w];
      if (c[opp] == 0) attack += c[me] == 4 ? kWin : kRunWorth[c[me] + 1] - kRunWorth[c[me]];
      if (c[me] == 0) defence += c[opp] == 4 ? kWin / 2 : kRunWorth[c[opp] + 1] - kRunWorth[c[opp]];
    }
    return attack + defence * 9 / 10;
  }

  // Empty cells within `reach` of a stone; the centre cells on an empty board.
  std::vector<int> nearCells(int reach) const {
    std::vector<int> cells;
    if (board_.stones() == 0) {
      for (int x = 4; x <= 5; ++x)
        for (int y = 4; y <= 5; ++y) cells.push_back(Board::index(x, y));
      return cells;
    }
    for (int x = 0; x < kBoardSize; ++x) {
      for (int y = 0; y < kBoardSize; ++y) {
        if (!board_.isEmpty(x, y)) continue;
        bool near = false;
        for (int dx = -reach; dx <= reach && !near; ++dx)
          for (int dy = -reach; dy <= reach && !near; ++dy)
            near = isPiece(board_.at(x + dx, y + dy));
        if (near) cells.push_back(Board::index(x, y));
      }
    }
    return cells;
  }

  // The best `width` candidates by moveScore, best first.
  std::vector<int> orderedMoves(int piece, size_t width) const {
    std::vector<std::pair<int, int>> scored;
    for (int c : nearCells(2)) scored.emplace_back(moveScore(c, piece), c);
    std::stable_sort(scored.begin(), scored.end(), [](auto& a, auto& b) { return a.first > b.first; });
    if (scored.size() > width) scored.resize(width);
    std::vector<int> out;
    for (auto& s : scored) out.push_back(s.second);
    return out;
  }

 private:
  void count(int cell, int piece, int delta) {
    for (uint16_t w : tables().byCell[cell]) counts_[w][piece - 1] = static_cast<uint8_t>(counts_[w][piece - 1] + delta);
  }

  Board board_;
  std::vector<std::array<uint8_t, 2>> counts_;
};

Move toMove(int cell) { return Move{cell / kBoardSize, cell % kBoardSize}; }

class Searcher {
 public:
  Searcher(Position& pos, const Options& o) : pos_(pos), opts_(o) {
    if (o.budget.count() > 0) deadline_ = Clock::now() + o.budget;
  }

  int root(int piece, std::mt19937_64& rng) {
    std::vector<int> moves = pos_.orderedMoves(piece, kRootWidth);
    int best = moves.front();
    for (int depth = 1; depth <= std::max(1, opts_.maxDepth); ++depth) {
      int alpha = -kInf;
      int iterBest = -1;
      std::vector<int> ties;
      for (int m : moves) {
        pos_.play(m, piece);
        const int v = -search(depth - 1, -kInf, -alpha + 1, otherPiece(piece), 1);
        pos_.undo(m, piece);
        if (aborted_) break;
        if (v > alpha) {
          alpha = v;
          iterBest = m;
          ties.assign(1, m);
        } else if (v == alpha) {
          ties.push_back(m);
        }
      }
      if (aborted_) break;  // an unfinished depth is not trusted
      // Equal values are common early on; vary among them so games differ.
      best = ties.empty() ? iterBest : ties[std::uniform_int_distribution<size_t>(0, ties.size() - 1)(rng)];
      if (alpha >= kWin - 64 || alpha <= -kWin + 64) break;  // the outcome is settled
      std::stable_partition(moves.begin(), moves.end(), [&](int m) { return m == best; });
    }
    return best;
  }

 private:
  static constexpr size_t kRootWidth = 14;
  static constexpr size_t kWidth = 9;
  static constexpr int kMaxPly = 40;

  int search(int depth, int alpha, int beta, int piece, int ply) {
    if ((++nodes_ & 511) == 0 && deadline_ && Clock::now() > *deadline_) aborted_ = true;
    if (aborted_) return 0;
    if (!pos_.winningCells(piece).empty()) return kWin - ply;
    const int opp = otherPiece(piece);
    const std::vector<int> blocks = pos_.winningCells(opp);
    if (blocks.size() >= 2) return -(kWin - ply - 1);  // two threats cannot both be stopped
    if (pos_.board().full()) return 0;
    std::vector<int> moves;
    if (blocks.size() == 1) {
      // A forced reply costs no depth, so forcing lines are read to their end.
      moves = blocks;
      if (ply < kMaxPly) ++depth;
    } else {
      if (depth <= 0) return pos_.evaluate(piece);
      moves = pos_.orderedMoves(piece, kWidth);
    }
    if (depth <= 0) return pos_.evaluate(piece);
    int best = -kInf;
    for (int m : moves) {
      pos_.play(m, piece);
      const int v = -search(depth - 1, -beta, -alpha, opp, ply + 1);
      pos_.undo(m, piece);
      if (aborted_) return 0;
      best = std::max(best, v);
      alpha = std::max(alpha, v);
      if (alpha >= beta) break;
    }
    return best;
  }

  Position& pos_;
  const Options& opts_;
  std::optional<Clock::time_point> deadline_;
  uint64_t nodes_ = 0;
  bool aborted_ = false;
};

template <class T>
const T& pick(const std::vector<T>& v, std::mt19937_64& rng) {
  return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
}

}  // namespace

int clampLevel(int level) { return std::clamp(level, kMinLevel, kMaxLevel); }

std::optional<Move> chooseMove(const Board& board, int piece, const Options& options) {
  if (!isPiece(piece) || board.full()) return std::nullopt;
  std::mt19937_64 rng(options.seed != 0 ? options.seed : std::random_device{}());
  Position pos(board);
  const int level = clampLevel(options.level);

  if (auto wins = pos.winningCells(piece); !wins.empty()) return toMove(wins.front());
  const std::vector<int> blocks = pos.winningCells(otherPiece(piece));
  // The easy level overlooks a four half of the time, which is what makes it beatable.
  if (!blocks.empty() && (level > 0 || std::bernoulli_distribution(0.5)(rng))) return toMove(blocks.front());

  if (level == 0) {
    if (std::bernoulli_distribution(0.5)(rng)) return toMove(pick(pos.nearCells(1), rng));
    std::vector<int> top = pos.orderedMoves(piece, 4);
    return toMove(pick(top, rng));
  }
  if (level == 1) {
    std::vector<int> top = pos.orderedMoves(piece, 6);
    const int bestScore = pos.moveScore(top.front(), piece);
    std::vector<int> close;
    for (int c : top)
      if (pos.moveScore(c, piece) * 10 >= bestScore * 9) close.push_back(c);
    return toMove(pick(close, rng));
  }
  Searcher searcher(pos, options);
  return toMove(searcher.root(piece, rng));
}

}  // namespace server::ai
