/*
 * Reads the leaderboard from a server over HTTP, and hands over to a local kit when there is no
 * server address or the server offers no leaderboard. Fetch sends a request and queues it in
 * pending_; Poll later passes the finished ones through Read and calls their callbacks. mode_
 * decides who answers: once it is Local, sign-in, scores and views go to local_. No score is sent
 * to the server, so ReportScore merely compares the reported total with the server's count.
 */
#include "services/server_games_kit.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/log.hpp"

namespace {

constexpr const char* kPlayerKeyHeader = "X-Player-Key";

// Rank and wins must be integers or the entry is refused; name and country may be missing.
// Negative numbers are raised to 0.
std::optional<LeaderboardEntry> ReadEntry(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  LeaderboardEntry e;
  const auto rank = j.find("rank");
  const auto wins = j.find("wins");
  const auto name = j.find("name");
  const auto country = j.find("countryCode");
  if (rank == j.end() || !rank->is_number_integer() || wins == j.end() || !wins->is_number_integer()) {
    return std::nullopt;
  }
  e.rank = std::max<std::int64_t>(0, rank->get<std::int64_t>());
  e.wins = std::max<std::int64_t>(0, wins->get<std::int64_t>());
  if (name != j.end() && name->is_string()) e.name = name->get<std::string>();
  if (country != j.end() && country->is_string()) e.countryCode = country->get<std::string>();
  const auto me = j.find("me");
  // Only a JSON true counts; 1 or "true" leaves the entry unmarked.
  e.mine = me != j.end() && me->is_boolean() && me->get<bool>();
  return e;
}

}  // namespace

// A null fallback is replaced by a new local kit, so the methods below can use local_ without
// testing it.
ServerGamesKit::ServerGamesKit(std::string baseUrl, std::function<std::string()> playerKey,
                               std::function<std::string()> playerName, std::shared_ptr<LocalGamesKit> fallback)
    : base_(std::move(baseUrl)),
      playerKey_(std::move(playerKey)),
      playerName_(std::move(playerName)),
      local_(fallback ? std::move(fallback) : std::make_shared<LocalGamesKit>()) {}

// Turns a WebSocket address into the matching HTTP one, keeping host and port: "host:8443/play"
// after the scheme leaves "host:8443". Another scheme or a missing host gives an empty text, and
// an empty base sends Authenticate to the local kit.
std::string ServerGamesKit::BaseUrlFor(const std::string& endpointUrl) {
  std::string rest;
  std::string scheme;
  if (endpointUrl.rfind("ws://", 0) == 0) {
    scheme = "http://";
    rest = endpointUrl.substr(5);
  } else if (endpointUrl.rfind("wss://", 0) == 0) {
    scheme = "https://";
    rest = endpointUrl.substr(6);
  } else {
    return {};
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return rest.empty() ? std::string() : scheme + rest;
}

GamesClientConfiguration ServerGamesKit::BuildDefaultConfiguration() { return local_->BuildDefaultConfiguration(); }
void ServerGamesKit::SetDebugLogging(bool on) {
  debugLogging_ = on;
  local_->SetDebugLogging(on);
}
void ServerGamesKit::Initialize(const GamesClientConfiguration& config) { local_->Initialize(config); }
void ServerGamesKit::Activate() {
  if (debugLogging_) engine::log::Info("[games kit] leaderboard server: " + (base_.empty() ? "(none)" : base_));
}

// Each mode has its own signed-in state, so the answer can change when mode_ does.
bool ServerGamesKit::IsSignedIn() const { return mode_ == Mode::Local ? local_->IsSignedIn() : signedIn_; }

// The name chosen in the game comes first, then the one the server last gave, then the local
// kit's.
std::string ServerGamesKit::LocalUserName() const {
  const std::string name = playerName_ ? playerName_() : std::string();
  if (!name.empty()) return name;
  return serverName_.empty() ? local_->LocalUserName() : serverName_;
}

// done runs from a later Poll, not inside this call, so callers may finish their own work first.
// The time and size limits keep a slow or oversized answer from holding a request open.
void ServerGamesKit::Fetch(int limit, std::function<void(const Reply&)> done) {
  engine::HttpOptions options;
  options.timeout = std::chrono::milliseconds(5000);
  options.maxBodyBytes = 64 * 1024;
  // Asked for on each request, so a changed key takes effect at once. Without a key the request
  // still goes out, just without the header.
  const std::string key = playerKey_ ? playerKey_() : std::string();
  if (!key.empty()) options.headers.emplace_back(kPlayerKeyHeader, key);
  auto request = engine::HttpRequest::Get(base_ + "/leaderboard?offset=0&limit=" + std::to_string(limit), options);
  request->Send();
  pending_.push_back({std::move(request), std::move(done)});
}

void ServerGamesKit::Poll() {
  // Answers are handed out on the main thread, one frame after they arrive.
  for (std::size_t i = 0; i < pending_.size();) {
    if (!pending_[i].request->isDone()) {
      ++i;
      continue;
    }
    // Taken out of the list before the callback runs, because the callback may call Fetch, which
    // appends to pending_ and can move its elements. i stays put, since the next request has slid
    // into this place.
    Pending p = std::move(pending_[i]);
    pending_.erase(pending_.begin() + std::ptrdiff_t(i));
    const Reply reply = Read(*p.request);
    if (p.done) p.done(reply);
  }
}

// The kind starts as Unreachable, and the early returns rely on that. A 404 gives NotOffered and
// leads callers to the local kit, while a 503 or unreadable text stays Unreachable, which leaves
// the mode alone.
ServerGamesKit::Reply ServerGamesKit::Read(const engine::HttpRequest& request) const {
  Reply r;
  if (request.isNetworkError()) return r;  // Unreachable
  const int code = request.responseCode();
  if (code >= 400 && code < 500) {
    // Other servers of this protocol answer plain HTTP with an error: no leaderboard there.
    r.kind = Reply::Kind::NotOffered;
    return r;
  }
  if (request.isHttpError()) return r;  // 5xx: the server is there but cannot answer now
  const nlohmann::json j = nlohmann::json::parse(request.text(), nullptr, false);
  const auto rows = j.is_object() ? j.find("rows") : j.end();
  if (!j.is_object() || rows == j.end() || !rows->is_array()) {
    engine::log::Warning("Leaderboard answer not understood");
    return r;
  }
  r.kind = Reply::Kind::Ranking;
  for (const auto& row : *rows) {
    // A malformed row is skipped without losing the rest, and the list ends at kTopRows however
    // many the server sends.
    if (auto e = ReadEntry(row)) r.rows.push_back(std::move(*e));
    if (r.rows.size() >= std::size_t(kTopRows)) break;
  }
  if (const auto me = j.find("me"); me != j.end()) r.mine = ReadEntry(*me);
  // The server's separate "me" entry need not carry the flag that ReadEntry looks for, so it is
  // set here.
  if (r.mine) r.mine->mine = true;
  if (const auto n = j.find("players"); n != j.end() && n->is_number_integer()) r.players = n->get<std::int64_t>();
  return r;
}

void ServerGamesKit::Authenticate(bool silent, std::function<void(bool)> done) {
  if (mode_ == Mode::Local) return local_->Authenticate(silent, std::move(done));
  if (base_.empty()) {
    // mode_ changes before the local sign-in, so IsSignedIn already asks the local kit when done
    // is called.
    mode_ = Mode::Local;
    local_->userName = LocalUserName();
    return local_->Authenticate(silent, std::move(done));
  }
  // Capturing this is sound because the callback sits in pending_ and runs from this kit's own
  // Poll. One row is enough, as only the kind of answer and the player's own entry matter. The
  // lambda is mutable so that done can be moved on to the local kit.
  Fetch(1, [this, silent, done = std::move(done)](const Reply& r) mutable {
    switch (r.kind) {
      case Reply::Kind::Ranking:
        mode_ = Mode::Server;
        signedIn_ = true;
        if (r.mine) serverName_ = r.mine->name;
        if (done) done(true);
        break;
      case Reply::Kind::NotOffered:
        engine::log::Info("[games kit] this server keeps no leaderboard; wins are counted on this computer");
        mode_ = Mode::Local;
        local_->userName = LocalUserName();
        local_->Authenticate(silent, std::move(done));
        break;
      case Reply::Kind::Unreachable:
        // Neither mode_ nor signedIn_ changes, so a later attempt asks the server again.
        engine::log::Warning("[games kit] the leaderboard server cannot be reached");
        if (done) done(false);
        break;
    }
  });
}

void ServerGamesKit::SignOut() {
  if (mode_ == Mode::Local) local_->SignOut();
  // mode_ is kept, so signing in again goes to the same side as before.
  signedIn_ = false;
}

void ServerGamesKit::LoadScores(const ScoreQuery& query, std::function<void(std::optional<std::int64_t>)> done) {
  if (mode_ == Mode::Local) return local_->LoadScores(query, std::move(done));
  if (!signedIn_) {
    // Posted rather than called directly, so done never runs inside this call, just as with Fetch.
    engine::PostToMainThread([done = std::move(done)] {
      if (done) done(std::nullopt);
    });
    return;
  }
  Fetch(1, [this, done = std::move(done)](const Reply& r) {
    // Stays empty when the server gave no ranking, which lets the caller keep the total it has.
    std::optional<std::int64_t> total;
    if (r.kind == Reply::Kind::Ranking) {
      // A player the server has no row for has not won yet.
      total = r.mine ? r.mine->wins : 0;
      if (r.mine) serverName_ = r.mine->name;
    }
    if (done) done(total);
  });
}

void ServerGamesKit::ReportScore(std::int64_t score, const std::string& leaderboardId, std::function<void(bool)> done) {
  if (mode_ == Mode::Local) {
    local_->userName = LocalUserName();
    return local_->ReportScore(score, leaderboardId, std::move(done));
  }
  // Nothing is written: the server recorded the win when it decided the
  // match. The answer tells whether the server's count has caught up with the hint.
  if (!signedIn_) {
    engine::PostToMainThread([done = std::move(done)] {
      if (done) done(false);
    });
    return;
  }
  Fetch(1, [score, done = std::move(done)](const Reply& r) {
    // Reporting 5 answers false while the server counts 4, and true from 5 on.
    const bool counted = r.kind == Reply::Kind::Ranking && r.mine && r.mine->wins >= score;
    if (done) done(counted);
  });
}

// In server mode two views follow each other, Loading and then the result, both with the same
// request number. If the screen is opened twice, the first answer carries 1 and the second 2, so a
// late one can be recognised.
void ServerGamesKit::ShowLeaderboard(const std::string& leaderboardId) {
  if (mode_ == Mode::Local) {
    local_->userName = LocalUserName();
    if (playerCountry) local_->countryCode = playerCountry();
    return local_->ShowLeaderboard(leaderboardId);
  }
  LeaderboardView loading;
  loading.state = LeaderboardView::State::Loading;
  loading.request = ++requests_;
  Present(loading);
  const std::uint64_t request = loading.request;
  Fetch(kTopRows, [this, request, leaderboardId](const Reply& r) {
    LeaderboardView view;
    view.request = request;
    switch (r.kind) {
      case Reply::Kind::Ranking:
        view.state = LeaderboardView::State::Loaded;
        view.rows = r.rows;
        view.players = r.players;
        view.mine = r.mine;
        if (!view.mine) {
          // Not ranked yet: the player's row still shows, with no wins.
          LeaderboardEntry me;
          me.name = LocalUserName();
          me.mine = true;
          view.mine = me;
        }
        break;
      case Reply::Kind::NotOffered:
        // The server changed under us (a restart with another server): fall back.
        mode_ = Mode::Local;
        local_->userName = LocalUserName();
        // Nobody waits for this answer, hence no callback. The local kit takes on the signed-in
        // state at once, so later reports are accepted.
        local_->Authenticate(false, nullptr);
        if (playerCountry) local_->countryCode = playerCountry();
        local_->ShowLeaderboard(leaderboardId);
        // The local kit has presented its own view, so the one built here is dropped.
        return;
      case Reply::Kind::Unreachable:
        view.state = LeaderboardView::State::Offline;
        break;
    }
    // The screen may keep this past the kit's life (tests replace kits).
    view.retry = [weak = weak_from_this(), leaderboardId] {
      // A retry is a fresh call with a new request number and its own Loading view.
      if (auto self = weak.lock()) self->ShowLeaderboard(leaderboardId);
    };
    Present(view);
  });
}
