#pragma once
// The desktop game-services kit: the leaderboard the game server keeps.
//
// The server counts every multiplayer win itself and serves the ranking as
// JSON on its own port (GET <base>/leaderboard?offset=&limit=, the player key
// in the X-Player-Key header so it never sits in a URL). So here:
//   sign-in      the server answers for the player's key;
//   load scores  the player's total as the server counts it;
//   report score only a hint: the server's count is the one that holds;
//   leaderboard  the top rows and the player's own row, on the game's screen.
// A server that answers the path with an HTTP error (404 on servers without
// a leaderboard) does not offer one: the kit then falls back to the local
// file-backed kit and the screen says so. No answer at all is "offline".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/http.hpp"
#include "services/gpgs_manager.hpp"

class ServerGamesKit final : public GamesKit, public std::enable_shared_from_this<ServerGamesKit> {
 public:
  static constexpr int kTopRows = 20;

  // `baseUrl`: http(s)://host[:port] of the game server. `playerKey` and
  // `playerName` are read at each request (the profile may change).
  ServerGamesKit(std::string baseUrl, std::function<std::string()> playerKey,
                 std::function<std::string()> playerName, std::shared_ptr<LocalGamesKit> fallback);

  // http://host:port for ws://host:port, https://host for wss://host; empty for anything else.
  static std::string BaseUrlFor(const std::string& endpointUrl);

  // The player's country for the local fallback's screen (optional).
  std::function<std::string()> playerCountry;

  enum class Mode { Unknown, Server, Local };
  Mode mode() const { return mode_; }
  LocalGamesKit& fallback() { return *local_; }

  bool CountsWinsItself() const override { return mode_ == Mode::Server; }
  void Poll() override;

  GamesClientConfiguration BuildDefaultConfiguration() override;
  void SetDebugLogging(bool on) override;
  void Initialize(const GamesClientConfiguration& config) override;
  void Activate() override;
  bool IsSignedIn() const override;
  std::string LocalUserName() const override;
  void Authenticate(bool silent, std::function<void(bool)> done) override;
  void SignOut() override;
  void ShowLeaderboard(const std::string& leaderboardId) override;
  void LoadScores(const ScoreQuery& query, std::function<void(std::optional<std::int64_t>)> done) override;
  void ReportScore(std::int64_t score, const std::string& leaderboardId, std::function<void(bool)> done) override;

 private:
  // One answer of the ranking path.
  struct Reply {
    enum class Kind { Ranking, NotOffered, Unreachable } kind = Kind::Unreachable;
    std::vector<LeaderboardEntry> rows;
    std::optional<LeaderboardEntry> mine;
    std::int64_t players = 0;
  };
  struct Pending {
    std::unique_ptr<engine::HttpRequest> request;
    std::function<void(const Reply&)> done;
  };
  void Fetch(int limit, std::function<void(const Reply&)> done);
  Reply Read(const engine::HttpRequest& request) const;

  std::string base_;
  std::function<std::string()> playerKey_;
  std::function<std::string()> playerName_;
  std::shared_ptr<LocalGamesKit> local_;
  Mode mode_ = Mode::Unknown;
  bool signedIn_ = false;
  bool debugLogging_ = false;
  std::string serverName_;  // the player's name as the server last showed it
  std::uint64_t requests_ = 0;
  std::vector<Pending> pending_;
};
