#pragma once
// Game-services sign-in and the leaderboard of multiplayer wins.
//
// GPGSManager talks to a game-services kit through the GamesKit interface.
// This desktop build has no phone kit; LocalGamesKit stands in for it: it
// signs the local player in, keeps the leaderboard total in a file under
// $XDG_DATA_HOME/gomoku/ (~/.local/share/gomoku/ when unset), written
// atomically, and records every call so tests can read what it was asked.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/singleton.hpp"

// Build constants of the game-services console.
struct GPGSIds {
  static inline const std::string leaderboard_top_win_ranking = "CgkIgomokuEAIQAQ";
};

// A client configuration with every option at the kit's default.
struct GamesClientConfiguration {};

struct ScoreQuery {
  enum class Start { PlayerCentered, TopScores };
  enum class Collection { Public, Social };
  enum class TimeSpan { AllTime, Weekly, Daily };
  std::string leaderboardId;
  Start start = Start::PlayerCentered;
  int rowCount = 1;
  Collection collection = Collection::Public;
  TimeSpan timeSpan = TimeSpan::AllTime;
};

// The operations the game needs from a game-services kit. Authenticate,
// LoadScores and ReportScore answer later, on the main thread.
class GamesKit {
 public:
  virtual ~GamesKit() = default;
  virtual GamesClientConfiguration BuildDefaultConfiguration() = 0;
  virtual void SetDebugLogging(bool on) = 0;
  virtual void Initialize(const GamesClientConfiguration& config) = 0;
  // Makes the kit the platform's social-services provider.
  virtual void Activate() = 0;
  virtual bool IsSignedIn() const = 0;
  virtual std::string LocalUserName() const = 0;
  virtual void Authenticate(bool silent, std::function<void(bool success)> done) = 0;
  virtual void SignOut() = 0;
  virtual void ShowLeaderboard(const std::string& leaderboardId) = 0;
  // `done` gets the player's own score, or none when the player has none.
  virtual void LoadScores(const ScoreQuery& query, std::function<void(std::optional<std::int64_t>)> done) = 0;
  virtual void ReportScore(std::int64_t score, const std::string& leaderboardId, std::function<void(bool success)> done) = 0;
};

// The desktop stand-in for the phone kit, and the recording fake of tests.
class LocalGamesKit final : public GamesKit {
 public:
  // Scores go to `storePath`; empty means the user's data directory.
  explicit LocalGamesKit(std::string storePath = {});

  // What the next interactive sign-in and score reports answer.
  bool signInResult = true;
  bool reportResult = true;
  // Name of the signed-in player; the desktop user's name when empty.
  std::string userName;

  // Every call in order, e.g. "Authenticate(interactive)", "ReportScore(8, <id>)".
  const std::vector<std::string>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  const std::string& storePath() const { return storePath_; }
  // The stored total of a leaderboard, read from the file.
  std::optional<std::int64_t> StoredScore(const std::string& leaderboardId) const;

  // Shows the leaderboard; the dialog layer installs a view, else it is logged.
  static inline std::function<void(std::string text)> PresentLeaderboard;

  GamesClientConfiguration BuildDefaultConfiguration() override;
  void SetDebugLogging(bool on) override;
  void Initialize(const GamesClientConfiguration& config) override;
  void Activate() override;
  bool IsSignedIn() const override { return signedIn_; }
  std::string LocalUserName() const override;
  void Authenticate(bool silent, std::function<void(bool)> done) override;
  void SignOut() override;
  void ShowLeaderboard(const std::string& leaderboardId) override;
  void LoadScores(const ScoreQuery& query, std::function<void(std::optional<std::int64_t>)> done) override;
  void ReportScore(std::int64_t score, const std::string& leaderboardId, std::function<void(bool)> done) override;

  // The default store: $XDG_DATA_HOME/gomoku/leaderboard.json.
  static std::string DefaultStorePath();

 private:
  bool WriteScore(const std::string& leaderboardId, std::int64_t score);
  std::string storePath_;
  bool signedIn_ = false;
  bool debugLogging_ = false;
  std::vector<std::string> calls_;
};

class GPGSManager : public SingletonComponent<GPGSManager> {
 public:
  void SignIn();
  void SignInCallback(bool success);
  void SignOut();
  void ShowLeaderBoard();
  void LoadScores();
  void AddScoreToLeaderBorad(int score);

  // The kit every instance uses; a LocalGamesKit on the default store unless
  // one was set (tests set theirs before the first frame).
  static void SetKit(std::shared_ptr<GamesKit> kit);
  static GamesKit& Kit();

  // The sign-in offer of ShowLeaderBoard: a confirm dialog with `message`
  // whose OK runs `ok` and which has no cancel action. Installed by the
  // dialog layer; without it the offer is only logged.
  static inline std::function<void(std::string message, std::function<void()> ok)> ShowConfirmDialog;

 protected:
  void Start() override;
};
