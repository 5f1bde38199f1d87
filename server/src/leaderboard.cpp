/*
 * Answers leaderboard requests as JSON from cached pages and player rows, each tied to the store
 * version it was read at. get() checks the query and calls page() and mine(), which read the store
 * again only when the version has moved and takeRead() still allows it. If a read is not allowed
 * or fails, the stale entry is served, and get() answers 503 only when there is none. Nothing here
 * locks, so calls must not overlap.
 */
#include "server/leaderboard.hpp"

#include <charconv>

#include "protocol/query.hpp"

namespace server {
namespace {

constexpr size_t kMaxCachedPages = 64;
constexpr size_t kMaxCachedPlayers = 4096;

nlohmann::json rowJson(const ScoreRow& r) {
  return {{"rank", r.rank}, {"name", r.name}, {"countryCode", r.countryCode}, {"wins", r.wins}};
}

bool parseInt(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

Leaderboard::Answer error(int status, const char* why) {
  return {status, nlohmann::json{{"error", why}}.dump()};
}

}  // namespace

Leaderboard::Leaderboard(ScoreStore& store, unsigned storeReadsPerSecond)
    : store_(store), readsPerSecond_(storeReadsPerSecond) {}

// Counts reads in windows of one second: with a limit of 5, the sixth call in a window is refused.
// A page refresh takes one unit although it calls the store more than once.
bool Leaderboard::takeRead() {
  const auto now = Clock::now();
  if (now - windowStart_ >= std::chrono::seconds(1)) {
    windowStart_ = now;
    readsInWindow_ = 0;
  }
  if (readsInWindow_ >= readsPerSecond_) return false;
  ++readsInWindow_;
  return true;
}

const Leaderboard::Page* Leaderboard::page(int64_t offset, int limit) {
  const auto key = std::make_pair(offset, limit);
  auto it = pages_.find(key);
  if (it != pages_.end() && it->second.version == store_.version()) return &it->second;
  if (!takeRead()) return it != pages_.end() ? &it->second : nullptr;
  // Only a new key can empty the full cache. A refresh never does, so the stale entry behind it
  // stays usable if the read fails.
  if (it == pages_.end() && pages_.size() >= kMaxCachedPages) pages_.clear();
  Page p;
  // Taken before the rows are read, so a change in between leaves the entry marked old and it is
  // read again.
  p.version = store_.version();
  p.players = store_.rankedPlayers();
  const bool counted = store_.readOk();
  const auto rows = store_.top(offset, limit);
  if (!counted || !store_.readOk()) {
    unavailable_ = true;
    return it != pages_.end() ? &it->second : nullptr;
  }
  p.rows = nlohmann::json::array();
  for (const ScoreRow& r : rows) {
    p.rows.push_back(rowJson(r));
    p.players_.push_back(r.player);
  }
  return &(pages_[key] = std::move(p));
}

const nlohmann::json* Leaderboard::mine(const PlayerKeyHash& hash) {
  auto it = mine_.find(hash);
  if (it != mine_.end() && it->second.version == store_.version()) return &it->second.row;
  if (!takeRead()) return it != mine_.end() ? &it->second.row : nullptr;
  if (it == mine_.end() && mine_.size() >= kMaxCachedPlayers) mine_.clear();
  Mine m;
  m.version = store_.version();
  const auto row = store_.find(hash);
  if (!store_.readOk()) {
    unavailable_ = true;
    return it != mine_.end() ? &it->second.row : nullptr;
  }
  // A player without a row is cached as JSON null, which differs from the nullptr returned when
  // there is no answer.
  m.row = row ? rowJson(*row) : nlohmann::json(nullptr);
  return &(mine_[hash] = std::move(m)).row;
}

Leaderboard::Answer Leaderboard::get(std::string_view query, std::string_view playerKey) {
  int64_t offset = 0;
  int64_t limit = 20;
  auto pairs = proto::decodeQuery(query);
  if (!pairs) return error(400, "malformed query");
  for (const auto& [k, v] : *pairs) {
    if (k == "offset") {
      if (!parseInt(v, 0, kMaxOffset, &offset)) return error(400, "offset out of range");
    } else if (k == "limit") {
      if (!parseInt(v, 1, kMaxLimit, &limit)) return error(400, "limit out of range");
    }
  }
  std::optional<PlayerKeyHash> hash;
  if (!playerKey.empty()) {
    hash = hashPlayerKey(playerKey);
    if (!hash) return error(400, "malformed player key");
  }
  unavailable_ = false;
  // The page goes first, so it gets the last read of a window when both need one.
  const Page* p = page(offset, static_cast<int>(limit));
  const nlohmann::json* me = hash ? mine(*hash) : nullptr;
  if (p == nullptr || (hash && me == nullptr))
    return error(503, unavailable_ ? "leaderboard unavailable; try again shortly" : "busy; try again shortly");
  // A copy, so that the mark for this player does not end up in the page cached for others.
  nlohmann::json rows = p->rows;
  if (hash) {
    for (size_t i = 0; i < p->players_.size(); ++i)
      if (p->players_[i] == *hash) rows[i]["me"] = true;
  }
  nlohmann::json body{{"players", p->players}, {"offset", offset}, {"limit", limit}, {"rows", std::move(rows)},
                      {"me", me != nullptr ? *me : nlohmann::json(nullptr)}};
  return {200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace server
