// Not a test: walks every screen and dialog with names in several scripts and
// writes each as PNG, for looking at. scripts/gallery runs it at each size:
//   GOMOKU_GALLERY_DIR=docs/gallery GOMOKU_GALLERY_SIZE=540x960 menu_gallery
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/game_strings.hpp"
#include "engine/prefs.hpp"
#include "engine/ui/test_driver.hpp"
#include "match/multi_player_controller.hpp"
#include "match/single_player_controller.hpp"
#include "menu/ui_connection_error_dialog.hpp"
#include "network/network_manager.hpp"
#include "scenes/scenes.hpp"
#include "server_process.hpp"
#include "services/gpgs_manager.hpp"
#include "services/persistent_data.hpp"
#include "services/scene_controller.hpp"
#include "services/sound_controller.hpp"
#include "test_client.hpp"
#include "dialogs/ui_dialog_manager.hpp"
#include "menu/ui_list_rooms.hpp"
#include "menu/ui_menu_controller.hpp"
#include "whole_game.hpp"

namespace {

using namespace std::chrono_literals;
using engine::ui::TestDriver;

// Full path of an object in the menu scene: "SplashPanel/TapToPlayButton" becomes
// "MenuCanvas/SplashPanel/TapToPlayButton". Dialogs and the match have canvases of their own and
// are addressed without it.
std::string Panel(const std::string& name) { return "MenuCanvas/" + name; }

// What one listed match is created with. An empty password makes it open to all. The walk picks
// the private Hebrew match by its index, 1, so the order of the table matters.
struct Room {
  const char* name;
  const char* message;
  const char* password;
  const char* player;
};

// Names of other players' matches: joined and right-to-left scripts, Chinese,
// emoji, and ones too long for their row.
const Room kRooms[] = {
    {"\u0645\u0628\u0627\u0631\u0627\u0629 \u0633\u0631\u064A\u0639\u0629", "\u0645\u0646 \u064A\u0644\u0639\u0628 \u0645\u0639\u064A\u061F", "", "\u0633\u0627\u0631\u0629"},
    {"\u05DE\u05E9\u05D7\u05E7 \u05E2\u05E8\u05D1", "\u05DB\u05D5\u05DC\u05DD \u05DE\u05D5\u05D6\u05DE\u05E0\u05D9\u05DD", "pw", "\u05D3\u05E0\u05D4"},
    {"\u4E94\u5B50\u68CB\u623F\u95F4", "\u6B22\u8FCE\u5927\u5BB6\u6765\u73A9", "", "\u674E\u5C0F\u9F99"},
    {"\U0001F3C6 Champions \U0001F512", "Winner stays \U0001F600", "pw", "Kim"},
    {"WWWWWWWWWWWWWWWWWWWWWWWW", "A very long message that will never fit in its row at all", "", "Wanda"},
    {"Friday night", "Anyone up for a game?", "pw", "Bob"},
    {"Quick game", "Five minutes", "", "Eve"},
    {"Late\nshow", "tab\there\x01", "", "Max"},
    {"Ninth room", "The one below the fold", "", "Zoe"},
};

// Runs the whole game against a local server process and leads it through one long walk, from
// splash screen to the end of a match. SetUp isolates settings and scores in a temporary directory
// and prepares the output folder; Launch then starts the game, after the test has filled the
// server with rooms. Go moves between menu screens, StepUntil advances frames until a condition
// holds, and Shot saves the picture. The walk is a single sequence: each screen is reached from
// the one before, so a step moved or removed affects those after it.
class Gallery : public ::testing::Test {
 protected:
  // Everything that redirects storage has to be in place before the game is launched, since the
  // game reads its settings from there.
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // creates.
    char pattern[] = "/tmp/gomoku-gallery-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    engine::Prefs::SetDefault(std::make_unique<engine::Prefs>(dir_ / "config"));
    // A loopback address, so the location lookup does not leave this machine.
    PersistentData::SetGeolocationUrl("http://127.0.0.1:9/json");
    // The current screen is static and the waits below compare against it, so it is put back to
    // the start of the walk.
    UIMenuController::CurrentScreen = SCREEN_NAME::SPLASH_SCREEN;
    kit_ = std::make_shared<LocalGamesKit>((dir_ / "leaderboard.json").string());
    GPGSManager::SetKit(kit_);
    const char* out = getenv("GOMOKU_GALLERY_DIR");
    // An unset variable and an empty one both fall back to the default folder.
    out_ = out && *out ? out : "/tmp/gallery";
    if (const char* size = getenv("GOMOKU_GALLERY_SIZE"); size && *size) {
      // Parsed straight into the members; text that does not begin with a number leaves 540 by
      // 960.
      std::sscanf(size, "%dx%d", &width_, &height_);
    }
    // Adds a folder per size, such as 540x960, so runs at different sizes do not overwrite each
    // other's pictures.
    out_ /= std::to_string(width_) + "x" + std::to_string(height_);
    std::filesystem::create_directories(out_);
  }
  // The opponent and the game go first, while the audio player and preferences they may use are
  // still set. Removing the directory uses an error code, so a failed cleanup does not throw.
  void TearDown() override {
    opponent_.reset();
    driver_.reset();
    SoundController::SetAudioPlayer(nullptr);
    engine::Prefs::SetDefault(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Separate from SetUp so that the test can create its rooms on the server before the game first
  // asks for the list.
  void Launch() {
    TestDriver::Options options;
    options.draw = true;
    options.width = width_;
    options.height = height_;
    driver_ = menutest::LaunchWholeGame(server_.url(), options);
    ASSERT_TRUE(driver_);
  }
  // The limit counts frames, not seconds. Callers assert the result, so a condition that never
  // comes true ends the test instead of hanging it.
  bool StepUntil(const std::function<bool()>& done, int maxFrames = 900) {
    return menutest::StepUntil(*driver_, done, maxFrames);
  }
  TestDriver& d() { return *driver_; }
  // Steps once so the latest state is drawn. The name becomes the file name, and a failed write is
  // reported without stopping the walk.
  void Shot(const std::string& name) {
    d().Step();
    const auto path = out_ / (name + ".png");
    EXPECT_TRUE(d().Screenshot(path.string())) << name;
  }
  // For buttons that change the menu screen. It waits for the screen value alone, not for an
  // animation; buttons that open a dialog are tapped directly and given time with RunFor.
  void Go(const std::string& button, SCREEN_NAME screen) {
    ASSERT_TRUE(d().Tap(button)) << button;
    ASSERT_TRUE(StepUntil([&] { return UIMenuController::CurrentScreen == screen; })) << button;
  }
  // The manager may not exist yet during start-up, so null counts as not connected.
  bool Connected() {
    auto* nm = NetworkManager::Instance();
    return nm && nm->IsConnectedToServer();
  }
  // Null until the match scene exists, which the test uses to detect its arrival. Looked up afresh
  // on every call, so no pointer is kept across a scene change.
  MultiPlayerController* Mp() {
    engine::GameObject* m = d().Find("Match");
    return m ? m->GetComponent<MultiPlayerController>() : nullptr;
  }

  // Declared first and therefore destroyed last, after the game and the clients that talk to it.
  testsupport::ServerProcess server_;
  std::filesystem::path dir_, out_;
  int width_ = 540, height_ = 960;
  std::shared_ptr<LocalGamesKit> kit_;
  std::unique_ptr<TestDriver> driver_;
  // The lobby client finds and reserves a place; the room client then takes it, using the lobby's
  // options and client id.
  struct Opponent {
    testsupport::LobbyClient lobby;
    testsupport::RoomClient room;
  };
  std::unique_ptr<Opponent> opponent_;
};

TEST_F(Gallery, EveryScreenAndDialog) {
  ASSERT_TRUE(server_.running());
  // Both lists live until the test ends, which keeps the clients in their rooms while the match
  // list is photographed.
  std::vector<std::unique_ptr<testsupport::LobbyClient>> creators;
  std::vector<std::unique_ptr<testsupport::RoomClient>> seats;
  for (const Room& r : kRooms) {
    auto c = std::make_unique<testsupport::LobbyClient>();
    ASSERT_TRUE(c->connect(server_.port()));
    // Joining with "create" set makes the room and returns its id; the seat below then connects to
    // that id.
    auto made = c->join(GameStrings::MULTI_PLAYER_ROOM,
                        proto::Value::map({{"create", true}, {"roomName", r.name}, {"roomMessage", r.message},
                                           {"password", r.password}, {"playerName", r.player},
                                           {"countryCode", "fr"}, {"pieceType", 1}, {"enableTurnTimeout", 0}}));
    ASSERT_TRUE(made.ok) << made.error;
    auto seat = std::make_unique<testsupport::RoomClient>();
    // Has to come before the lobby client is moved into the list, because it still reads the
    // options and id from it.
    ASSERT_TRUE(seat->join(server_.port(), made.roomId, c->lastOptions(), c->clientId()));
    creators.push_back(std::move(c));
    seats.push_back(std::move(seat));
  }

  Launch();
  ASSERT_TRUE(StepUntil([&] { return d().IsInteractable(Panel("SplashPanel/TapToPlayButton")); }));
  Shot("01-splash");
  ASSERT_TRUE(d().Tap(Panel("SplashPanel/TapToPlayButton")));
  // The login screen and the connection arrive independently, so both are awaited before typing.
  ASSERT_TRUE(StepUntil([&] { return Connected() && UIMenuController::CurrentScreen == SCREEN_NAME::LOGIN_MENU; }));
  // An Arabic name with an emoji, typed as a player would.
  ASSERT_TRUE(d().Type(Panel("LoginPanel/LoginWindow/InputUserName"), "\u0645\u062D\u0645\u062F \U0001F3AE"));
  Shot("02-login-arabic-name");
  Go(Panel("LoginPanel/LoginWindow/CreateButton"), SCREEN_NAME::MAIN_MENU);
  Shot("03-main-menu");
  Go(Panel("MainMenuPanel/SinglePlayerButton"), SCREEN_NAME::SINGLE_PLAYER_MENU);
  Shot("03a-single-player");
  Go(Panel("SinglePlayerPanel/BackButton"), SCREEN_NAME::MAIN_MENU);
  Go(Panel("MainMenuPanel/SettingsButton"), SCREEN_NAME::SETTINGS_MENU);
  Shot("03b-settings");
  Go(Panel("SettingsPanel/BackButton"), SCREEN_NAME::MAIN_MENU);
  Go(Panel("MainMenuPanel/CreditsButton"), SCREEN_NAME::CREDITS_MENU);
  Shot("03c-credits");
  Go(Panel("CreditsPanel/BackButton"), SCREEN_NAME::MAIN_MENU);
  // Opens a confirmation and leaves the menu screen unchanged, so there is no screen for Go to
  // wait for. Cancelling keeps the game running for the rest of the walk.
  ASSERT_TRUE(d().Tap(Panel("MainMenuPanel/ExitButton")));
  d().RunFor(0.6);
  Shot("03d-dialog-exit-confirm");
  ASSERT_TRUE(d().Tap("DialogCanvas/ConfirmDialog/CancelButton"));
  d().RunFor(0.4);
  Go(Panel("MainMenuPanel/MultiPlayerButton"), SCREEN_NAME::MP_MAIN_MENU);
  Shot("04-multiplayer");
  Go(Panel("MpMainMenuPanel/Window/JoinRoomButton"), SCREEN_NAME::MP_JOIN_ROOM_MENU);
  ASSERT_TRUE(StepUntil([&] {
    auto* list = d().Find(Panel("MpJoinRoomPanel"))->GetComponent<UIListRooms>();
    // All nine rooms must be listed and no request pending, or the picture could show a
    // half-filled list.
    return list && list->rows().size() >= std::size(kRooms) && !list->isPending();
  }));
  d().RunFor(0.6);
  Shot("05-match-list-scripts");
  ASSERT_TRUE(d().Drag(Panel("MpJoinRoomPanel/ListRooms/Scroll"), {0, -900}, 10));
  d().RunFor(0.3);
  Shot("05b-match-list-scrolled");
  // Undoes the scroll above, so the search for the private match starts from the top.
  ASSERT_TRUE(d().Drag(Panel("MpJoinRoomPanel/ListRooms/Scroll"), {0, 900}, 10));
  d().RunFor(0.3);
  // The private Hebrew match asks for its password.
  UIRoomItem* hebrew = nullptr;
  for (auto& row : d().Find(Panel("MpJoinRoomPanel"))->GetComponent<UIListRooms>()->rows()) {
    // A row may be null or lack the item component; both are skipped.
    if (auto* item = row ? row->GetComponent<UIRoomItem>() : nullptr; item && item->roomName == kRooms[1].name) {
      hebrew = item;
    }
  }
  ASSERT_NE(hebrew, nullptr);
  // Scrolled into view first: the list's order may put it below the fold.
  auto centre = [&] {
    const engine::ui::Rect r = engine::ui::FrameOf(hebrew->gameObject()).CanvasBounds();
    return engine::Vec2{r.x + r.w / 2, r.y + r.h / 2};
  };
  // Takes whatever is hit at the row's centre and climbs its parents. A label inside the row
  // therefore counts, while something covering that point does not.
  auto inView = [&] {
    for (auto* g = d().ui().HitTest(centre()); g; g = g->parent())
      if (g == &hebrew->gameObject()) return true;
    return false;
  };
  // Up to 12 drags of 120, or 1440 in total, each followed by time for the list to settle.
  for (int i = 0; i < 12 && !inView(); ++i) {
    ASSERT_TRUE(d().Drag(Panel("MpJoinRoomPanel/ListRooms/Scroll"), {0, -120}, 4));
    d().RunFor(0.3);
  }
  ASSERT_TRUE(d().TapAt(centre()));
  d().RunFor(0.6);
  Shot("06-dialog-password");
  // The room's password is "pw", so the server refuses this one and the error dialog appears.
  ASSERT_TRUE(d().Type("DialogCanvas/SingleInputDialog/InputField", "wrong"));
  ASSERT_TRUE(d().Tap("DialogCanvas/SingleInputDialog/OkButton"));
  // Waits for the opening animation to be practically finished, since the server's answer takes an
  // unknown time and a fixed delay could miss it.
  ASSERT_TRUE(StepUntil([&] { return UIDialogManager::Instance()->infoDialogTween->progress() > 0.99f; }));
  Shot("08-dialog-info-join-error");
  ASSERT_TRUE(d().Tap("DialogCanvas/InfoDialog/OkButton"));
  d().RunFor(0.5);
  // The message shown while a request is under way (here the server answers
  // before a frame could show it).
  UIDialogManager::Instance()->ShowMessageDialog(GameStrings::MSG_JOINING_MATCH, 3.0f, false);
  d().RunFor(0.6);
  Shot("07-dialog-message");
  // Closed by hand so that it is out of the way before the back button is tapped.
  UIDialogManager::Instance()->HideMessageDialog();
  d().RunFor(0.5);
  Go(Panel("MpJoinRoomPanel/BackButton"), SCREEN_NAME::MP_MAIN_MENU);
  Go(Panel("MpMainMenuPanel/Window/CreateRoomButton"), SCREEN_NAME::MP_CREATE_ROOM_MENU);
  Shot("09-create-match-empty");
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomName"), "\u05DE\u05E9\u05D7\u05E7 \U0001F512"));
  ASSERT_TRUE(d().Type(Panel("MpCreateRoomPanel/Window/InputRoomMsg"), "\u4F60\u597D\uFF0C\u6765\u4E0B\u68CB"));
  Shot("10-create-match-filled");
  // Creates the room on the server and puts the local player in it; the search below looks for
  // exactly the name typed above.
  Go(Panel("MpCreateRoomPanel/CreateButton"), SCREEN_NAME::MP_WAITING_ROOM_MENU);
  d().RunFor(0.4);
  Shot("11-waiting-room");

  // A Chinese player with an emoji joins; the match starts.
  opponent_ = std::make_unique<Opponent>();
  ASSERT_TRUE(opponent_->lobby.connect(server_.port()));
  std::string roomId;
  // Polls up to 100 times with 20 ms pauses, about 2 s plus the requests themselves. The list
  // request may fail, and then the next attempt tries again.
  for (int attempt = 0; attempt < 100 && roomId.empty(); ++attempt) {
    if (auto rooms = opponent_->lobby.list()) {
      for (const auto& lr : *rooms) {
        const proto::Value* name = lr.metadata.find("roomName");
        // Its own name exactly: another room's name has the lock too.
        if (name && name->asString() && *name->asString() == "\u05DE\u05E9\u05D7\u05E7 \U0001F512") roomId = lr.roomId;
      }
    }
    if (roomId.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(roomId.empty());
  auto reply = opponent_->lobby.join(
      roomId, proto::Value::map({{"create", false}, {"playerName", "\u674E\u5C0F\u9F99 \U0001F409"}, {"countryCode", "cn"}}));
  ASSERT_TRUE(reply.ok) << reply.error;
  ASSERT_TRUE(opponent_->room.join(server_.port(), reply.roomId, opponent_->lobby.lastOptions(),
                                   opponent_->lobby.clientId()));
  // A higher frame limit than usual, as the whole match scene has to replace the menu.
  ASSERT_TRUE(StepUntil([&] { return Mp() != nullptr; }, 1200));
  d().RunFor(1.3);
  Shot("12-match-tap-to-start");
  ASSERT_TRUE(d().Tap("GameCanvas/TapToStart"));
  ASSERT_TRUE(opponent_->room.ready());
  const int mine[][2] = {{2, 2}, {3, 3}, {4, 4}};
  const int theirs[][2] = {{4, 6}, {5, 3}, {6, 7}};
  // Three moves each stop short of five in a row, so the match is still open for the pictures that
  // follow.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(StepUntil([&] { return Mp()->IsMyTurn(); }));
    ASSERT_TRUE(d().Tap("Cell_" + std::to_string(mine[i][0]) + "_" + std::to_string(mine[i][1])));
    // The turn has to pass before the opponent's move is sent, or it would reach the server out of
    // turn.
    ASSERT_TRUE(StepUntil([&] { return !Mp()->IsMyTurn(); }));
    ASSERT_TRUE(opponent_->room.move(theirs[i][0], theirs[i][1], 2));
  }
  ASSERT_TRUE(StepUntil([&] { return Mp()->IsMyTurn(); }));
  d().RunFor(0.5);
  Shot("13-match-in-progress");
  ASSERT_TRUE(d().Tap("GameCanvas/ExitMatchButton"));
  d().RunFor(0.6);
  Shot("14-dialog-leave-match");
  ASSERT_TRUE(d().Tap("DialogCanvas/ConfirmDialog/CancelButton"));
  d().RunFor(0.3);
  opponent_->room.leave();  // the opponent leaves on purpose (a drop would be waited for)
  opponent_.reset();
  // Null is tested first, so the controller is not used once the scene has gone. Either outcome
  // ends the wait.
  ASSERT_TRUE(StepUntil([&] { return Mp() == nullptr || Mp()->IsGameOver(); }, 600));
  // The result dialog follows the end of a match by about 2 s, so this leaves time for it to open.
  d().RunFor(2.5);
  Shot("15-match-opponent-left");
}

}  // namespace
