#pragma once
// The master level's position: besides the stones it keeps, per side, what
// the searches ask of every node, up to date on each play and undo:
//   - for k = 2, 3, 4 the set of windows holding k of its stones and none of
//     the other side's (so "where does it make a four" looks at those
//     windows only, not at all 192),
//   - the summed worth of its runs (the evaluation),
//   - the cells near a stone (the candidate moves).
// A play touches only the windows through its cell. The level-0 to 2
// players count the same things by a full scan instead.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "ai_core.hpp"

namespace server::ai::detail {

// A set of board cells in two words.
struct Cells {
  uint64_t lo = 0;  // cells 0 to 63
  uint64_t hi = 0;  // cells 64 to 99

  bool any() const { return (lo | hi) != 0; }
  int count() const { return std::popcount(lo) + std::popcount(hi); }
  bool many() const { return (lo & (lo - 1)) != 0 || (hi & (hi - 1)) != 0 || (lo != 0 && hi != 0); }
  bool test(int c) const { return c < 64 ? (lo >> c) & 1 : (hi >> (c - 64)) & 1; }
  void set(int c) { (c < 64 ? lo : hi) |= uint64_t{1} << (c & 63); }
  void reset(int c) { (c < 64 ? lo : hi) &= ~(uint64_t{1} << (c & 63)); }
  int first() const { return lo != 0 ? std::countr_zero(lo) : hi != 0 ? 64 + std::countr_zero(hi) : -1; }
  Cells operator|(const Cells& o) const { return {lo | o.lo, hi | o.hi}; }
  Cells operator&(const Cells& o) const { return {lo & o.lo, hi & o.hi}; }
  Cells without(const Cells& o) const { return {lo & ~o.lo, hi & ~o.hi}; }
  bool operator==(const Cells&) const = default;

  // Calls f(cell) for each cell, lowest first.
  template <class F>
  void each(F f) const {
    for (uint64_t w = lo; w != 0; w &= w - 1) f(std::countr_zero(w));
    for (uint64_t w = hi; w != 0; w &= w - 1) f(64 + std::countr_zero(w));
  }
};

// A short list of cells on the stack: the candidates of one search node.
struct MoveList {
  std::array<int8_t, kCells> cell;
  int size = 0;
  void push(int c) { cell[static_cast<size_t>(size++)] = static_cast<int8_t>(c); }
  int operator[](int i) const { return cell[static_cast<size_t>(i)]; }
  const int8_t* begin() const { return cell.data(); }
  const int8_t* end() const { return cell.data() + size; }
  bool contains(int c) const { return std::find(begin(), end(), c) != end(); }
};

class RunBoard {
 public:
  explicit RunBoard(const Board& board) {
    empty_ = Cells{~uint64_t{0}, (uint64_t{1} << (kCells - 64)) - 1};
    for (int c = 0; c < kCells; ++c) {
      const int p = board.at(c / kBoardSize, c % kBoardSize);
      if (isPiece(p)) play(c, p);
    }
  }

  uint64_t hash() const { return hash_; }
  bool empty(int cell) const { return cells_[static_cast<size_t>(cell)] == kEmpty; }
  int at(int cell) const { return cells_[static_cast<size_t>(cell)]; }
  int stones() const { return stones_; }
  bool full() const { return stones_ == kCells; }

  void play(int cell, int piece) {
    const int s = piece - 1;
    const int o = 1 - s;
    const int step = s == 0 ? 6 : 1;
    const auto& g = geometry();
    for (uint16_t w : g.byCell[static_cast<size_t>(cell)]) {
      auto& n = counts_[w];
      const int ks = n[static_cast<size_t>(s)];
      const int ko = n[static_cast<size_t>(o)];
      if (ko == 0) {
        // Still only this side's: one stone more.
        move(s, w, ks, ks + 1);
        worth_[static_cast<size_t>(s)] += kRunWorth[static_cast<size_t>(ks + 1)] - kRunWorth[static_cast<size_t>(ks)];
      } else if (ks == 0) {
        // The other side's run is spoilt.
        move(o, w, ko, 0);
        worth_[static_cast<size_t>(o)] -= kRunWorth[static_cast<size_t>(ko)];
      }
      n[static_cast<size_t>(s)] = static_cast<uint8_t>(ks + 1);
      state_[w] = static_cast<uint8_t>(state_[w] + step);
    }
    nearStack_[static_cast<size_t>(stones_)] = near_;
    near_ = near_ | geometry().around[static_cast<size_t>(cell)];
    cells_[static_cast<size_t>(cell)] = static_cast<int8_t>(piece);
    empty_.reset(cell);
    ++stones_;
    hash_ ^= tables().zobrist[static_cast<size_t>(cell)][static_cast<size_t>(s)];
  }

  // Takes back the last stone played (the searches always do).
  void undo(int cell, int piece) {
    const int s = piece - 1;
    const int o = 1 - s;
    const int step = s == 0 ? 6 : 1;
    const auto& g = geometry();
    for (uint16_t w : g.byCell[static_cast<size_t>(cell)]) {
      auto& n = counts_[w];
      const int ks = n[static_cast<size_t>(s)] - 1;
      const int ko = n[static_cast<size_t>(o)];
      if (ko == 0) {
        move(s, w, ks + 1, ks);
        worth_[static_cast<size_t>(s)] -= kRunWorth[static_cast<size_t>(ks + 1)] - kRunWorth[static_cast<size_t>(ks)];
      } else if (ks == 0) {
        move(o, w, 0, ko);
        worth_[static_cast<size_t>(o)] += kRunWorth[static_cast<size_t>(ko)];
      }
      n[static_cast<size_t>(s)] = static_cast<uint8_t>(ks);
      state_[w] = static_cast<uint8_t>(state_[w] - step);
    }
    cells_[static_cast<size_t>(cell)] = kEmpty;
    empty_.set(cell);
    --stones_;
    near_ = nearStack_[static_cast<size_t>(stones_)];
    hash_ ^= tables().zobrist[static_cast<size_t>(cell)][static_cast<size_t>(s)];
  }

  // Empty cells of the runs holding `mine` (2 to 4) stones of `piece` and
  // none of the other side: mine = 4 gives the cells where it completes
  // five, mine = 3 the cells where it makes a four, mine = 2 a three.
  Cells runCells(int piece, int mine) const {
    const auto& g = geometry();
    Cells out;
    eachRun(piece, mine, [&](size_t w) { out = out | g.windowCells[w]; });
    return out & empty_;
  }
  bool hasWin(int piece) const {
    const auto& set = runs_[static_cast<size_t>(piece - 1)][4];
    return (set[0] | set[1] | set[2]) != 0;
  }

  // Empty cells where a stone of `piece` adds to its runs of two or three
  // in two directions or more: the cells a double threat grows from.
  int forks(int piece) const {
    const auto& g = geometry();
    std::array<Cells, 4> byDirection{};
    for (int k = 2; k <= 3; ++k)
      eachRun(piece, k, [&](size_t w) { byDirection[g.direction[w]] = byDirection[g.direction[w]] | g.windowCells[w]; });
    Cells once;
    Cells twice;
    for (const Cells& d : byDirection) {
      twice = twice | (once & d);
      once = once | d;
    }
    return (twice & empty_).count();
  }

  // The summed worth of the runs of `piece`, as the full scan gives it.
  int runWorth(int piece) const { return worth_[static_cast<size_t>(piece - 1)]; }

  // The move-ordering score of a stone of `piece` on the empty cell: what it
  // builds of its own runs and spoils of the opponent's.
  int moveScore(int cell, int piece) const {
    const auto& g = geometry();
    const auto& attack = g.attack[static_cast<size_t>(piece - 1)];
    const auto& defence = g.defence[static_cast<size_t>(piece - 1)];
    int a = 0;
    int d = 0;
    for (uint16_t w : g.byCell[static_cast<size_t>(cell)]) {
      a += attack[state_[w]];
      d += defence[state_[w]];
    }
    return a + d * 9 / 10;
  }

  // Empty cells within two of a stone; the centre cells on an empty board.
  Cells nearCells() const {
    if (stones_ == 0) {
      Cells c;
      for (int x = 4; x <= 5; ++x)
        for (int y = 4; y <= 5; ++y) c.set(Board::index(x, y));
      return c;
    }
    return near_ & empty_;
  }

  // The best `width` of `cells` by moveScore, best first, ties by the lower
  // cell (as a stable sort of the cells in order gives them).
  void ordered(const Cells& cells, int piece, int width, MoveList& out) const {
    std::array<int64_t, kCells> keyed;
    int n = 0;
    // Score high, cell low first: one integer key sorts both.
    cells.each([&](int c) { keyed[static_cast<size_t>(n++)] = -(int64_t{moveScore(c, piece)} << 8) + c; });
    const int k = std::min(n, width);
    std::partial_sort(keyed.begin(), keyed.begin() + k, keyed.begin() + n);
    out.size = 0;
    for (int i = 0; i < k; ++i) out.push(static_cast<int>(keyed[static_cast<size_t>(i)] & 0xff));
  }

  // For the tests: the same figures counted from scratch.
  bool agreesWithRecount() const;

 private:
  using WindowSet = std::array<uint64_t, (kWindows + 63) / 64>;

  // What the runs look like, and the move-ordering worth of a run by its
  // stones (index X stones * 6 + O stones) for the side that plays into it.
  struct Geometry {
    std::array<Cells, kWindows> windowCells;
    std::array<uint8_t, kWindows> direction{};  // 0 to 3, one per line direction
    std::array<std::vector<uint16_t>, kCells> byCell;
    std::array<Cells, kCells> around;  // the cells within two
    std::array<std::array<int, 36>, 2> attack{};
    std::array<std::array<int, 36>, 2> defence{};
    Geometry() {
      const auto& t = tables();
      for (size_t w = 0; w < t.windows.size(); ++w) {
        for (uint8_t c : t.windows[w]) windowCells[w].set(c);
        const int step = t.windows[w][1] - t.windows[w][0];
        direction[w] = static_cast<uint8_t>(step == 1 ? 0 : step == kBoardSize ? 1 : step == kBoardSize + 1 ? 2 : 3);
      }
      byCell = t.byCell;
      for (int c = 0; c < kCells; ++c)
        for (int x = c / kBoardSize - 2; x <= c / kBoardSize + 2; ++x)
          for (int y = c % kBoardSize - 2; y <= c % kBoardSize + 2; ++y)
            if (Board::inside(x, y)) around[static_cast<size_t>(c)].set(Board::index(x, y));
      for (int x = 0; x <= 5; ++x) {
        for (int o = 0; o <= 5; ++o) {
          const size_t state = static_cast<size_t>(x * 6 + o);
          for (int s = 0; s < 2; ++s) {
            const int mine = s == 0 ? x : o;
            const int theirs = s == 0 ? o : x;
            if (theirs == 0) attack[static_cast<size_t>(s)][state] = gain(mine);
            // A block of five counts half a win, not a whole one.
            if (mine == 0) defence[static_cast<size_t>(s)][state] = theirs == 4 ? kWin / 2 : gain(theirs);
          }
        }
      }
    }
  };
  static const Geometry& geometry() {
    static const Geometry g;
    return g;
  }

  // What a stone adds to a run of this side holding k of its stones.
  static constexpr int gain(int k) {
    return k == 4 ? kWin : k < 4 ? kRunWorth[static_cast<size_t>(k + 1)] - kRunWorth[static_cast<size_t>(k)] : 0;
  }
  // Calls f(window) for each run of `piece` holding k stones (2 to 4).
  template <class F>
  void eachRun(int piece, int k, F f) const {
    const auto& set = runs_[static_cast<size_t>(piece - 1)][static_cast<size_t>(k)];
    for (size_t i = 0; i < set.size(); ++i)
      for (uint64_t bits = set[i]; bits != 0; bits &= bits - 1) f(i * 64 + static_cast<size_t>(std::countr_zero(bits)));
  }
  // Window w of side s goes from `from` to `to` of its stones (0: not its run).
  void move(int s, uint16_t w, int from, int to) {
    auto& sets = runs_[static_cast<size_t>(s)];
    const uint64_t bit = uint64_t{1} << (w & 63);
    if (from >= 2 && from <= 4) sets[static_cast<size_t>(from)][w >> 6] &= ~bit;
    if (to >= 2 && to <= 4) sets[static_cast<size_t>(to)][w >> 6] |= bit;
  }
  std::array<int8_t, kCells> cells_{};
  std::array<std::array<uint8_t, 2>, kWindows> counts_{};
  std::array<uint8_t, kWindows> state_{};  // X stones * 6 + O stones
  // Per side, per stone count 2 to 4, the windows that are its runs.
  std::array<std::array<WindowSet, 5>, 2> runs_{};
  std::array<int, 2> worth_{};
  // The cells near a stone before each stone was played: undo restores
  // them, as it always takes back the last stone played.
  std::array<Cells, kCells> nearStack_{};
  Cells near_;
  Cells empty_;
  int stones_ = 0;
  uint64_t hash_ = 0;
};

}  // namespace server::ai::detail
