/*
 * Keeps a win ranking in Redis that several server nodes share, and answers ranking queries from
 * it. Changes enter a bounded queue under mutex_, and one worker thread sends them in order over
 * writes_, keeping the front job until Redis has taken or refused it. Queries run on the caller's
 * thread over the separate connection reads_, one at a time under readMutex_. Both sides share
 * reachable_, which makes queries and waiting callers give up early while Redis is away. Lua
 * scripts make each change atomic and raise a version key, which the idle worker polls to notice
 * changes made by other nodes.
 */
#include "server/redis_scores.hpp"

#include <cstdio>
#include <random>
#include <utility>

#include "server/log.hpp"

namespace server {
namespace {

const std::string kWins = "gomoku:scores:wins";
const std::string kPlayerPrefix = "gomoku:scores:player:";
const std::string kSeq = "gomoku:scores:seq";
const std::string kVersion = "gomoku:scores:version";
const std::string kDonePrefix = "gomoku:scores:done:";
// Seven days (7 * 86400 s), the span in which a repeated winId is recognised as already stored. It
// is text because it travels as a script argument.
constexpr const char* kDoneSeconds = "604800";

// The score packs the count above the order it was reached in, so one
// ZREVRANGE gives most wins first and, among equals, the earlier first.
// Integers stay exact in a double up to 2^53: 2^21 wins per player and 2^32
// recorded wins in all.
constexpr const char* kRecordWin = R"lua(
if not redis.call('SET', KEYS[5], '1', 'NX', 'EX', ARGV[4]) then return -1 end
local seq = redis.call('INCR', KEYS[3])
local wins = redis.call('HINCRBY', KEYS[2], 'wins', 1)
redis.call('HSET', KEYS[2], 'name', ARGV[2], 'country', ARGV[3], 'player', ARGV[1])
redis.call('ZADD', KEYS[1], string.format('%.0f', wins * 4294967296 + (4294967295 - seq % 4294967296)), ARGV[1])
redis.call('INCR', KEYS[4])
return wins
)lua";

// A player without a wins field has never been ranked, so nothing is stored for them. An unchanged
// profile returns early too, so the version key moves only when readers would see a difference.
constexpr const char* kUpdateProfile = R"lua(
local h = redis.call('HMGET', KEYS[1], 'name', 'country', 'wins')
if not h[3] then return 0 end
if h[1] == ARGV[1] and h[2] == ARGV[2] then return 0 end
redis.call('HSET', KEYS[1], 'name', ARGV[1], 'country', ARGV[2])
redis.call('INCR', KEYS[2])
return 1
)lua";

// Players with more wins than w: every score from (w + 1) * 2^32 up.
constexpr const char* kTop = R"lua(
local ids = redis.call('ZREVRANGE', KEYS[1], ARGV[1], ARGV[2])
local out = {0}
for _, id in ipairs(ids) do
  local h = redis.call('HMGET', ARGV[3] .. id, 'name', 'country', 'wins')
  out[#out + 1] = id
  out[#out + 1] = h[1] or ''
  out[#out + 1] = h[2] or ''
  out[#out + 1] = h[3] or '0'
end
if #ids > 0 then
  local w = tonumber(out[5]) or 0
  out[1] = redis.call('ZCOUNT', KEYS[1], string.format('%.0f', (w + 1) * 4294967296), '+inf') + 1
end
return out
)lua";

// Equal wins share a rank. With wins 5, 3, 3, 1, a player on 3 counts the scores from 4 * 2^32 up,
// finds one, and gets rank 2. Returning false reaches the client as a nil reply, which find()
// reads as "not ranked".
constexpr const char* kFind = R"lua(
local h = redis.call('HMGET', KEYS[2], 'name', 'country', 'wins')
local w = tonumber(h[3] or '0') or 0
if w <= 0 then return false end
local above = redis.call('ZCOUNT', KEYS[1], string.format('%.0f', (w + 1) * 4294967296), '+inf')
return {h[1] or '', h[2] or '', w, above + 1}
)lua";

std::string hex(const PlayerKeyHash& h) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(h.size() * 2);
  for (uint8_t b : h) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Reverses hex(), so just its lower-case digits and exact length are accepted: "a7" gives 10 * 16
// + 7 = 167.
std::optional<PlayerKeyHash> unhex(const std::string& s) {
  PlayerKeyHash h{};
  if (s.size() != h.size() * 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < h.size(); ++i) {
    const int a = nibble(s[2 * i]);
    const int b = nibble(s[2 * i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    h[i] = static_cast<uint8_t>(a * 16 + b);
  }
  return h;
}

// Script numbers arrive as integers but hash fields as text, so both are read. Other reply types,
// and text that is no number, give 0.
int64_t toInt(const RedisReply& r) {
  if (r.type == RedisReply::Type::Integer) return r.integer;
  if (r.type == RedisReply::Type::String) return std::strtoll(r.text.c_str(), nullptr, 10);
  return 0;
}

// Redis answers these while it starts, is busy or fails over: worth a retry.
bool passing(const std::string& error) {
  for (const char* prefix : {"LOADING", "BUSY", "TRYAGAIN", "OOM", "MASTERDOWN", "READONLY", "CLUSTERDOWN"})
    if (error.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

RedisScoreStore::RedisScoreStore(RedisScoreOptions options)
    : options_(std::move(options)), writes_(options_.redis, options_.timeout), reads_(options_.redis, options_.timeout) {
  // Unique across restarts of the same node, so a marker of an earlier run never hides a new win.
  std::random_device rd;
  // Two 32-bit values at eight hex digits each, plus the terminator.
  char random[17];
  std::snprintf(random, sizeof random, "%08x%08x", rd(), rd());
  winPrefix_ = (options_.nodeId.empty() ? std::string("node") : options_.nodeId) + "-" + random + "-";
  log::info("scores: kept in Redis ", options_.redis.host, ":", options_.redis.port, " (shared by the cluster)");
  // Started last, since the worker uses the other members at once.
  worker_ = std::thread([this] { workerLoop(); });
}

RedisScoreStore::~RedisScoreStore() {
  {
    // Waiting releases the mutex, which lets the worker go on emptying the queue.
    std::unique_lock lock(mutex_);
    // A last chance for wins still queued, bounded so a stop never hangs.
    applied_.wait_for(lock, std::chrono::seconds(1), [&] { return queue_.empty() || !reachable_.load(); });
    stopping_ = true;
  }
  wake_.notify_all();
  // After the join no other thread changes queue_, so it is read below without the lock.
  worker_.join();
  size_t wins = 0;
  for (const Job& j : queue_) wins += j.win ? 1 : 0;
  if (wins > 0) log::error("scores: Redis is unreachable; ", wins, " recorded win(s) could not be stored and are lost");
}

size_t RedisScoreStore::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Returns true only if Redis took the win within the timeout. False does not always mean lost: a
// win that was queued stays there and is still sent later.
bool RedisScoreStore::recordWin(const PlayerKeyHash& player, std::string_view name, std::string_view country) {
  std::unique_lock lock(mutex_);
  if (queue_.size() >= options_.maxQueued) {
    // Warns once per outage; the worker resets the flag when the queue has drained.
    if (!std::exchange(droppedWarned_, true))
      log::error("scores: ", queue_.size(), " changes wait for Redis; further wins are dropped until it returns");
    return false;
  }
  Job job;
  job.seq = ++nextSeq_;
  job.win = true;
  job.winId = winPrefix_ + std::to_string(++nextWin_);
  job.player = hex(player);
  job.name = std::string(name);
  job.country = std::string(country);
  // Copied first, because the job is moved into the queue.
  const uint64_t seq = job.seq;
  queue_.push_back(std::move(job));
  wake_.notify_all();
  // Jobs finish in queue order, so appliedSeq_ reaching seq means this one is done. With Redis
  // known to be away the wait is skipped, so the caller is not held for the full timeout.
  if (reachable_.load()) applied_.wait_for(lock, options_.timeout, [&] { return appliedSeq_ >= seq; });
  if (appliedSeq_ >= seq) return lastDroppedWin_ != seq;
  log::warn("scores: Redis is not answering; the win waits in a queue (", queue_.size(), " waiting) and is stored when it returns");
  return false;
}

void RedisScoreStore::updateProfile(const PlayerKeyHash& player, std::string_view name, std::string_view country) {
  std::lock_guard lock(mutex_);
  if (queue_.size() >= options_.maxQueued) return;  // the next join sends it again
  Job job;
  job.seq = ++nextSeq_;
  job.player = hex(player);
  job.name = std::string(name);
  job.country = std::string(country);
  queue_.push_back(std::move(job));
  wake_.notify_all();
}

// Called without mutex_, as it blocks on the network. No reply means Retry even though the script
// may have run; the marker key named after winId keeps such a win from counting twice.
RedisScoreStore::Outcome RedisScoreStore::apply(const Job& job) {
  std::optional<RedisReply> r;
  const std::string playerKey = kPlayerPrefix + job.player;
  if (job.win) {
    // "5" is the number of keys; what follows them becomes ARGV[1] to ARGV[4] in the script.
    r = writes_.command({"EVAL", kRecordWin, "5", kWins, playerKey, kSeq, kVersion, kDonePrefix + job.winId, job.player,
                         job.name, job.country, kDoneSeconds});
  } else {
    r = writes_.command({"EVAL", kUpdateProfile, "2", playerKey, kVersion, job.name, job.country});
  }
  if (!r) return Outcome::Retry;
  if (r->isError()) {
    if (passing(r->text)) return Outcome::Retry;
    log::error("scores: Redis refused to ", job.win ? "record a win" : "update a player", ": ",
               log::quoted(r->text, 120));
    return Outcome::Dropped;
  }
  if (job.win && r->integer < 0) log::info("scores: a win retried after a lost reply was already stored");
  return Outcome::Applied;
}

void RedisScoreStore::pollVersion() {
  auto r = writes_.command({"GET", kVersion});
  if (!r || r->isError()) {
    reachable_ = false;
    return;
  }
  reachable_ = true;
  // Compared, not ordered: a Redis started afresh counts from zero again.
  if (r->text != lastRemoteVersion_ || r->isNil() != lastRemoteVersion_.empty()) {
    lastRemoteVersion_ = r->isNil() ? std::string() : r->text;
    ++version_;
  }
}

void RedisScoreStore::workerLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      lock.unlock();
      pollVersion();
      lock.lock();
      // stopping_ may have been set while the lock was released for the poll.
      if (stopping_) break;
      wake_.wait_for(lock, options_.versionPoll, [&] { return stopping_ || !queue_.empty(); });
      continue;
    }
    // Copied, not popped: a job that must be retried keeps its place, and the destructor can still
    // count it.
    const Job job = queue_.front();
    lock.unlock();
    const Outcome outcome = apply(job);
    if (outcome != Outcome::Retry) {
      reachable_ = true;
      ++version_;
    } else {
      reachable_ = false;
    }
    lock.lock();
    if (outcome == Outcome::Retry) {
      applied_.notify_all();  // a destructor waiting for the queue stops waiting
      // New jobs do not cut this pause short; only stopping does.
      wake_.wait_for(lock, options_.retry, [&] { return stopping_; });
      continue;
    }
    if (outcome == Outcome::Dropped && job.win) lastDroppedWin_ = job.seq;
    queue_.pop_front();
    appliedSeq_ = job.seq;
    if (queue_.empty() && droppedWarned_) {
      droppedWarned_ = false;
      log::info("scores: every waiting change reached Redis");
    }
    applied_.notify_all();
  }
}

bool RedisScoreStore::readable() {
  if (reachable_.load()) return true;
  readOk_ = false;
  return false;
}

// Also stops recordWin() from waiting, since both look at reachable_.
void RedisScoreStore::readFailed() {
  readOk_ = false;
  reachable_ = false;  // the worker's next successful call says when it is back
}

std::vector<ScoreRow> RedisScoreStore::top(int64_t offset, int limit) {
  std::vector<ScoreRow> rows;
  if (limit <= 0 || offset < 0 || !readable()) return rows;
  std::lock_guard lock(readMutex_);
  // ZREVRANGE includes both ends: offset 10 with limit 5 asks for 10 to 14.
  auto r = reads_.command({"EVAL", kTop, "1", kWins, std::to_string(offset), std::to_string(offset + limit - 1),
                           kPlayerPrefix});
  // The script returns at least its leading rank element, even for an empty page, so an empty
  // array counts as a failure.
  if (!r || r->type != RedisReply::Type::Array || r->elements.empty()) {
    if (r && r->isError()) log::error("scores: Redis refused to read the ranking: ", log::quoted(r->text, 120));
    readFailed();
    return rows;
  }
  const auto& e = r->elements;
  int64_t position = offset;
  // Element 0 is the first row's rank; each row then takes four elements.
  for (size_t i = 1; i + 3 < e.size(); i += 4) {
    ScoreRow row;
    row.player = unhex(e[i].text).value_or(PlayerKeyHash{});
    row.name = e[i + 1].text;
    row.countryCode = e[i + 2].text;
    row.wins = toInt(e[i + 3]);
    ++position;
    if (rows.empty()) {
      row.rank = toInt(e[0]);
    } else {
      // With wins 7, 5, 5, 5, 4 and offset 2, the first row gets rank 2 from the script, the next
      // ties and keeps 2, and the last stands at position 5 and gets rank 5.
      row.rank = row.wins == rows.back().wins ? rows.back().rank : position;
    }
    rows.push_back(std::move(row));
  }
  readOk_ = true;
  return rows;
}

std::optional<ScoreRow> RedisScoreStore::find(const PlayerKeyHash& player) {
  if (!readable()) return std::nullopt;
  std::lock_guard lock(readMutex_);
  auto r = reads_.command({"EVAL", kFind, "2", kWins, kPlayerPrefix + hex(player)});
  if (!r || r->isError()) {
    if (r) log::error("scores: Redis refused to read a player: ", log::quoted(r->text, 120));
    readFailed();
    return std::nullopt;
  }
  // Set before the shape check, because "no wins yet" is a valid answer; readOk_ tells it from a
  // failed read.
  readOk_ = true;
  if (r->type != RedisReply::Type::Array || r->elements.size() != 4) return std::nullopt;
  ScoreRow row;
  row.name = r->elements[0].text;
  row.countryCode = r->elements[1].text;
  row.wins = toInt(r->elements[2]);
  row.rank = toInt(r->elements[3]);
  row.player = player;
  return row;
}

int64_t RedisScoreStore::rankedPlayers() {
  if (!readable()) return 0;
  std::lock_guard lock(readMutex_);
  // The set holds one entry per player with a recorded win, so its size is the number of ranked
  // players.
  auto r = reads_.command({"ZCARD", kWins});
  if (!r || r->isError()) {
    readFailed();
    return 0;
  }
  readOk_ = true;
  return toInt(*r);
}

}  // namespace server
