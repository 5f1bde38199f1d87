// The leaderboard's store and ranking answers with 100,000 ranked players:
// a ranking request (top 20 and the asker's own row, nothing cached) and the
// recording of one win (its own transaction in the write-ahead log).
//   server_leaderboard_bench [--benchmark_filter=...]
// The store is built once in a temporary folder and removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "server/leaderboard.hpp"
#include "server/log.hpp"
#include "server/scores.hpp"

namespace {

constexpr int kPlayers = 100000;

std::string keyOf(int i) { return "bench-player-key-" + std::to_string(i) + "-0123456789"; }

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<server::ScoreStore> store;

  Fixture() {
    server::log::setLevel(server::log::Level::Error);
    dir = std::filesystem::temp_directory_path() / ("gomoku-lb-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    store = server::openSqliteScoreStore(dir.string());
    if (!store) std::abort();
    // Most players have a win or two, a few many: the shape of a real board.
    std::mt19937 rng(7);
    for (int i = 0; i < kPlayers; ++i) {
      const auto key = server::hashPlayerKey(keyOf(i));
      const int wins = (i % 100 == 0) ? 1 + int(rng() % 60) : 1 + int(rng() % 2);
      for (int w = 0; w < wins; ++w) store->recordWin(*key, "Player " + std::to_string(i), "jp");
    }
  }
  ~Fixture() {
    store.reset();
    std::filesystem::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Every request asks for another player's row, and a win between requests
// makes every cached page stale: the store answers each one.
void BM_RankingRequestUncached(benchmark::State& state) {
  Fixture& f = fixture();
  server::Leaderboard board(*f.store, 1u << 30);
  int i = 0;
  const auto winner = *server::hashPlayerKey(keyOf(1));
  for (auto _ : state) {
    state.PauseTiming();
    f.store->recordWin(winner, "Player 1", "jp");
    const std::string key = keyOf((i++ * 7919) % kPlayers);
    state.ResumeTiming();
    auto answer = board.get("offset=0&limit=20", key);
    if (answer.status != 200) state.SkipWithError("not answered");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_RankingRequestUncached)->Unit(benchmark::kMicrosecond);

// The same request again: what a flood of identical requests costs.
void BM_RankingRequestCached(benchmark::State& state) {
  Fixture& f = fixture();
  server::Leaderboard board(*f.store, 1u << 30);
  const std::string key = keyOf(42);
  for (auto _ : state) {
    auto answer = board.get("offset=0&limit=20", key);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_RankingRequestCached)->Unit(benchmark::kMicrosecond);

// A page deep in the ranking (the deepest offset allowed).
void BM_RankingDeepPage(benchmark::State& state) {
  Fixture& f = fixture();
  server::Leaderboard board(*f.store, 1u << 30);
  const auto winner = *server::hashPlayerKey(keyOf(2));
  for (auto _ : state) {
    state.PauseTiming();
    f.store->recordWin(winner, "Player 2", "jp");
    state.ResumeTiming();
    auto answer = board.get("offset=10000&limit=50", "");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_RankingDeepPage)->Unit(benchmark::kMicrosecond);

void BM_RecordWin(benchmark::State& state) {
  Fixture& f = fixture();
  int i = 0;
  for (auto _ : state) {
    const auto key = server::hashPlayerKey(keyOf((i++ * 104729) % kPlayers));
    if (!f.store->recordWin(*key, "Player", "jp")) state.SkipWithError("not recorded");
  }
}
BENCHMARK(BM_RecordWin)->Unit(benchmark::kMicrosecond);

}  // namespace
