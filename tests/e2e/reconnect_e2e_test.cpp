// The server lost in the middle of a match and back on the same port: the
// connection-error dialog, the reconnect to the main menu, and nothing of the
// player's own lost on the way.
#include "e2e_fixture.hpp"

namespace e2e {
namespace {

enum class Loss { Stopped, Killed };
void PrintTo(Loss loss, std::ostream* os) { *os << (loss == Loss::Stopped ? "SIGTERM" : "SIGKILL"); }

// A server that keeps no seats: the connection-error dialog's flow.
class ServerLost : public EndToEnd, public testing::WithParamInterface<Loss> {
 protected:
  std::vector<std::string> ExtraServerArgs() const override { return {"--rejoin-grace", "0"}; }
};

TEST_P(ServerLost, MidMatchTheDialogReconnectsToTheMainMenuWithThePreferencesKept) {
  ASSERT_NO_FATAL_FAILURE(LogIn("Carol"));

  // Music off, the last-move marker off, a quieter effects volume; saved.
  Go(Panel("MainMenuPanel/SettingsButton"), SCREEN_NAME::SETTINGS_MENU);
  ASSERT_TRUE(d().Tap(kSettings + "BgmEnableToggle"));
  ASSERT_TRUE(d().Tap(kSettings + "ShowLastMoveEnableToggle"));
  auto* fxVolume = d().Get<engine::ui::Slider>(kSettings + "SoundFxVolumeSlider");
  ASSERT_NE(fxVolume, nullptr);
  const float fxBefore = fxVolume->value();
  ASSERT_TRUE(d().Drag(kSettings + "SoundFxVolumeSlider", {-150, 0}));
  const float fx = fxVolume->value();
  ASSERT_LT(fx, fxBefore - 0.05f);
  ASSERT_TRUE(d().Tap(Panel("SettingsPanel/SaveButton")));
  EXPECT_FALSE(d().audio().IsMusicPlaying());
  Go(Panel("SettingsPanel/BackButton"), SCREEN_NAME::MAIN_MENU);

  // A single-player match under way: two moves each.
  Go(Panel("MainMenuPanel/SinglePlayerButton"), SCREEN_NAME::SINGLE_PLAYER_MENU);
  ASSERT_TRUE(d().Tap(Panel("SinglePlayerPanel/StartButton")));
  ASSERT_NO_FATAL_FAILURE(AwaitGameScene(SceneId::SinglePlayerGame));
  ASSERT_TRUE(d().Tap(kOverlay));
  for (int move = 0; move < 2; ++move) {
    ASSERT_NO_FATAL_FAILURE(PlayOneMove(server::kPieceX));
    ASSERT_FALSE(Match().IsGameOver());
    EXPECT_FALSE(d().IsActive(kMarker)) << "the marker is switched off";
  }

  if (GetParam() == Loss::Stopped) {
    ASSERT_TRUE(server_->Stop());
  } else {
    ASSERT_TRUE(server_->Kill());
  }
  ASSERT_TRUE(StepUntil([&] { return d().IsActive(kErrorFade); })) << "no connection-error dialog";
  EXPECT_FALSE(Connected());
  d().RunFor(0.6);
  EXPECT_EQ(d().TextOf(kErrorMessage), GameStrings::MSG_CONNECT_TO_SERVER_ERROR);
  EXPECT_EQ(d().Scale("UIConnectionErrorDialog/ErrorDialog").x, 1.0f);
  EXPECT_TRUE(d().IsTappable(kReconnect));
  // The dialog covers the board: a tap there reaches no cell.
  EXPECT_FALSE(d().IsTappable(CellPath(7, 7)));
  EXPECT_EQ(d().engine().activeSceneIndex(), static_cast<int>(SceneId::SinglePlayerGame));

  ASSERT_TRUE(server_->Restart());
  const int clicks = CountEffect("sounds/button_click.wav");
  ASSERT_TRUE(d().Tap(kReconnect));
  EXPECT_EQ(CountEffect("sounds/button_click.wav"), clicks + 1);
  EXPECT_EQ(d().TextOf(kErrorMessage), GameStrings::MSG_CONNECTING_TO_SERVER);
  EXPECT_FALSE(d().IsInteractable(kReconnect));
  ASSERT_TRUE(StepUntil([&] { return Connected() && OnScreen(SCREEN_NAME::MAIN_MENU); })) << "no way back to the menu";
  EXPECT_EQ(d().TextOf(kErrorMessage), GameStrings::MSG_CONNECTED_TO_SERVER);
  ASSERT_TRUE(StepUntil([&] { return !d().IsActive(kErrorFade); }));
  EXPECT_FALSE(d().IsActive(Panel("SplashPanel")));
  EXPECT_FALSE(d().IsActive(Panel("LoginPanel")));
  EXPECT_EQ(d().TextOf(kProfileName), "Playing as Carol");
  EXPECT_FALSE(d().audio().IsMusicPlaying()) << "the music stays off";

  // The preferences, in the game's cache and in the file a new start reads.
  auto* data = PersistentData::Instance();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetMyUserName(), "Carol");
  EXPECT_FALSE(data->IsBgmEnable());
  EXPECT_TRUE(data->IsSoundFxEnable());
  EXPECT_FALSE(data->IsShowLastMoveEnable());
  EXPECT_FLOAT_EQ(data->GetSoundFxVolume(), fx);
  const engine::Prefs onDisk(dir_ / "config" / "gomoku");
  EXPECT_EQ(onDisk.GetString(GameStrings::PREF_MY_USER_NAME), "Carol");
  EXPECT_EQ(onDisk.GetInt(GameStrings::PREF_BGM_ENABLE, 1), 0);
  EXPECT_EQ(onDisk.GetInt(GameStrings::PREF_SHOW_LAST_MOVE_ENABLE, 1), 0);
  EXPECT_FLOAT_EQ(onDisk.GetFloat(GameStrings::PREF_SOUNDFX_VOLUME, -1.0f), fx);

  // And the settings screen shows them.
  Go(Panel("MainMenuPanel/SettingsButton"), SCREEN_NAME::SETTINGS_MENU);
  EXPECT_FALSE(d().Get<engine::ui::Toggle>(kSettings + "BgmEnableToggle")->isOn);
  EXPECT_TRUE(d().Get<engine::ui::Toggle>(kSettings + "SoundFxEnableToggle")->isOn);
  EXPECT_FALSE(d().Get<engine::ui::Toggle>(kSettings + "ShowLastMoveEnableToggle")->isOn);
  EXPECT_FLOAT_EQ(d().Get<engine::ui::Slider>(kSettings + "SoundFxVolumeSlider")->value(), fx);
}

INSTANTIATE_TEST_SUITE_P(Server, ServerLost, testing::Values(Loss::Stopped, Loss::Killed),
                         [](const testing::TestParamInfo<Loss>& info) {
                           return info.param == Loss::Stopped ? std::string("Stopped") : std::string("Killed");
                         });

// A server that keeps seats, but restarted: it has forgotten the match. The
// client reconnects by itself, is refused the seat, says so, and leads back.
TEST_F(EndToEnd, ARestartedServerThatForgotTheMatchEndsItWithAClearMessage) {
  ASSERT_NO_FATAL_FAILURE(LogIn("Dana"));
  Go(Panel("MainMenuPanel/SinglePlayerButton"), SCREEN_NAME::SINGLE_PLAYER_MENU);
  ASSERT_TRUE(d().Tap(Panel("SinglePlayerPanel/StartButton")));
  ASSERT_NO_FATAL_FAILURE(AwaitGameScene(SceneId::SinglePlayerGame));
  ASSERT_TRUE(d().Tap(kOverlay));
  ASSERT_NO_FATAL_FAILURE(PlayOneMove(server::kPieceX));
  ASSERT_TRUE(server_->Stop());
  ASSERT_TRUE(StepUntil([&] { return NetworkManager::Instance()->IsReconnecting(); }));
  EXPECT_FALSE(d().IsActive(kErrorFade)) << "no dialog while the match may still be saved";
  ASSERT_TRUE(server_->Restart());
  const char* notice = "ConnectionCanvas/ConnectionNotice";
  ASSERT_TRUE(StepUntil([&] { return d().IsActive(notice); }, 3000)) << "the lost match was never reported";
  EXPECT_EQ(d().TextOf("ConnectionCanvas/ConnectionNotice/Card/Text"), GameStrings::MSG_MATCH_NOT_RESUMED);
  EXPECT_TRUE(Connected()) << "the lobby is back";
  EXPECT_FALSE(d().IsActive(kErrorFade));
  ASSERT_TRUE(d().Tap("ConnectionCanvas/ConnectionNotice/Card/MenuButton"));
  ASSERT_TRUE(StepUntil([&] { return OnScreen(SCREEN_NAME::MAIN_MENU); }));
  EXPECT_EQ(d().TextOf(kProfileName), "Playing as Dana");
}

}  // namespace
}  // namespace e2e
