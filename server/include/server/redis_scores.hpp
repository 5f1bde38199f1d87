#pragma once
// The leaderboard of a cluster, kept in the Redis its nodes share, so every
// node records into and ranks from one board:
//
//   gomoku:scores:wins            sorted set, member = hex digest of a player
//                                 key, score = wins * 2^32 + (2^32 - 1 - the
//                                 order in which the count was reached), so
//                                 the earlier to reach a count leads among
//                                 equals, as in the SQLite store
//   gomoku:scores:player:<hex>    hash: name, country, wins, player (the digest)
//   gomoku:scores:seq             order of reached counts
//   gomoku:scores:version         raised by every change; polled so caches on
//                                 every node learn of other nodes' wins
//   gomoku:scores:done:<win id>   marks a win as applied (kept a week), so a
//                                 win retried after a lost reply counts once
//
// A win is recorded by one Lua script (atomic in Redis). The I/O thread never
// waits long on Redis: wins and profile changes go to a queue that a thread
// of this store applies in order on its own connection, retrying while Redis
// is away; recordWin waits at most the time-out for its win to be applied,
// and not at all while Redis is known to be unreachable. Reads use a second
// connection with the same short time-out and fail at once while Redis is
// known to be away (readOk() then tells the ranking to answer from its cache
// or with 503).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/redis.hpp"
#include "server/scores.hpp"

namespace server {

struct RedisScoreOptions {
  RedisAddress redis;
  std::string nodeId;  // part of every win's id
  std::chrono::milliseconds timeout{200};
  std::chrono::milliseconds versionPoll{200};
  std::chrono::milliseconds retry{500};
  // Wins (and profile changes) held while Redis is away; past this, new ones
  // are dropped with an error line rather than growing without bound.
  size_t maxQueued = 100000;
};

class RedisScoreStore final : public ScoreStore {
 public:
  explicit RedisScoreStore(RedisScoreOptions options);
  // Gives queued wins up to a second to reach Redis; any still queued are
  // reported lost in the log.
  ~RedisScoreStore() override;

  bool recordWin(const PlayerKeyHash& player, std::string_view name, std::string_view countryCode) override;
  void updateProfile(const PlayerKeyHash& player, std::string_view name, std::string_view countryCode) override;
  std::vector<ScoreRow> top(int64_t offset, int limit) override;
  std::optional<ScoreRow> find(const PlayerKeyHash& player) override;
  int64_t rankedPlayers() override;
  uint64_t version() const override { return version_.load(); }
  bool readOk() const override { return readOk_.load(); }

  // Wins and profile changes not yet applied in Redis.
  size_t queued() const;

 private:
  struct Job {
    uint64_t seq = 0;
    bool win = false;
    std::string winId;
    std::string player;  // hex digest
    std::string name;
    std::string country;
  };
  enum class Outcome { Applied, Retry, Dropped };

  void workerLoop();
  Outcome apply(const Job& job);
  void pollVersion();
  bool readable();
  void readFailed();

  RedisScoreOptions options_;
  RedisLink writes_;  // worker thread only
  RedisLink reads_;   // under readMutex_
  std::mutex readMutex_;
  std::string winPrefix_;
  std::string lastRemoteVersion_;  // worker thread only

  mutable std::mutex mutex_;  // guards the queue and the counters below
  std::condition_variable wake_;
  std::condition_variable applied_;
  std::deque<Job> queue_;
  uint64_t nextSeq_ = 0;
  uint64_t appliedSeq_ = 0;  // every job up to this one is done with
  uint64_t lastDroppedWin_ = 0;
  uint64_t nextWin_ = 0;
  bool stopping_ = false;
  bool droppedWarned_ = false;

  std::atomic<bool> reachable_{true};
  std::atomic<bool> readOk_{true};
  std::atomic<uint64_t> version_{1};
  std::thread worker_;
};

}  // namespace server
