#pragma once
// The ranking as plain HTTP beside the WebSocket endpoint:
//
//   GET /leaderboard?offset=0&limit=20
//   X-Player-Key: <the asking player's key>      (optional; a header, so the
//                                                  secret stays out of URLs and logs)
//
// answers JSON:
//   {"players": <ranked players>, "offset": 0, "limit": 20,
//    "rows": [{"rank": 1, "name": "Ann", "countryCode": "fr", "wins": 12}, ...],
//    "me": {"rank": 57, "name": "Bob", "countryCode": "de", "wins": 3}}
// where "me" is null when no key was sent or its player has no win yet, and
// the asker's own row in "rows", if there, also holds "me": true.
//
// Answers are cached until the store changes, and at most a fixed number of
// store reads are made per second: past that a stale answer is served, or
// 503 when there is none, so a flood of requests cannot load the database.
// While the store cannot be read (Redis down) the answers already cached are
// still served; others get 503 with {"error": "leaderboard unavailable; ..."}.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/scores.hpp"

namespace server {

class Leaderboard {
 public:
  static constexpr int kMaxLimit = 50;
  static constexpr int64_t kMaxOffset = 10000;

  Leaderboard(ScoreStore& store, unsigned storeReadsPerSecond);

  struct Answer {
    int status = 200;
    std::string body;
  };
  // `query` is the URL's query text; `playerKey` the header's value ("" when absent).
  Answer get(std::string_view query, std::string_view playerKey);

 private:
  using Clock = std::chrono::steady_clock;
  struct Page {
    uint64_t version = 0;
    int64_t players = 0;
    nlohmann::json rows;
    std::vector<PlayerKeyHash> players_;  // whose each row is, to mark the asker's
  };
  struct Mine {
    uint64_t version = 0;
    nlohmann::json row;
  };
  bool takeRead();
  const Page* page(int64_t offset, int limit);
  const nlohmann::json* mine(const PlayerKeyHash& key);

  ScoreStore& store_;
  unsigned readsPerSecond_;
  Clock::time_point windowStart_ = Clock::now();
  unsigned readsInWindow_ = 0;
  std::map<std::pair<int64_t, int>, Page> pages_;
  std::map<PlayerKeyHash, Mine> mine_;
  bool unavailable_ = false;  // the latest store read failed
};

}  // namespace server
