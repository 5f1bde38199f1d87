// The master level: threat-space search and an alpha-beta search with a
// transposition table, both on the incrementally counted RunBoard.
#include <algorithm>
#include <vector>

#include "ai_core.hpp"
#include "run_board.hpp"

namespace server::ai::detail {

bool RunBoard::agreesWithRecount() const {
  const auto& t = tables();
  std::array<std::array<WindowSet, 5>, 2> runs{};
  std::array<int, 2> worth{};
  for (size_t w = 0; w < t.windows.size(); ++w) {
    std::array<int, 2> n{};
    for (uint8_t c : t.windows[w])
      if (isPiece(cells_[c])) ++n[static_cast<size_t>(cells_[c] - 1)];
    if (n[0] != counts_[w][0] || n[1] != counts_[w][1] || state_[w] != n[0] * 6 + n[1]) return false;
    for (size_t s = 0; s < 2; ++s) {
      if (n[1 - s] != 0) continue;
      const int k = n[s];
      worth[s] += kRunWorth[static_cast<size_t>(k)];
      if (k >= 2 && k <= 4) runs[s][static_cast<size_t>(k)][w / 64] |= uint64_t{1} << (w % 64);
    }
  }
  Cells near;
  Cells empty;
  uint64_t hash = 0;
  int stones = 0;
  for (int c = 0; c < kCells; ++c) {
    const int p = cells_[static_cast<size_t>(c)];
    if (!isPiece(p)) {
      empty.set(c);
      continue;
    }
    ++stones;
    hash ^= t.zobrist[static_cast<size_t>(c)][static_cast<size_t>(p - 1)];
    for (int x = c / kBoardSize - 2; x <= c / kBoardSize + 2; ++x)
      for (int y = c % kBoardSize - 2; y <= c % kBoardSize + 2; ++y)
        if (Board::inside(x, y)) near.set(Board::index(x, y));
  }
  return runs == runs_ && worth == worth_ && near == near_ && empty == empty_ && hash == hash_ && stones == stones_;
}

namespace {

// Tables a search fills, kept per thread and reused: a fresh megabyte per
// search costs page faults that showed as a tenth of a move's time.
template <class Entry>
class Scratch {
 public:
  explicit Scratch(size_t size) {
    auto& pool = free();
    if (!pool.empty()) {
      table_ = std::move(pool.back());
      pool.pop_back();
    }
    table_.assign(size, Entry{});
  }
  ~Scratch() { free().push_back(std::move(table_)); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  Entry& operator[](size_t i) { return table_[i]; }

 private:
  static std::vector<std::vector<Entry>>& free() {
    thread_local std::vector<std::vector<Entry>> pool;
    return pool;
  }
  std::vector<Entry> table_;
};

// Threat-space search. The attacker plays only fours (the defender's reply is
// forced) or, with threes, also moves after which it would win by fours if
// left alone; the defender then tries every cell of that win by fours, of
// the attacker's three-stone runs and each of its own fours. Defences
// elsewhere are not tried, so a win by threes is a strong claim rather than
// a proof; a win by fours is exact.
class ThreatSearch {
 public:
  ThreatSearch(RunBoard& pos, Limit& limit) : pos_(pos), limit_(limit), cache_(kCacheSize) {}

  static constexpr int kFourDepth = 16;  // fours in a row at most

  // A first move of a forced win for `a` to move; -1 when none is found.
  int win(int a, int threats, bool threes) {
    int move = -1;
    if (!threes) return attacker(a, kFourDepth, false, &move) ? move : -1;
    // One threat deeper at a time: the short wins are found first, and a
    // long line no longer spends the whole limit before a short one is
    // tried. The cache keeps what each pass learnt.
    for (int t = 1; t <= threats; ++t) {
      if (attacker(a, t, true, &move)) return move;
      if (limit_.stopped()) break;
    }
    return -1;
  }
  bool stopped() const { return limit_.stopped(); }

 private:
  static constexpr size_t kCacheSize = 1 << 16;
  struct Entry {
    uint64_t key = 0;
    int8_t depth = -1;
    bool won = false;
    int8_t move = -1;
  };

  uint64_t keyOf(int a, bool threes) const {
    return pos_.hash() ^ (a == kPieceX ? 0x9e3779b97f4a7c15ULL : 0x7f4a7c159e3779b9ULL) ^
           (threes ? 0xd1b54a32d192ed03ULL : 0);
  }

  bool attacker(int a, int depth, bool threes, int* move) {
    if (limit_.tick()) return false;
    const int d = otherPiece(a);
    if (const Cells w = pos_.runCells(a, 4); w.any()) {
      *move = w.first();
      return true;
    }
    const Cells theirWins = pos_.runCells(d, 4);
    if (theirWins.many()) return false;
    if (depth <= 0) return threes ? attacker(a, kFourDepth, false, move) : false;

    const uint64_t key = keyOf(a, threes);
    Entry& e = cache_[key & (kCacheSize - 1)];
    if (e.key == key) {
      if (e.won && e.depth <= depth) {
        *move = e.move;
        return true;
      }
      if (!e.won && e.depth >= depth) return false;
    }

    MoveList candidates;
    if (theirWins.any()) {
      candidates.push(theirWins.first());  // the block is forced
    } else {
      const Cells fours = pos_.runCells(a, 3);
      pos_.ordered(fours, a, kCells, candidates);
      if (threes) {
        MoveList more;
        pos_.ordered(pos_.runCells(a, 2).without(fours), a, kThreeWidth, more);
        for (int c : more) candidates.push(c);
      }
    }
    bool won = false;
    for (int c : candidates) {
      pos_.play(c, a);
      const bool held = defenderHolds(a, depth - 1, threes);
      pos_.undo(c, a);
      if (limit_.stopped()) return false;
      if (!held) {
        *move = c;
        won = true;
        break;
      }
    }
    e = Entry{key, static_cast<int8_t>(depth), won, static_cast<int8_t>(won ? *move : -1)};
    return won;
  }

  // The defender `otherPiece(a)` to move; true when it escapes.
  bool defenderHolds(int a, int depth, bool threes) {
    if (limit_.tick()) return true;
    const int d = otherPiece(a);
    if (pos_.hasWin(d)) return true;
    const Cells wins = pos_.runCells(a, 4);
    int unused = -1;
    if (wins.many()) return false;
    if (wins.any()) {
      const int block = wins.first();
      pos_.play(block, d);
      const bool lost = attacker(a, depth, threes, &unused);
      pos_.undo(block, d);
      return !lost;
    }
    if (!threes) return true;
    // A quiet move: it is a threat only if the attacker would now win by fours.
    const Cells line = fourLine(a);
    if (!line.any()) return true;
    // A defence has to touch that win by fours (its stones or the replies
    // it forces) unless it is a four of the defender's own; the cells of the
    // attacker's threes are tried too, as other wins may run through them.
    // Without the line, a block further along it went untried and the
    // master played for wins by threes that were not there.
    MoveList defences;
    pos_.ordered(line | pos_.runCells(a, 3) | pos_.runCells(d, 3), d, kCells, defences);
    for (int r : defences) {
      pos_.play(r, d);
      const bool lost = attacker(a, depth, threes, &unused);
      pos_.undo(r, d);
      if (limit_.stopped()) return true;
      if (!lost) return true;
    }
    return false;
  }

  static constexpr int kThreeWidth = 14;

  // The cells of the attacker's win by fours from here, as the search finds
  // it: its stones and the forced replies. Empty when there is none.
  Cells fourLine(int a) {
    const int d = otherPiece(a);
    Cells line;
    std::array<int8_t, 2 * kFourDepth + 2> played{};
    int n = 0;
    while (n + 2 <= static_cast<int>(played.size())) {
      int m = -1;
      if (!attacker(a, kFourDepth, false, &m) || m < 0) break;
      line.set(m);
      if (pos_.runCells(a, 4).test(m)) break;  // it completes five
      pos_.play(m, a);
      played[static_cast<size_t>(n++)] = static_cast<int8_t>(m);
      const Cells fives = pos_.runCells(a, 4);
      line = line | fives;
      // A block of the defender's four, or two fives at once, ends the line.
      if (fives.many() || !fives.any()) break;
      const int block = fives.first();
      pos_.play(block, d);
      played[static_cast<size_t>(n++)] = static_cast<int8_t>(block);
    }
    for (int i = n - 1; i >= 0; --i) pos_.undo(played[static_cast<size_t>(i)], i % 2 == 0 ? a : d);
    return line;
  }

  RunBoard& pos_;
  Limit& limit_;
  Scratch<Entry> cache_;
};

// The master's alpha-beta search: a transposition table, the attack-weighted
// run evaluation and a check for a win by fours at the horizon.
class Searcher {
 public:
  // `deadline` nullopt searches to maxDepth whatever it takes.
  Searcher(RunBoard& pos, const Options& o, std::optional<Clock::time_point> deadline)
      : pos_(pos),
        opts_(o),
        deadline_(deadline),
        limit_(deadline, 0),
        threatLimit_(std::nullopt, 0),
        threats_(pos, threatLimit_),
        tt_(kTableSize) {}

  // The best of `moves` for `piece`; moves is ordered best first.
  int root(std::vector<int> moves, int piece, std::mt19937_64& rng) {
    return deepen(pos_, std::move(moves), piece, opts_.maxDepth, limit_, deadline_, rng,
                  [this](int depth, int alpha, int beta, int p, int ply) { return search(depth, alpha, beta, p, ply); });
  }

 private:
  static constexpr int kWidth = 10;
  // A win by fours at the horizon is read this far; on the counted position
  // 1500 nodes cost what 400 did on the scanned one.
  static constexpr uint64_t kLeafThreatNodes = 1500;
  static constexpr int kMaxPly = 40;
  static constexpr size_t kTableSize = 1 << 17;

  enum Bound : int8_t { kExact, kLower, kUpper };
  struct TtEntry {
    uint64_t key = 0;
    int32_t value = 0;
    int8_t depth = -1;
    int8_t bound = kExact;
    int8_t move = -1;
  };

  // Win scores are stored relative to the node so that they stay true when
  // the same position is reached at another ply.
  static int toTable(int v, int ply) { return v >= kWin - kMateBand ? v + ply : v <= -kWin + kMateBand ? v - ply : v; }
  static int fromTable(int v, int ply) { return v >= kWin - kMateBand ? v - ply : v <= -kWin + kMateBand ? v + ply : v; }

  // The mover's runs count a quarter more than the opponent's: it plays
  // next, so its threats ripen first. Twice as much, as before, made it
  // too careless of the other side's runs when it moves second. A cell
  // where runs of two or three cross is worth a run of three nearly: the
  // runs alone do not see that a double threat grows there.
  static constexpr int kForkWorth = 120;
  int evaluate(int piece) const {
    const int opp = otherPiece(piece);
    return (pos_.runWorth(piece) + pos_.forks(piece) * kForkWorth) * 5 -
           (pos_.runWorth(opp) + pos_.forks(opp) * kForkWorth) * 4;
  }

  int leaf(int piece, int ply) {
    // A short win by fours at the horizon is a win, not a good position.
    threatLimit_ = Limit(deadline_, kLeafThreatNodes);
    const bool won = threats_.win(piece, 0, false) >= 0;
    if (deadline_ && threatLimit_.stopped() && limit_.tick()) return 0;  // out of time, the value is dropped
    if (won) return kWin - ply - 8;
    return evaluate(piece);
  }

  int search(int depth, int alpha, int beta, int piece, int ply) {
    if (limit_.tick()) return 0;
    if (pos_.hasWin(piece)) return kWin - ply;
    const int opp = otherPiece(piece);
    const Cells blocks = pos_.runCells(opp, 4);
    if (blocks.many()) return -(kWin - ply - 1);  // two threats cannot both be stopped
    if (pos_.full()) return 0;
    MoveList moves;
    if (blocks.any()) {
      // A forced reply costs no depth, so forcing lines are read to their end.
      moves.push(blocks.first());
      if (ply < kMaxPly) ++depth;
    }
    if (depth <= 0) return leaf(piece, ply);

    TtEntry* slot = &tt_[pos_.hash() & (kTableSize - 1)];
    int ttMove = -1;
    const int alphaIn = alpha;
    if (slot->key == pos_.hash()) {
      ttMove = slot->move;
      if (slot->depth >= depth) {
        const int v = fromTable(slot->value, ply);
        if (slot->bound == kExact) return v;
        if (slot->bound == kLower && v >= beta) return v;
        if (slot->bound == kUpper && v <= alpha) return v;
      }
    }
    if (moves.size == 0) {
      // Facing an open three, only a block or a four of one's own can help:
      // the narrow choice buys the master its extra depth.
      const Cells theirFours = pos_.runCells(opp, 3);
      bool openThree = false;
      for (Cells left = theirFours; left.any() && !openThree;) {
        const int c = left.first();
        left.reset(c);
        pos_.play(c, opp);
        openThree = pos_.runCells(opp, 4).many();
        pos_.undo(c, opp);
      }
      if (openThree) pos_.ordered(theirFours | pos_.runCells(piece, 3), piece, kWidth, moves);
    }
    if (moves.size == 0) {
      pos_.ordered(pos_.nearCells(), piece, kWidth, moves);
      if (ttMove >= 0 && pos_.empty(ttMove)) {
        // The table's move goes first, the others keep their order.
        MoveList reordered;
        reordered.push(ttMove);
        for (int m : moves)
          if (m != ttMove) reordered.push(m);
        moves = reordered;
      }
    }
    int best = -kInf;
    int bestMove = moves[0];
    for (int m : moves) {
      pos_.play(m, piece);
      const int v = -search(depth - 1, -beta, -alpha, opp, ply + 1);
      pos_.undo(m, piece);
      if (limit_.stopped()) return 0;
      if (v > best) {
        best = v;
        bestMove = m;
      }
      alpha = std::max(alpha, v);
      if (alpha >= beta) break;
    }
    const int8_t bound = best <= alphaIn ? kUpper : best >= beta ? kLower : kExact;
    *slot = TtEntry{pos_.hash(), toTable(best, ply), static_cast<int8_t>(std::min(depth, 127)), bound,
                    static_cast<int8_t>(bestMove)};
    return best;
  }

  RunBoard& pos_;
  const Options& opts_;
  std::optional<Clock::time_point> deadline_;
  Limit limit_;
  Limit threatLimit_;
  ThreatSearch threats_;
  Scratch<TtEntry> tt_;
};

std::vector<int> toVector(const MoveList& l) { return std::vector<int>(l.begin(), l.end()); }

constexpr int kOwnThreats = 12;

}  // namespace

int masterMove(const Board& board, int piece, const Options& options, std::optional<Clock::time_point> deadline,
               std::mt19937_64& rng) {
  RunBoard pos(board);
  const int opp = otherPiece(piece);
  const bool timed = deadline.has_value();
  const auto start = Clock::now();
  // Threat searches take at most these shares of the budget (or node counts
  // when untimed), leaving the rest to the alpha-beta search.
  const auto slice = [&](double share, uint64_t nodes) {
    return timed ? Limit(start + std::chrono::duration_cast<Clock::duration>((*deadline - start) * share), 0)
                 : Limit(std::nullopt, nodes);
  };

  Limit fourLimit = slice(0.15, 60'000);
  ThreatSearch mine(pos, fourLimit);
  if (int m = mine.win(piece, 0, false); m >= 0) {
    return m;
  }

  // Moves that leave the opponent no win by fours.
  MoveList all;
  pos.ordered(pos.nearCells(), piece, kCells, all);
  std::vector<int> moves = toVector(all);
  // The candidates after which the opponent has no win by the threat search
  // (fours only, or threes `threats` deep), each read within a fresh limit.
  const auto leavingNoWin = [&](ThreatSearch& theirs, Limit& limit, const std::vector<int>& candidates,
                                double share, uint64_t nodes, int threats, bool threes) {
    std::vector<int> kept;
    for (int c : candidates) {
      pos.play(c, piece);
      limit = slice(share, nodes);
      const bool lost = theirs.win(opp, threats, threes) >= 0 && !theirs.stopped();
      pos.undo(c, piece);
      if (!lost) kept.push_back(c);
    }
    return kept;
  };
  {
    Limit theirLimit = slice(0.3, 60'000);
    ThreatSearch theirs(pos, theirLimit);
    if (theirs.win(opp, 0, false) >= 0) {
      const std::vector<int> safe = leavingNoWin(theirs, theirLimit, moves, 0.3, 20'000, 0, false);
      if (!safe.empty()) moves = safe;
    }
  }

  // Its own win by threes is read up to twelve threats deep: a line that
  // long is beyond what the hard level sees coming, and on this small board
  // the search stays cheap (a few thousand nodes). Against that level it
  // won 72 % of 160 games this way, 62 % when read four threats deep.
  Limit threeLimit = slice(0.45, 40'000);
  ThreatSearch mineThrees(pos, threeLimit);
  if (int m = mineThrees.win(piece, kOwnThreats, true); m >= 0 && !mineThrees.stopped()) {
    if (std::find(moves.begin(), moves.end(), m) != moves.end()) {
      return m;
    }
  }

  // Of the moves left, prefer those that leave the opponent no win by threes.
  if (moves.size() > 1) {
    // `moves` is in move-ordering order already: its head is the best.
    const std::vector<int> top(moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(moves.size(), 16)));
    Limit l = slice(0.6, 6'000);
    ThreatSearch theirs(pos, l);  // one cache for all: its keys are whole positions
    const std::vector<int> firm = leavingNoWin(theirs, l, top, 0.6, 6'000, 3, true);
    if (!firm.empty()) moves = firm;
  }

  if (moves.size() > 20) moves.resize(20);
  // The alpha-beta search has what is left of the same deadline; out of time
  // it plays the first of the moves kept, the best by the ordering.
  Searcher searcher(pos, options, deadline);
  return searcher.root(moves, piece, rng);
}

}  // namespace server::ai::detail

namespace server::ai {

std::optional<Move> forcedWin(const Board& board, int piece, bool threes, uint64_t nodeLimit) {
  if (!isPiece(piece)) return std::nullopt;
  detail::RunBoard pos(board);
  detail::Limit limit(std::nullopt, nodeLimit);
  detail::ThreatSearch search(pos, limit);
  const int m = search.win(piece, 4, threes);
  if (m < 0 || search.stopped()) return std::nullopt;
  return detail::toMove(m);
}

}  // namespace server::ai
