// The menu scene driven headless through its real widgets against a real
// gomoku-server on a loopback port (or, for the time-outs, a WebSocket peer
// that never answers). Game time comes from the driver's manual clock; the
// short real sleeps only let the socket threads deliver.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/game_record.hpp"
#include "core/game_strings.hpp"
#include "engine/prefs.hpp"
#include "engine/ui/test_driver.hpp"
#include "menu/ui_connection_error_dialog.hpp"
#include "network/network_manager.hpp"
#include "protocol/frames.hpp"
#include "scenes/scenes.hpp"
#include "server_process.hpp"
#include "services/gpgs_manager.hpp"
#include "services/persistent_data.hpp"
#include "services/scene_controller.hpp"
#include "services/sound_controller.hpp"
#include "test_client.hpp"
#include "dialogs/ui_dialog_manager.hpp"
#include "menu/ui_history.hpp"
#include "menu/ui_create_match.hpp"
#include "menu/ui_list_rooms.hpp"
#include "menu/ui_menu_controller.hpp"
#include "whole_game.hpp"
#include "ws_test_server.hpp"

namespace {

using namespace std::chrono_literals;
using engine::ui::TestDriver;
using Op = engine::RecordingAudioPlayer::Op;

// ActivePanels counts over this list. A menu panel that is missing here would go unnoticed when a
// test expects exactly one panel to be showing.
const char* const kPanels[] = {"SplashPanel",       "LoginPanel",         "MainMenuPanel",     "MpMainMenuPanel",
                               "MpCreateRoomPanel", "MpJoinRoomPanel",    "MpWaitingRoomPanel", "SinglePlayerPanel",
                               "SettingsPanel",     "CreditsPanel"};

// Turns a path relative to the menu canvas into a full one: "SplashPanel/TapToPlayButton" becomes
// "MenuCanvas/SplashPanel/TapToPlayButton".
std::string Panel(const std::string& name) { return "MenuCanvas/" + name; }

// Fixture for the menu tests. The usual order is StartServer, SaveUserName where a name is wanted,
// Launch, TapToPlay, then Go from screen to screen; ReachMainMenu bundles the middle steps. The
// current screen, kit, preferences and audio player are process-wide, which is why SetUp replaces
// the first three before a scene exists.
class MenuScene : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique suffix into this buffer, so it has to be a modifiable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/gomoku-menu-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    engine::Prefs::SetDefault(std::make_unique<engine::Prefs>(dir_ / "config"));
    // Nothing listens there: the country lookup fails at once and falls back.
    PersistentData::SetGeolocationUrl("http://127.0.0.1:9/json");
    // This static outlives a test. It also decides how the menu opens: starting from another
    // screen skips the splash, as MenuLoadedAgainSkipsTheSplashAndStartsNothing shows.
    UIMenuController::CurrentScreen = SCREEN_NAME::SPLASH_SCREEN;
    // The fixture keeps its own reference to the kit so that tests can read the recorded calls and
    // tell whether a sign-in was attempted.
    kit_ = std::make_shared<LocalGamesKit>((dir_ / "leaderboard.json").string());
    GPGSManager::SetKit(kit_);
  }

  void TearDown() override {
    driver_.reset();  // quits the session before the server goes
    SoundController::SetAudioPlayer(nullptr);
    engine::Prefs::SetDefault(nullptr);
    std::error_code ec;
    // The error-code overload does not throw, so a folder that cannot be removed does not fail a
    // test that has passed.
    std::filesystem::remove_all(dir_, ec);
  }

  // Called before Launch, this makes the tap to play skip the login form.
  void SaveUserName(const std::string& name) {
    engine::Prefs::Default().SetString(GameStrings::PREF_MY_USER_NAME, name);
    engine::Prefs::Default().Save();
  }

  // ReachMainMenu and the tests read the url and port from server_, so this has to come first
  // wherever a real server is used.
  void StartServer() {
    server_ = std::make_unique<testsupport::ServerProcess>();
    ASSERT_TRUE(server_->running());
  }

  // Takes any url, so the same launch serves the real server, a silent peer and a port where
  // nothing listens. Drawing is off unless a test takes screenshots.
  void Launch(const std::string& url, bool draw = false) {
    TestDriver::Options options;
    options.draw = draw;
    driver_ = menutest::LaunchWholeGame(url, options);
    ASSERT_TRUE(driver_);
  }

  // The default of 900 frames is 15 s of game time at 1/60 s a frame. That is shorter than the 30
  // s give-up of a pending match, so those tests advance the clock with RunFor instead.
  bool StepUntil(const std::function<bool()>& done, int maxFrames = 900) {
    return menutest::StepUntil(*driver_, done, maxFrames);
  }

  TestDriver& d() { return *driver_; }
  bool Active(const std::string& panel) { return d().IsActive(Panel(panel)); }
  // Tests expect 1 here to show that a screen change has hidden the old panel as well as shown the
  // new one.
  int ActivePanels() {
    return static_cast<int>(std::count_if(std::begin(kPanels), std::end(kPanels),
                                          [&](const char* p) { return Active(p); }));
  }
  // Counts click sounds since the launch, adding 1 for each effect whose clip name contains
  // "click". Tests either compare with an earlier count or, when they began at the splash, use the
  // total.
  int Clicks() {
    int n = 0;
    for (const auto& c : d().audio().CallsOf(Op::PlayEffect)) n += c.clip.find("click") != std::string::npos;
    return n;
  }
  // A missing network manager counts as not connected, so this can also be asked before a session
  // has started.
  bool Connected() {
    auto* nm = NetworkManager::Instance();
    return nm && nm->IsConnectedToServer();
  }
  UIDialogManager& Dialogs() { return *UIDialogManager::Instance(); }
  // Reads the text whether or not the message is showing. It therefore tells which message was set
  // last, not that it is visible now.
  std::string MessageText() { return Dialogs().msgDialogMessage->text; }
  // The tween has to be practically at its end, so a dialog that is still opening does not count
  // as shown.
  bool InfoShown() { return Dialogs().infoDialogTween->progress() > 0.99f; }

  // Waits for the splash to unlock and taps it; the session starts.
  void TapToPlay() {
    // The button is locked until shortly after the logo animation, so a tap right after launch
    // would not count.
    ASSERT_TRUE(StepUntil([&] { return d().IsInteractable(Panel("SplashPanel/TapToPlayButton")); }));
    ASSERT_TRUE(d().Tap(Panel("SplashPanel/TapToPlayButton")));
  }
  // A saved name, tap to play, connected, main menu at rest.
  void ReachMainMenu(bool draw = false) {
    SaveUserName("Ann");
    // Uses server_ directly, so StartServer must have been called.
    Launch(server_->url(), draw);
    TapToPlay();
    ASSERT_TRUE(StepUntil([&] { return Connected(); }));
    ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MAIN_MENU; }));
  }
  // Taps a menu button and waits until `screen` has finished showing.
  void Go(const std::string& button, SCREEN_NAME screen) {
    ASSERT_TRUE(d().Tap(button)) << button;
    // The current screen changes when the show animation ends, so after this the buttons of the
    // new screen are at rest and can be tapped.
    ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == screen; })) << button;
  }
  // Taps the centre of the object's bounds, for list rows, which tests find by match name and not
  // by path. Bounds with x = 100 and w = 40 are tapped at x = 120.
  bool TapObject(engine::GameObject* go) {
    const engine::ui::Rect r = engine::ui::FrameOf(*go).CanvasBounds();
    return d().TapAt({r.x + r.w / 2, r.y + r.h / 2});
  }
  // Looks the component up again on each call, so no pointer to it is kept across a scene change.
  // The menu scene must be loaded, since neither result is checked.
  UIListRooms& List() { return *d().Find(Panel("MpJoinRoomPanel"))->GetComponent<UIListRooms>(); }
  // Finds the visible row of a match, or null. Inactive rows are skipped because the list keeps
  // surplus rows for reuse, and one of them may still carry the name of a match that has gone.
  UIRoomItem* Row(const std::string& name) {
    for (auto& row : List().rows())
      if (row && row->activeInHierarchy())
        if (auto* item = row->GetComponent<UIRoomItem>(); item && item->roomName == name) return item;
    return nullptr;
  }
  // Asks both the scene controller and the engine, so a scene that was requested but is not yet
  // active does not count. The comparison relies on SceneId values being the engine's scene
  // indices.
  bool InGameScene(SceneId id) {
    auto* sc = SceneController::Instance();
    return sc && sc->CurrentScene == id && d().engine().activeSceneIndex() == static_cast<int>(id);
  }

  std::filesystem::path dir_;
  std::shared_ptr<LocalGamesKit> kit_;
  std::unique_ptr<testsupport::ServerProcess> server_;
  // Declared last, so it is destroyed first even without TearDown: the client goes before the
  // server it is connected to.
  std::unique_ptr<TestDriver> driver_;
};

// ---------------------------------------------------------------- start-up

TEST_F(MenuScene, FirstRunShowsOnlyTheSplashAndUnlocksTheTapAfterTheLogo) {
  StartServer();
  Launch(server_->url());
  EXPECT_TRUE(Active("SplashPanel"));
  EXPECT_EQ(ActivePanels(), 1);
  EXPECT_FALSE(d().IsActive(Panel("SplashPanel/TapToPlayText")));
  // Neither the hint text nor the button may be available while the logo is still animating.
  EXPECT_FALSE(d().IsInteractable(Panel("SplashPanel/TapToPlayButton")));

  auto* logo = d().Find(Panel("SplashPanel/SplashLogo"))->GetComponent<engine::TweenScale>();
  // Both conditions are needed: a tween that has not begun is not playing either, and progress
  // alone could be complete in a frame where it still counts as playing.
  ASSERT_TRUE(StepUntil([&] { return !logo->isPlaying() && logo->progress() >= 1.0f; }));
  const double logoDone = d().engine().time();
  ASSERT_TRUE(StepUntil([&] { return d().IsInteractable(Panel("SplashPanel/TapToPlayButton")); }));
  // The tap unlocks 0.2 s after the logo ends. Both moments are seen on frame boundaries, so the
  // tolerance is one and a half frames.
  EXPECT_NEAR(d().engine().time() - logoDone, 0.2, 1.5 * TestDriver::kFrame);
  EXPECT_TRUE(d().IsActive(Panel("SplashPanel/TapToPlayText")));
  EXPECT_FALSE(Connected());  // nothing starts before the tap
}

// No name is saved here, so the tap has to lead to the login form. Panel, music and sign-in are
// checked directly after the tap; connection and end of the animation are waited for.
TEST_F(MenuScene, TapToPlayConnectsStartsMusicSignsInAndAsksForAName) {
  StartServer();
  Launch(server_->url());
  TapToPlay();
  EXPECT_FALSE(Active("SplashPanel"));
  EXPECT_TRUE(Active("LoginPanel"));
  EXPECT_FALSE(d().audio().CallsOf(Op::PlayMusic).empty());
  EXPECT_EQ(Clicks(), 0);  // the tap to play makes no click
  const auto& calls = kit_->calls();
  // find() == 0 means the recorded call begins with "Authenticate", whatever arguments follow it.
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.find("Authenticate") == 0; }));
  ASSERT_TRUE(StepUntil([&] { return Connected(); }));
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::LOGIN_MENU; }));
  EXPECT_EQ(ActivePanels(), 1);
  // The first connection leaves the connection-error dialog alone.
  EXPECT_FALSE(UIConnectionErrorDialog::Instance()->fadeBackground->activeSelf());
}

TEST_F(MenuScene, SavedNameGoesStraightToTheMainMenu) {
  StartServer();
  SaveUserName("Ann");
  Launch(server_->url());
  TapToPlay();
  EXPECT_TRUE(Active("MainMenuPanel"));
  EXPECT_FALSE(Active("LoginPanel"));
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MAIN_MENU; }));
  EXPECT_EQ(d().TextOf(Panel("MainMenuPanel/Profile/UserName")), "Playing as Ann");
}

// Covers both paths of the login form: three spaces are refused with a dialog and store nothing,
// while "  Bea  " is stored as "Bea".
TEST_F(MenuScene, LoginRefusesABlankNameAndSavesAPaddedOneTrimmed) {
  StartServer();
  Launch(server_->url());
  TapToPlay();
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::LOGIN_MENU; }));
  const std::string field = Panel("LoginPanel/LoginWindow/InputUserName");
  const std::string ok = Panel("LoginPanel/LoginWindow/CreateButton");

  ASSERT_TRUE(d().Type(field, "   "));
  ASSERT_TRUE(d().Tap(ok));
  // The same dialog as the create form's blank match name: it stays until closed.
  ASSERT_TRUE(StepUntil([&] { return InfoShown(); }));
  EXPECT_EQ(Dialogs().infoDialogMessage->text, GameStrings::MSG_USERNAME_EMPTY_ERROR);
  // The short network message hides itself within about this time. This dialog must still be there
  // afterwards.
  d().RunFor(1.5);
  EXPECT_TRUE(InfoShown());
  ASSERT_TRUE(d().Tap("DialogCanvas/InfoDialog/OkButton"));
  d().RunFor(0.5);  // the dialog and its dim layer are gone
  EXPECT_TRUE(Active("LoginPanel"));
  EXPECT_FALSE(Active("MainMenuPanel"));
  EXPECT_EQ(PersistentData::Instance()->GetMyUserName(), "");

  // Removes the three spaces of the refused attempt, so the field holds just what is typed next.
  d().Find(field)->GetComponent<engine::ui::InputField>()->SetText("");
  ASSERT_TRUE(d().Type(field, "  Bea  "));
  ASSERT_TRUE(d().Tap(ok));
  EXPECT_EQ(PersistentData::Instance()->GetMyUserName(), "Bea");
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MAIN_MENU; }));
  EXPECT_FALSE(Active("LoginPanel"));
  EXPECT_EQ(Clicks(), 3);  // create, the dialog's OK, create
}

TEST_F(MenuScene, MultiplayerWhileNotConnectedShowsTheMessageAndPlaysNoHide) {
  // A peer that accepts the socket but never names the client: connecting for ever.
  testnet::Server silent;
  // The saved name matters: the main menu must be reachable although the connection is never
  // completed.
  SaveUserName("Ann");
  Launch("ws://127.0.0.1:" + std::to_string(silent.port()));
  TapToPlay();
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MAIN_MENU; }));
  ASSERT_FALSE(Connected());

  // Single player needs the server too, so both buttons must refuse in the same way.
  for (const char* button : {"MultiPlayerButton", "SinglePlayerButton"}) {
    const int clicks = Clicks();
    const std::string path = Panel("MainMenuPanel/") + button;
    // The hide animation would move the button. The same position half a second later shows that
    // no hide was started.
    const engine::Vec2 before = d().AnchoredPosition(path);
    ASSERT_TRUE(d().Tap(path));
    EXPECT_EQ(Clicks(), clicks + 1);
    EXPECT_EQ(MessageText(), GameStrings::MSG_CONFIRM_NETWORK);
    d().RunFor(0.5);
    EXPECT_EQ(d().AnchoredPosition(path), before) << button;
    EXPECT_TRUE(Active("MainMenuPanel"));
    EXPECT_EQ(ActivePanels(), 1);
    d().RunFor(1.0);  // the message hides itself
  }
}

// A second tap during the hide must replace the target of the first, or the two screens would
// follow one another or overlap.
TEST_F(MenuScene, TwoButtonsTappedWithinOneHideShowOnlyTheSecondTarget) {
  StartServer();
  ReachMainMenu();
  ASSERT_TRUE(d().Tap(Panel("MainMenuPanel/SettingsButton")));
  // Three frames are about 0.05 s, so the hide begun by the first tap is still running when the
  // second one comes.
  d().StepFrames(3);
  ASSERT_TRUE(d().Tap(Panel("MainMenuPanel/CreditsButton")));
  bool settingsSeen = false;
  ASSERT_TRUE(StepUntil([&] {
    // The flag is updated in every frame of the wait and stays set, so even a brief appearance of
    // the settings panel is caught.
    settingsSeen = settingsSeen || Active("SettingsPanel");
    return UIMenuController::CurrentScreen == SCREEN_NAME::CREDITS_MENU;
  }));
  EXPECT_FALSE(settingsSeen);
  EXPECT_EQ(ActivePanels(), 1);
  EXPECT_EQ(Clicks(), 2);
}

// ---------------------------------------------------------------- matches

TEST_F(MenuScene, PrivateMatchIsListedLockedRefusesAWrongPasswordAndStartsOnTheRightOne) {
  StartServer();
  ReachMainMenu();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  // All three fields are typed with spaces around them. The listing below must show "Duel" and
  // "come in", and the password must work as "s3cret", so each one is trimmed before it is sent.
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomName"), "  Duel  "));
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomMsg"), " come in "));
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputPassword"), " s3cret "));
  Go(Panel("MpCreateRoomPanel/CreateButton"), SCREEN_NAME::MP_WAITING_ROOM_MENU);
  EXPECT_EQ(ActivePanels(), 1);

  // A second lobby client sees the match as another player would, which tests what the server
  // received and not what the form displays.
  testsupport::LobbyClient other;
  ASSERT_TRUE(other.connect(server_->port()));
  auto rooms = other.list();
  ASSERT_TRUE(rooms && rooms->size() == 1);
  const proto::ListedRoom& listed = rooms->front();
  EXPECT_EQ(*listed.metadata.find("roomName")->asString(), "Duel");
  EXPECT_EQ(*listed.metadata.find("roomMessage")->asString(), "come in");
  EXPECT_EQ(listed.metadata.find("isPrivate")->asBool(), true);
  EXPECT_EQ(listed.clients, 1u);
  EXPECT_EQ(listed.maxClients, 2u);

  // The same options with just the password varied, so the refusal below can have no other cause.
  auto joinOptions = [](const char* password) {
    return proto::Value::map({{"create", false}, {"password", password}, {"playerName", "Bob"}, {"countryCode", "fr"}});
  };
  auto refused = other.join(listed.roomId, joinOptions("wrong"));
  EXPECT_FALSE(refused.ok);
  auto accepted = other.join(listed.roomId, joinOptions("s3cret"));
  ASSERT_TRUE(accepted.ok) << accepted.error;
  testsupport::RoomClient room;
  // The lobby's acceptance does not yet put the player in the room. This second connection does,
  // and the match can start with it.
  ASSERT_TRUE(room.join(server_->port(), accepted.roomId, other.lastOptions(), other.clientId()));

  ASSERT_TRUE(StepUntil([&] { return InGameScene(SceneId::MultiPlayerGame); }));
  EXPECT_TRUE(room.waitFor("ready2StartEvent").has_value());
}

TEST_F(MenuScene, MatchListShowsSlotsAndLockAndJoinsWithThePassword) {
  StartServer();
  // Another player opens a private match.
  testsupport::LobbyClient creator;
  ASSERT_TRUE(creator.connect(server_->port()));
  auto created = creator.join(GameStrings::MULTI_PLAYER_ROOM,
                              proto::Value::map({{"create", true}, {"roomName", "Duel"}, {"roomMessage", "hi"},
                                                 {"password", "s3cret"}, {"playerName", "Bob"},
                                                 {"countryCode", "fr"}, {"pieceType", 1}, {"enableTurnTimeout", 0}}));
  ASSERT_TRUE(created.ok) << created.error;
  testsupport::RoomClient room;
  // The creator must be inside the room before the match is listed. Without this the wait for the
  // row would run out.
  ASSERT_TRUE(room.join(server_->port(), created.roomId, creator.lastOptions(), creator.clientId()));

  ReachMainMenu();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/JoinRoomButton"), SCREEN_NAME::MP_JOIN_ROOM_MENU);
  ASSERT_TRUE(StepUntil([&] { return Row("Duel") != nullptr; }));
  // The pointer is used up to the first tap. After the refetch the row is looked up again by name.
  UIRoomItem* row = Row("Duel");
  EXPECT_EQ(row->roomSlotsText->text, "1/2");
  EXPECT_EQ(row->roomMsgText->text, "hi");
  EXPECT_TRUE(row->lockIcon->activeInHierarchy());
  EXPECT_EQ(d().TextOf(Panel("MpJoinRoomPanel/ListRooms/LoadingText")), "");

  // Wrong password: refused, confirmed, and the list is fetched again.
  ASSERT_TRUE(TapObject(&row->gameObject()));
  d().RunFor(0.6);
  EXPECT_EQ(Dialogs().siDialogMessage->text, GameStrings::MSG_INPUT_PASSOWRD);
  ASSERT_TRUE(d().Type("DialogCanvas/SingleInputDialog/InputField", "wrong"));
  ASSERT_TRUE(d().Tap("DialogCanvas/SingleInputDialog/OkButton"));
  // The message is read immediately after OK, so it must be set at the tap and not when the server
  // answers.
  EXPECT_EQ(MessageText(), GameStrings::MSG_JOINING_MATCH);
  ASSERT_TRUE(StepUntil([&] { return InfoShown(); }));
  // Our server says why it refused: the player learns it was the password.
  EXPECT_EQ(Dialogs().infoDialogMessage->text, GameStrings::MSG_JOIN_WRONG_PASSWORD);
  // A refused join must release the pending state, otherwise the next tap on a row would be
  // ignored.
  EXPECT_FALSE(List().isPending());
  const unsigned fetches = List().fetchCount();
  ASSERT_TRUE(d().Tap("DialogCanvas/InfoDialog/OkButton"));
  EXPECT_EQ(List().fetchCount(), fetches + 1);  // fetching again (the answer may already be in)
  // Waits for the row and for a fully opaque list, because the refetch hides the content until the
  // answer is in.
  ASSERT_TRUE(StepUntil([&] { return Row("Duel") != nullptr && List().listRoomContentCanvasGroup->alpha == 1.0f; }));
  EXPECT_EQ(List().rows().size(), 1u);  // the row was reused
  d().RunFor(0.3);                        // the dialogs' dim layer goes

  // Right password: the joiner stays on the list until the match is ready,
  // then goes straight to the game scene.
  ASSERT_TRUE(TapObject(&Row("Duel")->gameObject()));
  d().RunFor(0.6);
  // The password has spaces around it here as well; it must be trimmed before the join is sent.
  ASSERT_TRUE(d().Type("DialogCanvas/SingleInputDialog/InputField", "  s3cret "));
  ASSERT_TRUE(d().Tap("DialogCanvas/SingleInputDialog/OkButton"));
  ASSERT_TRUE(StepUntil([&] { return InGameScene(SceneId::MultiPlayerGame); }));
  // The joiner must reach the game without passing through the waiting room, which is the
  // creator's screen.
  EXPECT_NE(UIMenuController::CurrentScreen, SCREEN_NAME::MP_WAITING_ROOM_MENU);
  EXPECT_TRUE(room.waitFor("ready2StartEvent").has_value());
}

TEST_F(MenuScene, SinglePlayerStartLoadsTheGameSceneOnReadyToStart) {
  StartServer();
  ReachMainMenu();
  Go(Panel("MainMenuPanel/SinglePlayerButton"), SCREEN_NAME::SINGLE_PLAYER_MENU);
  // The baseline is taken after Go, whose own tap has already clicked.
  const int clicks = Clicks();
  ASSERT_TRUE(d().Tap(Panel("SinglePlayerPanel/StartButton")));
  EXPECT_EQ(Clicks(), clicks);  // start makes no click of its own
  EXPECT_EQ(MessageText(), GameStrings::MSG_CREATING_MATCH);
  ASSERT_TRUE(StepUntil([&] { return InGameScene(SceneId::SinglePlayerGame); }));
}

// Leaving a match has two signals, the back button and the later report that the room was left.
// Either could show the multiplayer menu, and the test makes sure that it happens once and that
// the server's room is gone.
TEST_F(MenuScene, WaitingRoomBackLeavesTheMatchAndShowsTheMultiplayerMenuOnce) {
  StartServer();
  ReachMainMenu();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomName"), "Open"));
  Go(Panel("MpCreateRoomPanel/CreateButton"), SCREEN_NAME::MP_WAITING_ROOM_MENU);
  // The form is cleared once its screen has gone.
  EXPECT_EQ(d().TextOf(Panel("MpCreateRoomPanel/Window/InputRoomName")), "");

  auto* menu = d().Find("MenuCanvas/MenuController")->GetComponent<UIMenuController>();
  int shows = 0;
  // The subscription is made just before the back, so the visit to the multiplayer menu on the way
  // here is not counted.
  auto counter = menu->OnShowMpMainMenu.Add([&] { ++shows; });
  Go(Panel("MpWaitingRoomPanel/BackButton"), SCREEN_NAME::MP_MAIN_MENU);
  d().RunFor(1.0);  // the room-left report comes after the back
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(ActivePanels(), 1);

  testsupport::LobbyClient other;
  ASSERT_TRUE(other.connect(server_->port()));
  auto rooms = other.list();
  ASSERT_TRUE(rooms);
  EXPECT_TRUE(rooms->empty());
}

// The real server ends a room only once both players were in it, which takes
// the creator out of the waiting room; the reports are raised here directly.
TEST_F(MenuScene, WaitingRoomReturnsOnAnEndWithoutWinnerAndIgnoresOtherResults) {
  StartServer();
  ReachMainMenu();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomName"), "Open"));
  Go(Panel("MpCreateRoomPanel/CreateButton"), SCREEN_NAME::MP_WAITING_ROOM_MENU);

  // Each case misses one half of the condition for going back: the first is an end of game but
  // names a winner, the other two have no winner but are other events.
  const struct {
    GAME_EVENTS e;
    const char* winner;
  } ignored[] = {{GAME_EVENTS::END_GAME, "someone"}, {GAME_EVENTS::WIN_LOST, ""}, {GAME_EVENTS::GAME_DRAW, ""}};
  for (const auto& r : ignored) {
    NetworkManager::OnGameOverEvent.Raise(r.e, r.winner, {0, 0}, Vector3(-1, -1, -1));
    d().RunFor(0.5);
    EXPECT_TRUE(Active("MpWaitingRoomPanel")) << static_cast<int>(r.e) << " " << r.winner;
    EXPECT_TRUE(Connected());
  }
  testsupport::LobbyClient other;
  ASSERT_TRUE(other.connect(server_->port()));
  auto rooms = other.list();
  // The room is still listed, so the three reports neither changed the screen nor made the client
  // leave the match.
  ASSERT_TRUE(rooms && rooms->size() == 1);

  // An end of game with an empty winner is the one combination that has to take the player back.
  NetworkManager::OnGameOverEvent.Raise(GAME_EVENTS::END_GAME, "", {0, 0}, Vector3(-1, -1, -1));
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MP_MAIN_MENU; }));
  EXPECT_EQ(ActivePanels(), 1);
  // The client's leave reaches the server some time later, so the list is asked for repeatedly
  // until the room has gone.
  ASSERT_TRUE(StepUntil([&] {
    auto now = other.list();
    return now && now->empty();
  }, 300));
}

// ---------------------------------------------------------------- time-outs

// A lobby that names the client and then answers nothing but what the test sends.
class SilentLobby : public MenuScene {
 protected:
  // Plays the server's part up to the main menu. The first connection to arrive is the lobby, and
  // the client counts as connected once it has been told its id, so that frame must be sent before
  // the wait.
  void Open() {
    SaveUserName("Ann");
    Launch("ws://127.0.0.1:" + std::to_string(server.port()));
    TapToPlay();
    peer = server.nextPeer();
    ASSERT_TRUE(peer);
    peer->send(proto::encodeFrame(proto::UserIdFrame{"silent-client"}));
    ASSERT_TRUE(StepUntil([&] { return Connected(); }));
    ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MAIN_MENU; }));
  }
  // The next lobby request of the client, decoded.
  std::optional<proto::LobbyToServer> Request() {
    // Up to 300 rounds, each waiting at most 5 ms of real time and then stepping one frame. A
    // missing request thus costs about 1.5 s of real time and 5 s of game time.
    for (int i = 0; i < 300; ++i) {
      if (auto bytes = peer->next(5ms)) {
        // Messages that do not decode as a lobby request are passed over, and the loop goes on to
        // the next one.
        auto decoded = proto::decodeLobbyToServer(*bytes);
        if (decoded) return decoded.frame;
      }
      // The client does its work in frames, so without this step a request that is still to be
      // sent would never come.
      d().Step();
    }
    return std::nullopt;
  }

  // The peer refuses the upgrade of room connections (paths "/r...") while set.
  std::shared_ptr<std::atomic<bool>> refuseRooms = std::make_shared<std::atomic<bool>>(false);
  // Member initialisers run in order of declaration, so refuseRooms must be declared above for
  // this lambda to copy it. The callback shares ownership of the flag and can read it from the
  // server's side for as long as it exists.
  testnet::Server server{[r = refuseRooms] {
    testnet::ServerOptions o;
    // rfind with position 0 is a prefix test. An empty string lets the connection through; a
    // non-empty one is the raw HTTP answer sent in place of the upgrade.
    o.refuse = [r](const std::string& target) {
      return *r && target.rfind("/r", 0) == 0
                 ? std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                 : std::string();
    };
    return o;
  }()};
  // The lobby connection taken in Open. Room connections arrive as further peers and are fetched
  // with RoomPeer.
  std::shared_ptr<testnet::Peer> peer;

  // Accepts the next join request as room `roomId`; false when none came.
  bool AcceptJoin(const std::string& roomId) {
    // Takes the next request off the queue, whatever it is. If it is not a join it is lost, so
    // earlier requests have to be read first.
    auto request = Request();
    if (!request || !std::holds_alternative<proto::JoinRequestFrame>(*request)) return false;
    // The acceptance has to carry the id of the request it answers. A join without a usable id
    // cannot be answered and counts as none.
    const auto* id = std::get<proto::JoinRequestFrame>(*request).options.find("requestId");
    if (id == nullptr || !id->asUInt()) return false;
    peer->send(proto::encodeFrame(proto::JoinAcceptFrame{roomId, *id->asUInt()}));
    return true;
  }
  // The room connection the client opens next, stepping frames meanwhile.
  std::shared_ptr<testnet::Peer> RoomPeer() {
    std::shared_ptr<testnet::Peer> room;
    // The assignment inside the condition keeps the peer that ends the wait. When 300 frames bring
    // none, room stays null and the caller's assertion reports it.
    StepUntil([&] { return (room = server.nextPeer(1ms)) != nullptr; }, 300);
    return room;
  }
  // Frames of 1/60 s paced in real time until `done`; false after a second.
  bool WithinASecond(const std::function<bool()>& done) {
    // The sleep keeps game time and real time in step: 61 rounds of 16 ms are about a second. A
    // success here therefore cannot come from the 30 s time-out.
    for (int i = 0; i <= 60; ++i) {
      if (done()) return true;
      d().Step();
      std::this_thread::sleep_for(16ms);
    }
    return false;
  }
};

// Creation has its own limit of 30 s for a server that says nothing. Afterwards the form must
// still be filled in, so that the player can try again without typing.
TEST_F(SilentLobby, CreatingAMatchGivesUpAfterThirtySecondsAndKeepsTheForm) {
  Open();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomName"), "Duel"));
  ASSERT_TRUE(d().Tap(Panel("MpCreateRoomPanel/CreateButton")));
  // Reading the request proves that the creation was sent and left unanswered, which is the state
  // the time-out is about.
  auto request = Request();
  ASSERT_TRUE(request && std::holds_alternative<proto::JoinRequestFrame>(*request));
  auto* screen = d().Find(Panel("MpCreateRoomPanel"))->GetComponent<UICreateMultiPlayerMatch>();
  EXPECT_EQ(MessageText(), GameStrings::MSG_CREATING_MATCH);

  // Brackets the limit: still pending after 29.5 s and given up after 30.5 s, plus the few frames
  // spent reading the request.
  d().RunFor(29.5);
  EXPECT_TRUE(screen->isPending());
  EXPECT_FALSE(InfoShown());
  d().RunFor(1.0);
  EXPECT_FALSE(screen->isPending());
  ASSERT_TRUE(StepUntil([&] { return InfoShown(); }));
  EXPECT_EQ(Dialogs().infoDialogMessage->text, GameStrings::MSG_CREATE_MATCH_ERROR);
  // The "creating" message must be closed when the error dialog appears, or the two would lie on
  // top of each other.
  EXPECT_LT(Dialogs().msgDialogTween->progress(), 0.01f);
  EXPECT_EQ(d().TextOf(Panel("MpCreateRoomPanel/Window/InputRoomName")), "Duel");
  EXPECT_EQ(UIMenuController::CurrentScreen, SCREEN_NAME::MP_CREATE_ROOM_MENU);
}

TEST_F(SilentLobby, JoiningAMatchGivesUpAfterThirtySecondsAndRefetchesOnOk) {
  Open();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/JoinRoomButton"), SCREEN_NAME::MP_JOIN_ROOM_MENU);
  EXPECT_EQ(d().TextOf(Panel("MpJoinRoomPanel/ListRooms/LoadingText")), GameStrings::MSG_FETCH_DATA_FROM_SERVER);

  // Expects the next request to be for the list and answers with one public match. The request id
  // is copied into the reply so that the client can match the two.
  auto answerList = [&] {
    auto request = Request();
    ASSERT_TRUE(request && std::holds_alternative<proto::RoomListRequestFrame>(*request));
    proto::RoomListFrame reply;
    reply.requestId = std::get<proto::RoomListRequestFrame>(*request).requestId;
    proto::ListedRoom slow;
    slow.roomId = "slow-room";
    slow.clients = 1;
    slow.maxClients = 2;
    slow.metadata = proto::Value::map({{"roomName", "Slow"}, {"roomMessage", ""}, {"isPrivate", false}});
    reply.rooms.push_back(slow);
    peer->send(proto::encodeFrame(reply));
  };
  answerList();
  ASSERT_TRUE(StepUntil([&] { return Row("Slow") != nullptr; }));
  EXPECT_FALSE(Row("Slow")->lockIcon->activeInHierarchy());

  ASSERT_TRUE(TapObject(&Row("Slow")->gameObject()));
  // Takes the join off the queue and leaves it unanswered.
  auto join = Request();
  ASSERT_TRUE(join && std::holds_alternative<proto::JoinRequestFrame>(*join));
  EXPECT_EQ(MessageText(), GameStrings::MSG_JOINING_MATCH);
  // The joining message's dim layer covers the list; behind it a second join
  // and the back button are refused as well.
  EXPECT_FALSE(d().IsTappable(Panel("MpJoinRoomPanel/BackButton")));
  // Calls the handlers directly, because a tap could not reach them through the dim layer. The
  // pending state itself must refuse them.
  Row("Slow")->OnClickJoin();
  List().OnClickBack();
  // 29.0 s and then 1.5 s more place the checks on either side of the 30 s limit.
  d().RunFor(29.0);
  EXPECT_TRUE(List().isPending());
  EXPECT_TRUE(Active("MpJoinRoomPanel"));
  d().RunFor(1.5);
  EXPECT_FALSE(List().isPending());
  ASSERT_TRUE(StepUntil([&] { return InfoShown(); }));
  EXPECT_EQ(Dialogs().infoDialogMessage->text, GameStrings::MSG_JOIN_MATCH_ERROR);
  ASSERT_TRUE(d().Tap("DialogCanvas/InfoDialog/OkButton"));
  answerList();  // OK asked for the list again (and nothing else was sent meanwhile)
}

// A room can fail after the lobby has accepted the creation. Each of the three ways must end the
// wait within a second, keep the form and leave the screen ready for another attempt, which the
// next round of the loop makes.
TEST_F(SilentLobby, CreateScreenFailsAtOnceWhenItsRoomIsRefusedErrsOrCloses) {
  Open();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomName"), "Duel"));
  auto* screen = d().Find(Panel("MpCreateRoomPanel"))->GetComponent<UICreateMultiPlayerMatch>();
  // Each entry pairs a label for failure messages with the action that breaks the room. The last
  // two first need the connection the client opens; the first has to prevent it.
  const std::vector<std::pair<const char*, std::function<void()>>> failures = {
      {"refused upgrade", [&] { *refuseRooms = true; }},
      {"room error", [&] {
         auto room = RoomPeer();
         ASSERT_TRUE(room);
         room->send(proto::encodeFrame(proto::RoomErrorFrame{"seat taken"}));
       }},
      {"closed with 4000", [&] {
         auto room = RoomPeer();
         ASSERT_TRUE(room);
         room->close(4000);
       }},
  };
  for (const auto& [what, fail] : failures) {
    ASSERT_TRUE(d().Tap(Panel("MpCreateRoomPanel/CreateButton"))) << what;
    // Holds in each round only if the failure before it has cleared the pending state.
    ASSERT_TRUE(screen->isPending());
    // The ids are built from the first letter of the label: "rr", "rr" and "rc".
    ASSERT_TRUE(AcceptJoin("r" + std::string(what).substr(0, 1))) << what;
    // Runs directly after the acceptance was sent, with no frame stepped in between.
    fail();
    EXPECT_TRUE(WithinASecond([&] { return !screen->isPending() && InfoShown(); })) << what;
    EXPECT_EQ(Dialogs().infoDialogMessage->text, GameStrings::MSG_CREATE_MATCH_ERROR) << what;
    EXPECT_EQ(UIMenuController::CurrentScreen, SCREEN_NAME::MP_CREATE_ROOM_MENU) << what;
    EXPECT_EQ(d().TextOf(Panel("MpCreateRoomPanel/Window/InputRoomName")), "Duel") << what;
    *refuseRooms = false;
    // The dialog covers the form, so it has to be closed before the create button can be tapped
    // again.
    ASSERT_TRUE(d().Tap("DialogCanvas/InfoDialog/OkButton"));
    d().RunFor(0.3);
  }
}

// When the client stops waiting, the server may still accept the join later. The client must then
// not open the room, or the player would be pulled into a match already reported as failed.
TEST_F(SilentLobby, AJoinGivenUpIsLeftAndItsLateAcceptanceSeatsNobody) {
  Open();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/JoinRoomButton"), SCREEN_NAME::MP_JOIN_ROOM_MENU);
  // Takes the list request off the queue, so that the next one read is the join.
  auto request = Request();
  ASSERT_TRUE(request && std::holds_alternative<proto::RoomListRequestFrame>(*request));
  // The list was never answered and has no rows to tap, so the join is made directly.
  List().JoinRoom("late-room", "");
  auto join = Request();
  ASSERT_TRUE(join && std::holds_alternative<proto::JoinRequestFrame>(*join));
  d().RunFor(30.5);
  ASSERT_TRUE(StepUntil([&] { return InfoShown(); }));
  EXPECT_EQ(Dialogs().infoDialogMessage->text, GameStrings::MSG_JOIN_MATCH_ERROR);

  // The server's answer comes after all: no room connection, no game scene.
  const auto* id = std::get<proto::JoinRequestFrame>(*join).options.find("requestId");
  peer->send(proto::encodeFrame(proto::JoinAcceptFrame{"late-room", *id->asUInt()}));
  // The log line shows that the late answer was received and dropped. Without this wait, the
  // checks below could pass simply because nothing had arrived yet.
  ASSERT_TRUE(StepUntil([&] { return d().log().Contains(engine::LogLevel::Info, "already left"); }));
  // No new connection within 200 ms of real time means that the accepted room was not opened.
  EXPECT_EQ(server.nextPeer(200ms), nullptr);
  d().RunFor(1.0);
  EXPECT_TRUE(InGameScene(SceneId::Menu) || d().engine().activeSceneIndex() == 0);
  EXPECT_EQ(UIMenuController::CurrentScreen, SCREEN_NAME::MP_JOIN_ROOM_MENU);
}

TEST_F(SilentLobby, AJoinFailsAtOnceWhenItsRoomIsRefused) {
  Open();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/JoinRoomButton"), SCREEN_NAME::MP_JOIN_ROOM_MENU);
  auto request = Request();
  ASSERT_TRUE(request && std::holds_alternative<proto::RoomListRequestFrame>(*request));
  *refuseRooms = true;
  // The flag is set before the join, so the lobby accepts and the room connection is then turned
  // away.
  List().JoinRoom("r-full", "");
  ASSERT_TRUE(AcceptJoin("r-full"));
  EXPECT_TRUE(WithinASecond([&] { return !List().isPending() && InfoShown(); }));
  EXPECT_EQ(Dialogs().infoDialogMessage->text, GameStrings::MSG_JOIN_MATCH_ERROR);
}

// The creator is already seated when the room goes away. The screen has to explain it and go back,
// as no opponent can come any more.
TEST_F(SilentLobby, WaitingRoomSaysSoAndReturnsWhenTheServerClosesTheRoom) {
  Open();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomName"), "Duel"));
  ASSERT_TRUE(d().Tap(Panel("MpCreateRoomPanel/CreateButton")));
  ASSERT_TRUE(AcceptJoin("r1"));
  auto room = RoomPeer();
  ASSERT_TRUE(room);
  // Tells the client that it is seated, which is what moves it from the create form to the waiting
  // room.
  room->send(proto::encodeFrame(proto::RoomJoinedFrame{"me"}));
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MP_WAITING_ROOM_MENU; }));
  room->close(4000);
  EXPECT_TRUE(WithinASecond([&] { return InfoShown(); }));
  EXPECT_EQ(Dialogs().infoDialogMessage->text, GameStrings::MSG_MATCH_CLOSED_BY_SERVER);
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MP_MAIN_MENU; }));
}

// Runs through lists of 5, 3, 7 and 0 matches. Rows are created when there are too few and hidden
// when there are too many, so their number never shrinks: 5, 5, 7, 7.
TEST_F(SilentLobby, MatchListReusesItsRowsAcrossFetches) {
  Open();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  // Must be called on the multiplayer menu. It opens the list and answers the request with the
  // given number of matches, named after count and index, as in "Match 5.3"; those with an odd
  // index are private.
  auto fetch = [&](int count) {
    Go(Panel("MpMainMenuPanel/Window/JoinRoomButton"), SCREEN_NAME::MP_JOIN_ROOM_MENU);
    auto request = Request();
    ASSERT_TRUE(request && std::holds_alternative<proto::RoomListRequestFrame>(*request));
    proto::RoomListFrame reply;
    reply.requestId = std::get<proto::RoomListRequestFrame>(*request).requestId;
    for (int i = 0; i < count; ++i) {
      proto::ListedRoom r;
      r.roomId = "room-" + std::to_string(i);
      r.clients = 1;
      r.maxClients = 2;
      r.metadata = proto::Value::map(
          {{"roomName", "Match " + std::to_string(count) + "." + std::to_string(i)}, {"roomMessage", ""},
           {"isPrivate", i % 2 == 1}});
      reply.rooms.push_back(r);
    }
    peer->send(proto::encodeFrame(reply));
    ASSERT_TRUE(StepUntil([&] { return List().listRoomContentCanvasGroup->alpha == 1.0f; }));
  };
  // Counts the rows switched on. The size of rows() also includes the ones kept for reuse.
  auto activeRows = [&] {
    int n = 0;
    for (auto& row : List().rows()) n += row && row->activeSelf();
    return n;
  };

  fetch(5);
  EXPECT_EQ(List().rows().size(), 5u);
  // Index 3 is odd, so this match is private and must show its lock.
  EXPECT_TRUE(List().rows()[3]->GetComponent<UIRoomItem>()->lockIcon->activeSelf());
  Go(Panel("MpJoinRoomPanel/BackButton"), SCREEN_NAME::MP_MAIN_MENU);
  // Leaving makes the list transparent. That is what lets the next fetch wait for alpha 1 without
  // being satisfied by the old content.
  EXPECT_EQ(List().listRoomContentCanvasGroup->alpha, 0.0f);

  fetch(3);
  EXPECT_EQ(List().rows().size(), 5u);
  EXPECT_EQ(activeRows(), 3);
  // The reused rows must carry the new names. "Match 5.0" here would mean that a row was shown
  // without being filled again.
  EXPECT_EQ(List().rows()[0]->GetComponent<UIRoomItem>()->roomName, "Match 3.0");
  EXPECT_EQ(List().rows()[2]->GetComponent<UIRoomItem>()->roomNameText->text, "Match 3.2");
  Go(Panel("MpJoinRoomPanel/BackButton"), SCREEN_NAME::MP_MAIN_MENU);

  fetch(7);
  EXPECT_EQ(List().rows().size(), 7u);
  EXPECT_EQ(activeRows(), 7);
  Go(Panel("MpJoinRoomPanel/BackButton"), SCREEN_NAME::MP_MAIN_MENU);

  // With no matches the five or seven old rows must all be hidden, and a text takes their place.
  fetch(0);
  EXPECT_EQ(activeRows(), 0);
  EXPECT_EQ(d().TextOf(Panel("MpJoinRoomPanel/ListRooms/LoadingText")), GameStrings::MSG_NO_MATCH_FOUND);
}

// Three rules of the create form in one visit: leaving resets it, a blank name is refused before
// anything is sent, and a second creation during a pending one sends nothing.
TEST_F(SilentLobby, CreateFormRefusesABlankNameSendsOneRequestAndResetsWhenLeft) {
  Open();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  const std::string win = Panel("MpCreateRoomPanel/Window/");
  auto* piece = d().Get<engine::ui::Dropdown>(win + "DropdownSelectPlayer");
  auto* timed = d().Get<engine::ui::Toggle>(win + "EnableTurnTimeoutToggle");
  auto* screen = d().Find(Panel("MpCreateRoomPanel"))->GetComponent<UICreateMultiPlayerMatch>();

  // Changed controls come back as defaults after the screen was left.
  ASSERT_TRUE(d().Type(win + "InputRoomMsg", "hello"));
  // Both values differ from the defaults, 0 and on, so the checks after coming back prove a reset.
  piece->SetValue(1);
  timed->SetIsOn(false);
  Go(Panel("MpCreateRoomPanel/BackButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  EXPECT_EQ(d().TextOf(win + "InputRoomMsg"), "");
  EXPECT_EQ(piece->value(), 0);
  EXPECT_TRUE(timed->isOn);

  ASSERT_TRUE(d().Type(win + "InputRoomName", "   "));
  int clicks = Clicks();
  ASSERT_TRUE(d().Tap(Panel("MpCreateRoomPanel/CreateButton")));
  EXPECT_EQ(Clicks(), clicks + 1);
  EXPECT_FALSE(screen->isPending());
  ASSERT_TRUE(StepUntil([&] { return InfoShown(); }));
  EXPECT_EQ(Dialogs().infoDialogMessage->text, GameStrings::MSG_ROOM_NAME_EMPTY_ERROR);
  ASSERT_TRUE(d().Tap("DialogCanvas/InfoDialog/OkButton"));
  d().RunFor(0.3);

  // SetText replaces the three blanks left from the refused attempt.
  d().Find(win + "InputRoomName")->GetComponent<engine::ui::InputField>()->SetText("Duel");
  ASSERT_TRUE(d().Tap(Panel("MpCreateRoomPanel/CreateButton")));
  EXPECT_TRUE(screen->isPending());
  clicks = Clicks();
  screen->CreateMatch();  // behind the message's dim layer, as a second tap would
  // The second call is heard as a click but must not send, which the loop below checks.
  EXPECT_EQ(Clicks(), clicks + 1);
  auto first = Request();
  ASSERT_TRUE(first && std::holds_alternative<proto::JoinRequestFrame>(*first));
  // Gives a second request 20 frames and up to 100 ms of real time to arrive. One is sent during a
  // frame, so stepping is as important as waiting.
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(peer->next(5ms).has_value()) << "a second creation request";
    d().Step();
  }
}

TEST_F(SilentLobby, SecondStartWhilePendingDoesNothing) {
  Open();
  Go(Panel("MainMenuPanel/SinglePlayerButton"), SCREEN_NAME::SINGLE_PLAYER_MENU);
  auto* screen = d().Find(Panel("SinglePlayerPanel"))->GetComponent<UICreateSinglePlayerMatch>();
  const int clicks = Clicks();
  ASSERT_TRUE(d().Tap(Panel("SinglePlayerPanel/StartButton")));
  // A direct call stands for a second tap that the message's dim layer would stop. Unlike the
  // create form, neither start makes a click.
  screen->StartMatch();
  EXPECT_EQ(Clicks(), clicks);
  auto first = Request();
  ASSERT_TRUE(first && std::holds_alternative<proto::JoinRequestFrame>(*first));
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(peer->next(5ms).has_value()) << "a second creation request";
    d().Step();
  }
  // The single-player wait also gives up after 30 s and leaves.
  d().RunFor(30.5);
  // The clock has passed 30 s by now, so the player must be free to start again.
  EXPECT_FALSE(screen->isPending());
  ASSERT_TRUE(StepUntil([&] { return InfoShown(); }));
  EXPECT_EQ(Dialogs().infoDialogMessage->text, GameStrings::MSG_CREATE_MATCH_ERROR);
}

// Coming back from a match loads the menu scene a second time. It must then go to a normal screen
// and must not connect, sign in or start the music by itself.
TEST_F(MenuScene, MenuLoadedAgainSkipsTheSplashAndStartsNothing) {
  StartServer();
  UIMenuController::CurrentScreen = SCREEN_NAME::MP_JOIN_ROOM_MENU;  // as after a match
  Launch(server_->url());
  d().StepFrames(2);
  EXPECT_FALSE(Active("SplashPanel"));
  EXPECT_TRUE(Active("LoginPanel"));  // no saved name
  EXPECT_EQ(ActivePanels(), 1);
  d().RunFor(1.0);
  // The value set before the launch is replaced once the login form has finished showing.
  EXPECT_EQ(UIMenuController::CurrentScreen, SCREEN_NAME::LOGIN_MENU);
  EXPECT_FALSE(Connected());
  EXPECT_TRUE(d().audio().CallsOf(Op::PlayMusic).empty());
  const auto& calls = kit_->calls();
  EXPECT_FALSE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.find("Authenticate") == 0; }));
}

// Code that reads the current screen during a transition gets the old one, even though the new
// panel is already active. Waiting for the value, as Go does, therefore waits for the whole
// transition.
TEST_F(MenuScene, CurrentScreenKeepsThePreviousValueUntilTheShowEnds) {
  StartServer();
  ReachMainMenu();
  ASSERT_TRUE(d().Tap(Panel("MainMenuPanel/CreditsButton")));
  d().RunFor(0.3);  // hide over, show under way
  EXPECT_TRUE(Active("CreditsPanel"));
  EXPECT_FALSE(Active("MainMenuPanel"));
  EXPECT_EQ(UIMenuController::CurrentScreen, SCREEN_NAME::MAIN_MENU);
  d().RunFor(0.6);
  EXPECT_EQ(UIMenuController::CurrentScreen, SCREEN_NAME::CREDITS_MENU);
}

// Quitting is only a request flag on the engine, so the test can go on after it and check both
// answers to the question.
TEST_F(MenuScene, ExitConfirmationQuitsOnOkOnly) {
  StartServer();
  ReachMainMenu();
  ASSERT_TRUE(d().Tap(Panel("MainMenuPanel/ExitButton")));
  d().RunFor(0.6);
  EXPECT_EQ(Dialogs().confirmDialogMessage->text, GameStrings::MSG_CONFIRM_QUIT_GAME);
  ASSERT_TRUE(d().Tap("DialogCanvas/ConfirmDialog/CancelButton"));
  d().RunFor(0.3);
  EXPECT_FALSE(d().engine().quitRequested());
  EXPECT_TRUE(Active("MainMenuPanel"));
  // Asks again after the cancel, which also shows that the first dialog was fully closed.
  ASSERT_TRUE(d().Tap(Panel("MainMenuPanel/ExitButton")));
  d().RunFor(0.6);
  ASSERT_TRUE(d().Tap("DialogCanvas/ConfirmDialog/OkButton"));
  EXPECT_TRUE(d().engine().quitRequested());
}

// ---------------------------------------------------------------- settings

TEST_F(MenuScene, SettingsAreSavedAndShownAgainAndBackDropsChanges) {
  // The pointers to the controls stay valid over the visits below, because the menu scene is not
  // loaded again in between.
  StartServer();
  ReachMainMenu();
  Go(Panel("MainMenuPanel/SettingsButton"), SCREEN_NAME::SETTINGS_MENU);
  const std::string win = Panel("SettingsPanel/Window/");
  auto* music = d().Get<engine::ui::Toggle>(win + "BgmEnableToggle");
  auto* fxVolume = d().Get<engine::ui::Slider>(win + "SoundFxVolumeSlider");
  ASSERT_TRUE(music && music->isOn);
  const int clicks = Clicks();
  auto* musicVolume = d().Get<engine::ui::Slider>(win + "BgmVolumeSlider");
  ASSERT_TRUE(d().audio().IsMusicPlaying());
  EXPECT_TRUE(musicVolume->IsInteractable());
  ASSERT_TRUE(d().Tap(win + "BgmEnableToggle"));
  EXPECT_FALSE(music->isOn);
  EXPECT_EQ(Clicks(), clicks + 1);
  // The switch is heard at once, and the music volume has nothing to set while it is off.
  EXPECT_FALSE(d().audio().IsMusicPlaying());
  EXPECT_FALSE(musicVolume->IsInteractable());
  // Set directly and not stored yet; the tap on save is what writes it.
  fxVolume->SetValue(0.4f);
  ASSERT_TRUE(d().Tap(Panel("SettingsPanel/SaveButton")));
  EXPECT_FALSE(PersistentData::bgmEnable);
  // The fallback of 1.0 differs from the expected value, so a setting that was not stored fails
  // the check. The same goes for the fallback of 1 in the next line.
  EXPECT_FLOAT_EQ(engine::Prefs::Default().GetFloat(GameStrings::PREF_SOUNDFX_VOLUME, 1.0f), 0.4f);
  EXPECT_EQ(engine::Prefs::Default().GetInt(GameStrings::PREF_BGM_ENABLE, 1), 0);
  EXPECT_FALSE(d().audio().IsMusicPlaying());
  EXPECT_TRUE(Active("SettingsPanel"));  // save stays on the screen

  // A change left with back is not stored, and the next visit shows the saved values.
  Go(Panel("SettingsPanel/BackButton"), SCREEN_NAME::MAIN_MENU);
  Go(Panel("MainMenuPanel/SettingsButton"), SCREEN_NAME::SETTINGS_MENU);
  // The second visit must load the stored values into the controls: music off and effects at 0.4.
  EXPECT_FALSE(music->isOn);
  EXPECT_FLOAT_EQ(fxVolume->value(), 0.4f);
  fxVolume->SetValue(0.9f);
  // Back with an unsaved change asks first; cancel stays with the change.
  ASSERT_TRUE(d().Tap(Panel("SettingsPanel/BackButton")));
  d().RunFor(0.6);
  EXPECT_EQ(Dialogs().confirmDialogMessage->text, GameStrings::MSG_CONFIRM_DISCARD_SETTINGS);
  ASSERT_TRUE(d().Tap("DialogCanvas/ConfirmDialog/CancelButton"));
  d().RunFor(0.6);
  EXPECT_EQ(UIMenuController::CurrentScreen, SCREEN_NAME::SETTINGS_MENU);
  EXPECT_FLOAT_EQ(fxVolume->value(), 0.9f);
  ASSERT_TRUE(d().Tap(Panel("SettingsPanel/BackButton")));
  d().RunFor(0.6);
  // OK in the question discards the change and carries out the back, so this tap ends on the main
  // menu.
  Go("DialogCanvas/ConfirmDialog/OkButton", SCREEN_NAME::MAIN_MENU);
  // 0.9 was refused and must have reached neither the preferences nor, below, the slider on the
  // next visit.
  EXPECT_FLOAT_EQ(engine::Prefs::Default().GetFloat(GameStrings::PREF_SOUNDFX_VOLUME, 1.0f), 0.4f);
  Go(Panel("MainMenuPanel/SettingsButton"), SCREEN_NAME::SETTINGS_MENU);
  EXPECT_FLOAT_EQ(fxVolume->value(), 0.4f);
}

// "Confirm moves" is off until the player turns it on and saves.
TEST_F(MenuScene, ConfirmMovesIsOffByDefaultAndSavedWhenTurnedOn) {
  StartServer();
  ReachMainMenu();
  Go(Panel("MainMenuPanel/SettingsButton"), SCREEN_NAME::SETTINGS_MENU);
  const std::string toggle = Panel("SettingsPanel/Window/ConfirmMovesToggle");
  auto* confirm = d().Get<engine::ui::Toggle>(toggle);
  ASSERT_TRUE(confirm);
  EXPECT_FALSE(confirm->isOn);
  // The cached value is checked next to the toggle, because the two could disagree.
  EXPECT_FALSE(PersistentData::confirmMovesEnable);
  ASSERT_TRUE(d().Tap(toggle));
  EXPECT_TRUE(confirm->isOn);
  ASSERT_TRUE(d().Tap(Panel("SettingsPanel/SaveButton")));
  EXPECT_TRUE(PersistentData::confirmMovesEnable);
  // The fallback is 0, so reading 1 proves that the setting was written.
  EXPECT_EQ(engine::Prefs::Default().GetInt(GameStrings::PREF_CONFIRM_MOVES_ENABLE, 0), 1);
  PersistentData::confirmMovesEnable = false;  // the cache is process-wide
}

// ---------------------------------------------------------------- connection loss

TEST_F(MenuScene, LostServerShowsTheDialogAndAReconnectReturnsToTheMainMenu) {
  StartServer();
  ReachMainMenu();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  // Remembers which canvas object is loaded. A different id under the same path later shows that
  // the scene was loaded again.
  const uint64_t sceneBefore = d().Find("MenuCanvas")->instanceId();

  ASSERT_TRUE(server_->Stop());
  auto* dialog = UIConnectionErrorDialog::Instance();
  ASSERT_TRUE(StepUntil([&] { return dialog->fadeBackground->activeSelf(); }));
  EXPECT_FALSE(Connected());
  // Lets the dialog finish opening before its text and button are examined.
  d().RunFor(0.6);
  EXPECT_EQ(dialog->errorDialogMessage->text, GameStrings::MSG_CONNECT_TO_SERVER_ERROR);
  EXPECT_TRUE(d().IsInteractable("UIConnectionErrorDialog/ErrorDialog/ReconnectButton"));

  // A reconnect while the server is down fails and offers the button again.
  ASSERT_TRUE(d().Tap("UIConnectionErrorDialog/ErrorDialog/ReconnectButton"));
  EXPECT_EQ(dialog->errorDialogMessage->text, GameStrings::MSG_CONNECTING_TO_SERVER);
  // The button is locked during an attempt, so a second one cannot be started on top of it.
  EXPECT_FALSE(d().IsInteractable("UIConnectionErrorDialog/ErrorDialog/ReconnectButton"));
  ASSERT_TRUE(StepUntil([&] { return d().IsInteractable("UIConnectionErrorDialog/ErrorDialog/ReconnectButton"); }));
  EXPECT_EQ(dialog->errorDialogMessage->text, GameStrings::MSG_CONNECT_TO_SERVER_ERROR);

  // The same server comes back before the next attempt, so the url the client was launched with
  // still holds.
  ASSERT_TRUE(server_->Restart());
  ASSERT_TRUE(d().Tap("UIConnectionErrorDialog/ErrorDialog/ReconnectButton"));
  ASSERT_TRUE(StepUntil([&] { return Connected(); }));
  // Not on the main menu: the menu scene is loaded again and opens there.
  ASSERT_TRUE(StepUntil([&] {
    // During the reload there can be a moment without a canvas, hence the null check before its id
    // is read.
    engine::GameObject* canvas = d().Find("MenuCanvas");
    return canvas && canvas->instanceId() != sceneBefore &&
           UIMenuController::CurrentScreen == SCREEN_NAME::MAIN_MENU;
  }));
  EXPECT_FALSE(Active("SplashPanel"));
  ASSERT_TRUE(StepUntil([&] { return !dialog->fadeBackground->activeSelf(); }));
  // The text remains after the dialog has closed and shows that it ended with the success message.
  EXPECT_EQ(dialog->errorDialogMessage->text, GameStrings::MSG_CONNECTED_TO_SERVER);
  EXPECT_EQ(PersistentData::Instance()->GetMyUserName(), "Ann");
}

// A client started with no server at all is never stuck behind the dialog.
TEST_F(MenuScene, WithNoServerTheDialogSaysAnAttemptFailedAndLeadsToTheMainMenu) {
  SaveUserName("Ann");
  Launch("ws://127.0.0.1:9");  // nothing listens there
  TapToPlay();
  auto* dialog = UIConnectionErrorDialog::Instance();
  ASSERT_TRUE(StepUntil([&] { return dialog->fadeBackground->activeSelf(); }));
  d().RunFor(0.6);
  EXPECT_EQ(dialog->errorDialogMessage->text, GameStrings::MSG_CONNECT_TO_SERVER_ERROR);
  // The first failure came from the start and not from the button, so the line about a failed
  // reconnect must still be empty.
  EXPECT_EQ(d().TextOf("UIConnectionErrorDialog/ErrorDialog/Status"), "");

  ASSERT_TRUE(d().Tap("UIConnectionErrorDialog/ErrorDialog/ReconnectButton"));
  ASSERT_TRUE(StepUntil([&] { return d().IsInteractable("UIConnectionErrorDialog/ErrorDialog/ReconnectButton"); }));
  EXPECT_EQ(dialog->errorDialogMessage->text, GameStrings::MSG_CONNECT_TO_SERVER_ERROR);
  // The main text is the same as before the attempt. This line is what tells the player that the
  // button did something.
  EXPECT_EQ(d().TextOf("UIConnectionErrorDialog/ErrorDialog/Status"), GameStrings::MSG_RECONNECT_FAILED);

  ASSERT_TRUE(d().IsTappable("UIConnectionErrorDialog/ErrorDialog/MainMenuButton"));
  // The way out for a player without a server: the dialog closes though nothing is connected.
  ASSERT_TRUE(d().Tap("UIConnectionErrorDialog/ErrorDialog/MainMenuButton"));
  ASSERT_TRUE(StepUntil([&] { return !dialog->fadeBackground->activeSelf(); }));
  d().RunFor(0.5);
  EXPECT_EQ(UIMenuController::CurrentScreen, SCREEN_NAME::MAIN_MENU);
  // Tappable also means uncovered, so no dim layer may be left over the menu.
  EXPECT_TRUE(d().IsTappable(Panel("MainMenuPanel/SettingsButton")));
  // A mode that needs the server says so and offers the reconnect again.
  ASSERT_TRUE(d().Tap(Panel("MainMenuPanel/MultiPlayerButton")));
  EXPECT_EQ(MessageText(), GameStrings::MSG_CONFIRM_NETWORK);
  ASSERT_TRUE(StepUntil([&] { return dialog->fadeBackground->activeSelf(); }));
}

// On the main menu there is no match or list to drop, so a reconnect must leave the scene as it
// is.
TEST_F(MenuScene, ReconnectOnTheMainMenuDoesNotReloadTheScene) {
  StartServer();
  ReachMainMenu();
  const uint64_t sceneBefore = d().Find("MenuCanvas")->instanceId();
  ASSERT_TRUE(server_->Stop());
  auto* dialog = UIConnectionErrorDialog::Instance();
  ASSERT_TRUE(StepUntil([&] { return dialog->fadeBackground->activeSelf(); }));
  ASSERT_TRUE(server_->Restart());
  d().RunFor(0.6);
  ASSERT_TRUE(d().Tap("UIConnectionErrorDialog/ErrorDialog/ReconnectButton"));
  ASSERT_TRUE(StepUntil([&] { return Connected(); }));
  ASSERT_TRUE(StepUntil([&] { return !dialog->fadeBackground->activeSelf(); }));
  // Allows time for a delayed reload to happen, since the check below is for something that must
  // not occur.
  d().RunFor(1.5);
  EXPECT_EQ(d().Find("MenuCanvas")->instanceId(), sceneBefore);
  EXPECT_TRUE(Active("MainMenuPanel"));
}

// ---------------------------------------------------------------- looks

// Draws every screen at rest into PNGs ($GOMOKU_SCREENSHOT_DIR, else a temporary
// folder), so the layout can be looked at; fails when a screen cannot be drawn.
TEST_F(MenuScene, EveryScreenDraws) {
  StartServer();
  // Two waiting matches by another player fill the list before the client opens it: "Friday night"
  // with a password and "Quick game" without. They show a locked and an open row in one picture.
  testsupport::LobbyClient creator;
  ASSERT_TRUE(creator.connect(server_->port()));
  // Rooms are listed once their creator is in them.
  std::vector<std::unique_ptr<testsupport::RoomClient>> creatorRooms;
  for (const char* name : {"Friday night", "Quick game"}) {
    auto r = creator.join(GameStrings::MULTI_PLAYER_ROOM,
                          proto::Value::map({{"create", true}, {"roomName", name}, {"roomMessage", "Anyone up for a game?"},
                                             {"password", name[0] == 'F' ? "pw" : ""}, {"playerName", "Bob"},
                                             {"countryCode", "fr"}, {"pieceType", 1}, {"enableTurnTimeout", 0}}));
    ASSERT_TRUE(r.ok);
    creatorRooms.push_back(std::make_unique<testsupport::RoomClient>());
    ASSERT_TRUE(creatorRooms.back()->join(server_->port(), r.roomId, creator.lastOptions(), creator.clientId()));
  }
  const char* env = getenv("GOMOKU_SCREENSHOT_DIR");
  // A variable that is set but empty counts as unset. The temporary folder lies in dir_ and is
  // removed with it in TearDown.
  const std::filesystem::path out = env && *env ? std::filesystem::path(env) : dir_ / "shots";
  std::filesystem::create_directories(out);
  // Writes one picture and requires more than 1000 bytes, so an empty or cut-off file fails.
  auto shot = [&](const std::string& file) {
    const auto path = out / (file + ".png");
    ASSERT_TRUE(d().Screenshot(path.string())) << file;
    EXPECT_GT(std::filesystem::file_size(path), 1000u) << file;
  };
  SaveUserName("Ann");
  Launch(server_->url(), true);
  ASSERT_TRUE(StepUntil([&] { return d().IsInteractable(Panel("SplashPanel/TapToPlayButton")); }));
  shot("01-splash");
  // The name is cleared after the splash was drawn and before the tap, which then leads to the
  // login form. The later screens need the name typed there.
  engine::Prefs::Default().SetString(GameStrings::PREF_MY_USER_NAME, "");
  TapToPlay();
  ASSERT_TRUE(StepUntil([&] { return Connected() && UIMenuController::CurrentScreen == SCREEN_NAME::LOGIN_MENU; }));
  shot("02-login");
  ASSERT_TRUE(d().Type(Panel("LoginPanel/LoginWindow/InputUserName"), "Ann"));
  Go(Panel("LoginPanel/LoginWindow/CreateButton"), SCREEN_NAME::MAIN_MENU);
  shot("03-main-menu");
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  shot("04-multiplayer");
  Go(Panel("MpMainMenuPanel/Window/JoinRoomButton"), SCREEN_NAME::MP_JOIN_ROOM_MENU);
  ASSERT_TRUE(StepUntil([&] { return Row("Quick game") != nullptr; }));
  shot("05-match-list");
  // This is the private match, so the tap brings up the password dialog.
  ASSERT_TRUE(TapObject(&Row("Friday night")->gameObject()));
  d().RunFor(0.6);
  shot("06-password");
  ASSERT_TRUE(d().Tap("DialogCanvas/SingleInputDialog/CancelButton"));
  d().RunFor(0.3);
  Go(Panel("MpJoinRoomPanel/BackButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomName"), "Duel"));
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputPassword"), "secret"));
  shot("07-create-match");
  Go(Panel("MpCreateRoomPanel/CreateButton"), SCREEN_NAME::MP_WAITING_ROOM_MENU);
  d().RunFor(0.4);
  shot("08-waiting-room");
  Go(Panel("MpWaitingRoomPanel/BackButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/BackButton"), SCREEN_NAME::MAIN_MENU);
  Go(Panel("MainMenuPanel/SinglePlayerButton"), SCREEN_NAME::SINGLE_PLAYER_MENU);
  shot("09-single-player");
  Go(Panel("SinglePlayerPanel/BackButton"), SCREEN_NAME::MAIN_MENU);
  Go(Panel("MainMenuPanel/SettingsButton"), SCREEN_NAME::SETTINGS_MENU);
  shot("10-settings");
  Go(Panel("SettingsPanel/BackButton"), SCREEN_NAME::MAIN_MENU);
  Go(Panel("MainMenuPanel/CreditsButton"), SCREEN_NAME::CREDITS_MENU);
  shot("11-credits");
  Go(Panel("CreditsPanel/BackButton"), SCREEN_NAME::MAIN_MENU);
  ASSERT_TRUE(d().Tap(Panel("MainMenuPanel/ExitButton")));
  d().RunFor(0.6);
  shot("12-exit-confirm");
  ASSERT_TRUE(d().Tap("DialogCanvas/ConfirmDialog/CancelButton"));
  d().RunFor(0.3);
  ASSERT_FALSE(d().engine().quitRequested());
  // Losing the server comes last, because its dialog covers the menu from then on.
  ASSERT_TRUE(server_->Stop());
  ASSERT_TRUE(StepUntil([&] { return UIConnectionErrorDialog::Instance()->fadeBackground->activeSelf(); }));
  d().RunFor(0.6);
  shot("13-connection-lost");
}

// ---------------------------------------------------------------- feedback and desktop keys

using Key = engine::ui::Ui::Key;

// Options of a multiplayer create as the game client sends them.
proto::Value CreateOptions(const std::string& name, const std::string& password = "") {
  auto o = proto::Value::map({{"create", true}, {"roomName", name}, {"roomMessage", "hi"}});
  // A public match leaves the password out altogether and does not send an empty one.
  if (!password.empty()) o.set("password", password);
  o.set("playerName", "Bob");
  o.set("countryCode", "fr");
  o.set("pieceType", 1);
  o.set("enableTurnTimeout", 1);
  return o;
}

// Escape and Return are followed through a whole session. Their meaning depends on what is on top:
// an open dialog takes them first, otherwise they act as the screen's back or submit button.
TEST_F(MenuScene, EscapeBacksOutCancelsTheTopmostDialogAndReturnSubmits) {
  StartServer();
  Launch(server_->url());
  TapToPlay();
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::LOGIN_MENU; }));
  d().PressKey(Key::Escape);
  d().RunFor(0.3);
  EXPECT_FALSE(d().engine().quitRequested()) << "Escape never quits from the first login";
  // Return in the name field submits the login form.
  ASSERT_TRUE(d().Type(Panel("LoginPanel/LoginWindow/InputUserName"), "Ann"));
  d().PressKey(Key::Return);
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MAIN_MENU; }));
  EXPECT_EQ(PersistentData::Instance()->GetMyUserName(), "Ann");
  // The multiplayer button below refuses without a connection, so it has to be there before going
  // on.
  ASSERT_TRUE(StepUntil([&] { return Connected(); }));

  // Escape is each screen's back button.
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  d().PressKey(Key::Escape);
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MP_MAIN_MENU; }));
  d().PressKey(Key::Escape);
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MAIN_MENU; }));

  // On the main menu it is EXIT, which asks; Escape again cancels the question.
  d().PressKey(Key::Escape);
  d().RunFor(0.6);
  EXPECT_EQ(Dialogs().confirmDialogMessage->text, GameStrings::MSG_CONFIRM_QUIT_GAME);
  EXPECT_TRUE(Dialogs().AnyDialogUp());
  d().PressKey(Key::Escape);
  d().RunFor(0.4);
  // The second Escape has to close the question and must not act as EXIT on the menu behind it.
  EXPECT_FALSE(Dialogs().AnyDialogUp());
  EXPECT_FALSE(d().engine().quitRequested());
  EXPECT_EQ(UIMenuController::CurrentScreen, SCREEN_NAME::MAIN_MENU);

  // Return confirms the topmost dialog: here the quit.
  d().PressKey(Key::Escape);
  d().RunFor(0.6);
  d().PressKey(Key::Return);
  // Checked without stepping a frame, so Return must act as soon as the key is pressed.
  EXPECT_TRUE(d().engine().quitRequested());
}

// Closing the window is a decision of its own, so unlike the EXIT button it asks nothing.
TEST_F(MenuScene, ClosingTheWindowInTheMenuQuitsAtOnce) {
  StartServer();
  ReachMainMenu();
  d().ui().RequestClose(d().engine());
  EXPECT_TRUE(d().engine().quitRequested());
}

// The login form is used a second time as a form to change the name, with its own heading and
// buttons. Here it has a way back, which the first login does not offer.
TEST_F(MenuScene, TheFooterChangesTheNameAndBackKeepsTheOldOne) {
  StartServer();
  ReachMainMenu();
  const std::string footer = Panel("MainMenuPanel/Profile/UserName");
  EXPECT_EQ(d().TextOf(footer), "Playing as Ann");
  Go(Panel("MainMenuPanel/Profile"), SCREEN_NAME::LOGIN_MENU);
  EXPECT_EQ(d().TextOf(Panel("LoginPanel/LoginWindow/InputUserName")), "Ann");
  EXPECT_EQ(d().TextOf(Panel("LoginPanel/LoginWindow/Heading")), "YOUR NAME");
  EXPECT_EQ(d().TextOf(Panel("LoginPanel/LoginWindow/CancelButton")), "BACK");
  EXPECT_EQ(d().TextOf(Panel("LoginPanel/LoginWindow/CreateButton")), "SAVE");
  // Back (here Escape) keeps the saved name and does not quit.
  d().PressKey(Key::Escape);
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MAIN_MENU; }));
  EXPECT_FALSE(d().engine().quitRequested());
  EXPECT_EQ(d().TextOf(footer), "Playing as Ann");

  Go(Panel("MainMenuPanel/Profile"), SCREEN_NAME::LOGIN_MENU);
  auto* field = d().Get<engine::ui::InputField>(Panel("LoginPanel/LoginWindow/InputUserName"));
  // The form opens with the saved name in it; it is emptied so that " Zoe " replaces it.
  field->SetText("");
  ASSERT_TRUE(d().Type(Panel("LoginPanel/LoginWindow/InputUserName"), " Zoe "));
  Go(Panel("LoginPanel/LoginWindow/CreateButton"), SCREEN_NAME::MAIN_MENU);
  EXPECT_EQ(PersistentData::Instance()->GetMyUserName(), "Zoe");
  EXPECT_EQ(d().TextOf(footer), "Playing as Zoe");
}

// The open list asks the server again by itself. The test adds a match and then fills it, and
// expects the row and the offer to create one to change places each time.
TEST_F(MenuScene, TheListRefreshesWhileOpenAndItsEmptyStateOffersCreate) {
  StartServer();
  ReachMainMenu();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/JoinRoomButton"), SCREEN_NAME::MP_JOIN_ROOM_MENU);
  const std::string create = Panel("MpJoinRoomPanel/ListRooms/CreateButton");
  const std::string status = Panel("MpJoinRoomPanel/ListRooms/LoadingText");
  ASSERT_TRUE(StepUntil([&] { return d().IsActive(create); }));
  EXPECT_EQ(d().TextOf(status), GameStrings::MSG_NO_MATCH_FOUND);

  // A match opened elsewhere shows up without leaving the screen; the offer goes.
  testsupport::LobbyClient bob;
  ASSERT_TRUE(bob.connect(server_->port()));
  auto created = bob.join(GameStrings::MULTI_PLAYER_ROOM, CreateOptions("Late arrival"));
  ASSERT_TRUE(created.ok) << created.error;
  testsupport::RoomClient room;
  ASSERT_TRUE(room.join(server_->port(), created.roomId, bob.lastOptions(), bob.clientId()));
  // 600 frames are 10 s of game time, which has to cover at least one automatic refresh.
  ASSERT_TRUE(StepUntil([&] { return Row("Late arrival") != nullptr; }, 600));
  EXPECT_FALSE(d().IsActive(create));
  EXPECT_EQ(d().TextOf(status), "");
  EXPECT_EQ(List().listRoomContentCanvasGroup->alpha, 1.0f) << "a refresh does not blank the list";

  // Someone else takes the seat: the match leaves the list again.
  testsupport::LobbyClient carol;
  ASSERT_TRUE(carol.connect(server_->port()));
  // Accepting the join is enough to take the last seat; Carol does not need to enter the room for
  // the match to leave the list.
  auto joined = carol.join(created.roomId,
                           proto::Value::map({{"create", false}, {"playerName", "Carol"}, {"countryCode", "de"}}));
  ASSERT_TRUE(joined.ok) << joined.error;
  ASSERT_TRUE(StepUntil([&] { return Row("Late arrival") == nullptr; }, 600));
  EXPECT_TRUE(d().IsActive(create));

  // The empty list's CREATE goes to the create screen.
  Go(create, SCREEN_NAME::MP_CREATE_ROOM_MENU);
}

TEST_F(MenuScene, AJoinRefusalSaysWhetherTheMatchIsFullOrGone) {
  StartServer();
  ReachMainMenu();
  testsupport::LobbyClient bob;
  ASSERT_TRUE(bob.connect(server_->port()));
  auto created = bob.join(GameStrings::MULTI_PLAYER_ROOM, CreateOptions("Taken"));
  ASSERT_TRUE(created.ok);
  testsupport::LobbyClient carol;
  ASSERT_TRUE(carol.connect(server_->port()));
  ASSERT_TRUE(carol.join(created.roomId, proto::Value::map({{"create", false}, {"playerName", "Carol"}})).ok);

  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/JoinRoomButton"), SCREEN_NAME::MP_JOIN_ROOM_MENU);
  // text refers to a constant of GameStrings and not to a copy, so the cases must not be given
  // temporaries.
  struct Case {
    std::string roomId;
    const std::string& text;
  };
  const Case cases[] = {{created.roomId, GameStrings::MSG_JOIN_MATCH_FULL},
                        {"no-such-room", GameStrings::MSG_JOIN_MATCH_GONE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roomId);
    // A full match is not in the list and the second id does not exist, so neither has a row to
    // tap. The direct call stands for a tap on a row that is out of date.
    List().JoinRoom(c.roomId, "");
    ASSERT_TRUE(StepUntil([&] { return InfoShown(); }));
    EXPECT_EQ(Dialogs().infoDialogMessage->text, c.text);
    ASSERT_TRUE(d().Tap("DialogCanvas/InfoDialog/OkButton"));
    d().RunFor(0.4);
  }
}

TEST_F(MenuScene, TheWaitingRoomNamesTheMatchAndSaysItIsPrivate) {
  StartServer();
  ReachMainMenu();
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomName"), "Friday"));
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputPassword"), "pw"));
  // Return in a field of the form creates the match.
  d().PressKey(Key::Return);
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MP_WAITING_ROOM_MENU; }));
  // Found by path on each use, so it serves for both visits to the waiting room.
  const std::string win = Panel("MpWaitingRoomPanel/ListPlayers/");
  // The name is shown in typographic quotation marks, which are part of the text.
  EXPECT_EQ(d().TextOf(win + "MatchName"), "\u201CFriday\u201D");
  EXPECT_EQ(d().TextOf(win + "Privacy/Label"), "Private: your friend needs the password");
  EXPECT_TRUE(d().IsActive(win + "Privacy/LockIcon"));

  // Escape leaves the waiting room (and the match); a public match then says so.
  d().PressKey(Key::Escape);
  ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == SCREEN_NAME::MP_MAIN_MENU; }));
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomName"), "Open game"));
  Go(Panel("MpCreateRoomPanel/CreateButton"), SCREEN_NAME::MP_WAITING_ROOM_MENU);
  // The second match must replace both the name and the privacy line of the first.
  EXPECT_EQ(d().TextOf(win + "MatchName"), "\u201COpen game\u201D");
  EXPECT_EQ(d().TextOf(win + "Privacy/Label"), "Public: anyone can join from the list");
  EXPECT_FALSE(d().IsActive(win + "Privacy/LockIcon"));
}

// The choices have to survive a whole match, with the menu scene unloaded and loaded again, and
// not just a change of screen.
TEST_F(MenuScene, TheSinglePlayerFormOpensWithTheLastChoices) {
  StartServer();
  ReachMainMenu();
  Go(Panel("MainMenuPanel/SinglePlayerButton"), SCREEN_NAME::SINGLE_PLAYER_MENU);
  const std::string win = Panel("SinglePlayerPanel/Window/");
  auto* piece = d().Get<engine::ui::Dropdown>(win + "PlayerTypeDropdown");
  auto* level = d().Get<engine::ui::Dropdown>(win + "AILevelDropdown");
  auto* timed = d().Get<engine::ui::Toggle>(win + "EnableTurnTimeoutToggle");
  ASSERT_TRUE(piece && level && timed);
  EXPECT_EQ(piece->value(), 0);
  EXPECT_TRUE(timed->isOn);
  // The switch slides across rather than jumping.
  const std::string knob = win + "EnableTurnTimeoutToggle/Switch/Knob";
  // The knob below "On" marks the switched-on position and serves as a reference for the moving
  // one.
  const float onX = d().AnchoredPosition(win + "EnableTurnTimeoutToggle/On/Knob").x;
  ASSERT_TRUE(d().Tap(win + "EnableTurnTimeoutToggle"));
  d().StepFrames(3);
  const float midway = d().AnchoredPosition(knob).x;
  d().RunFor(0.3);
  const float offX = d().AnchoredPosition(knob).x;
  EXPECT_LT(offX, midway);
  // After three frames the knob lies strictly between its end positions. A jump would make midway
  // equal to one of them.
  EXPECT_LT(midway, onX);
  piece->SetValue(1);
  level->SetValue(2);
  ASSERT_FALSE(timed->isOn);
  // The start button leaves the current screen unchanged, so this is little more than the tap; the
  // next line waits for the game.
  Go(Panel("SinglePlayerPanel/StartButton"), SCREEN_NAME::SINGLE_PLAYER_MENU);
  ASSERT_TRUE(StepUntil([&] { return InGameScene(SceneId::SinglePlayerGame); }));
  // The dropdown counts from 0 and piece types from 1, so entry 1 becomes piece type 2.
  EXPECT_EQ(NetworkManager::Instance()->FirstPlayer().PieceType, 2);

  SceneController::Instance()->LoadScene(SceneId::Menu);
  ASSERT_TRUE(StepUntil([&] { return InGameScene(SceneId::Menu) && UIMenuController::CurrentScreen == SCREEN_NAME::MAIN_MENU; }));
  d().RunFor(1.1);
  Go(Panel("MainMenuPanel/SinglePlayerButton"), SCREEN_NAME::SINGLE_PLAYER_MENU);
  // The controls belong to the newly loaded scene. The earlier pointers refer to objects of the
  // old one and must not be used again.
  piece = d().Get<engine::ui::Dropdown>(win + "PlayerTypeDropdown");
  level = d().Get<engine::ui::Dropdown>(win + "AILevelDropdown");
  timed = d().Get<engine::ui::Toggle>(win + "EnableTurnTimeoutToggle");
  EXPECT_EQ(piece->value(), 1);
  EXPECT_EQ(level->value(), 2);
  EXPECT_FALSE(timed->isOn);
}

// Draws the new menu states (to GOMOKU_SCREENSHOT_DIR when set).
TEST_F(MenuScene, FeedbackScreensDraw) {
  StartServer();
  const char* env = getenv("GOMOKU_SCREENSHOT_DIR");
  const std::filesystem::path out = env && *env ? std::filesystem::path(env) : dir_ / "shots";
  std::filesystem::create_directories(out);
  // Each file is checked for its size right after it is written, so a failure names the screen it
  // belongs to.
  auto shot = [&](const std::string& file) {
    const auto path = out / (file + ".png");
    ASSERT_TRUE(d().Screenshot(path.string())) << file;
    EXPECT_GT(std::filesystem::file_size(path), 1000u) << file;
  };
  ReachMainMenu(true);
  d().RunFor(0.3);
  shot("menu_footer_change_name");
  Go(Panel("MainMenuPanel/Profile"), SCREEN_NAME::LOGIN_MENU);
  shot("menu_change_name");
  Go(Panel("LoginPanel/LoginWindow/CancelButton"), SCREEN_NAME::MAIN_MENU);
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/JoinRoomButton"), SCREEN_NAME::MP_JOIN_ROOM_MENU);
  ASSERT_TRUE(StepUntil([&] { return d().IsActive(Panel("MpJoinRoomPanel/ListRooms/CreateButton")); }));
  shot("list_empty_offers_create");
  testsupport::LobbyClient bob;
  ASSERT_TRUE(bob.connect(server_->port()));
  auto created = bob.join(GameStrings::MULTI_PLAYER_ROOM, CreateOptions("Friday night", "pw"));
  ASSERT_TRUE(created.ok);
  testsupport::RoomClient room;
  ASSERT_TRUE(room.join(server_->port(), created.roomId, bob.lastOptions(), bob.clientId()));
  ASSERT_TRUE(StepUntil([&] { return Row("Friday night") != nullptr; }, 600));
  shot("list_refreshed_new_match");
  // A wrong password passed directly skips the input dialog and leads straight to the refusal that
  // is to be drawn.
  List().JoinRoom(created.roomId, "nope");
  ASSERT_TRUE(StepUntil([&] { return InfoShown(); }));
  shot("join_wrong_password");
  ASSERT_TRUE(d().Tap("DialogCanvas/InfoDialog/OkButton"));
  d().RunFor(0.4);
  Go(Panel("MpJoinRoomPanel/BackButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomName"), "Sunday duel"));
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputPassword"), "pw"));
  Go(Panel("MpCreateRoomPanel/CreateButton"), SCREEN_NAME::MP_WAITING_ROOM_MENU);
  d().RunFor(0.3);
  shot("waiting_room_name_private");
  Go(Panel("MpWaitingRoomPanel/BackButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/BackButton"), SCREEN_NAME::MAIN_MENU);
  Go(Panel("MainMenuPanel/SettingsButton"), SCREEN_NAME::SETTINGS_MENU);
  ASSERT_TRUE(d().Tap(Panel("SettingsPanel/Window/BgmEnableToggle")));
  d().RunFor(0.3);
  shot("settings_music_off_slider_disabled");
  // The music switch was changed and not saved, so back brings up the question in place of the
  // main menu.
  ASSERT_TRUE(d().Tap(Panel("SettingsPanel/BackButton")));
  d().RunFor(0.6);
  shot("settings_discard_confirm");
}

}  // namespace

namespace {

// Builds a finished game with distinct moves, X in one column and O in another. Move i is {row,
// column, piece}: i = 0 gives {2, 3, 1}, shown as d8, and i = 8 gives {6, 3, 1}, shown as d4. The
// result is stored as given and not worked out from the moves.
GameRecord KeptGame(const std::string& x, const std::string& o, GameRecord::Result result, int moves) {
  GameRecord r;
  r.date = "2026-12-24 20:15";
  r.playerX = x;
  r.playerO = o;
  r.result = result;
  for (int i = 0; i < moves; ++i) r.moves.push_back({i / 2 + 2, i % 2 == 0 ? 3 : 6, i % 2 == 0 ? 1 : 2});
  return r;
}

// Counts the children that are still to be seen. Removed pieces can remain as children until they
// are destroyed, so those marked for it are left out. A path that is not found counts as 0.
int ShownChildren(TestDriver& d, const char* path) {
  engine::GameObject* go = d.Find(path);
  int n = 0;
  for (std::size_t i = 0; go && i < go->childCount(); ++i) n += go->GetChild(i)->isDestroying() ? 0 : 1;
  return n;
}

}  // namespace

// More games than a page: the list pages through all of them, oldest last.
TEST_F(MenuScene, HistoryPagesThroughEveryKeptGame) {
  GameStore store;
  for (int i = 0; i < 16; ++i) {
    GameRecord r = KeptGame("Ann", "Rival " + std::to_string(i), GameRecord::Result::XWins, 9);
    // The dates run from the 10th to the 25th, so "Rival 15" is the newest game and "Rival 0" the
    // oldest.
    r.date = "2026-12-" + std::to_string(10 + i) + " 20:15";
    ASSERT_TRUE(store.Save(r));
  }
  StartServer();
  ReachMainMenu();
  ASSERT_TRUE(d().Tap(Panel("MainMenuPanel/HistoryButton")));
  constexpr const char* kRow = "HistoryCanvas/List/Window/Row";
  constexpr const char* kPager = "HistoryCanvas/List/Window/Pager/";
  auto row = [&](int i) { return kRow + std::to_string(i); };
  auto pager = [&](const char* part) { return std::string(kPager) + part; };
  ASSERT_TRUE(d().IsActive(pager("Page")));
  // A page holds seven rows, so 16 games make pages of 7, 7 and 2.
  EXPECT_EQ(d().TextOf(pager("Page")), "1-7 of 16");
  EXPECT_EQ(d().TextOf(row(0)), "2026-12-25 20:15  vs Rival 15  Won");
  EXPECT_FALSE(d().IsInteractable(pager("NewerButton")));
  ASSERT_TRUE(d().Tap(pager("OlderButton")));
  ASSERT_TRUE(d().Tap(pager("OlderButton")));
  EXPECT_EQ(d().TextOf(pager("Page")), "15-16 of 16");
  EXPECT_FALSE(d().IsInteractable(pager("OlderButton")));
  EXPECT_TRUE(d().IsActive(row(1)));
  // The last page has two games. The other rows, filled on the pages before, must be hidden.
  EXPECT_FALSE(d().IsActive(row(2)));
  // A row of the last page opens that game, and the way back keeps the page.
  ASSERT_TRUE(d().Tap(row(1)));
  // Row 1 of the last page is the 16th game from the newest, which is "Rival 0". An index taken
  // without the page's offset of 14 would open "Rival 14".
  EXPECT_EQ(d().TextOf("HistoryCanvas/Review/Players"), "Ann (X) vs Rival 0 (O): X wins");
  ASSERT_TRUE(d().Tap("HistoryCanvas/BackButton"));
  EXPECT_EQ(d().TextOf(pager("Page")), "15-16 of 16");
  ASSERT_TRUE(d().Tap(pager("NewerButton")));
  EXPECT_EQ(d().TextOf(pager("Page")), "8-14 of 16");
  // The second page starts with the 8th newest game: 15 - 7 = 8, dated 10 + 8 = 18.
  EXPECT_EQ(d().TextOf(row(0)), "2026-12-18 20:15  vs Rival 8  Won");
}

// History: the kept games from the player's side, one reviewed step by step,
// copied, saved as a move list and read back; a damaged file is refused.
TEST_F(MenuScene, HistoryListsKeptGamesReviewsCopiesSavesAndOpensFiles) {
  const GameRecord lost = KeptGame("Ann", "AI Master", GameRecord::Result::OWins, 9);
  ASSERT_TRUE(GameStore().Save(lost));
  // Both games have the same date, so this one is listed first because it was saved later. Ann did
  // not play in it, so both names are shown, and the result is not put as won or lost.
  ASSERT_TRUE(GameStore().Save(KeptGame("Alice", "Bob", GameRecord::Result::Draw, 4)));
  std::vector<std::string> copied;
  // Replaces the clipboard with a function that records the text, so the test needs no desktop and
  // can compare what was copied.
  UIHistory::clipboard = [&](const std::string& text) {
    copied.push_back(text);
    return true;
  };
  // The replacement refers to a local variable and is stored in a static. The destructor puts it
  // back even when a failed assertion leaves the test early.
  struct Restore {
    ~Restore() { UIHistory::clipboard = nullptr; }
  } restore;

  StartServer();
  ReachMainMenu();  // as Ann
  ASSERT_TRUE(d().Tap(Panel("MainMenuPanel/HistoryButton")));
  ASSERT_TRUE(d().IsActive("HistoryCanvas"));
  EXPECT_EQ(d().TextOf("HistoryCanvas/List/Window/Row0"), "2026-12-24 20:15  Alice vs Bob  Draw");
  EXPECT_EQ(d().TextOf("HistoryCanvas/List/Window/Row1"), "2026-12-24 20:15  vs AI Master  Lost");
  EXPECT_FALSE(d().IsActive("HistoryCanvas/List/Window/Row2"));
  EXPECT_FALSE(d().IsActive("HistoryCanvas/List/Window/Pager")) << "one page needs no pager";

  ASSERT_TRUE(d().Tap("HistoryCanvas/List/Window/Row1"));
  // One frame is stepped after each change of move before the pieces are counted.
  d().Step();
  constexpr const char* kPieces = "HistoryCanvas/Review/Board/Pieces";
  EXPECT_EQ(ShownChildren(d(), kPieces), 9);
  // The last move is {6, 3}: column 3 is d, and row 6 counted from the top of ten is 4. The result
  // is added to the text of the last move; move 1 below has none.
  EXPECT_EQ(d().TextOf("HistoryCanvas/Review/Step"), "Move 9 of 9  d4  O wins");
  ASSERT_TRUE(d().Tap("HistoryCanvas/Review/First"));
  d().Step();
  EXPECT_EQ(ShownChildren(d(), kPieces), 0);
  ASSERT_TRUE(d().Tap("HistoryCanvas/Review/Forward"));
  d().Step();
  EXPECT_EQ(ShownChildren(d(), kPieces), 1);
  EXPECT_EQ(d().TextOf("HistoryCanvas/Review/Step"), "Move 1 of 9  d8");

  ASSERT_TRUE(d().Tap("HistoryCanvas/Review/CopyButton"));
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0], lost.ToText());
  EXPECT_EQ(d().TextOf("HistoryCanvas/Status"), "Copied to the clipboard.");

  ASSERT_TRUE(d().Tap("HistoryCanvas/Review/SaveButton"));
  const std::string status = d().TextOf("HistoryCanvas/Status");
  ASSERT_EQ(status.rfind("Saved as ", 0), 0u) << status;
  // "Saved as " has nine characters; the rest of the line is the path.
  const std::string saved = status.substr(9);
  // The export folder follows XDG_DATA_HOME, which SetUp points at dir_.
  EXPECT_EQ(std::filesystem::path(saved).parent_path(), dir_ / "gomoku" / "exports");
  std::ifstream in(saved);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Reading the file back must give an equal record, so names, date, result and moves all survive
  // as text.
  EXPECT_EQ(GameRecord::FromText(text), lost);

  // Back to the list, then the saved file read back, and a damaged one refused.
  ASSERT_TRUE(d().Tap("HistoryCanvas/BackButton"));
  ASSERT_TRUE(d().IsActive("HistoryCanvas/List"));
  const auto damaged = dir_ / "damaged.txt";
  // Header and result are well formed and the same field is played twice, so the refusal must come
  // from checking the moves.
  std::ofstream(damaged) << "Gomoku 10x10\nResult: Draw\nMoves: e6 e6\n";
  ASSERT_TRUE(d().Type("HistoryCanvas/List/PathInput", damaged.string()));
  ASSERT_TRUE(d().Tap("HistoryCanvas/List/OpenButton"));
  EXPECT_EQ(d().TextOf("HistoryCanvas/Status"), "That file is not a game: e6 is played twice.");
  EXPECT_TRUE(d().IsActive("HistoryCanvas/List"));
  // Replaces the path of the damaged file, which is still in the field.
  d().Get<engine::ui::InputField>("HistoryCanvas/List/PathInput")->SetText(saved);
  ASSERT_TRUE(d().Tap("HistoryCanvas/List/OpenButton"));
  EXPECT_TRUE(d().IsActive("HistoryCanvas/Review"));
  EXPECT_EQ(d().TextOf("HistoryCanvas/Review/Players"), "Ann (X) vs AI Master (O): O wins");

  // Back works in two stages: from the opened game to the list, then from the list to the main
  // menu.
  ASSERT_TRUE(d().Tap("HistoryCanvas/BackButton"));
  ASSERT_TRUE(d().Tap("HistoryCanvas/BackButton"));
  EXPECT_FALSE(d().IsActive("HistoryCanvas"));
  EXPECT_TRUE(Active("MainMenuPanel"));
}
