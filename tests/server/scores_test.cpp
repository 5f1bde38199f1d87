// The score store on a real SQLite file and the ranking answers in front of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "server/leaderboard.hpp"
#include "server/scores.hpp"

namespace server {
namespace {

namespace fs = std::filesystem;

PlayerKeyHash key(int n) { return *hashPlayerKey("test-player-key-" + std::to_string(n) + "-padding"); }

class ScoreStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gomoku-store-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    store_ = openSqliteScoreStore(dir_.string());
    ASSERT_TRUE(store_);
  }
  void TearDown() override {
    store_.reset();
    fs::remove_all(dir_);
  }
  void win(int player, int times, const std::string& name = "") {
    for (int i = 0; i < times; ++i)
      ASSERT_TRUE(store_->recordWin(key(player), name.empty() ? "P" + std::to_string(player) : name, "fr"));
  }
  fs::path dir_;
  std::unique_ptr<ScoreStore> store_;
};

TEST(PlayerKeyTest, OnlyWellFormedKeysAreHashedAndEqualKeysHashAlike) {
  EXPECT_TRUE(hashPlayerKey("0123456789abcdef"));
  EXPECT_TRUE(hashPlayerKey(std::string(128, 'a')));
  EXPECT_FALSE(hashPlayerKey(std::string(15, 'a')));
  EXPECT_FALSE(hashPlayerKey(std::string(129, 'a')));
  EXPECT_FALSE(hashPlayerKey("0123456789abcdef'; DROP TABLE players; --"));
  EXPECT_FALSE(hashPlayerKey(std::string("0123456789abcdef\0", 17)));
  EXPECT_EQ(hashPlayerKey("0123456789abcdef"), hashPlayerKey("0123456789abcdef"));
  EXPECT_NE(hashPlayerKey("0123456789abcdef"), hashPlayerKey("0123456789abcdeF"));
}

TEST_F(ScoreStoreTest, RanksAreSharedByEqualCountsAndPagesKeepThem) {
  // wins: p1 3, p2 5, p3 3, p4 1, p5 5 (p2 reached 5 before p5)
  win(1, 3);
  win(2, 5);
  win(3, 3);
  win(4, 1);
  win(5, 5);
  struct Expect {
    int64_t rank;
    const char* name;
    int64_t wins;
  };
  const Expect order[] = {{1, "P2", 5}, {1, "P5", 5}, {3, "P1", 3}, {3, "P3", 3}, {5, "P4", 1}};
  const auto all = store_->top(0, 10);
  ASSERT_EQ(all.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].rank, order[i].rank);
    EXPECT_EQ(all[i].name, order[i].name);
    EXPECT_EQ(all[i].wins, order[i].wins);
  }
  // A page starting inside a tie still gives the shared rank.
  for (int offset = 0; offset < 5; ++offset) {
    const auto one = store_->top(offset, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].rank, order[offset].rank) << "offset " << offset;
  }
  EXPECT_TRUE(store_->top(5, 10).empty());
  EXPECT_EQ(store_->rankedPlayers(), 5);
  EXPECT_EQ(store_->find(key(3))->rank, 3);
  EXPECT_EQ(store_->find(key(4))->rank, 5);
  EXPECT_FALSE(store_->find(key(99)));
}

TEST_F(ScoreStoreTest, ProfilesFollowButNeverAddPlayersAndNamesAreDataNotSql) {
  const std::string hostile = "Robert'); DROP TABLE players;--";
  win(1, 1, hostile);
  EXPECT_EQ(store_->find(key(1))->name, hostile);
  const uint64_t v = store_->version();
  store_->updateProfile(key(2), "Nobody", "de");
  EXPECT_FALSE(store_->find(key(2))) << "a join alone puts nobody on the board";
  EXPECT_EQ(store_->version(), v);
  store_->updateProfile(key(1), "Bobby", "gb");
  EXPECT_NE(store_->version(), v);
  const auto row = store_->find(key(1));
  EXPECT_EQ(row->name, "Bobby");
  EXPECT_EQ(row->countryCode, "gb");
  EXPECT_EQ(row->wins, 1);
}

TEST_F(ScoreStoreTest, WinsSurviveReopening) {
  win(1, 4);
  win(2, 2);
  store_.reset();
  store_ = openSqliteScoreStore(dir_.string());
  ASSERT_TRUE(store_);
  EXPECT_EQ(store_->find(key(1))->wins, 4);
  EXPECT_EQ(store_->find(key(2))->rank, 2);
  win(2, 3);
  EXPECT_EQ(store_->find(key(2))->rank, 1);
  EXPECT_EQ(store_->find(key(1))->rank, 2);
}

// A writer killed at an arbitrary moment of a stream of wins: every win it
// was told had been stored is there after reopening, and the file is sound
// (it is not set aside).
TEST_F(ScoreStoreTest, AKillDuringAStreamOfWinsLosesNoAcknowledgedWinAndLeavesASoundFile) {
  store_.reset();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      auto s = openSqliteScoreStore(dir_.string());
      for (uint32_t n = 1; s; ++n) {
        if (!s->recordWin(key(static_cast<int>(n % 7)), "P", "fr")) _exit(3);
        // Acknowledged only once stored, like the game-over report.
        if (write(pipeFds[1], &n, sizeof n) != sizeof n) _exit(4);
      }
      _exit(2);
    }
    close(pipeFds[1]);
    // Let it write for a while, then kill it in the middle of whatever it does.
    uint32_t acknowledged = 0, n = 0;
    const uint32_t target = 200 + 137 * static_cast<uint32_t>(round);
    while (acknowledged < target && read(pipeFds[0], &n, sizeof n) == sizeof n) acknowledged = n;
    kill(child, SIGKILL);
    while (read(pipeFds[0], &n, sizeof n) == sizeof n) acknowledged = n;
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

    auto reopened = openSqliteScoreStore(dir_.string());
    ASSERT_TRUE(reopened);
    int64_t total = 0;
    for (const auto& r : reopened->top(0, 50)) total += r.wins;
    EXPECT_GE(total, static_cast<int64_t>(acknowledged));
    EXPECT_LE(total, static_cast<int64_t>(acknowledged) + 1) << "at most the one win in flight is extra";
    EXPECT_EQ(reopened->rankedPlayers(), 7);
    int asideFiles = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().find(".corrupt-") != std::string::npos) ++asideFiles;
    EXPECT_EQ(asideFiles, 0);
    reopened.reset();
    fs::remove_all(dir_);  // each round starts on a fresh file
  }
}

// A store that counts the reads reaching it.
class CountingStore final : public ScoreStore {
 public:
  explicit CountingStore(ScoreStore& inner) : inner_(inner) {}
  bool recordWin(const PlayerKeyHash& p, std::string_view n, std::string_view c) override { return inner_.recordWin(p, n, c); }
  void updateProfile(const PlayerKeyHash& p, std::string_view n, std::string_view c) override { inner_.updateProfile(p, n, c); }
  std::vector<ScoreRow> top(int64_t o, int l) override {
    ++reads;
    return inner_.top(o, l);
  }
  std::optional<ScoreRow> find(const PlayerKeyHash& p) override {
    ++reads;
    return inner_.find(p);
  }
  int64_t rankedPlayers() override { return inner_.rankedPlayers(); }
  uint64_t version() const override { return inner_.version(); }
  int reads = 0;

 private:
  ScoreStore& inner_;
};

TEST_F(ScoreStoreTest, AFloodOfRequestsReadsTheStoreOnlyWithinItsBudget) {
  win(1, 2);
  CountingStore counting(*store_);
  Leaderboard board(counting, /*storeReadsPerSecond=*/10);
  const std::string me = "test-player-key-1-padding";
  const auto first = board.get("offset=0&limit=20", me);
  ASSERT_EQ(first.status, 200);
  const auto body = nlohmann::json::parse(first.body);
  EXPECT_EQ(body["me"]["wins"], 2);
  const int readsAfterFirst = counting.reads;
  EXPECT_EQ(readsAfterFirst, 2);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(board.get("offset=0&limit=20", me).body, first.body);
  EXPECT_EQ(counting.reads, readsAfterFirst) << "unchanged answers come from the cache";

  // A new win makes the cached answer stale: the next request shows it.
  ASSERT_TRUE(counting.recordWin(key(1), "P1", "fr"));
  EXPECT_EQ(nlohmann::json::parse(board.get("", me).body)["me"]["wins"], 3);

  // Many different players asking at once: the store sees at most the budget,
  // the rest are told to come back.
  int busy = 0;
  counting.reads = 0;
  for (int i = 0; i < 100; ++i) {
    const auto a = board.get("", "flood-key-" + std::to_string(i) + "-padding-padding");
    if (a.status == 503) ++busy;
  }
  EXPECT_LE(counting.reads, 10);
  EXPECT_GE(busy, 90);
  // Pages already cached are still served while the budget is used up.
  EXPECT_EQ(board.get("offset=0&limit=20", "").status, 200);
}

}  // namespace
}  // namespace server
