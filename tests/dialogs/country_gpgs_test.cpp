// The country view and the game-services sign-in with its local kit.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/game_strings.hpp"
#include "engine/ui/assets.hpp"
#include "engine/ui/builders.hpp"
#include "engine/ui/test_driver.hpp"
#include "services/country_code.hpp"
#include "services/gpgs_manager.hpp"
#include "services/persistent_data.hpp"
#include "services/sound_controller.hpp"
#include "dialogs/ui_country.hpp"
#include "dialogs/ui_dialog_manager.hpp"

using namespace engine;
using namespace engine::ui;

namespace {

// Builds the smallest scene the view needs. The object names matter, because the tests reach the
// flag and the name by path, as in Canvas/Flag.
void BuildCountry() {
  GameObject* canvas = MakeCanvas("Canvas");
  Image& flag = MakeImage(canvas, "Flag", {{0.5f, 0.5f}, {250, 167}, {}}, "");
  Text& name = MakeText(canvas, "Name", {{0.5f, 0.5f}, {600, 80}, {0, -150}}, "");
  auto& view = canvas->AddComponent<UICountry>();
  view.countryImage = &flag;
  view.countryName = &name;
}

// A missing image and an image without a sprite both give an empty path, which the tables use for
// no flag shown.
std::string SpritePath(const Image* image) { return image && image->sprite ? image->sprite->Path() : std::string(); }

}  // namespace

TEST(UICountryTest, ShowFindsTheFlagAndNameInAnyCaseAndNothingForBadCodes) {
  TestDriver d({BuildCountry});
  ASSERT_TRUE(d.LoadScene(0));
  auto* view = d.Get<UICountry>("Canvas");
  auto* flag = d.Get<Image>("Canvas/Flag");
  struct Case {
    const char* code;
    const char* sprite;  // "" when no flag is shown
    const char* name;
  } cases[] = {
      {"jp", "flags/jp", "Japan"},
      {"GB-SCT", "flags/gb-sct", "Scotland"},
      {"zz", "", ""},
      {"../../etc/passwd", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    view->Show("jp");  // something shown before, which must go
    view->Show(c.code);
    EXPECT_EQ(SpritePath(flag), c.sprite);
    EXPECT_EQ(d.TextOf("Canvas/Name"), c.name);
  }
  // Counted over the whole table: one row is rejected with a warning, while the other rows that
  // show no flag stay silent.
  EXPECT_EQ(d.log().Count(LogLevel::Warning, "Country code rejected for the flag lookup"), 1u);
}

TEST(UICountryTest, LoadWithoutTheServerShowsARandomCountry) {
  TestDriver d({BuildCountry});
  ASSERT_TRUE(d.LoadScene(0));
  auto* view = d.Get<UICountry>("Canvas");
  auto* flag = d.Get<Image>("Canvas/Flag");
  // Has to be switched off before Load, which would otherwise go by the server's country code.
  view->loadCountryCodeFromServer = false;
  // The country is random, so several draws are checked instead of one.
  for (int i = 0; i < 5; ++i) {
    view->Load();
    const std::string path = SpritePath(flag);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The code is what follows the six characters of the prefix: flags/jp gives jp.
    ASSERT_EQ(path.rfind("flags/", 0), 0u) << "every table code has a flag";
    // The name belongs to the code whose flag is shown.
    EXPECT_EQ(d.TextOf("Canvas/Name"), CountryCode::GetCountryName(path.substr(6)));
    EXPECT_FALSE(d.TextOf("Canvas/Name").empty());
  }
}

TEST(UICountryTest, EveryCodeOfTheTableHasAFlag) {
  // Failures are collected instead of stopping at the first, so the message can tell how many
  // flags are missing.
  std::vector<std::string> missing;
  for (const std::string& code : CountryCode::Codes()) {
    // A code that cannot be turned into a safe asset name counts as missing too, and must be
    // tested before the name is used.
    const auto name = SafeAssetName(code);
    if (!name || !Sprites().Load("flags/" + *name)) missing.push_back(code);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " codes without a flag, first " << (missing.empty() ? "" : missing.front());
}

// ---------------------------------------------------------------- GPGSManager

namespace {

// Puts the dialogs and sounds in the scene beside the manager, since the sign-in offer is shown as
// a dialog with buttons to tap.
void BuildServices() {
  UIDialogManager::Build();
  GameObject::Create("SoundController")->AddComponent<SoundController>().UseDefaultClips();
  GameObject::Create("GPGSManager")->AddComponent<GPGSManager>();
}

// Runs the manager against a local kit whose scores live in a file of the test's own. SetUp
// installs the kit before any scene exists, because the manager configures it in the first frame.
// A test may then change the kit or write the store, and calls Start when ready.
class GpgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("gomoku_gpgs_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The data folder is not created here, so a test that stores nothing begins without a
    // leaderboard file.
    kit = std::make_shared<LocalGamesKit>((dir / "data" / "leaderboard.json").string());
    kit->userName = "tester";
    GPGSManager::SetKit(kit);
    // The total is static and outlives a test; -1 stands for a total that is not known yet.
    PersistentData::totalWinCount = -1;
  }
  // Loads the scene and then forgets the set-up calls, so a test sees only what it caused. A
  // failed ASSERT here leaves only this helper, not the test that called it.
  void Start() {
    d = std::make_unique<TestDriver>(std::vector<SceneBuilder>{BuildServices});
    ASSERT_TRUE(d->LoadScene(0));
    gp = GPGSManager::Instance();
    ASSERT_NE(gp, nullptr);
    kit->ClearCalls();
  }
  // Replaces the whole leaderboard file, damaged text included, behind the kit's back.
  void Store(const std::string& text) {
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data" / "leaderboard.json") << text;
  }
  void TearDown() override {
    // The scene goes first, while the kit is still installed, and the files go last.
    d.reset();
    GPGSManager::SetKit(nullptr);
    std::filesystem::remove_all(dir);
  }
  std::size_t Logged(LogLevel level, const std::string& text) const { return d->log().Count(level, text); }
  bool HasCall(const std::string& call) const {
    return std::find(kit->calls().begin(), kit->calls().end(), call) != kit->calls().end();
  }

  const std::string id = GPGSIds::leaderboard_top_win_ranking;
  std::filesystem::path dir;
  std::shared_ptr<LocalGamesKit> kit;
  std::unique_ptr<TestDriver> d;
  GPGSManager* gp = nullptr;
};

}  // namespace

TEST_F(GpgsTest, FirstFrameConfiguresAndActivatesTheKit) {
  // Builds the driver by hand, because Start would clear the very calls this test compares. The
  // comparison covers their order as well.
  d = std::make_unique<TestDriver>(std::vector<SceneBuilder>{BuildServices});
  ASSERT_TRUE(d->LoadScene(0));
  EXPECT_EQ(kit->calls(),
            (std::vector<std::string>{"BuildDefaultConfiguration", "SetDebugLogging(on)", "Initialize", "Activate"}));
}

TEST_F(GpgsTest, SignedOutLeaderboardOffersSignInAndOkSignsIn) {
  Start();
  gp->ShowLeaderBoard();
  EXPECT_EQ(Logged(LogLevel::Warning, "Cannot show leaderboard: not authenticated"), 1u);
  // The dialog is given time to open before its text is read and its buttons are tapped.
  d->RunFor(0.6);
  EXPECT_EQ(d->TextOf("DialogCanvas/ConfirmDialog/Message"), GameStrings::MSG_CONFIRM_SIGNIN_GPGS);
  // Cancel closes the offer and does nothing else.
  ASSERT_TRUE(d->Tap("DialogCanvas/ConfirmDialog/CancelButton"));
  d->RunFor(0.3);
  EXPECT_FALSE(HasCall("Authenticate(interactive)"));
  EXPECT_FALSE(HasCall("ShowLeaderboard(" + id + ")"));

  // Asked a second time, since cancelling must not keep the offer from coming back.
  gp->ShowLeaderBoard();
  d->RunFor(0.6);
  ASSERT_TRUE(d->Tap("DialogCanvas/ConfirmDialog/OkButton"));
  EXPECT_TRUE(HasCall("Authenticate(interactive)"));
  // The request is recorded at once, but its outcome arrives with a later step, so the log is read
  // only after it.
  d->Step();
  EXPECT_EQ(Logged(LogLevel::Info, "Signed in as: tester"), 1u);
  // The leaderboard itself waits for the next press.
  EXPECT_FALSE(HasCall("ShowLeaderboard(" + id + ")"));
}

TEST_F(GpgsTest, StoredTotalIsLoadedAndANewTotalReported) {
  Store("{\"" + id + "\": 7}");
  Start();
  gp->SignIn();
  // Signing in starts the load by itself; the frames let the sign-in answer and then the score
  // come back.
  d->StepFrames(3);
  EXPECT_TRUE(HasCall("LoadScores(" + id + ", player-centred, 1, public, all-time)"));
  EXPECT_EQ(PersistentData::totalWinCount, 7);

  gp->AddScoreToLeaderBorad(8);
  // The call is recorded straight away, while its success is logged after the next step.
  EXPECT_TRUE(HasCall("ReportScore(8, " + id + ")"));
  d->Step();
  EXPECT_EQ(Logged(LogLevel::Info, "Leaderboard update success: True"), 1u);
  EXPECT_EQ(kit->StoredScore(id), 8);

  // Signed in, the leaderboard opens: the local kit hands the screen its own total.
  std::vector<LeaderboardView> shown;
  // The hook is static and the lambda holds a reference to a local vector, so it has to be cleared
  // before the test ends.
  GamesKit::PresentLeaderboard = [&](const LeaderboardView& v) { shown.push_back(v); };
  gp->ShowLeaderBoard();
  GamesKit::PresentLeaderboard = nullptr;
  EXPECT_TRUE(HasCall("ShowLeaderboard(" + id + ")"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].state, LeaderboardView::State::LocalOnly);
  // The player's own entry is optional, so it is checked before the lines that follow read it.
  ASSERT_TRUE(shown[0].mine);
  EXPECT_EQ(shown[0].mine->wins, 8);
  EXPECT_EQ(shown[0].mine->name, "tester");

  // Already signed in: nothing happens, not even a log line.
  kit->ClearCalls();
  const std::size_t lines = d->log().entries().size();
  gp->SignIn();
  d->StepFrames(2);
  EXPECT_TRUE(kit->calls().empty());
  EXPECT_EQ(d->log().entries().size(), lines);
}

TEST_F(GpgsTest, NothingIsReportedOrLoadedWhileSignedOut) {
  Start();
  gp->AddScoreToLeaderBorad(3);
  d->Step();
  EXPECT_FALSE(HasCall("ReportScore(3, " + id + ")"));
  // Starts from a known total to show that loading while signed out does not just leave it alone:
  // it goes back to -1, unknown.
  PersistentData::totalWinCount = 5;
  gp->LoadScores();
  EXPECT_EQ(PersistentData::totalWinCount, -1);
}

TEST_F(GpgsTest, FailedSignInRejectedReportAndMissingOrDamagedScores) {
  // Makes the kit refuse, so a failed sign-in must end with a warning and without loading scores.
  kit->signInResult = false;
  Start();
  gp->SignIn();
  d->Step();
  EXPECT_EQ(Logged(LogLevel::Warning, "Signin failed..."), 1u);
  EXPECT_FALSE(kit->IsSignedIn());
  EXPECT_FALSE(HasCall("LoadScores(" + id + ", player-centred, 1, public, all-time)"));

  // Signed in with no stored score: a new player, whose total is 0.
  kit->signInResult = true;
  gp->SignIn();
  d->StepFrames(3);
  // No stored score differs from an unknown one: the total moves from -1 to 0, and wins can be
  // counted from there.
  EXPECT_EQ(PersistentData::totalWinCount, 0);

  kit->reportResult = false;
  gp->AddScoreToLeaderBorad(2);
  d->Step();
  EXPECT_EQ(Logged(LogLevel::Info, "Leaderboard update success: False"), 1u);
  // A rejected report must leave the store without a score, not with the 2 that was sent.
  EXPECT_FALSE(kit->StoredScore(id));

  // A damaged store gives no total: the one in memory stays.
  PersistentData::totalWinCount = 3;
  Store("{not json");
  gp->LoadScores();
  d->StepFrames(2);
  // A store that cannot be read is not taken for a new player, which would have wiped the 3 wins
  // down to 0.
  EXPECT_EQ(PersistentData::totalWinCount, 3);
  EXPECT_TRUE(d->log().Contains(LogLevel::Warning, "Leaderboard store is damaged"));
}

// The mended rule at the load: wins held while no total was known are added
// to the loaded total and reported once, unless the kit counted them itself.
TEST_F(GpgsTest, WinsBeforeTheTotalLoadsAreCountedOnceItLoads) {
  struct Case {
    const char* stored;  // the file's text, "" for none
    int held;
    int totalAfter;
    const char* report;  // "" when nothing is reported
  };
  // The new total is the stored one plus the held wins: 4 stored and 1 held give 5, reported once.
  // With nothing held, the total is loaded and no report is sent. A missing file counts as 0.
  const Case cases[] = {
      {"", 0, 0, ""},
      {"", 1, 1, "ReportScore(1, "},
      {"{\"ID\": 0}", 2, 2, "ReportScore(2, "},
      {"{\"ID\": 4}", 1, 5, "ReportScore(5, "},
      {"{\"ID\": 4}", 0, 4, ""},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " held " + std::to_string(c.held));
    std::string text = c.stored;
    // The leaderboard's id is not part of the table's literals, so ID is swapped for it here.
    if (const auto at = text.find("ID"); at != std::string::npos) text.replace(at, 2, id);
    // Removes what the row before left behind, which may include the score it reported.
    std::filesystem::remove(dir / "data" / "leaderboard.json");
    if (!text.empty()) Store(text);
    // SignIn does nothing when already signed in, so without this only the first row would load a
    // total.
    kit->SignOut();
    PersistentData::totalWinCount = -1;
    GPGSManager::winsBeforeTotal = c.held;
    kit->ClearCalls();
    gp->SignIn();
    d->StepFrames(4);
    EXPECT_EQ(PersistentData::totalWinCount, c.totalAfter);
    // The held wins must be used up, or the next load would add them again.
    EXPECT_EQ(GPGSManager::winsBeforeTotal, 0);
    const std::string want = std::string(c.report) + (c.report[0] ? id + ")" : "");
    // Counts reports by prefix, whatever their total, so a second report with another number is
    // caught too.
    const auto reports = std::count_if(kit->calls().begin(), kit->calls().end(),
                                       [](const std::string& s) { return s.rfind("ReportScore", 0) == 0; });
    EXPECT_EQ(reports, c.report[0] ? 1 : 0);
    if (c.report[0]) {
      EXPECT_TRUE(HasCall(want));
      EXPECT_EQ(kit->StoredScore(id), c.totalAfter) << "the held win is stored";
    }
  }
}
