#pragma once
// The leaderboard of multiplayer wins: who has won how often, kept by the
// server so that no client can count its own wins.
//
// Players are known by a random player key that their client makes once and
// sends as the "playerKey" join option. The key is a secret: only its SHA-256
// digest is kept, compared and looked up; the key itself is never stored or
// logged. An unsalted digest is enough because keys are long random strings,
// not chosen words, so there is nothing to guess from a digest.
//
// ScoreStore is the storage behind the ranking. SqliteScoreStore keeps it in
// one SQLite file; RedisScoreStore (redis_scores.hpp) keeps a cluster's one
// board in the Redis its nodes share.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

using PlayerKeyHash = std::array<uint8_t, 32>;

// The digest of a well-formed key; nullopt for anything else (16 to 128 of
// A-Z a-z 0-9 - _), so a malformed key never reaches the store.
std::optional<PlayerKeyHash> hashPlayerKey(std::string_view key);

struct ScoreRow {
  int64_t rank = 0;  // 1 for the most wins; players with equal wins share a rank
  std::string name;
  std::string countryCode;
  int64_t wins = 0;
  PlayerKeyHash player{};  // whose row it is; never sent out
};

class ScoreStore {
 public:
  virtual ~ScoreStore() = default;
  // One more win for the player, its row made when it has none; the name and
  // country replace the stored ones. True once the win is durably stored.
  virtual bool recordWin(const PlayerKeyHash& player, std::string_view name, std::string_view countryCode) = 0;
  // A known player's name and country follow its latest join; an unknown
  // player is not added (only a win puts a player on the board).
  virtual void updateProfile(const PlayerKeyHash& player, std::string_view name, std::string_view countryCode) = 0;
  // Players with at least one win, most wins first (the earlier to reach a
  // count first among equals), from `offset`, at most `limit`.
  virtual std::vector<ScoreRow> top(int64_t offset, int limit) = 0;
  // The player's row; nullopt for a player without a win.
  virtual std::optional<ScoreRow> find(const PlayerKeyHash& player) = 0;
  // How many players have at least one win.
  virtual int64_t rankedPlayers() = 0;
  // Changes with every stored change, so caches can tell they are stale.
  virtual uint64_t version() const = 0;
  // False when the latest read could not reach the storage (its answer is
  // then empty, not true), so the ranking answers from its cache or says so.
  virtual bool readOk() const { return true; }
};

// Opens (or makes) `dir`/scores.db. A file that is not a sound database is
// renamed aside with a log line and a fresh one is started. Null (with an
// error logged) when the folder cannot be made or no database can be opened.
std::unique_ptr<ScoreStore> openSqliteScoreStore(const std::string& dir);

// The default folder: $XDG_DATA_HOME/gomoku-server, else ~/.local/share/gomoku-server.
std::string defaultDataDir();

}  // namespace server
