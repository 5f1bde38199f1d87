/*
 * Keeps the player's win total in step with a leaderboard, through a replaceable kit held in one
 * process-wide slot. If no kit is set, the first use creates a LocalGamesKit, which stores scores
 * in a JSON file and posts its answers to the main thread. A successful sign-in loads the stored
 * total, merges wins held in winsBeforeTotal and puts the result in PersistentData::totalWinCount.
 * Start switches debug logging on before Activate, because Activate reads that flag.
 */
#include "services/gpgs_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/game_strings.hpp"
#include "engine/engine.hpp"
#include "engine/log.hpp"
#include "engine/test_reset.hpp"
#include "services/persistent_data.hpp"

// ---------------------------------------------------------------- local kit

namespace {

// A variable that is set but empty counts as unset, so an empty HOME gives the fallback and not an
// empty path.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

// Creates each parent in turn: "/a/b" tries "/a", then "/a/b". Searching from pos + 1 passes over
// a leading slash. An empty dir, as for a store directly under the root, makes nothing and
// succeeds.
bool MakeDirs(const std::string& dir) {
  std::string path;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    path = dir.substr(0, pos);
    if (path.empty()) continue;
    // An entry that exists already is accepted, so repeated calls succeed; new folders are open to
    // their owner alone.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// A name fit for a log line: printable ASCII, short.
std::string CleanName(const std::string& raw) {
  std::string out;
  for (char ch : raw) {
    // Bytes of 0x80 and above fail one of the two tests whether char is signed or not, so
    // non-ASCII letters are dropped.
    if (ch >= 0x20 && ch < 0x7f) out.push_back(ch);
    if (out.size() >= 32) break;
  }
  return out.empty() ? std::string("Player") : out;
}

// A file that cannot be opened is an ordinary empty store, while text that is not a JSON object
// also sets damaged. Callers that must tell "no score" from "cannot know" pass the flag.
nlohmann::json ReadStore(const std::string& path, bool* damaged = nullptr) {
  if (damaged) *damaged = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream buffer;
  buffer << in.rdbuf();
  // The last argument turns parse exceptions off; bad text comes back as a discarded value.
  nlohmann::json j = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    engine::log::Warning("Leaderboard store is damaged and was ignored: " + path);
    if (damaged) *damaged = true;
    return nlohmann::json::object();
  }
  return j;
}

}  // namespace

LocalGamesKit::LocalGamesKit(std::string storePath)
    : storePath_(storePath.empty() ? DefaultStorePath() : std::move(storePath)) {}

// With neither variable set, the path is ./.local/share/gomoku/leaderboard.json, relative to the
// working folder.
std::string LocalGamesKit::DefaultStorePath() {
  const std::string home = EnvOr("HOME", ".");
  return EnvOr("XDG_DATA_HOME", home + "/.local/share") + "/gomoku/leaderboard.json";
}

GamesClientConfiguration LocalGamesKit::BuildDefaultConfiguration() {
  // calls_ gathers a readable trace of the requests in call order.
  calls_.push_back("BuildDefaultConfiguration");
  return {};
}

void LocalGamesKit::SetDebugLogging(bool on) {
  calls_.push_back(on ? "SetDebugLogging(on)" : "SetDebugLogging(off)");
  debugLogging_ = on;
}

void LocalGamesKit::Initialize(const GamesClientConfiguration&) { calls_.push_back("Initialize"); }

void LocalGamesKit::Activate() {
  calls_.push_back("Activate");
  if (debugLogging_) engine::log::Info("[games kit] local leaderboard store: " + storePath_);
}

std::string LocalGamesKit::LocalUserName() const {
  // A name set from outside wins over USER. One made up wholly of unprintable bytes ends as
  // "Player".
  return CleanName(userName.empty() ? EnvOr("USER", "Player") : userName);
}

void LocalGamesKit::Authenticate(bool silent, std::function<void(bool)> done) {
  calls_.push_back(silent ? "Authenticate(silent)" : "Authenticate(interactive)");
  // The outcome is fixed at the call: signedIn_ changes at once, before done hears the same value.
  // A refused sign-in also ends an earlier one.
  const bool ok = signInResult;
  signedIn_ = ok;
  // Answers arrive later on the main thread, as from the phone's kit.
  engine::PostToMainThread([done = std::move(done), ok] {
    if (done) done(ok);
  });
}

void LocalGamesKit::SignOut() {
  calls_.push_back("SignOut");
  signedIn_ = false;
}

// Both kits hand their views here. Without a screen hook a one-line summary goes to the log.
void GamesKit::Present(const LeaderboardView& view) {
  if (PresentLeaderboard) {
    PresentLeaderboard(view);
    return;
  }
  std::string line = "Leaderboard: " + std::to_string(view.rows.size()) + " rows";
  if (view.mine) line += ", own total " + std::to_string(view.mine->wins);
  engine::log::Info(line);
}

void LocalGamesKit::ShowLeaderboard(const std::string& leaderboardId) {
  calls_.push_back("ShowLeaderboard(" + leaderboardId + ")");
  // Shared by all local kits, so request numbers go on rising when one kit replaces another.
  static std::uint64_t requests = 0;
  LeaderboardView view;
  view.state = LeaderboardView::State::LocalOnly;
  view.request = ++requests;
  LeaderboardEntry me;
  me.name = LocalUserName();
  // No readable total shows as 0 wins. The rows stay empty, as the store knows no other players.
  me.wins = StoredScore(leaderboardId).value_or(0);
  me.countryCode = countryCode;
  me.mine = true;
  view.mine = me;
  Present(view);
}

std::optional<std::int64_t> LocalGamesKit::StoredScore(const std::string& leaderboardId) const {
  const nlohmann::json j = ReadStore(storePath_);
  const auto it = j.find(leaderboardId);
  // A missing key and a value of another type, such as "12" or 12.5, both count as no score.
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

void LocalGamesKit::LoadScores(const ScoreQuery& query, std::function<void(std::optional<std::int64_t>)> done) {
  const bool centred = query.start == ScoreQuery::Start::PlayerCentered;
  const bool pub = query.collection == ScoreQuery::Collection::Public;
  const bool allTime = query.timeSpan == ScoreQuery::TimeSpan::AllTime;
  // Start, row count, collection and time span reach only this trace; the lookup depends on the
  // leaderboard id alone.
  calls_.push_back("LoadScores(" + query.leaderboardId + ", " + (centred ? "player-centred" : "top") + ", " +
                   std::to_string(query.rowCount) + ", " + (pub ? "public" : "social") + ", " +
                   (allTime ? "all-time" : "recent") + ")");
  // A signed-in player without a stored total has no wins yet; a damaged
  // store gives no answer, so the total in memory stays.
  std::optional<std::int64_t> score;
  if (signedIn_) {
    bool damaged = false;
    const nlohmann::json j = ReadStore(storePath_, &damaged);
    const auto it = j.find(query.leaderboardId);
    if (!damaged) score = it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
  }
  engine::PostToMainThread([done = std::move(done), score] {
    if (done) done(score);
  });
}

void LocalGamesKit::ReportScore(std::int64_t score, const std::string& leaderboardId, std::function<void(bool)> done) {
  calls_.push_back("ReportScore(" + std::to_string(score) + ", " + leaderboardId + ")");
  // Success does not mean that something was written: with 12 stored, reporting 10 leaves 12 and
  // still answers true. Signed out or with reportResult off, the file is not touched.
  bool ok = signedIn_ && reportResult;
  if (ok) {
    // Like an online leaderboard, the best score stays.
    const auto old = StoredScore(leaderboardId);
    if (!old || *old < score) ok = WriteScore(leaderboardId, score);
  }
  engine::PostToMainThread([done = std::move(done), ok] {
    if (done) done(ok);
  });
}

bool LocalGamesKit::WriteScore(const std::string& leaderboardId, std::int64_t score) {
  // The whole store is read back first so that entries of other leaderboards survive the rewrite.
  // A damaged store reads as empty, so the new file then holds this entry alone.
  nlohmann::json j = ReadStore(storePath_);
  j[leaderboardId] = score;
  const std::string text = j.dump(2) + "\n";
  const std::size_t slash = storePath_.rfind('/');
  // A bare file name has no slash and needs no folder.
  if (slash != std::string::npos && !MakeDirs(storePath_.substr(0, slash))) {
    engine::log::Warning("Leaderboard store folder could not be made: " + storePath_.substr(0, slash));
    return false;
  }
  // Temporary file, flushed to disk, then renamed over the old one: a crash
  // leaves either the old store or the new one, never half of one.
  const std::string tmp = storePath_ + ".tmp";
  // The temporary sits beside the store because rename replaces a file atomically only within one
  // file system.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    std::size_t done = 0;
    // write may take just part of the text, so each round goes on from done. An interrupted call
    // is repeated, and a result of 0 counts as failure so that the loop cannot spin.
    while (ok && done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += std::size_t(n);
    }
    // The contents must be on disk before the rename, or a power cut could leave the new name on
    // an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = ::close(fd) == 0 && ok;
  }
  ok = ok && ::rename(tmp.c_str(), storePath_.c_str()) == 0;
  if (!ok) {
    engine::log::Warning(std::string("Leaderboard store could not be written: ") + std::strerror(errno));
    ::unlink(tmp.c_str());
  }
  return ok;
}

// ---------------------------------------------------------------- manager

namespace {
// Built on first use, so it does not depend on the order in which source files initialise their
// statics.
std::shared_ptr<GamesKit>& KitSlot() {
  static std::shared_ptr<GamesKit> kit;
  return kit;
}

// Held wins and the screen hook belong to one run of the game.
const bool kLeaderboardReset = engine::testing::RegisterReset([] {
  GPGSManager::winsBeforeTotal = 0;
  GamesKit::PresentLeaderboard = nullptr;
});
}  // namespace

// Setting null drops the kit, and the next call of Kit() makes a local one. HasKit only looks and
// creates nothing.
void GPGSManager::SetKit(std::shared_ptr<GamesKit> kit) { KitSlot() = std::move(kit); }
bool GPGSManager::HasKit() { return KitSlot() != nullptr; }

GamesKit& GPGSManager::Kit() {
  auto& kit = KitSlot();
  if (!kit) kit = std::make_shared<LocalGamesKit>();
  return *kit;
}

void GPGSManager::Start() {
  GamesKit& kit = Kit();
  const GamesClientConfiguration config = kit.BuildDefaultConfiguration();
  kit.SetDebugLogging(true);
  kit.Initialize(config);
  kit.Activate();
}

// ServerGamesKit hands out its network answers from Poll alone, so sign-in and scores would stall
// there without this call.
void GPGSManager::Update() { Kit().Poll(); }

void GPGSManager::SignIn() {
  GamesKit& kit = Kit();
  if (kit.IsSignedIn()) return;
  // The answer comes later, so the manager is held through a Ref and tested before use.
  engine::Ref<GPGSManager> self = this;
  kit.Authenticate(false, [self](bool success) {
    if (self) self->SignInCallback(success);
  });
}

void GPGSManager::SignInCallback(bool success) {
  if (!success) {
    engine::log::Warning("Signin failed...");
    return;
  }
  engine::log::Info("Signed in as: " + Kit().LocalUserName());
  LoadScores();
}

void GPGSManager::SignOut() { Kit().SignOut(); }

void GPGSManager::ShowLeaderBoard() {
  GamesKit& kit = Kit();
  if (kit.IsSignedIn()) {
    kit.ShowLeaderboard(GPGSIds::leaderboard_top_win_ranking);
    return;
  }
  engine::log::Warning("Cannot show leaderboard: not authenticated");
  engine::Ref<GPGSManager> self = this;
  // Agreeing only starts the sign-in; the leaderboard does not open by itself afterwards.
  if (ShowConfirmDialog) {
    ShowConfirmDialog(GameStrings::MSG_CONFIRM_SIGNIN_GPGS, [self] {
      if (self) self->SignIn();
    });
  }
}

void GPGSManager::LoadScores() {
  GamesKit& kit = Kit();
  if (!kit.IsSignedIn()) {
    // -1 marks the total as unknown, as distinct from 0 wins.
    PersistentData::totalWinCount = -1;
    return;
  }
  ScoreQuery query;
  query.leaderboardId = GPGSIds::leaderboard_top_win_ranking;
  engine::Ref<GPGSManager> self = this;
  kit.LoadScores(query, [self](std::optional<std::int64_t> score) {
    // Without an answer the previous total stays, and held wins wait for a later load.
    if (!score) return;
    // A stored value beyond 32 bits is held at the limit rather than wrapped.
    const std::int64_t lo = 0, hi = std::numeric_limits<int>::max();
    int total = int(std::clamp(*score, lo, hi));
    // Wins made before the total was known: a kit that counts wins itself
    // has them already; otherwise they are added and reported now.
    const int held = std::exchange(winsBeforeTotal, 0);
    const bool report = held > 0 && !Kit().CountsWinsItself();
    // With 12 stored and 2 held, the total becomes 14. The sum is made in 64 bits so that it
    // cannot overflow before it is capped.
    if (report) total = int(std::min<std::int64_t>(std::int64_t(total) + held, hi));
    PersistentData::totalWinCount = total;
    if (report && self) self->AddScoreToLeaderBorad(total);
  });
}

// The score is the whole total, not an increase. When signed out it is dropped without a message.
void GPGSManager::AddScoreToLeaderBorad(int score) {
  GamesKit& kit = Kit();
  if (!kit.IsSignedIn()) return;
  kit.ReportScore(std::int64_t(score), GPGSIds::leaderboard_top_win_ranking, [](bool success) {
    engine::log::Info(std::string("Leaderboard update success: ") + (success ? "True" : "False"));
  });
}
