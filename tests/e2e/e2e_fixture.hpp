#pragma once
// The game as a player meets it: the three real scenes headless on the
// driver's manual clock, a real gomoku-server on a loopback port and, for
// multiplayer, the real gomoku-bot as the opponent. The test acts only
// through taps and typed text and checks what the screen shows and the
// sounds played. Waits are bounded frame loops; the short real sleeps in
// them only let the socket threads and the child processes get on.
//
// The singletons latch once destroyed, so each test needs a process of its
// own: ctest runs every discovered test that way.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/game_strings.hpp"
#include "engine/audio.hpp"
#include "engine/prefs.hpp"
#include "engine/ui/test_driver.hpp"
#include "match/board_frame.hpp"
#include "match/match_board.hpp"
#include "network/network_manager.hpp"
#include "scenes/scenes.hpp"
#include "server/ai.hpp"
#include "server/board.hpp"
#include "server_process.hpp"
#include "services/gpgs_manager.hpp"
#include "services/persistent_data.hpp"
#include "services/scene_controller.hpp"
#include "services/sound_controller.hpp"
#include "menu/ui_menu_controller.hpp"

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;
using engine::GameObject;
using engine::ui::TestDriver;

// Menu scene.
inline std::string Panel(const std::string& path) { return "MenuCanvas/" + path; }
inline const std::string kTapToPlay = Panel("SplashPanel/TapToPlayButton");
inline const std::string kLoginName = Panel("LoginPanel/LoginWindow/InputUserName");
inline const std::string kLoginOk = Panel("LoginPanel/LoginWindow/CreateButton");
inline const std::string kProfileName = Panel("MainMenuPanel/Profile/UserName");
inline const std::string kSettings = Panel("SettingsPanel/Window/");
inline constexpr const char* kReconnect = "UIConnectionErrorDialog/ErrorDialog/ReconnectButton";
inline constexpr const char* kErrorMessage = "UIConnectionErrorDialog/ErrorDialog/Message";
inline constexpr const char* kErrorFade = "UIConnectionErrorDialog/FadeBackground";

// Game scenes (the same names in both).
inline constexpr const char* kPieces = "GameCanvas/Board/Pieces";
inline constexpr const char* kMarker = "GameCanvas/Board/LastMoveFlag";
inline constexpr const char* kWinLine = "GameCanvas/Board/WinLine";
inline constexpr const char* kOverlay = "GameCanvas/TapToStart";
inline constexpr const char* kExitMatch = "GameCanvas/ExitMatchButton";
inline constexpr const char* kWins01 = "GameCanvas/Score/WinCount01";
inline constexpr const char* kWins02 = "GameCanvas/Score/WinCount02";
inline constexpr const char* kDialog = "GameOverCanvas/GameOverDialog";
inline constexpr const char* kResult = "GameOverCanvas/GameOverDialog/Result";
inline constexpr const char* kResultWinCount = "GameOverCanvas/GameOverDialog/WinCount";
inline constexpr const char* kExitButton = "GameOverCanvas/GameOverDialog/ExitButton";
inline constexpr const char* kRetryButton = "GameOverCanvas/GameOverDialog/RetryButton";

inline std::string CellPath(int row, int col) {
  return "Cell_" + std::to_string(row) + "_" + std::to_string(col);
}

// The sound each result text comes with.
inline std::string ResultSound(const std::string& result) {
  if (result == "YOU WIN") return "sounds/game_win.wav";
  if (result == "YOU LOST") return "sounds/game_lose.wav";
  if (result == "GAME DRAW") return "sounds/game_draw.wav";
  return "(no sound for result '" + result + "')";
}

// gomoku-bot as a child process, its output in a log file; killed if the
// test ends before it does.
class BotProcess {
 public:
  explicit BotProcess(std::vector<std::string> args) {
    char pattern[] = "/tmp/gomoku-bot-log-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    logPath_ = pattern;
    args.insert(args.begin(), GOMOKU_BOT_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath_.c_str(), O_WRONLY | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BotProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    unlink(logPath_.c_str());
  }
  BotProcess(const BotProcess&) = delete;
  BotProcess& operator=(const BotProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Its exit status once it has ended; -1 while it still runs.
  int exitStatus() {
    if (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return status_;
  }
  std::string log() const {
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string logPath_;
};

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gomoku-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Where the program keeps its files: the preference store opens
    // $XDG_CONFIG_HOME/gomoku on its first use, as it does for a player.
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    engine::Prefs::SetDefault(nullptr);
    // Nothing listens there: the country lookup fails at once and falls back.
    PersistentData::SetGeolocationUrl("http://127.0.0.1:9/json");
    UIMenuController::CurrentScreen = SCREEN_NAME::SPLASH_SCREEN;
    kit_ = std::make_shared<LocalGamesKit>((dir_ / "leaderboard.json").string());
    GPGSManager::SetKit(kit_);

    std::vector<std::string> args{"--ai-delay-ms", "0", "--ai-budget-ms", "40"};
    for (auto& a : ExtraServerArgs()) args.push_back(a);
    server_ = std::make_unique<testsupport::ServerProcess>(args);
    ASSERT_TRUE(server_->running());
    NetworkSettings settings;
    ASSERT_TRUE(settings.OverrideServer(server_->url()));
    SetMenuNetworkSettings(settings);

    driver_ = std::make_unique<TestDriver>(std::vector<engine::SceneBuilder>{
        [] { BuildMenuScene(); }, [] { BuildSinglePlayerGameScene(); }, [] { BuildMultiPlayerGameScene(); }});
    SoundController::SetAudioPlayer(driver_->audioPlayer());
    ASSERT_TRUE(driver_->LoadScene(0));
  }

  void TearDown() override {
    if (HasFailure() && driver_) {
      std::cerr << "---- client log\n";
      for (const auto& e : driver_->log().entries()) std::cerr << e.text << "\n";
    }
    driver_.reset();  // ends the session before the server goes
    SoundController::SetAudioPlayer(nullptr);
    engine::Prefs::SetDefault(nullptr);
    if (HasFailure() && server_) std::cerr << "---- server log\n" << server_->log();
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Flags for the server after the defaults.
  virtual std::vector<std::string> ExtraServerArgs() const { return {}; }

  TestDriver& d() { return *driver_; }

  // Steps frames of 1/60 s until `done` holds; false after `maxFrames`.
  bool StepUntil(const std::function<bool()>& done, int maxFrames = 1200) {
    for (int i = 0; i < maxFrames; ++i) {
      if (done()) return true;
      d().Step();
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }

  bool Connected() {
    auto* nm = NetworkManager::Instance();
    return nm && nm->IsConnectedToServer();
  }
  bool OnScreen(SCREEN_NAME screen) {
    return d().engine().activeSceneIndex() == static_cast<int>(SceneId::Menu) &&
           UIMenuController::CurrentScreen == screen;
  }
  // Taps a menu button once it can be reached (a loading cover may still be
  // up) and waits until `screen` has finished showing.
  void Go(const std::string& button, SCREEN_NAME screen) {
    ASSERT_TRUE(StepUntil([&] { return d().IsTappable(button); }, 300)) << button << " never came within reach";
    ASSERT_TRUE(d().Tap(button)) << button;
    ASSERT_TRUE(StepUntil([&] { return OnScreen(screen); })) << "after " << button;
  }

  // From the first start: the splash, tap to play, the login with `name`,
  // and the main menu at rest greeting the player.
  void LogIn(const std::string& name) {
    ASSERT_TRUE(StepUntil([&] { return d().IsInteractable(kTapToPlay); })) << "the splash never unlocked";
    ASSERT_TRUE(d().Tap(kTapToPlay));
    ASSERT_TRUE(StepUntil([&] { return Connected() && OnScreen(SCREEN_NAME::LOGIN_MENU); })) << "no login";
    ASSERT_TRUE(d().Type(kLoginName, name));
    Go(kLoginOk, SCREEN_NAME::MAIN_MENU);
    EXPECT_EQ(d().TextOf(kProfileName), "Playing as " + name);
  }

  // Waits for the game scene `id` to be up with its loading cover gone.
  void AwaitGameScene(SceneId id) {
    ASSERT_TRUE(StepUntil([&] {
      return d().engine().activeSceneIndex() == static_cast<int>(id) && d().Find(kOverlay) &&
             d().IsTappable(kOverlay);
    }, 3000)) << "game scene "
        << static_cast<int>(id) << " never came up";
  }

  MatchBoardController& Match() { return *d().Find("Match")->GetComponent<MatchBoardController>(); }
  std::size_t PieceCount() { return d().Find(kPieces)->childCount(); }

  // The board as drawn: each piece's position back to its cell.
  server::Board BoardOnScreen() {
    server::Board board;
    for (GameObject* piece : d().Find(kPieces)->children()) {
      const engine::Vec2 p = piece->transform().localPosition;
      const int col = static_cast<int>(std::lround((p.x + 475.0f) / 105.0f));
      const int row = static_cast<int>(std::lround((475.0f - p.y) / 105.0f));
      EXPECT_EQ(CellCentre(row, col), p) << "a piece off the cell centres";
      board.place(row, col, piece->name() == "PieceX" ? server::kPieceX : server::kPieceO);
    }
    return board;
  }

  // One local move with `piece` through a tap, on the cell a strong player
  // would pick on the board as drawn: waits for the turn, checks the piece
  // shows at once and waits for the answer. Nothing when the match is over.
  void PlayOneMove(int piece) {
    ASSERT_TRUE(StepUntil([&] { return Match().IsGameOver() || Match().IsMyTurn(); }, 3000))
        << "neither a turn nor a result";
    if (Match().IsGameOver()) return;
    server::ai::Options strong;
    strong.level = 2;
    strong.budget = 60ms;
    const auto move = server::ai::chooseMove(BoardOnScreen(), piece, strong);
    ASSERT_TRUE(move) << "no free cell while the match goes on";
    const std::size_t before = PieceCount();
    ASSERT_TRUE(d().Tap(CellPath(move->x, move->y)));
    ASSERT_EQ(PieceCount(), before + 1) << "a local move is drawn on the tap";
    ASSERT_TRUE(StepUntil([&] { return Match().IsGameOver() || PieceCount() >= before + 2; }, 3000))
        << "the opponent never answered";
  }

  // Plays the local side until the result.
  void PlayToResult(int piece) {
    for (int moves = 0; moves <= 50 && !Match().IsGameOver(); ++moves) ASSERT_NO_FATAL_FAILURE(PlayOneMove(piece));
    ASSERT_TRUE(Match().IsGameOver()) << "the match did not end";
  }

  // Effects played so far that are `clip`.
  int CountEffect(const std::string& clip) {
    int n = 0;
    for (const auto& e : d().EffectsPlayed()) n += e == clip;
    return n;
  }

  // The result dialog 2 s after the game over, with its sound; the result.
  std::string AwaitResultDialog() {
    const int before[3] = {CountEffect(ResultSound("YOU WIN")), CountEffect(ResultSound("YOU LOST")),
                           CountEffect(ResultSound("GAME DRAW"))};
    d().RunFor(1.9);
    EXPECT_FALSE(d().IsActive(kDialog)) << "the result waits 2 s";
    d().RunFor(0.2);
    EXPECT_TRUE(d().IsActive(kDialog));
    const std::string result = d().TextOf(kResult);
    const char* results[] = {"YOU WIN", "YOU LOST", "GAME DRAW"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(CountEffect(ResultSound(results[i])), before[i] + (result == results[i] ? 1 : 0))
          << "the sound of " << results[i] << " after '" << result << "'";
    }
    d().RunFor(0.6);  // grown in
    return result;
  }

  std::filesystem::path dir_;
  std::shared_ptr<LocalGamesKit> kit_;
  std::unique_ptr<testsupport::ServerProcess> server_;
  std::unique_ptr<TestDriver> driver_;
};

}  // namespace e2e
