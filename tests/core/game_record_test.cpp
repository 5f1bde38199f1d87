// The text move list of a kept game and the folder of games.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/game_record.hpp"

namespace {

namespace fs = std::filesystem;

// Twelve moves are enough to spill onto a second line of the text, where a line holds ten. No two
// of them share a cell, since a repeated cell is refused when the text is read back.
GameRecord sample() {
  GameRecord r;
  r.date = "2026-12-25 01:40";
  r.playerX = "Solo";
  r.playerO = "AI Master";
  r.result = GameRecord::Result::OWins;
  // O opens: the first move alternates between matches.
  const int cells[][2] = {{4, 4}, {5, 5}, {0, 0}, {9, 9}, {0, 9}, {9, 0}, {3, 3}, {6, 6}, {2, 2},
                          {7, 7}, {1, 1}, {8, 8}};
  int piece = 2;
  for (const auto& c : cells) {
    r.moves.push_back({c[0], c[1], piece});
    // Swaps the two piece numbers: 3 - 2 is 1 and 3 - 1 is 2, so the moves run 2, 1, 2, 1 from the
    // opening O.
    piece = 3 - piece;
  }
  return r;
}

TEST(GameRecordTest, CellNamesAreColumnLetterAndRowFromTheBottom) {
  // Rows are stored from the top but named from the bottom, so the number is 10 - row and the
  // letter is the column: (4, 4) gives column e and 10 - 4 = 6.
  EXPECT_EQ(GameRecord::CellName(9, 0), "a1");
  EXPECT_EQ(GameRecord::CellName(0, 9), "j10");
  EXPECT_EQ(GameRecord::CellName(4, 4), "e6");
  // Row 10 is past the last row, and the answer is an empty name instead of an error.
  EXPECT_EQ(GameRecord::CellName(10, 0), "");
  // All hundred cells must survive naming and parsing, which catches a swapped row and column that
  // cells on a diagonal would hide.
  for (int row = 0; row < 10; ++row)
    for (int col = 0; col < 10; ++col)
      EXPECT_EQ(GameRecord::ParseCell(GameRecord::CellName(row, col)), std::make_pair(row, col));
  EXPECT_EQ(GameRecord::ParseCell("J10"), std::make_pair(0, 9));
  // Covers a missing part, a column or row off the board, a leading zero, the wrong order, a
  // trailing character and a letter that is not plain ASCII.
  for (const char* bad : {"", "a", "k1", "a0", "a11", "a01", "1a", "a1x", "é1"})
    EXPECT_FALSE(GameRecord::ParseCell(bad)) << bad;
}

TEST(GameRecordTest, TextRoundTripKeepsEverything) {
  const GameRecord r = sample();
  const std::string text = r.ToText();
  // Pins the exact layout: ten moves on the first line and the remaining two on another line with
  // its own label.
  EXPECT_NE(text.find("Moves: e6 f5 a10 j1 j10 a1 d7 g4 c8 h3\nMoves: b9 i2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("First: O\n"), std::string::npos);
  std::string why;
  const auto back = GameRecord::FromText(text, &why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(*back, r);

  // A record without moves has no first piece to name, yet its text must still be readable.
  GameRecord empty;
  empty.result = GameRecord::Result::Draw;
  EXPECT_EQ(GameRecord::FromText(empty.ToText()), empty);
}

TEST(GameRecordTest, NamesCannotBreakTheHeader) {
  GameRecord r = sample();
  // Written as it stands, the line break would start a second Result line naming the other winner.
  // It has to become a space, so the text stays inside the name and the result remains O's.
  r.playerX = "Eve\nResult: X wins";
  const auto back = GameRecord::FromText(r.ToText());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->playerX, "Eve Result: X wins");
  EXPECT_EQ(back->result, GameRecord::Result::OWins);
}

TEST(GameRecordTest, DamagedTextsAreRefusedWithAReason) {
  const std::string good = sample().ToText();
  struct Case {
    std::string text;
    const char* reason;
  };
  // Each text is paired with a fragment of the reason it must give, so a text refused on the wrong
  // grounds fails too.
  const Case cases[] = {
      {"", "empty"},
      {"Chess\nResult: Draw\nMoves:\n", "first line"},
      {"Gomoku 10x10\nMoves: e6\n", "missing"},
      {"Gomoku 10x10\nResult: X won\nMoves: e6\n", "unknown result"},
      {"Gomoku 10x10\nResult: Draw\nMoves: e6 z9\n", "not a cell"},
      {"Gomoku 10x10\nResult: Draw\nMoves: e6 e6\n", "twice"},
      {"Gomoku 10x10\nResult: Draw\nColour: red\nMoves: e6\n", "unknown field"},
      {"Gomoku 10x10\nResult: Draw\nMoves: e6\nFirst: O\n", "after the moves"},
      {good.substr(0, good.size() / 3), "missing"},
      {std::string(70000, 'x'), "too long"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(GameRecord::FromText(c.text, &why)) << c.text;
    EXPECT_NE(why.find(c.reason), std::string::npos) << "reason: " << why;
  }
}

// Gives each test a folder named after the process and the test, so parallel runs do not share
// files. The folder is removed but not created, which leaves creating it to the store's first
// save.
class GameStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("gomoku-games-" + std::to_string(::getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(GameStoreTest, KeepsTheNewestGamesAndLeavesNoTemporaryFiles) {
  // With a limit of three, five saves must leave opponents 2, 3 and 4, listed as 4, 3, 2.
  GameStore store(dir, 3);
  for (int i = 0; i < 5; ++i) {
    GameRecord r = sample();
    r.playerO = "Opponent " + std::to_string(i);
    ASSERT_TRUE(store.Save(r));
  }
  const auto games = store.List();
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games[0].record.playerO, "Opponent 4") << "newest first";
  EXPECT_EQ(games[2].record.playerO, "Opponent 2");
  int files = 0;
  // Looks at the folder itself, because List could pass over a leftover file without showing it.
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().extension(), ".txt") << e.path();
    ++files;
  }
  EXPECT_EQ(files, 3);
}

TEST_F(GameStoreTest, DamagedFilesAreSkippedAndTheRestStillRead) {
  GameStore store(dir);
  // This save must come first: it creates the folder, which the streams below cannot do for
  // themselves.
  ASSERT_TRUE(store.Save(sample()));
  std::ofstream(dir / "game-0000000000001-000.txt") << "Gomoku 10x10\nResult: Draw\nMoves: e6 e6\n";
  std::ofstream(dir / "game-0000000000002-000.txt") << std::string(100000, '\0');
  { std::ofstream truncated(dir / "game-0000000000003-000.txt"); }
  const auto games = store.List();
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].record, sample());
  // A folder that is not there reads as no games.
  EXPECT_TRUE(GameStore(dir / "absent").List().empty());
}

TEST_F(GameStoreTest, DefaultFolderFollowsXdgDataHome) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied before the change, because setenv may invalidate the pointer getenv returned. The old
  // state, set or unset, is put back for the tests that follow.
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/tmp/some-data", 1);
  EXPECT_EQ(GameStore::DefaultFolder(), fs::path("/tmp/some-data/gomoku/games"));
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

}  // namespace
