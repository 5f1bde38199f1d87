// The leaderboard from the main menu, end to end: the real menu scene with the
// desktop games kit it installs, a real gomoku-server holding a ranking, and
// the screen as a player sees it (loaded, offline, a server without one).
// (The offline screenshot comes from leaderboard_screen_test: here the lost
// game connection's dialog covers it, as it should.)
// With GOMOKU_SHOTS=<dir> it also writes the screens as PNG.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/game_strings.hpp"
#include "engine/prefs.hpp"
#include "engine/ui/test_driver.hpp"
#include "network/network_manager.hpp"
#include "scenes/scenes.hpp"
#include "server/scores.hpp"
#include "server_process.hpp"
#include "services/gpgs_manager.hpp"
#include "services/persistent_data.hpp"
#include "services/server_games_kit.hpp"
#include "services/sound_controller.hpp"
#include "menu/ui_menu_controller.hpp"
#include "whole_game.hpp"

using engine::ui::TestDriver;
using namespace std::chrono_literals;

namespace {

// Text and Active put this in front of their argument, so tests can name widgets as "Row1/Name".
// The trailing slash matters because the parts are joined as plain strings.
const std::string kCard = "LeaderboardCanvas/LeaderboardPanel/Card/";

// Each test starts from an empty data folder, reset process-wide state and a saved user "Lead"
// from "se". A test starts its own server, calls Launch, and then uses the helpers that go through
// driver_.
class LeaderboardMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name both go into the path, so tests run in parallel processes get
    // separate folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("gomoku_lbmenu_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    engine::Prefs::SetDefault(std::make_unique<engine::Prefs>(dir_ / "config"));
    PersistentData::SetGeolocationUrl("http://127.0.0.1:9/json");
    // The current screen is static and keeps what the previous test left. Launch taps the splash,
    // so the menu has to start from it.
    UIMenuController::CurrentScreen = SCREEN_NAME::SPLASH_SCREEN;
    GPGSManager::SetKit(nullptr);  // the menu installs the desktop kit
    // With a saved name the tap to play leads to the main menu, where Launch waits, and not to the
    // login form.
    engine::Prefs::Default().SetString(GameStrings::PREF_MY_USER_NAME, "Lead");
    engine::Prefs::Default().SetString(GameStrings::PREF_MY_COUNTRY_CODE, "se");
    engine::Prefs::Default().Save();
    shots_ = std::getenv("GOMOKU_SHOTS") != nullptr;
  }
  void TearDown() override {
    // The driver goes first, while the audio player, kit and preferences that its scene was
    // started with are still installed.
    driver_.reset();
    SoundController::SetAudioPlayer(nullptr);
    GPGSManager::SetKit(nullptr);
    engine::Prefs::SetDefault(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // 24 ranked players; the local one (by its own key) is 21st with 2 wins.
  void SeedRanking(const std::string& dataDir) {
    // This is the folder the server is later started on with --data-dir. The store is local, so it
    // is closed when seeding returns, before the server opens the data.
    auto store = server::openSqliteScoreStore(dataDir);
    ASSERT_TRUE(store);
    const char* names[] = {"Mai",   "Lukas",  "Sofia", "Kenji",  "Amara", "Noah",  "Ines",   "Mateo",
                           "Freya", "Arjun",  "Chloe", "Yusuf",  "Elena", "Tomas", "Hana",   "Oscar",
                           "Leila", "Pablo",  "Anya",  "Felix",  "Zara",  "Theo",  "Nadia",  "Ravi"};
    const char* countries[] = {"jp", "de", "it", "jp", "ng", "us", "pt", "ar", "no", "in", "fr", "tr",
                               "gr", "cz", "kr", "se", "ma", "es", "ua", "at", "gb", "be", "eg", "in"};
    for (int i = 0; i < 24; ++i) {
      const auto key = server::hashPlayerKey("seeded-player-key-" + std::to_string(i) + "-0123456789");
      // 41, 39, 37, 35, 35 (a tie: Kenji reached it first), 31, ... 3, then 1 each.
      const int wins = i < 21 ? 41 - i * 2 + (i == 4 ? 2 : 0) : 1;
      // One call records one win. For i = 3 that makes 41 - 6 = 35, for i = 4 it is 41 - 8 + 2 =
      // 35, and for i = 19 it is 3. Kenji's wins are all stored before Amara's first, which
      // settles their order.
      for (int w = 0; w < wins; ++w) ASSERT_TRUE(store->recordWin(*key, names[i], countries[i]));
    }
    const auto mine = server::hashPlayerKey(PersistentData::GetMyPlayerKey());
    ASSERT_TRUE(mine);
    // Two wins fall between the 3 of i = 19 and the 1 of i = 20. Twenty players are ahead, so the
    // local player is ranked 21 and needs the separate own row.
    for (int w = 0; w < 2; ++w) ASSERT_TRUE(store->recordWin(*mine, "Lead", "se"));
  }

  // Goes from the splash to a signed-in main menu. The sign-in is waited for because the kit's
  // mode and the win total are checked right after this returns.
  void Launch(const std::string& url) {
    TestDriver::Options options;
    options.draw = shots_;
    driver_ = menutest::LaunchWholeGame(url, options);
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(StepUntil([&] { return d().IsInteractable("MenuCanvas/SplashPanel/TapToPlayButton"); }));
    ASSERT_TRUE(d().Tap("MenuCanvas/SplashPanel/TapToPlayButton"));
    ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MAIN_MENU; }));
    ASSERT_TRUE(StepUntil([&] { return GPGSManager::Kit().IsSignedIn(); })) << "signed in at the tap to play";
    d().RunFor(1.0);
  }
  bool StepUntil(const std::function<bool()>& done, int maxFrames = 4000) {
    return menutest::StepUntil(*driver_, done, maxFrames);
  }
  // No frame is stepped between tap and check, so the panel must open without waiting for the
  // ranking. Callers wrap this in ASSERT_NO_FATAL_FAILURE because a failed ASSERT here leaves just
  // this helper.
  void OpenBoard() {
    ASSERT_TRUE(d().Tap("LeaderBoardButton"));
    ASSERT_TRUE(d().IsActive("LeaderboardCanvas/LeaderboardPanel"));
  }
  // Without GOMOKU_SHOTS this does nothing, not even let time pass. With it, 0.7 s go by so that
  // animations can settle.
  void Shoot(const char* name) {
    if (!shots_) return;
    d().RunFor(0.7);
    EXPECT_TRUE(d().Screenshot(std::string(std::getenv("GOMOKU_SHOTS")) + "/" + name + ".png"));
  }
  std::string Text(const std::string& rel) { return d().TextOf(kCard + rel); }
  bool Active(const std::string& rel) { return d().IsActive(kCard + rel); }
  TestDriver& d() { return *driver_; }

  std::filesystem::path dir_;
  std::unique_ptr<TestDriver> driver_;
  bool shots_ = false;
};

TEST_F(LeaderboardMenuTest, TheMainMenuButtonShowsTheServersRankingThenOfflineWhenItIsGone) {
  const std::string data = (dir_ / "server-data").string();
  ASSERT_NO_FATAL_FAILURE(SeedRanking(data));
  testsupport::ServerProcess server({"--data-dir", data});
  ASSERT_TRUE(server.running());
  ASSERT_NO_FATAL_FAILURE(Launch(server.url()));
  // The cast gives null when another kind of kit is installed.
  auto* kit = dynamic_cast<ServerGamesKit*>(&GPGSManager::Kit());
  ASSERT_NE(kit, nullptr) << "the menu installs the server-backed kit";
  EXPECT_EQ(kit->mode(), ServerGamesKit::Mode::Server);
  EXPECT_EQ(PersistentData::totalWinCount, 2) << "the server's count, loaded at sign-in";

  ASSERT_NO_FATAL_FAILURE(OpenBoard());
  // "Loading" until the answer, unless it came within the tap's own frames.
  if (!Active("Row20")) {
    EXPECT_EQ(Text("Status"), GameStrings::MSG_LEADERBOARD_LOADING);
  }
  ASSERT_TRUE(StepUntil([&] { return Active("Row20"); }));
  EXPECT_EQ(Text("Row1/Name"), "Mai");
  EXPECT_EQ(Text("Row1/Wins"), "41 wins");
  EXPECT_EQ(Text("Row4/Name"), "Kenji");
  EXPECT_EQ(Text("Row5/Name"), "Amara");
  EXPECT_EQ(Text("Row5/Rank"), "#4") << "equal wins share a rank";
  EXPECT_EQ(Text("Row6/Rank"), "#6");
  EXPECT_EQ(Text("Row20/Wins"), "3 wins");
  EXPECT_TRUE(Active("OwnRow"));
  EXPECT_EQ(Text("OwnRow/Name"), "Lead");
  EXPECT_EQ(Text("OwnRow/Wins"), "2 wins");
  EXPECT_EQ(Text("OwnRow/Rank"), "#21");
  EXPECT_TRUE(Active("Gap"));
  Shoot("leaderboard_loaded");

  // Escape closes the leaderboard and nothing behind it.
  d().PressKey(engine::ui::Ui::Key::Escape);
  d().RunFor(0.3);
  EXPECT_FALSE(d().IsActive("LeaderboardCanvas/LeaderboardPanel"));
  EXPECT_FALSE(d().IsActive("DialogCanvas/FadeBackground")) << "no exit question";
  EXPECT_EQ(UIMenuController::CurrentScreen, SCREEN_NAME::MAIN_MENU);
  ASSERT_TRUE(server.Kill());
  ASSERT_NO_FATAL_FAILURE(OpenBoard());
  ASSERT_TRUE(StepUntil([&] { return Text("Status") == GameStrings::MSG_LEADERBOARD_OFFLINE; }));
  EXPECT_TRUE(Active("RetryButton"));
  // The rows loaded on the first visit must not remain under the offline message.
  EXPECT_FALSE(Active("Row1"));
}

// Nothing is seeded, so the total is 0. The local board is checked straight after opening, with no
// wait for an answer.
TEST_F(LeaderboardMenuTest, AServerWithoutALeaderboardShowsTheLocalTotalAndSaysSo) {
  testsupport::ServerProcess server({"--no-leaderboard"});
  ASSERT_TRUE(server.running());
  ASSERT_NO_FATAL_FAILURE(Launch(server.url()));
  auto* kit = dynamic_cast<ServerGamesKit*>(&GPGSManager::Kit());
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->mode(), ServerGamesKit::Mode::Local);
  EXPECT_EQ(PersistentData::totalWinCount, 0);
  ASSERT_NO_FATAL_FAILURE(OpenBoard());
  EXPECT_EQ(Text("Subtitle"), GameStrings::MSG_LEADERBOARD_LOCAL);
  EXPECT_EQ(Text("Row1/Name"), "Lead");
  EXPECT_EQ(Text("Row1/Wins"), "0 wins");
  auto* flag = d().Get<engine::ui::Image>(kCard + "Row1/Flag");
  ASSERT_NE(flag, nullptr);
  EXPECT_TRUE(flag->hasSprite()) << "the player's own flag";
  Shoot("leaderboard_local");
}

}  // namespace
