#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "server/ai.hpp"
#include "server/ai_pool.hpp"
#include "pattern_player.hpp"

namespace {

using server::Board;
using server::ai::Move;
using server::ai::Options;

struct Stone {
  int x, y, piece;
};

Board boardOf(const std::vector<Stone>& stones) {
  Board b;
  for (const Stone& s : stones) EXPECT_TRUE(b.place(s.x, s.y, s.piece));
  return b;
}

Options deterministic(int level) {
  Options o;
  o.level = level;
  o.maxDepth = 4;
  o.budget = std::chrono::milliseconds(0);
  o.seed = 12345;
  return o;
}

constexpr int X = server::kPieceX;
constexpr int O = server::kPieceO;

// O to move has four in a column with one end open; X threatens too.
const std::vector<Stone> kOWinsInOne{{1, 6, O}, {2, 6, O}, {3, 6, O}, {4, 6, O}, {0, 6, X},
                                     {7, 1, X}, {7, 2, X}, {7, 3, X}, {7, 4, X}, {9, 9, O}};

class AiLevelTest : public testing::TestWithParam<int> {};

TEST_P(AiLevelTest, TakesAWinInOneBeforeBlocking) {
  const Board b = boardOf(kOWinsInOne);
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    Options o = deterministic(GetParam());
    o.seed = seed;
    EXPECT_EQ(server::ai::chooseMove(b, O, o), (Move{5, 6})) << "seed " << seed;
  }
}

TEST_P(AiLevelTest, AlwaysPlaysAFreeCellAndNothingOnAFullBoard) {
  Board b = boardOf({{4, 4, X}, {4, 5, O}, {5, 5, X}});
  auto m = server::ai::chooseMove(b, O, deterministic(GetParam()));
  ASSERT_TRUE(m);
  EXPECT_TRUE(b.isEmpty(m->x, m->y));

  Board empty;
  m = server::ai::chooseMove(empty, X, deterministic(GetParam()));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->x >= 4 && m->x <= 5 && m->y >= 4 && m->y <= 5) << "opens in the centre";

  Board full;
  for (int x = 0; x < server::kBoardSize; ++x)
    for (int y = 0; y < server::kBoardSize; ++y) full.place(x, y, 1 + (y / 2 + x) % 2);
  EXPECT_FALSE(server::ai::chooseMove(full, X, deterministic(GetParam())));
  EXPECT_FALSE(server::ai::chooseMove(b, 3, deterministic(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Levels, AiLevelTest, testing::Values(0, 1, 2, 3));

class AiBlockTest : public testing::TestWithParam<int> {};

// X has four on a diagonal with one open end; O has nothing better.
TEST_P(AiBlockTest, BlocksAFour) {
  const Board b = boardOf({{2, 2, X}, {3, 3, X}, {4, 4, X}, {5, 5, X}, {1, 1, O}, {0, 9, O}, {9, 0, O}});
  EXPECT_EQ(server::ai::chooseMove(b, O, deterministic(GetParam())), (Move{6, 6}));
}

INSTANTIATE_TEST_SUITE_P(Levels, AiBlockTest, testing::Values(0, 1, 2, 3));

// An open three (both ends free) becomes an open four next move, which
// cannot be stopped; the search sees this and plays at one of its ends.
TEST(AiSearchTest, BlocksAnOpenThree) {
  const Board b = boardOf({{5, 3, X}, {5, 4, X}, {5, 5, X}, {4, 4, O}, {0, 0, O}});
  const auto m = server::ai::chooseMove(b, O, deterministic(2));
  ASSERT_TRUE(m);
  EXPECT_TRUE(*m == (Move{5, 2}) || *m == (Move{5, 6}) || *m == (Move{5, 1}) || *m == (Move{5, 7}))
      << m->x << "," << m->y;
}

// The search finds a double threat: O completes an open four and a four at once.
TEST(AiSearchTest, PlaysAWinningDoubleThreat) {
  // O: row 6 cols 2..4 (open three) and column 5 rows 2..4 with (1,5) blocked by X.
  // Playing (6,5) makes an open four on row 6 and a four on column 5.
  const Board b = boardOf({{6, 2, O}, {6, 3, O}, {6, 4, O}, {3, 5, O}, {4, 5, O}, {5, 5, O},
                           {2, 5, X}, {0, 0, X}, {0, 2, X}, {9, 9, X}, {9, 7, X}, {0, 9, X}});
  const auto m = server::ai::chooseMove(b, O, deterministic(2));
  ASSERT_TRUE(m);
  Board after = b;
  after.place(m->x, m->y, O);
  // Whatever X answers, O wins on the next move.
  for (int x = 0; x < server::kBoardSize; ++x) {
    for (int y = 0; y < server::kBoardSize; ++y) {
      if (!after.isEmpty(x, y)) continue;
      Board reply = after;
      reply.place(x, y, X);
      if (reply.winAt(x, y)) continue;  // X cannot win here, but be exact
      auto win = server::ai::chooseMove(reply, O, deterministic(1));
      ASSERT_TRUE(win);
      reply.place(win->x, win->y, O);
      EXPECT_TRUE(reply.winAt(win->x, win->y)) << "after X at " << x << "," << y;
    }
  }
}

// Plays a whole game; returns the winner's piece, 0 for a draw.
int playGame(int levelX, int levelO, uint64_t seed) {
  Board b;
  int piece = X;
  for (int turn = 0; turn < server::kCells; ++turn) {
    Options o = deterministic(piece == X ? levelX : levelO);
    o.seed = seed * 1000 + static_cast<uint64_t>(turn) + 1;
    const auto m = server::ai::chooseMove(b, piece, o);
    if (!m || !b.place(m->x, m->y, piece)) return -1;
    if (b.winAt(m->x, m->y)) return piece;
    piece = server::otherPiece(piece);
  }
  return 0;
}

TEST(AiStrengthTest, HardBeatsEasyNineTimesInTen) {
  int hardWins = 0;
  for (uint64_t game = 0; game < 10; ++game) {
    // The hard level opens in half of the games.
    const bool hardIsX = game % 2 == 0;
    const int winner = hardIsX ? playGame(2, 0, game + 1) : playGame(0, 2, game + 1);
    ASSERT_NE(winner, -1);
    if (winner == (hardIsX ? X : O)) ++hardWins;
  }
  EXPECT_GE(hardWins, 9);
}

TEST(AiStrengthTest, HardBeatsNormalMoreOftenThanNot) {
  int hardWins = 0;
  int normalWins = 0;
  for (uint64_t game = 0; game < 6; ++game) {
    const bool hardIsX = game % 2 == 0;
    const int winner = hardIsX ? playGame(2, 1, game + 7) : playGame(1, 2, game + 7);
    if (winner == (hardIsX ? X : O)) ++hardWins;
    if (winner == (hardIsX ? O : X)) ++normalWins;
  }
  EXPECT_GT(hardWins, normalWins);
}

// A few games from random openings, the first player alternating; the
// 40-game figures come from bench/ai/ai_match at the real budget.
struct Tally {
  int wins = 0, losses = 0;
};
Tally series(int level, int opponent, int games, uint64_t firstSeed, int maxDepth = 4) {
  Tally t;
  for (int i = 0; i < games; ++i) {
    aitest::GameSetup g;
    const bool asX = i % 2 == 0;
    g.levelX = asX ? level : opponent;
    g.levelO = asX ? opponent : level;
    g.seed = firstSeed + static_cast<uint64_t>(i);
    g.maxDepth = maxDepth;
    const int w = aitest::playGame(g);
    EXPECT_NE(w, -1) << "an illegal move";
    if (w == (asX ? X : O)) ++t.wins;
    if (w == (asX ? O : X)) ++t.losses;
  }
  return t;
}

TEST(AiStrengthTest, MasterNeverLosesToThePatternPlayer) {
  // At the real budget the master reads deeper than five plies.
  const Tally t = series(3, -1, 8, 500, 5);
  EXPECT_EQ(t.losses, 0);
  EXPECT_GE(t.wins, 6);
}

TEST(AiStrengthTest, MasterBeatsHardMoreOftenThanItLoses) {
  const Tally t = series(3, 2, 6, 700);
  EXPECT_GT(t.wins, t.losses);
}

// O is lost to two open threes; a four of its own each time makes X answer,
// so the loss comes latest when O plays its four first.
TEST(AiSearchTest, WhenEveryMoveLosesPlaysTheOneThatLastsLongest) {
  const Board b = boardOf({{5, 3, X}, {5, 4, X}, {5, 5, X}, {2, 7, X}, {3, 7, X}, {4, 7, X}, {9, 4, X},
                           {9, 5, O}, {9, 6, O}, {9, 7, O}, {0, 0, O}, {7, 1, O}});
  for (int level : {2, 3}) {
    const auto m = server::ai::chooseMove(b, O, deterministic(level));
    ASSERT_TRUE(m);
    EXPECT_TRUE(*m == (Move{9, 8}) || *m == (Move{9, 9})) << "level " << level << " played " << m->x << "," << m->y;
  }
}

// Easy stops every four; it lets an open three through only some of the time.
TEST(AiEasyTest, AlwaysBlocksAFourButSometimesMissesAnOpenThree) {
  const Board four = boardOf({{2, 2, X}, {3, 3, X}, {4, 4, X}, {5, 5, X}, {1, 1, O}, {0, 9, O}, {9, 0, O}});
  const Board three = boardOf({{5, 3, X}, {5, 4, X}, {5, 5, X}, {0, 0, O}, {9, 9, O}});
  int threeBlocked = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    Options o = deterministic(0);
    o.seed = seed;
    EXPECT_EQ(server::ai::chooseMove(four, O, o), (Move{6, 6})) << "seed " << seed;
    const auto m = server::ai::chooseMove(three, O, o);
    ASSERT_TRUE(m);
    if (*m == (Move{5, 2}) || *m == (Move{5, 6})) ++threeBlocked;
  }
  EXPECT_GE(threeBlocked, 10);
  EXPECT_LE(threeBlocked, 35);
}

}  // namespace

// The AI pool's time split: a search gets the time left before its reply is
// due, divided by the turns the queued searches take on the pool's threads.
TEST(AiPoolTest, EachSearchGetsAFairShareOfTheTimeLeft) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds left;
    int pending;
    unsigned threads;
    milliseconds share;
  };
  const Case cases[] = {
      {milliseconds(250), 1, 1, milliseconds(250)},   // alone: the whole budget
      {milliseconds(250), 2, 2, milliseconds(250)},   // one thread each
      {milliseconds(250), 100, 1, milliseconds(2)},   // a hundred at once share it, down to the floor
      {milliseconds(250), 10, 2, milliseconds(50)},   // ten searches, five turns
      {milliseconds(250), 11, 2, milliseconds(41)},   // a started turn counts whole
      {milliseconds(-30), 3, 1, milliseconds(2)},     // already late: the floor, never nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server::AiPool::share(c.left, c.pending, c.threads), c.share)
        << c.left.count() << " ms left, " << c.pending << " pending, " << c.threads << " threads";
  }
}

TEST(AiPoolTest, RunsEveryJobWithABudgetAndStopsCleanly) {
  server::AiPool pool(2);
  std::atomic<int> ran{0};
  std::atomic<int64_t> smallest{1 << 30};
  const auto due = server::AiPool::Clock::now() + std::chrono::milliseconds(200);
  for (int i = 0; i < 8; ++i) {
    pool.submit(due, [&](std::chrono::milliseconds budget) {
      int64_t s = smallest.load();
      while (budget.count() < s && !smallest.compare_exchange_weak(s, budget.count())) {
      }
      ran.fetch_add(1);
    });
  }
  for (int i = 0; i < 500 && ran.load() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  pool.stop();
  EXPECT_EQ(ran.load(), 8);
  EXPECT_GE(smallest.load(), server::AiPool::kMinBudget.count());
  EXPECT_LE(smallest.load(), 200);
}

namespace {

// A crowded middle game played out by the normal level, no five on it.
Board crowdedBoard(int stones) {
  for (uint64_t seed = 1;; ++seed) {
    Board b;
    int piece = X;
    bool over = false;
    while (b.stones() < stones && !over) {
      Options o = deterministic(1);
      o.seed = seed * 31 + static_cast<uint64_t>(b.stones());
      const auto m = server::ai::chooseMove(b, piece, o);
      b.place(m->x, m->y, piece);
      over = b.winAt(m->x, m->y).has_value();
      piece = server::otherPiece(piece);
    }
    if (!over) return b;
  }
}

// A tiny budget (what each room gets when a hundred think at once) must
// stop every part of the search: a spent budget once turned into a search
// without any limit. The bound is far above the budget so it cannot flake,
// and far below the seconds the unbounded search took.
TEST(AiDeadlineTest, EveryLevelStopsOnATinyBudgetOnACrowdedBoard) {
  using Clock = std::chrono::steady_clock;
  for (int stones : {20, 44, 60}) {
    const Board b = crowdedBoard(stones);
    for (int level = 0; level <= server::ai::kMaxLevel; ++level) {
      for (int budget : {1, 2, 5}) {
        SCOPED_TRACE(testing::Message() << "level " << level << ", " << stones << " stones, budget " << budget);
        Options o = deterministic(level);
        o.maxDepth = 32;
        o.budget = std::chrono::milliseconds(budget);
        const auto start = Clock::now();
        const auto m = server::ai::chooseMove(b, stones % 2 == 0 ? X : O, o);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        ASSERT_TRUE(m);
        EXPECT_TRUE(b.isEmpty(m->x, m->y));
        EXPECT_LT(took.count(), 1000) << "the search ignored its deadline";
      }
    }
  }
}

}  // namespace
