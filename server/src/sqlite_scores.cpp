// The leaderboard in one SQLite file.
//
// Durability: write-ahead log, every win in its own transaction. A commit has
// handed the log to the kernel before recordWin returns, so a killed server
// never loses a recorded win; synchronous=NORMAL leaves only a power cut able
// to drop the last commits, and even that never corrupts the file.
//
// Ranking without scanning: win_counts holds how many players have each
// number of wins, so a player's rank is one more than the players with more
// wins, summed over the few distinct counts instead of over every player.
#include <sqlite3.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "server/log.hpp"
#include "server/scores.hpp"

namespace server {

// Accepts 16 to 128 characters from letters, digits, '-' and '_', and returns the SHA-256 digest.
// A key outside that form and a failed digest both give nullopt, so a caller can't tell them
// apart.
std::optional<PlayerKeyHash> hashPlayerKey(std::string_view key) {
  if (key.size() < 16 || key.size() > 128) return std::nullopt;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  PlayerKeyHash out{};
  unsigned len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The chain stops at the first failure, so a null context never reaches the digest calls.
  // Comparing len with out.size() makes sure the whole array was filled. Freeing a null context
  // does nothing.
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, key.data(), key.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

// XDG_DATA_HOME counts only when it is absolute; a relative or empty value falls through to HOME.
// With HOME unset or empty too, the result is "./.local/share/gomoku-server", relative to the
// working directory.
std::string defaultDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/gomoku-server";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.local/share/gomoku-server";
}

namespace {

// Run at each open, so every statement must leave existing data alone: the sequence starts at 0
// once and keeps its value afterwards. The reached column holds a number drawn from that sequence,
// not a clock time, so clock changes can't reorder ties.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS players("
    "  key_hash BLOB PRIMARY KEY,"
    "  name TEXT NOT NULL,"
    "  country TEXT NOT NULL,"
    "  wins INTEGER NOT NULL,"
    "  reached INTEGER NOT NULL"  // when the count was reached: the earlier leads among equals
    ") WITHOUT ROWID;"
    // Covering the ranking's columns, so a page deep in it skips rows in the index alone.
    "CREATE INDEX IF NOT EXISTS players_ranked ON players(wins DESC, reached ASC, name, country);"
    "CREATE TABLE IF NOT EXISTS win_counts(wins INTEGER PRIMARY KEY, players INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO counters VALUES('sequence', 0);";

// A prepared statement, reset after every use so it holds no read lock.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
      log::error("scores: cannot prepare a statement: ", sqlite3_errmsg(db));
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  // Swapping hands the old handle to the temporary on the right, whose destructor finalizes it.
  // Assigning an empty Statement is therefore how a live one is released.
  Statement& operator=(Statement&& o) noexcept {
    std::swap(stmt_, o.stmt_);
    return *this;
  }
  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// One execution of a Statement. The destructor resets it and drops its bindings on every path out,
// so the next Use starts fresh. Callers that open a transaction end the Use in an inner block, or
// as a temporary, before they commit.
class Use {
 public:
  explicit Use(const Statement& s) : s_(s.get()) {}
  ~Use() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  // SQLITE_STATIC means SQLite keeps the pointer without copying, so the hash must outlive the
  // last step; the same holds for text(). Parameters count from 1, while result columns count from
  // 0.
  Use& blob(int i, const PlayerKeyHash& h) {
    sqlite3_bind_blob(s_, i, h.data(), static_cast<int>(h.size()), SQLITE_STATIC);
    return *this;
  }
  Use& text(int i, std::string_view t) {
    sqlite3_bind_text(s_, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
    return *this;
  }
  Use& integer(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  int step() { return sqlite3_step(s_); }
  int64_t column(int i) const { return sqlite3_column_int64(s_, i); }
  // A null or wrongly sized blob yields an all-zero hash instead of a partial copy.
  PlayerKeyHash columnHash(int i) const {
    PlayerKeyHash h{};
    const void* b = sqlite3_column_blob(s_, i);
    if (b != nullptr && sqlite3_column_bytes(s_, i) == static_cast<int>(h.size())) std::memcpy(h.data(), b, h.size());
    return h;
  }
  std::string columnText(int i) const {
    const auto* t = sqlite3_column_text(s_, i);
    return t != nullptr ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s_, i)) : std::string();
  }

 private:
  sqlite3_stmt* s_;
};

// Extended codes keep the primary code in the low byte. SQLITE_CORRUPT_INDEX, for example, is 779,
// and 779 & 0xff is 11, which is SQLITE_CORRUPT.
bool isCorruption(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// One connection and one set of prepared statements, shared by all callers under mutex_. open()
// takes no lock and must succeed before the store is handed out.
class SqliteScoreStore final : public ScoreStore {
 public:
  ~SqliteScoreStore() override {
    statements_.clear();
    sqlite3_close_v2(db_);
  }

  // 0 on success, else the SQLite error code (a corruption code asks for a fresh file).
  int open(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) return fail(rc, "open");
    // From here on, calls return extended codes, which is why isCorruption masks them.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 2000);
    rc = exec("PRAGMA journal_mode=WAL");
    if (rc != SQLITE_OK) return fail(rc, "switch to the write-ahead log");
    if ((rc = exec("PRAGMA synchronous=NORMAL")) != SQLITE_OK) return fail(rc, "set durability");
    // Checked before the schema runs, so no tables are created in a damaged file. quickCheck logs
    // its own failures, hence the plain return.
    if ((rc = quickCheck()) != SQLITE_OK) return rc;
    if ((rc = exec(kSchema)) != SQLITE_OK) return fail(rc, "make the tables");
    // Must follow the schema, because preparing a statement fails if its tables don't exist.
    if (!prepare()) return SQLITE_ERROR;
    return SQLITE_OK;
  }

  // Moves the player from one win_counts row to the next in the same transaction as the players
  // row, which keeps the two tables in step. With 3 wins before, row 3 loses a player and row 4
  // gains one; a new player only adds to row 1.
  bool recordWin(const PlayerKeyHash& player, std::string_view name, std::string_view country) override {
    std::lock_guard lock(mutex_);
    // IMMEDIATE takes the write lock up front, so no other connection can change the count between
    // reading it and updating it.
    if (exec("BEGIN IMMEDIATE") != SQLITE_OK) return writeFailed("begin");
    bool ok = true;
    int64_t before = 0;
    {
      // Read before the upsert, which would otherwise hide the old count. SQLITE_DONE means an
      // unknown player and leaves before at 0.
      Use q(winsOf_);
      q.blob(1, player);
      const int rc = q.step();
      if (rc == SQLITE_ROW) before = q.column(0);
      ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    }
    int64_t sequence = 0;
    if (ok) {
      Use q(nextSequence_);
      // An UPDATE with RETURNING makes its change during the first step, before it hands back the
      // row, so one step is enough.
      ok = q.step() == SQLITE_ROW;
      if (ok) sequence = q.column(0);
    }
    if (ok) ok = Use(upsertWin_).blob(1, player).text(2, name).text(3, country).integer(4, sequence).step() == SQLITE_DONE;
    // Players without wins have no win_counts row, so there is nothing to take away.
    if (ok && before > 0) ok = Use(countDown_).integer(1, before).step() == SQLITE_DONE;
    if (ok) ok = Use(countUp_).integer(1, before + 1).step() == SQLITE_DONE;
    if (!ok) {
      exec("ROLLBACK");
      return writeFailed("record a win");
    }
    if (exec("COMMIT") != SQLITE_OK) {
      // A failed commit can leave the transaction open, and the next BEGIN would then fail.
      exec("ROLLBACK");
      return writeFailed("commit a win");
    }
    // Raised only after the commit, so whoever sees the new number can already read the new data.
    ++version_;
    return true;
  }

  // Never creates a player. The statement matches only when the name or country differs, so an
  // unknown player or an unchanged profile leaves the version as it was.
  void updateProfile(const PlayerKeyHash& player, std::string_view name, std::string_view country) override {
    std::lock_guard lock(mutex_);
    Use q(updateProfile_);
    q.blob(1, player).text(2, name).text(3, country);
    if (q.step() != SQLITE_DONE) {
      writeFailed("update a player's name");
      return;
    }
    if (sqlite3_changes(db_) > 0) ++version_;
  }

  // Equal wins share a rank and the following ranks are skipped: wins of 9, 7, 7, 5 rank 1, 2, 2,
  // 4. A negative offset or a limit below 1 gives an empty page.
  std::vector<ScoreRow> top(int64_t offset, int limit) override {
    std::lock_guard lock(mutex_);
    std::vector<ScoreRow> rows;
    if (limit <= 0 || offset < 0) return rows;
    // One read transaction, so the page and its ranks come from one moment.
    exec("BEGIN");
    {
      Use q(top_);
      q.integer(1, limit).integer(2, offset);
      int64_t position = offset;
      int rc;
      while ((rc = q.step()) == SQLITE_ROW) {
        ScoreRow r;
        r.name = q.columnText(0);
        r.countryCode = q.columnText(1);
        r.wins = q.column(2);
        r.player = q.columnHash(3);
        ++position;
        // A tie may have begun on an earlier page, so the first row asks rankOf. With those wins
        // and offset 2, the first row is at position 3 but ranks 2; the next, with 5 wins, takes
        // its position, 4.
        if (rows.empty()) {
          r.rank = rankOf(r.wins);
        } else {
          r.rank = r.wins == rows.back().wins ? rows.back().rank : position;
        }
        rows.push_back(std::move(r));
      }
      if (rc != SQLITE_DONE) readFailed("read the ranking");
    }
    exec("COMMIT");
    return rows;
  }

  // A player with no wins is reported like an unknown one, as nullopt. The transaction keeps the
  // wins and the rank derived from them in one snapshot.
  std::optional<ScoreRow> find(const PlayerKeyHash& player) override {
    std::lock_guard lock(mutex_);
    exec("BEGIN");
    std::optional<ScoreRow> out;
    {
      Use q(findPlayer_);
      q.blob(1, player);
      const int rc = q.step();
      if (rc == SQLITE_ROW && q.column(2) > 0) {
        ScoreRow r;
        r.name = q.columnText(0);
        r.countryCode = q.columnText(1);
        r.wins = q.column(2);
        r.player = player;
        out = std::move(r);
      } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        readFailed("read a player");
      }
    }
    if (out) out->rank = rankOf(out->wins);
    exec("COMMIT");
    return out;
  }

  int64_t rankedPlayers() override {
    std::lock_guard lock(mutex_);
    Use q(rankedCount_);
    return q.step() == SQLITE_ROW ? q.column(0) : 0;
  }

  uint64_t version() const override { return version_; }

 private:
  int exec(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    return rc;
  }

  // Corruption is passed on without logging, since openSqliteScoreStore reports it once it has
  // dealt with the file.
  int fail(int rc, const char* what) {
    if (!isCorruption(rc)) log::error("scores: cannot ", what, ": ", sqlite3_errstr(rc));
    return rc;
  }

  int quickCheck() {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &s, nullptr);
    std::string verdict;
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(s, 0);
        verdict = t != nullptr ? reinterpret_cast<const char*>(t) : "";
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_OK) return fail(rc, "check the file");
    return verdict == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
  }

  bool prepare() {
    const auto add = [&](Statement& s, const char* sql) {
      s = Statement(db_, sql);
      return s.ok();
    };
    const bool ok =
        add(winsOf_, "SELECT wins FROM players WHERE key_hash = ?1") &&
        add(nextSequence_, "UPDATE counters SET value = value + 1 WHERE name = 'sequence' RETURNING value") &&
        add(upsertWin_,
            "INSERT INTO players(key_hash, name, country, wins, reached) VALUES(?1, ?2, ?3, 1, ?4) "
            "ON CONFLICT(key_hash) DO UPDATE SET name = excluded.name, country = excluded.country, "
            "wins = wins + 1, reached = excluded.reached") &&
        add(countDown_, "UPDATE win_counts SET players = players - 1 WHERE wins = ?1") &&
        add(countUp_,
            "INSERT INTO win_counts(wins, players) VALUES(?1, 1) "
            "ON CONFLICT(wins) DO UPDATE SET players = players + 1") &&
        add(updateProfile_, "UPDATE players SET name = ?2, country = ?3 WHERE key_hash = ?1 AND (name <> ?2 OR country <> ?3)") &&
        add(top_, "SELECT name, country, wins, key_hash FROM players WHERE wins > 0 ORDER BY wins DESC, reached ASC LIMIT ?1 OFFSET ?2") &&
        add(findPlayer_, "SELECT name, country, wins FROM players WHERE key_hash = ?1") &&
        add(playersAbove_, "SELECT COALESCE(SUM(players), 0) FROM win_counts WHERE wins > ?1") &&
        add(rankedCount_, "SELECT COALESCE(SUM(players), 0) FROM win_counts WHERE wins > 0");
    // A statement list kept for the destructor's order: statements before the connection.
    statements_ = {&winsOf_, &nextSequence_, &upsertWin_, &countDown_, &countUp_, &updateProfile_,
                   &top_,    &findPlayer_,  &playersAbove_, &rankedCount_};
    // Returned after the list is filled, so statements prepared before a failure are still
    // finalized ahead of the close.
    return ok;
  }

  // Call with mutex_ held. If one player has 9 wins and two have 7, then 5 wins rank 1 + 2 + 1 =
  // 4. A failed query gives 0, which is no valid rank.
  int64_t rankOf(int64_t wins) {
    Use q(playersAbove_);
    q.integer(1, wins);
    return q.step() == SQLITE_ROW ? q.column(0) + 1 : 0;
  }

  bool writeFailed(const char* what) {
    log::error("scores: cannot ", what, ": ", sqlite3_errmsg(db_));
    return false;
  }
  void readFailed(const char* what) { log::error("scores: cannot ", what, ": ", sqlite3_errmsg(db_)); }

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  Statement winsOf_, nextSequence_, upsertWin_, countDown_, countUp_, updateProfile_, top_, findPlayer_,
      playersAbove_, rankedCount_;
  // Emptied first in the destructor so every statement is finalized before the close.
  struct StatementList {
    std::vector<Statement*> list;
    StatementList& operator=(std::initializer_list<Statement*> l) {
      list = l;
      return *this;
    }
    void clear() {
      for (Statement* s : list) *s = Statement();
      list.clear();
    }
  } statements_;
  std::atomic<uint64_t> version_{1};  // read without the lock by caches
};

// UTC with the largest unit first, so the names of set-aside files sort by time.
std::string stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

// Tries twice at most: a corrupt file found on the first try is renamed and a new one created.
// Other errors leave the file where it is and return null.
std::unique_ptr<ScoreStore> openSqliteScoreStore(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    log::error("scores: cannot make the data folder ", log::quoted(dir, 200), ": ", ec.message());
    return nullptr;
  }
  ::chmod(dir.c_str(), 0700);
  const std::string path = dir + "/scores.db";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto store = std::make_unique<SqliteScoreStore>();
    const int rc = store->open(path);
    if (rc == SQLITE_OK) {
      log::info("scores: kept in ", path);
      return store;
    }
    // Closes the connection before the files are renamed.
    store.reset();
    if (!isCorruption(rc) || attempt > 0) break;
    // Kept, not deleted: the wins in it may still be recovered by hand.
    const std::string aside = path + ".corrupt-" + stamp();
    fs::rename(path, aside, ec);
    if (ec) {
      log::error("scores: ", path, " is damaged and cannot be moved aside: ", ec.message());
      return nullptr;
    }
    // SQLite finds these files by the database's name, so they must move along: the old log may
    // hold wins not yet in the main file, and it must not sit beside the fresh one. Errors are
    // ignored because either file may be absent.
    for (const char* suffix : {"-wal", "-shm"}) {
      fs::rename(path + suffix, aside + suffix, ec);
    }
    log::error("scores: ", path, " is not a sound database; set aside as ", aside, ", starting a fresh one");
  }
  log::error("scores: no leaderboard (the database at ", path, " cannot be opened)");
  return nullptr;
}

}  // namespace server
