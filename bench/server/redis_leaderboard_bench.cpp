// The cluster's leaderboard in a real redis-server (loopback, append-only file
// synced every second) with 100,000 ranked players: a ranking request with
// nothing cached (top 20 and the asker's own row) and the recording of one win
// (queued, run by the store's thread as one Lua script, waited for).
//   server_redis_leaderboard_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "daemon.hpp"
#include "server/leaderboard.hpp"
#include "server/log.hpp"
#include "server/redis.hpp"
#include "server/redis_scores.hpp"

namespace {

using namespace std::chrono_literals;
constexpr int kPlayers = 100000;

std::string keyOf(int i) { return "bench-player-key-" + std::to_string(i) + "-0123456789"; }

std::string hex(const server::PlayerKeyHash& h) {
  std::string out;
  char b[3];
  for (uint8_t c : h) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

struct Fixture {
  std::filesystem::path dir;
  uint16_t port = 0;
  std::unique_ptr<testsupport::Daemon> redis;
  std::unique_ptr<server::ScoreStore> store;

  Fixture() {
    server::log::setLevel(server::log::Level::Error);
    dir = std::filesystem::temp_directory_path() / ("gomoku-redis-lb-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    port = testsupport::freePort();
    redis = std::make_unique<testsupport::Daemon>(std::vector<std::string>{
        "redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "yes",
        "--appendfsync", "everysec", "--dir", dir.string()});
    if (!redis->start() || !testsupport::waitForPort(port, 5s)) std::abort();
    // Filled in the store's own layout, a thousand players a round trip.
    server::RedisLink link({"127.0.0.1", port}, 5000ms);
    std::mt19937 rng(7);
    std::vector<std::vector<std::string>> batch;
    for (int i = 0; i < kPlayers; ++i) {
      const std::string id = hex(*server::hashPlayerKey(keyOf(i)));
      const int wins = (i % 100 == 0) ? 1 + int(rng() % 60) : 1 + int(rng() % 2);
      const double score = double(wins) * 4294967296.0 + (4294967295.0 - double(i + 1));
      char s[32];
      std::snprintf(s, sizeof s, "%.0f", score);
      batch.push_back({"ZADD", "gomoku:scores:wins", s, id});
      batch.push_back({"HSET", "gomoku:scores:player:" + id, "name", "Player " + std::to_string(i), "country", "jp",
                       "wins", std::to_string(wins), "player", id});
      if (batch.size() >= 2000 || i + 1 == kPlayers) {
        if (!link.pipeline(batch)) std::abort();
        batch.clear();
      }
    }
    link.command({"SET", "gomoku:scores:seq", std::to_string(kPlayers)});
    server::RedisScoreOptions o;
    o.redis = {"127.0.0.1", port};
    o.nodeId = "bench";
    store = std::make_unique<server::RedisScoreStore>(o);
  }
  ~Fixture() {
    store.reset();
    redis.reset();
    std::filesystem::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_RedisRankingRequestUncached(benchmark::State& state) {
  Fixture& f = fixture();
  server::Leaderboard board(*f.store, 1u << 30);
  int i = 0;
  for (auto _ : state) {
    const std::string key = keyOf((i++ * 7919) % kPlayers);
    // A new page each time as well, so neither part comes from the cache.
    const std::string query = "offset=" + std::to_string(i % 5000) + "&limit=20";
    auto answer = board.get(query, key);
    if (answer.status != 200) state.SkipWithError("not answered");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_RedisRankingRequestUncached)->Unit(benchmark::kMicrosecond);

void BM_RedisRecordWin(benchmark::State& state) {
  Fixture& f = fixture();
  int i = 0;
  for (auto _ : state) {
    const auto key = *server::hashPlayerKey(keyOf((i++ * 104729) % kPlayers));
    if (!f.store->recordWin(key, "Player", "jp")) state.SkipWithError("not stored");
  }
}
BENCHMARK(BM_RedisRecordWin)->Unit(benchmark::kMicrosecond);

}  // namespace
