#pragma once
// Game-services sign-in and the leaderboard of multiplayer wins.
//
// GPGSManager talks to a game-services kit through the GamesKit interface.
// This desktop build has no phone kit. ServerGamesKit (server_games_kit.hpp)
// stands in for it with the leaderboard the game server keeps; with a server
// that keeps none it falls back to LocalGamesKit, which signs the local
// player in, keeps the leaderboard total in a file under $XDG_DATA_HOME/gomoku/
// (~/.local/share/gomoku/ when unset), written atomically, and records every
// call so tests can read what it was asked.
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

// What a leaderboard screen shows; kits hand it to GamesKit::PresentLeaderboard
// once when the screen opens (Loading) and again when the answer is in.
struct LeaderboardEntry {
  std::int64_t rank = 0;  // 0: not ranked (no win yet)
  std::string name;
  std::string countryCode;
  std::int64_t wins = 0;
  bool mine = false;  // the local player's row
};

struct LeaderboardView {
  enum class State {
    Loading,    // asked, no answer yet
    Loaded,     // the server's ranking: rows and, when known, the player's own
    Offline,    // the server could not be reached
    LocalOnly,  // the server keeps no leaderboard: the total kept on this computer
  };
  State state = State::Loading;
  std::vector<LeaderboardEntry> rows;   // best first
  std::optional<LeaderboardEntry> mine;  // the local player's own row
  std::int64_t players = 0;             // ranked players in all
  // Which opening this view belongs to; a screen closed since ignores it.
  std::uint64_t request = 0;
  // Asks again (the Offline state offers it); may be empty.
  std::function<void()> retry;
};

// The operations the game needs from a game-services kit. Authenticate,
// LoadScores and ReportScore answer later, on the main thread.
class GamesKit {
 public:
  virtual ~GamesKit() = default;
  // Shows a leaderboard screen; the menu installs one, else views are logged.
  static inline std::function<void(const LeaderboardView&)> PresentLeaderboard;
  static void Present(const LeaderboardView& view);
  // True when the kit's store counts the wins itself (the loaded total
  // already holds wins made before it loaded).
  virtual bool CountsWinsItself() const { return false; }
  // Called every frame on the main thread, for kits that poll their transfers.
  virtual void Poll() {}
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
  // The player's country, for the flag on the leaderboard screen.
  std::string countryCode;

  // Every call in order, e.g. "Authenticate(interactive)", "ReportScore(8, <id>)".
  const std::vector<std::string>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  const std::string& storePath() const { return storePath_; }
  // The stored total of a leaderboard, read from the file.
  std::optional<std::int64_t> StoredScore(const std::string& leaderboardId) const;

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
  static bool HasKit();
  static GamesKit& Kit();

  // Wins of the local player made while no total was loaded; they are
  // counted once it loads (unless the kit counted them itself).
  static inline int winsBeforeTotal = 0;

  // The sign-in offer of ShowLeaderBoard: a confirm dialog with `message`
  // whose OK runs `ok` and which has no cancel action. Installed by the
  // dialog layer; without it the offer is only logged.
  static inline std::function<void(std::string message, std::function<void()> ok)> ShowConfirmDialog;

 protected:
  void Start() override;
  void Update() override;
};
