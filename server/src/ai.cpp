#include "server/ai.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <random>
#include <vector>

#include "ai_core.hpp"

namespace server::ai {
namespace {

using namespace detail;
using CellSet = std::bitset<kCells>;

// The position of the levels 0 to 2: run counts kept per window, the rest
// counted by a full scan when asked.
class Position {
 public:
  explicit Position(const Board& board) : board_(board), counts_(tables().windows.size()) {
    for (int c = 0; c < kCells; ++c) {
      const int p = board_.at(c / kBoardSize, c % kBoardSize);
      if (isPiece(p)) {
        count(c, p, +1);
        hash_ ^= tables().zobrist[c][p - 1];
      }
    }
  }

  const Board& board() const { return board_; }
  uint64_t hash() const { return hash_; }
  bool empty(int cell) const { return board_.at(cell / kBoardSize, cell % kBoardSize) == kEmpty; }

  void play(int cell, int piece) {
    board_.place(cell / kBoardSize, cell % kBoardSize, piece);
    count(cell, piece, +1);
    hash_ ^= tables().zobrist[cell][piece - 1];
  }
  void undo(int cell, int piece) {
    board_.remove(cell / kBoardSize, cell % kBoardSize);
    count(cell, piece, -1);
    hash_ ^= tables().zobrist[cell][piece - 1];
  }

  // Empty cells of the runs holding `mine` stones of `piece` and none of the
  // other side: mine = 4 gives the cells where it completes five, mine = 3
  // the cells where it makes a four, mine = 2 where it makes a three.
  CellSet runCells(int piece, int mine) const {
    CellSet cells;
    const auto& t = tables();
    const int me = piece - 1;
    const int opp = 2 - piece;
    for (size_t w = 0; w < t.windows.size(); ++w) {
      if (counts_[w][me] != mine || counts_[w][opp] != 0) continue;
      for (uint8_t c : t.windows[w])
        if (empty(c)) cells.set(c);
    }
    return cells;
  }

  // Distinct cells where `piece` would complete five.
  std::vector<int> winningCells(int piece) const { return list(runCells(piece, 4)); }
  bool hasWin(int piece) const {
    const int me = piece - 1;
    const int opp = 2 - piece;
    for (const auto& c : counts_)
      if (c[me] == 4 && c[opp] == 0) return true;
    return false;
  }

  static std::vector<int> list(const CellSet& s) {
    std::vector<int> out;
    for (int c = 0; c < kCells; ++c)
      if (s.test(c)) out.push_back(c);
    return out;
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
  std::vector<int> orderedMoves(int piece, size_t width) const { return ordered(nearCells(2), piece, width); }

  std::vector<int> ordered(const std::vector<int>& cells, int piece, size_t width) const {
    std::vector<std::pair<int, int>> scored;
    for (int c : cells) scored.emplace_back(moveScore(c, piece), c);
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
  uint64_t hash_ = 0;
};

// The hard level's alpha-beta search (the master's is in ai_master.cpp).
class Searcher {
 public:
  // `deadline` nullopt searches to maxDepth whatever it takes.
  Searcher(Position& pos, const Options& o, std::optional<Clock::time_point> deadline)
      : pos_(pos), opts_(o), deadline_(deadline), limit_(deadline, 0) {}

  // The best of `moves` for `piece`; moves is ordered best first.
  int root(std::vector<int> moves, int piece, std::mt19937_64& rng) {
    return deepen(pos_, std::move(moves), piece, opts_.maxDepth, limit_, deadline_, rng,
                  [this](int depth, int alpha, int beta, int p, int ply) { return search(depth, alpha, beta, p, ply); });
  }

 private:
  static constexpr size_t kWidth = 9;
  static constexpr int kMaxPly = 40;

  int search(int depth, int alpha, int beta, int piece, int ply) {
    if (limit_.tick()) return 0;
    if (pos_.hasWin(piece)) return kWin - ply;
    const int opp = otherPiece(piece);
    const std::vector<int> blocks = pos_.winningCells(opp);
    if (blocks.size() >= 2) return -(kWin - ply - 1);  // two threats cannot both be stopped
    if (pos_.board().full()) return 0;
    std::vector<int> moves;
    if (blocks.size() == 1) {
      // A forced reply costs no depth, so forcing lines are read to their end.
      moves = blocks;
      if (ply < kMaxPly) ++depth;
    }
    if (depth <= 0) return pos_.evaluate(piece);

    if (moves.empty()) moves = pos_.orderedMoves(piece, kWidth);
    int best = -kInf;
    for (int m : moves) {
      pos_.play(m, piece);
      const int v = -search(depth - 1, -beta, -alpha, opp, ply + 1);
      pos_.undo(m, piece);
      if (limit_.stopped()) return 0;
      best = std::max(best, v);
      alpha = std::max(alpha, v);
      if (alpha >= beta) break;
    }
    return best;
  }

  Position& pos_;
  const Options& opts_;
  std::optional<Clock::time_point> deadline_;
  Limit limit_;
};

template <class T>
const T& pick(const std::vector<T>& v, std::mt19937_64& rng) {
  return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
}

// An opening move needs no search: near the centre, among the best few.
std::optional<int> openingMove(const Position& pos, int piece, std::mt19937_64& rng) {
  if (pos.board().stones() > 1) return std::nullopt;
  std::vector<int> cells;
  for (int c : pos.orderedMoves(piece, 8)) {
    const int x = c / kBoardSize, y = c % kBoardSize;
    if (x >= 3 && x <= 6 && y >= 3 && y <= 6 && std::abs(x - 4.5) + std::abs(y - 4.5) <= 3) cells.push_back(c);
  }
  if (cells.empty()) return std::nullopt;
  return pick(cells, rng);
}

// Cells where `piece` would make an open four (a four with two ends to complete).
std::vector<int> openFourCells(Position& pos, int piece) {
  std::vector<int> out;
  for (int c : Position::list(pos.runCells(piece, 3))) {
    pos.play(c, piece);
    if (pos.runCells(piece, 4).count() >= 2) out.push_back(c);
    pos.undo(c, piece);
  }
  return out;
}

}  // namespace

int clampLevel(int level) { return std::clamp(level, kMinLevel, kMaxLevel); }

std::optional<Move> chooseMove(const Board& board, int piece, const Options& options) {
  if (!isPiece(piece) || board.full()) return std::nullopt;
  const auto start = Clock::now();
  std::mt19937_64 rng(options.seed != 0 ? options.seed : std::random_device{}());
  Position pos(board);
  const int level = clampLevel(options.level);

  if (auto wins = pos.winningCells(piece); !wins.empty()) return toMove(wins.front());
  const std::vector<int> blocks = pos.winningCells(otherPiece(piece));
  if (!blocks.empty()) return toMove(blocks.front());

  if (level == 0) {
    // A beginner sees an open three half of the time.
    if (auto threats = openFourCells(pos, otherPiece(piece)); !threats.empty() && std::bernoulli_distribution(0.5)(rng))
      return toMove(pick(threats, rng));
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
  if (auto open = openingMove(pos, piece, rng)) return toMove(*open);
  // One deadline for every part of the search, fixed before any of it runs,
  // so a small or spent budget can never turn into an unbounded search.
  // Hard thinks for an eighth of the budget: the master's whole budget is
  // part of what sets the two apart.
  std::optional<Clock::time_point> deadline;
  if (options.budget.count() > 0) {
    Clock::duration think = options.budget;
    if (level == 2) think = std::max<Clock::duration>(options.budget / 8, std::chrono::microseconds(500));
    if (options.timeCap.count() > 0) think = std::min<Clock::duration>(think, options.timeCap);
    deadline = start + think;
  }
  if (level == 3) return toMove(masterMove(board, piece, options, deadline, rng));
  Searcher searcher(pos, options, deadline);
  return toMove(searcher.root(pos.orderedMoves(piece, 14), piece, rng));
}

}  // namespace server::ai
