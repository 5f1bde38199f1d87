// The leaderboard screen headless, fed by hand and by the desktop games kit
// talking to a real gomoku-server on a loopback port.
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
#include "engine/ui/test_driver.hpp"
#include "scenes/leaderboard_screen.hpp"
#include "scenes/style.hpp"
#include "server_process.hpp"
#include "services/gpgs_manager.hpp"
#include "services/persistent_data.hpp"
#include "services/server_games_kit.hpp"
#include "services/sound_controller.hpp"
#include "test_client.hpp"
#include "menu/ui_leaderboard.hpp"

using namespace engine;
using namespace engine::ui;
using namespace std::chrono_literals;

namespace {

// Shared by the games kit and the player who wins the match, which is how the server credits that
// win to the signed-in player.
const std::string kKey = "screen-test-key-0123456789abcdef0123456789";
const std::string kCard = "LeaderboardCanvas/LeaderboardPanel/Card/";

// Builds the scene for the test driver: a backdrop, the two controllers whose static access the
// tests use, and the screen itself.
void BuildScreen() {
  style::MakeBackground(style::MakeCanvas("Backdrop", 0));
  GameObject::Create("SoundController")->AddComponent<SoundController>().UseDefaultClips();
  GameObject::Create("GPGSManager")->AddComponent<GPGSManager>();
  BuildLeaderboardScreen();
}

// The mine flag marks the player's own row, which the screen paints in gold.
LeaderboardEntry Entry(std::int64_t rank, std::string name, std::string country, std::int64_t wins, bool mine = false) {
  LeaderboardEntry e;
  e.rank = rank;
  e.name = std::move(name);
  e.countryCode = std::move(country);
  e.wins = wins;
  e.mine = mine;
  return e;
}

class LeaderboardScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and neighbouring tests from sharing a
    // file. Leftovers from an earlier process with the same id are removed first.
    dir_ = std::filesystem::temp_directory_path() /
           ("gomoku_board_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    local_ = std::make_shared<LocalGamesKit>((dir_ / "leaderboard.json").string());
    // These are static and outlive a test. A total of -1 means not loaded yet, and the tests below
    // wait for it to reach zero or more.
    PersistentData::totalWinCount = -1;
    GPGSManager::winsBeforeTotal = 0;
  }
  void TearDown() override {
    // The audio player belongs to the driver, so the controller lets go of it before the driver is
    // destroyed. The callback that presents the leaderboard is cleared too, so the next test
    // starts without one left from this scene.
    SoundController::SetAudioPlayer(nullptr);
    d.reset();
    GPGSManager::SetKit(nullptr);
    GamesKit::PresentLeaderboard = nullptr;
    std::filesystem::remove_all(dir_);
  }
  void Start(std::shared_ptr<GamesKit> kit) {
    // Set before the scene is loaded, so the manager finds the kit in place from its first frame.
    // A null argument selects the local kit.
    GPGSManager::SetKit(kit ? std::move(kit) : local_);
    TestDriver::Options options;
    // Drawing is switched on only when screenshots are wanted.
    options.draw = std::getenv("GOMOKU_SHOTS") != nullptr;
    d = std::make_unique<TestDriver>(std::vector<SceneBuilder>{BuildScreen}, options);
    SoundController::SetAudioPlayer(d->audioPlayer());
    // An ASSERT here leaves only Start, not the test that called it, but the failure is recorded.
    ASSERT_TRUE(d->LoadScene(0));
    gp = GPGSManager::Instance();
    ASSERT_NE(gp, nullptr);
  }
  std::shared_ptr<ServerGamesKit> KitFor(const std::string& base) {
    // The key and the name are passed as functions for the kit to call. The local kit goes along
    // as the fallback for a server without a leaderboard.
    return std::make_shared<ServerGamesKit>(base, [] { return kKey; }, [] { return std::string("Lead"); }, local_);
  }
  // Frames with real time passing, for answers that come over the network.
  bool PumpUntil(const std::function<bool()>& done) {
    // Sleeps at most 1200 times 5 ms, so it gives up after about 6 seconds plus the time the
    // frames take. The condition is checked once more after the last frame.
    for (int i = 0; i < 1200; ++i) {
      if (done()) return true;
      d->Step();
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  std::string Text(const std::string& rel) const { return d->TextOf(kCard + rel); }
  bool Active(const std::string& rel) const { return d->IsActive(kCard + rel); }
  Color Background(const std::string& row) const {
    auto* img = d->Get<Image>(kCard + row + "/Background");
    // A missing row gives a default color instead of a crash, and the comparison in the test then
    // reports it.
    return img ? img->color : Color{};
  }
  bool Open() const { return d->IsActive("LeaderboardCanvas/LeaderboardPanel"); }
  // With GOMOKU_SHOTS=<dir>, the screen as PNG.
  void Shoot(const char* name) {
    const char* dir = std::getenv("GOMOKU_SHOTS");
    if (dir == nullptr) return;
    d->RunFor(0.7);
    EXPECT_TRUE(d->Screenshot(std::string(dir) + "/" + name + ".png"));
  }

  std::filesystem::path dir_;
  std::shared_ptr<LocalGamesKit> local_;
  std::unique_ptr<TestDriver> d;
  GPGSManager* gp = nullptr;
};

TEST_F(LeaderboardScreenTest, LoadingLoadedOwnRowBelowTheTopOfflineAndClosed) {
  Start(nullptr);
  // Loading the scene installs this callback, which is the only way the kit reaches the screen.
  ASSERT_TRUE(GamesKit::PresentLeaderboard);
  EXPECT_FALSE(Open());

  LeaderboardView v;
  // The request number stays 1 for the whole test, so every view below is an update of the same
  // opening. That is why the last one is ignored after the screen was closed.
  v.request = 1;
  GamesKit::Present(v);  // Loading
  EXPECT_TRUE(Open());
  EXPECT_TRUE(Active("Status"));
  EXPECT_EQ(Text("Status"), GameStrings::MSG_LEADERBOARD_LOADING);
  EXPECT_FALSE(Active("Row1"));
  EXPECT_FALSE(Active("RetryButton"));

  // A short ranking with the player in it: singular and plural, own row highlighted in place.
  v.state = LeaderboardView::State::Loaded;
  v.rows = {Entry(1, "Ann", "fr", 12), Entry(2, "Bob", "de", 1, true), Entry(2, "Cy", "", 1)};
  // The player's own entry is given apart from the rows, even when it is among them. The screen
  // must notice this and not show it twice.
  v.mine = Entry(2, "Bob", "de", 1, true);
  GamesKit::Present(v);
  EXPECT_FALSE(Active("Status"));
  EXPECT_EQ(Text("Subtitle"), GameStrings::MSG_LEADERBOARD_SUBTITLE);
  EXPECT_EQ(Text("Row1/Rank"), "#1");
  EXPECT_EQ(Text("Row1/Name"), "Ann");
  EXPECT_EQ(Text("Row1/Wins"), "12 wins");
  EXPECT_EQ(Text("Row2/Wins"), "1 win");
  EXPECT_EQ(Text("Row3/Rank"), "#2") << "equal wins share a rank";
  EXPECT_EQ(Background("Row2"), style::kGold);
  EXPECT_NE(Background("Row1"), style::kGold);
  EXPECT_NE(Background("Row3"), style::kGold);
  EXPECT_FALSE(Active("Row4"));
  EXPECT_FALSE(Active("OwnRow")) << "the player is in the top rows already";
  EXPECT_FALSE(Active("Gap"));

  // A full top 20 without the player: its row follows, after the gap mark.
  v.rows.clear();
  // Gives 25 entries with 100 down to 76 wins, five more than the screen has rows for.
  for (int i = 0; i < 25; ++i) v.rows.push_back(Entry(i + 1, "P" + std::to_string(i + 1), "jp", 100 - i));
  v.mine = Entry(57, "Bob", "de", 3, true);
  GamesKit::Present(v);
  EXPECT_TRUE(Active("Row20"));
  EXPECT_EQ(Text("Row20/Name"), "P20");
  EXPECT_FALSE(d->Find(kCard + "Row21")) << "at most 20 rows";
  EXPECT_TRUE(Active("Gap"));
  EXPECT_TRUE(Active("OwnRow"));
  EXPECT_EQ(Text("OwnRow/Rank"), "#57");
  EXPECT_EQ(Text("OwnRow/Wins"), "3 wins");
  EXPECT_EQ(Background("OwnRow"), style::kGold);

  // Nobody has won yet; the player's own row says so too.
  v.rows.clear();
  // Rank 0 stands for unranked and is shown as a dash. The own row appears here without the gap
  // mark, since there are no rows above it.
  v.mine = Entry(0, "Bob", "de", 0, true);
  GamesKit::Present(v);
  EXPECT_EQ(Text("Status"), GameStrings::MSG_LEADERBOARD_EMPTY);
  EXPECT_FALSE(Active("Row1"));
  EXPECT_FALSE(Active("Gap"));
  EXPECT_EQ(Text("OwnRow/Rank"), "-");
  EXPECT_EQ(Text("OwnRow/Wins"), "0 wins");

  // Offline: the message and a retry that asks again.
  int retries = 0;
  v.state = LeaderboardView::State::Offline;
  // The counter is captured by reference, so the tap further down can be observed from here.
  v.retry = [&] { ++retries; };
  GamesKit::Present(v);
  EXPECT_EQ(Text("Status"), GameStrings::MSG_LEADERBOARD_OFFLINE);
  EXPECT_FALSE(Active("OwnRow"));
  ASSERT_TRUE(Active("RetryButton"));
  d->RunFor(0.6);
  ASSERT_TRUE(d->Tap(kCard + "RetryButton"));
  EXPECT_EQ(retries, 1);

  // Closed: a late answer for that opening does not bring it back.
  ASSERT_TRUE(d->Tap(kCard + "CloseButton"));
  d->RunFor(0.3);
  EXPECT_FALSE(Open());
  v.state = LeaderboardView::State::Loaded;
  GamesKit::Present(v);
  EXPECT_FALSE(Open());
  EXPECT_GE(d->EffectsPlayed().size(), 2u) << "both taps click";
}

TEST_F(LeaderboardScreenTest, ServerKitSignsInCountsTheServersWinsAndTakesReportsOnlyAsHints) {
  testsupport::ServerProcess server({"--ai-delay-ms", "0"});
  ASSERT_TRUE(server.running());
  auto kit = KitFor("http://127.0.0.1:" + std::to_string(server.port()));
  // The scene starts with this kit, but nothing is loaded until the sign-in below, and the answer
  // only arrives while frames are running.
  Start(kit);
  gp->SignIn();
  ASSERT_TRUE(PumpUntil([&] { return PersistentData::totalWinCount >= 0; }));
  EXPECT_EQ(kit->mode(), ServerGamesKit::Mode::Server);
  EXPECT_TRUE(kit->IsSignedIn());
  EXPECT_EQ(PersistentData::totalWinCount, 0) << "a key the server has no row for has no wins";
  EXPECT_TRUE(d->log().Contains(LogLevel::Info, "Signed in as: Lead"));

  // A won match, played through the real server with this player's key.
  {
    testsupport::LobbyClient la, lb;
    ASSERT_TRUE(la.connect(server.port()));
    ASSERT_TRUE(lb.connect(server.port()));
    // Only the creator sends a key. The second player joins without one, so the ranking ends up
    // with a single row.
    auto create = proto::Value::map({{"create", true}, {"roomName", "Board"}, {"playerName", "Alice"},
                                     {"countryCode", "fr"}, {"pieceType", 1}, {"playerKey", kKey}});
    auto ja = la.join("MultiPlayerRoom", create);
    ASSERT_TRUE(ja.ok);
    testsupport::RoomClient ra, rb;
    // The room connection repeats the options and client id from the lobby join, since that is
    // where the room was assigned.
    ASSERT_TRUE(ra.join(server.port(), ja.roomId, la.lastOptions(), la.clientId()));
    auto jb = lb.join(ja.roomId, proto::Value::map({{"create", false}, {"playerName", "Bob"}, {"countryCode", "de"}}));
    ASSERT_TRUE(jb.ok);
    ASSERT_TRUE(rb.join(server.port(), jb.roomId, lb.lastOptions(), lb.clientId()));
    ASSERT_TRUE(ra.ready());
    ASSERT_TRUE(rb.ready());
    ASSERT_TRUE(ra.waitFor("startGameEvent"));
    // The first player fills row 0 from column 0 to 4 while the second answers in row 9. The fifth
    // stone completes the line, so the loop stops before another reply and the second player has
    // placed only four.
    for (int col = 0; col < 5; ++col) {
      ASSERT_TRUE(ra.move(0, col, 1));
      // Every move is reported to both players. Waiting for each report on both sides keeps the
      // turns in step and leaves no old report behind for the next wait.
      ASSERT_TRUE(ra.waitFor("updateMoveEvent"));
      if (col == 4) break;
      ASSERT_TRUE(rb.waitFor("updateMoveEvent"));
      ASSERT_TRUE(rb.move(9, col, 2));
      ASSERT_TRUE(rb.waitFor("updateMoveEvent"));  // its own move
      ASSERT_TRUE(ra.waitFor("updateMoveEvent"));
    }
    ASSERT_TRUE(ra.waitFor("gameOverEvent"));
  }
  // The total read at sign-in was 0, so it has to be loaded again to show the win.
  gp->LoadScores();
  ASSERT_TRUE(PumpUntil([&] { return PersistentData::totalWinCount == 1; }));

  // Reports are hints: the one that matches the server's count is confirmed,
  // a forged one is refused and changes nothing there.
  gp->AddScoreToLeaderBorad(1);
  ASSERT_TRUE(PumpUntil([&] { return d->log().Contains(LogLevel::Info, "Leaderboard update success: True"); }));
  // The server has counted 1 win, so a report of 50 does not match and is answered with False.
  gp->AddScoreToLeaderBorad(50);
  ASSERT_TRUE(PumpUntil([&] { return d->log().Contains(LogLevel::Info, "Leaderboard update success: False"); }));
  EXPECT_FALSE(local_->StoredScore(GPGSIds::leaderboard_top_win_ranking)) << "nothing went to the local file";

  // The screen: loading, then the ranking with the player's row highlighted.
  gp->ShowLeaderBoard();
  // The screen opens at once in its loading state, before any frame has run and before the server
  // could answer.
  EXPECT_TRUE(Open());
  EXPECT_EQ(Text("Status"), GameStrings::MSG_LEADERBOARD_LOADING);
  ASSERT_TRUE(PumpUntil([&] { return Active("Row1"); }));
  EXPECT_EQ(Text("Row1/Name"), "Alice");
  EXPECT_EQ(Text("Row1/Rank"), "#1");
  EXPECT_EQ(Text("Row1/Wins"), "1 win");
  EXPECT_EQ(Background("Row1"), style::kGold);
  EXPECT_FALSE(Active("Row2"));

  // The server goes away: the next opening says offline; back again, retry loads it.
  ASSERT_TRUE(d->Tap(kCard + "CloseButton"));
  d->RunFor(0.3);
  ASSERT_TRUE(server.Kill());
  gp->ShowLeaderBoard();
  ASSERT_TRUE(PumpUntil([&] { return Text("Status") == GameStrings::MSG_LEADERBOARD_OFFLINE; }));
  EXPECT_FALSE(Active("Row1"));
  Shoot("leaderboard_offline");
  // The kit keeps the address it was built with, so the restarted server must answer on the same
  // port for the retry to work.
  ASSERT_TRUE(server.Restart());
  d->RunFor(0.6);
  ASSERT_TRUE(d->Tap(kCard + "RetryButton"));
  ASSERT_TRUE(PumpUntil([&] { return Active("Row1"); }));
  // The server was killed rather than shut down in order, so the win must have been stored when
  // the match ended.
  EXPECT_EQ(Text("Row1/Wins"), "1 win") << "the win survived the kill";
  // The player's key must not appear anywhere in the server's log.
  EXPECT_EQ(server.log().find(kKey), std::string::npos);
}

TEST_F(LeaderboardScreenTest, AServerWithoutALeaderboardFallsBackToTheLocalTotalAndSaysSo) {
  testsupport::ServerProcess server({"--no-leaderboard"});
  ASSERT_TRUE(server.running());
  auto kit = KitFor("http://127.0.0.1:" + std::to_string(server.port()));
  Start(kit);
  // Set after Start and before the sign-in, while the total is still unknown. The empty local file
  // gives 0, and the held win makes it 1.
  GPGSManager::winsBeforeTotal = 1;  // a win made before the sign-in
  gp->SignIn();
  ASSERT_TRUE(PumpUntil([&] { return PersistentData::totalWinCount >= 0; }));
  EXPECT_EQ(kit->mode(), ServerGamesKit::Mode::Local);
  EXPECT_EQ(PersistentData::totalWinCount, 1) << "the held win counts on the local total";
  // Gives the manager two frames to pass the held win on to the local kit before the stored score
  // is read.
  d->StepFrames(2);
  EXPECT_EQ(local_->StoredScore(GPGSIds::leaderboard_top_win_ranking), 1);

  gp->ShowLeaderBoard();
  EXPECT_TRUE(Open());
  EXPECT_EQ(Text("Subtitle"), GameStrings::MSG_LEADERBOARD_LOCAL);
  EXPECT_FALSE(Active("Status"));
  EXPECT_EQ(Text("Row1/Name"), "Lead");
  EXPECT_EQ(Text("Row1/Wins"), "1 win");
  // A local total has nobody to be compared with, so its rank is a dash, as for an unranked
  // player.
  EXPECT_EQ(Text("Row1/Rank"), "-");
  EXPECT_FALSE(Active("Row2"));
}

TEST_F(LeaderboardScreenTest, NoServerAtSignInIsAFailedSignInThatCanBeRetried) {
  // This relies on nothing listening on that loopback port, so the connection fails without a
  // server process.
  Start(KitFor("http://127.0.0.1:9"));
  gp->SignIn();
  ASSERT_TRUE(PumpUntil([&] { return d->log().Contains(LogLevel::Warning, "Signin failed..."); }));
  EXPECT_FALSE(GPGSManager::Kit().IsSignedIn());
  // The total stays at -1 and not 0: a failed sign-in leaves the number of wins unknown instead of
  // claiming there are none.
  EXPECT_EQ(PersistentData::totalWinCount, -1);
  EXPECT_FALSE(Open());
}

// The scheme ws becomes http and wss becomes https. The host and port are kept, and any path or
// query is dropped. Another scheme or an empty host gives an empty string.
TEST(ServerGamesKitUrl, TheLeaderboardLivesBesideTheGameEndpoint) {
  EXPECT_EQ(ServerGamesKit::BaseUrlFor("ws://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(ServerGamesKit::BaseUrlFor("wss://gomoku.example.net"), "https://gomoku.example.net");
  EXPECT_EQ(ServerGamesKit::BaseUrlFor("wss://gomoku.example.net/x?y"), "https://gomoku.example.net");
  EXPECT_EQ(ServerGamesKit::BaseUrlFor("http://a"), "");
  EXPECT_EQ(ServerGamesKit::BaseUrlFor("ws://"), "");
}

}  // namespace
