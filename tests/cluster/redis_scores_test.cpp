// The Redis score store against a real redis-server: rankings as the SQLite
// store ranks them, names kept as data, the key never stored, and wins kept
// through Redis going away and through a lost reply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "daemon.hpp"
#include "eventually.hpp"
#include "server/redis.hpp"
#include "server/redis_scores.hpp"
#include "server/scores.hpp"

namespace server {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::Daemon;
using testsupport::eventually;

std::string rawKey(int n) { return "redis-store-player-key-" + std::to_string(n) + "-padding"; }
PlayerKeyHash key(int n) { return *hashPlayerKey(rawKey(n)); }

class RedisScoreStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::onPath("redis-server")) GTEST_SKIP() << "redis-server is not installed (scripts/setup installs it)";
    port_ = testsupport::freePort();
    dir_ = fs::temp_directory_path() / ("gomoku-redis-store-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    startRedis();
    link_ = std::make_unique<RedisLink>(RedisAddress{"127.0.0.1", port_}, 2000ms);
  }
  void TearDown() override {
    link_.reset();
    redis_.reset();
    fs::remove_all(dir_);
  }

  // Every write appended and synced, so a SIGKILL of Redis loses nothing.
  void startRedis() {
    redis_ = std::make_unique<Daemon>(std::vector<std::string>{
        "redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "", "--appendonly", "yes",
        "--appendfsync", "always", "--dir", dir_.string(), "--enable-debug-command", "yes"});
    ASSERT_TRUE(redis_->start());
    ASSERT_TRUE(testsupport::waitForPort(port_, 5s)) << redis_->log();
  }

  std::unique_ptr<RedisScoreStore> open(const std::string& node = "t1") {
    RedisScoreOptions o;
    o.redis = {"127.0.0.1", port_};
    o.nodeId = node;
    o.versionPoll = 50ms;
    o.retry = 100ms;
    return std::make_unique<RedisScoreStore>(o);
  }

  RedisReply run(const std::vector<std::string>& args) {
    auto r = link_->command(args);
    EXPECT_TRUE(r.has_value()) << args.front();
    return r.value_or(RedisReply{});
  }

  uint16_t port_ = 0;
  fs::path dir_;
  std::unique_ptr<Daemon> redis_;
  std::unique_ptr<RedisLink> link_;
};

// The same wins in both stores give the same pages, ranks and rows, at every
// offset and page size: equal counts share a rank, the earlier to reach a count
// comes first.
TEST_F(RedisScoreStoreTest, RanksPagesAndRowsAsTheSqliteStoreDoes) {
  const fs::path sqliteDir = dir_ / "sqlite";
  auto sqlite = openSqliteScoreStore(sqliteDir.string());
  ASSERT_TRUE(sqlite);
  auto redis = open();
  // 9 players; counts with ties reached in different orders, one player overtaken.
  const int sequence[] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
  for (int p : sequence) {
    const std::string name = "P" + std::to_string(p);
    ASSERT_TRUE(sqlite->recordWin(key(p), name, "fr"));
    ASSERT_TRUE(redis->recordWin(key(p), name, "fr"));
  }
  ASSERT_EQ(redis->rankedPlayers(), sqlite->rankedPlayers());
  ASSERT_EQ(redis->rankedPlayers(), 9);
  const auto fields = [](const std::vector<ScoreRow>& rows) {
    std::vector<std::tuple<int64_t, std::string, std::string, int64_t, PlayerKeyHash>> out;
    for (const auto& r : rows) out.emplace_back(r.rank, r.name, r.countryCode, r.wins, r.player);
    return out;
  };
  const auto whole = sqlite->top(0, 50);
  ASSERT_EQ(whole.size(), 9u);
  int shared = 0;
  for (size_t i = 1; i < whole.size(); ++i) shared += whole[i].rank == whole[i - 1].rank ? 1 : 0;
  ASSERT_EQ(shared, 5) << "the sequence holds three ties";
  for (int64_t offset = 0; offset <= 10; ++offset) {
    for (int limit = 1; limit <= 4; ++limit) {
      EXPECT_EQ(fields(redis->top(offset, limit)), fields(sqlite->top(offset, limit)))
          << "offset " << offset << " limit " << limit;
    }
  }
  for (int p = 1; p <= 10; ++p) {
    auto a = redis->find(key(p));
    auto b = sqlite->find(key(p));
    ASSERT_EQ(a.has_value(), b.has_value()) << "player " << p;
    if (a) {
      EXPECT_EQ(fields({*a}), fields({*b})) << "player " << p;
    }
  }
  EXPECT_TRUE(redis->readOk());
}

TEST_F(RedisScoreStoreTest, ProfilesFollowNamesStayDataAndTheKeyIsNeverStored) {
  auto store = open();
  // Only a win puts a player on the board.
  store->updateProfile(key(1), "Nobody", "fr");
  ASSERT_TRUE(store->recordWin(key(2), "Ann", "de"));
  EXPECT_FALSE(store->find(key(1)));
  EXPECT_EQ(store->rankedPlayers(), 1);

  const std::string hostile[] = {
      "*1\r\n$8\r\nFLUSHALL\r\n",
      "') redis.call('FLUSHALL') --",
      "]] .. redis.call('DEL', KEYS[1]) .. [[",
      std::string("nul\0byte", 8),
      "%s%n{}\"\\",
  };
  int n = 10;
  for (const std::string& name : hostile) {
    ASSERT_TRUE(store->recordWin(key(n), name, "x\r\ny"));
    auto row = store->find(key(n));
    ASSERT_TRUE(row) << n;
    EXPECT_EQ(row->name, name);
    EXPECT_EQ(row->countryCode, "x\r\ny");
    ++n;
  }
  EXPECT_EQ(store->rankedPlayers(), 1 + int64_t(std::size(hostile))) << "nothing was deleted";
  ASSERT_TRUE(store->find(key(2)));

  // A known player's name follows its latest join.
  store->updateProfile(key(2), "Annie", "at");
  ASSERT_TRUE(eventually([&] { return store->queued() == 0; }));
  EXPECT_EQ(store->find(key(2))->name, "Annie");
  EXPECT_EQ(store->find(key(2))->countryCode, "at");

  // Neither a key nor a value anywhere in Redis holds a player key in the clear.
  const RedisReply keys = run({"KEYS", "*"});
  ASSERT_FALSE(keys.elements.empty());
  std::string everything;
  for (const auto& k : keys.elements) {
    everything += k.text + "\n";
    const RedisReply type = run({"TYPE", k.text});
    if (type.text == "hash") {
      for (const auto& f : run({"HGETALL", k.text}).elements) everything += f.text + "\n";
    } else if (type.text == "zset") {
      for (const auto& f : run({"ZRANGE", k.text, "0", "-1"}).elements) everything += f.text + "\n";
    } else if (type.text == "string") {
      everything += run({"GET", k.text}).text + "\n";
    }
  }
  for (int p : {1, 2, 10, 11, 12, 13, 14}) EXPECT_EQ(everything.find(rawKey(p)), std::string::npos) << p;
  EXPECT_NE(everything.find("Annie"), std::string::npos) << "the dump did read the hashes";
}

TEST_F(RedisScoreStoreTest, TwoNodesShareOneBoardAndACacheLearnsOfTheOtherNodesWins) {
  auto a = open("a");
  auto b = open("b");
  const uint64_t seen = b->version();
  ASSERT_TRUE(a->recordWin(key(1), "Ann", "fr"));
  ASSERT_TRUE(eventually([&] { return b->version() != seen; })) << "b never noticed a's win";
  ASSERT_TRUE(b->recordWin(key(1), "Ann", "fr"));
  ASSERT_TRUE(b->recordWin(key(2), "Bob", "de"));
  const auto rows = a->top(0, 10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Ann");
  EXPECT_EQ(rows[0].wins, 2);
  EXPECT_EQ(rows[1].wins, 1);
  EXPECT_EQ(rows[1].rank, 2);
}

// Redis killed: the win is queued (the call does not hang), reads say they
// failed, and once Redis is back the win is stored exactly once.
TEST_F(RedisScoreStoreTest, AWinWhileRedisIsDownIsQueuedAndStoredOnceWhenItReturns) {
  auto store = open();
  ASSERT_TRUE(store->recordWin(key(1), "Ann", "fr"));
  redis_->kill(port_);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(store->recordWin(key(1), "Ann", "fr"));
  EXPECT_FALSE(store->recordWin(key(2), "Bob", "de"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(store->queued(), 2u);
  EXPECT_TRUE(store->top(0, 10).empty());
  EXPECT_FALSE(store->readOk());

  startRedis();
  ASSERT_TRUE(eventually([&] { return store->queued() == 0; }, 8s));
  ASSERT_TRUE(eventually([&] { return !store->top(0, 10).empty(); }));
  EXPECT_TRUE(store->readOk());
  EXPECT_EQ(store->find(key(1))->wins, 2) << "the win before the kill survived (append-only file) and the queued one counted once";
  EXPECT_EQ(store->find(key(2))->wins, 1);
}

// Redis stalls past the time-out while the win's script waits in its socket:
// the script runs, its reply is lost, the store retries, and the win counts once.
TEST_F(RedisScoreStoreTest, AWinWhoseReplyIsLostCountsOnce) {
  auto store = open();
  ASSERT_TRUE(store->recordWin(key(1), "Ann", "fr"));
  run({"CONFIG", "RESETSTAT"});
  std::thread stall([port = port_] {
    RedisLink other(RedisAddress{"127.0.0.1", port}, 3000ms);
    other.command({"DEBUG", "SLEEP", "0.8"});
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(store->recordWin(key(1), "Ann", "fr")) << "the reply cannot come within the time-out";
  stall.join();
  ASSERT_TRUE(eventually([&] { return store->queued() == 0; }, 5s));
  EXPECT_EQ(store->find(key(1))->wins, 2);
  const std::string stats = run({"INFO", "commandstats"}).text;
  EXPECT_NE(stats.find("cmdstat_eval:calls="), std::string::npos) << stats;
  // The lost first run and the retry both reached Redis; only one counted.
  EXPECT_EQ(run({"GET", "gomoku:scores:seq"}).text, "2");
}

}  // namespace
}  // namespace server
