/*
 * Switches the menu between its panels and offers to resume a match that was left running. A
 * button handler typically plays the click and calls Transition: Hide runs the old panel's tweens
 * backwards, the last of them switches that panel off and calls Show, and Show activates the new
 * panel, runs its tweens forward and raises its OnShow event at the end. That event sets
 * CurrentScreen, which is static and so outlives the controller; Init uses it to tell a first
 * start from a return to the menu. Sub-menus hang their own work on the same events.
 */
#include "menu/ui_menu_controller.hpp"

#include "core/debug_log.hpp"
#include "core/game_strings.hpp"
#include "dialogs/ui_dialog_manager.hpp"
#include "engine/scene.hpp"
#include "engine/test_reset.hpp"
#include "menu/menu_helpers.hpp"
#include "menu/ui_connection_error_dialog.hpp"
#include "network/network_manager.hpp"
#include "services/gpgs_manager.hpp"
#include "services/persistent_data.hpp"
#include "services/sound_controller.hpp"

namespace {

// In seconds. With no other delay, a transition hides for 0.2 and shows for 0.65, so CurrentScreen
// names the new screen about 0.85 after the tap.
constexpr float kShowDuration = 0.65f;
constexpr float kHideDuration = 0.2f;

// The constant exists to run the registration during static initialization. These statics outlive
// any single menu, so a test has to put them back to begin at the splash screen.
const bool kScreenReset = engine::testing::RegisterReset([] {
  UIMenuController::CurrentScreen = SCREEN_NAME::SPLASH_SCREEN;
  UIConnectionErrorDialog::IsShow = false;
  UIConnectionErrorDialog::IsHide = false;
});

}  // namespace

// Fills recorders_ with the handlers that keep CurrentScreen up to date. The splash screen has no
// event and so no entry; it is the value CurrentScreen starts from.
UIMenuController::UIMenuController() {
  // Each notification starts with the handler that records its screen, so it
  // runs before any sub-menu's.
  const std::pair<engine::Event<>*, SCREEN_NAME> recorders[] = {
      {&OnShowLoginMenu, SCREEN_NAME::LOGIN_MENU},
      {&OnShowMainMenu, SCREEN_NAME::MAIN_MENU},
      {&OnShowMpMainMenu, SCREEN_NAME::MP_MAIN_MENU},
      {&OnShowMpCreateRoomMenu, SCREEN_NAME::MP_CREATE_ROOM_MENU},
      {&OnShowMpJoinRoomMenu, SCREEN_NAME::MP_JOIN_ROOM_MENU},
      {&OnShowMpWaitingRoomMenu, SCREEN_NAME::MP_WAITING_ROOM_MENU},
      {&OnShowSinglePlayerMenu, SCREEN_NAME::SINGLE_PLAYER_MENU},
      {&OnShowSettingsMenu, SCREEN_NAME::SETTINGS_MENU},
      {&OnShowCreditsMenu, SCREEN_NAME::CREDITS_MENU},
  };
  for (const auto& [event, screen] : recorders) {
    // A C++17 lambda cannot portably capture a structured binding, so the value is copied into a
    // plain variable first.
    const SCREEN_NAME s = screen;
    recorders_.push_back(event->Add([s] { CurrentScreen = s; }));
  }
}

// ---------------------------------------------------------------- start-up

void UIMenuController::Init() {
  // Switches every panel off, however the scene was saved, so that only the one chosen below comes
  // up.
  for (SCREEN_NAME s : {SCREEN_NAME::SPLASH_SCREEN, SCREEN_NAME::LOGIN_MENU, SCREEN_NAME::MAIN_MENU,
                        SCREEN_NAME::MP_MAIN_MENU, SCREEN_NAME::MP_CREATE_ROOM_MENU, SCREEN_NAME::MP_JOIN_ROOM_MENU,
                        SCREEN_NAME::MP_WAITING_ROOM_MENU, SCREEN_NAME::SINGLE_PLAYER_MENU,
                        SCREEN_NAME::SETTINGS_MENU, SCREEN_NAME::CREDITS_MENU}) {
    if (GameObject* panel = ScreenOf(s).panel.get()) panel->SetActive(false);
  }
  // No show event has been raised yet on a first start. The splash then carries on by itself,
  // through OnShowSplashLogoCompleted and the player's tap, to StartGame.
  if (CurrentScreen == SCREEN_NAME::SPLASH_SCREEN) {
    if (splashPanel) splashPanel->SetActive(true);
    return;
  }
  // Back from a match or a reconnect: the session runs already.
  if (menu::SavedUserName().empty())
    ShowLoginMenu();
  else
    ShowMainMenu();
}

void UIMenuController::OnShowSplashLogoCompleted() { StartRoutine(ShowMenuDelay(0.2)); }

// A coroutine: the part after co_await runs once the delay is over, so the two fields are tested
// at that point and not at the call.
engine::Routine UIMenuController::ShowMenuDelay(double delay) {
  co_await engine::WaitForSeconds(delay);
  if (tapToPlayText) tapToPlayText->SetActive(true);
  if (tapToPlayButton) tapToPlayButton->SetInteractable(true);
}

void UIMenuController::OnClickTapToPlay() {
  // Switched off first, so a second tap cannot start the game twice.
  if (tapToPlayButton) tapToPlayButton->SetInteractable(false);
  if (tapToPlayText) tapToPlayText->SetActive(false);
  if (splashPanel) splashPanel->SetActive(false);
  StartGame();
}

// The menu comes up without waiting for the server. The buttons that need a connection test it
// when tapped, and Update waits for it before it offers a resume.
void UIMenuController::StartGame() {
  if (auto* nm = NetworkManager::Instance()) nm->ConnectToServer();
  if (auto* sc = SoundController::Instance()) sc->UpdateSettings();
  if (auto* gp = GPGSManager::Instance()) gp->SignIn();
  if (menu::SavedUserName().empty())
    ShowLoginMenu();
  else
    ShowMainMenu();
}

// ---------------------------------------------------------------- resume

void UIMenuController::Update() {
  // While a match is being resumed only the time limit is watched. After more than 30 seconds
  // without an outcome the attempt counts as failed.
  if (resuming_) {
    resumeWait_ += engine::Time::deltaTime();
    if (resumeWait_ > 30.0f) ResumeFailed();
    return;
  }
  // CurrentScreen becomes MAIN_MENU when the show animation has ended, so the question does not
  // appear over a moving menu.
  if (resumeChecked_ || CurrentScreen != SCREEN_NAME::MAIN_MENU) return;
  auto* nm = NetworkManager::Instance();
  if (!nm || !nm->IsConnectedToServer()) return;
  // Set once the connection is there, whether or not a seat is stored, so this controller asks at
  // most once.
  resumeChecked_ = true;
  if (nm->StoredSeat()) OfferResume();
}

// Asks whether to go back to the running match. Accepting starts the attempt that Update and
// ResumeFailed watch over; declining drops the stored seat, so it is not offered again.
void UIMenuController::OfferResume() {
  auto* dm = UIDialogManager::Instance();
  if (!dm) return;
  DebugLog::Log("A match of this player is still running");
  Ref<UIMenuController> self = this;
  dm->ShowConfirmDialog(
      GameStrings::MSG_RESUME_MATCH,
      [self] {
        // Looked up again because the answer may come long after the question, when the manager or
        // this menu may be gone.
        auto* nm = NetworkManager::Instance();
        UIMenuController* menu = self.get();
        if (!nm || !menu) return;
        // The flag, the clock and both subscriptions are in place before ResumeStoredMatch, so a
        // failure reported within that call is not missed.
        menu->resuming_ = true;
        menu->resumeWait_ = 0.0f;
        menu->resumeError_ = NetworkManager::OnJoinErrorEvent.Add([self] {
          if (self) self->ResumeFailed();
        });
        menu->resumeLeft_ = NetworkManager::OnLeaveRoomEvent.Add([self] {
          if (self) self->ResumeFailed();
        });
        if (auto* d = UIDialogManager::Instance()) d->ShowMessageDialog(GameStrings::MSG_RESUMING_MATCH, 3.0f, false);
        nm->ResumeStoredMatch();
      },
      [] {
        if (auto* nm = NetworkManager::Instance()) nm->ForgetStoredSeat();
      },
      GameStrings::TEXT_RESUME, GameStrings::TEXT_NO);
}

// The time limit, a join error and a leave event all end here, and the first one wins.
void UIMenuController::ResumeFailed() {
  if (!resuming_) return;
  // Cleared before LeaveRoom, so a leave event raised by that call does not run the failure a
  // second time.
  resuming_ = false;
  resumeError_.Reset();
  resumeLeft_.Reset();
  if (auto* nm = NetworkManager::Instance()) {
    nm->LeaveRoom();
    nm->ForgetStoredSeat();
  }
  if (auto* dm = UIDialogManager::Instance()) {
    dm->HideMessageDialog();
    dm->ShowInfoDialog(GameStrings::MSG_MATCH_NOT_RESUMED, nullptr);
  }
}

// ---------------------------------------------------------------- tweens

void UIMenuController::PlayTween(engine::Tween* tween, bool forward, float duration, engine::EaseType easeType,
                                 std::function<void()> onFinishCallback) {
  // The callback is dropped along with the tween, so the last tween of a screen has to be assigned
  // for its transition to complete.
  if (!tween) return;
  tween->easeType = easeType;
  tween->duration = duration;
  // The new listener replaces every earlier one: of two transitions started
  // within one hide, only the later one's target is shown.
  if (onFinishCallback)
    tween->SetOnFinished(std::move(onFinishCallback));
  else
    tween->ClearOnFinished();
  // Started only after the listener has been swapped. The same tween serves both directions, and a
  // listener left from a hide would otherwise run again at the end of the next show.
  tween->Play(forward);
}

// Ties each screen to its panel, tweens and show event. The order of the tweens matters, since
// Show and Hide attach their callback to the last one. A new screen needs an entry here, one in
// the constructor's table and one in Init's list.
UIMenuController::Screen UIMenuController::ScreenOf(SCREEN_NAME name) {
  // Turns a reference into a plain pointer; an unassigned one becomes null, which PlayTween skips.
  auto tw = [](auto& ref) -> engine::Tween* { return ref.get(); };
  switch (name) {
    case SCREEN_NAME::SPLASH_SCREEN:
      return {splashPanel, {}, nullptr};
    case SCREEN_NAME::LOGIN_MENU:
      return {loginPanel, {tw(loginTween)}, &OnShowLoginMenu};
    case SCREEN_NAME::MAIN_MENU:
      return {mainMenuPanel,
              {tw(mainMenuLogoTween), tw(multiPlayerButtonTween), tw(singlePlayerButtonTween),
               tw(leaderBoardButtonTween), tw(settingsButtonTween), tw(creditsButtonTween), tw(exitsButtonTween)},
              &OnShowMainMenu};
    case SCREEN_NAME::MP_MAIN_MENU:
      return {mpMainMenuPanel, {tw(mpMainTitleTween), tw(mpMainBackBtnTween), tw(mpMainWindowTween)},
              &OnShowMpMainMenu};
    case SCREEN_NAME::MP_CREATE_ROOM_MENU:
      return {mpCreateRoomPanel,
              {tw(mpCreateTitleTween), tw(mpCreateBackBtnTween), tw(mpCreateCreateBtnTween), tw(mpCreateWindowTween)},
              &OnShowMpCreateRoomMenu};
    case SCREEN_NAME::MP_JOIN_ROOM_MENU:
      return {mpJoinRoomPanel, {tw(mpJoinTitleTween), tw(mpJoinBackBtnTween), tw(mpJoinListRoomsTween)},
              &OnShowMpJoinRoomMenu};
    case SCREEN_NAME::MP_WAITING_ROOM_MENU:
      return {mpWaitingRoomPanel,
              {tw(mpWaitingTitleTween), tw(mpWaitingBackBtnTween), tw(mpWaitingListPlayersTween)},
              &OnShowMpWaitingRoomMenu};
    case SCREEN_NAME::SINGLE_PLAYER_MENU:
      return {singlePlayerPanel,
              {tw(singlePlayerTitleTween), tw(singlePlayerBackBtnTween), tw(singlePlayerStartBtnTween),
               tw(singlePlayerWindowTween)},
              &OnShowSinglePlayerMenu};
    case SCREEN_NAME::SETTINGS_MENU:
      return {settingsPanel,
              {tw(settingsTitleTween), tw(settingsBackBtnTween), tw(settingsSaveBtnTween), tw(settingsWindowTween)},
              &OnShowSettingsMenu};
    case SCREEN_NAME::CREDITS_MENU:
      return {creditsPanel, {tw(creditsTitleTween), tw(creditsBackBtnTween), tw(creditsWindowTween)},
              &OnShowCreditsMenu};
  }
  // Reached only by a value that matches no case. The empty result leaves Show and Hide nothing to
  // do.
  return {};
}

// Brings a screen up and raises its event at the end of the animation, which is when CurrentScreen
// changes and the sub-menu starts its work.
void UIMenuController::Show(SCREEN_NAME name) {
  Screen s = ScreenOf(name);
  if (name == SCREEN_NAME::LOGIN_MENU) {
    // With a saved name the login screen changes it, and its cancel goes back.
    const bool renaming = !menu::SavedUserName().empty();
    if (loginHeading) loginHeading->SetText(renaming ? "YOUR NAME" : "WELCOME!");
    if (loginCancelLabel) loginCancelLabel->SetText(renaming ? "BACK" : "QUIT");
    if (loginOkLabel) loginOkLabel->SetText(renaming ? "SAVE" : "PLAY");
  }
  // Activating the panel enables its sub-menu, which adds its OnShow handler
  // before the notification can be raised.
  if (GameObject* panel = s.panel.get()) panel->SetActive(true);
  for (std::size_t i = 0; i < s.tweens.size(); ++i) {
    std::function<void()> done;
    // Of the main menu's seven tweens, the one with index 6 raises OnShowMainMenu. The lambda
    // keeps the pointer to the event, a member of the controller, because s is gone when the tween
    // ends.
    if (i + 1 == s.tweens.size() && s.onShow) {
      engine::Event<>* notify = s.onShow;
      done = [notify] { notify->Raise(); };
    }
    PlayTween(s.tweens[i], true, kShowDuration, engine::EaseType::easeOutElastic, std::move(done));
  }
}

// Only the last tween reports the end; as all get the same duration, it stands for the rest. A
// screen without tweens, such as the splash, never calls back and so cannot be left through
// Transition.
void UIMenuController::Hide(SCREEN_NAME name, std::function<void()> callback) {
  Screen s = ScreenOf(name);
  for (std::size_t i = 0; i < s.tweens.size(); ++i) {
    const bool last = i + 1 == s.tweens.size();
    PlayTween(s.tweens[i], false, kHideDuration, engine::EaseType::linear, last ? callback : nullptr);
  }
}

// The old panel stays active until its tweens have run and is switched off before the new one is
// activated. Until the target's event is raised, CurrentScreen still names the earlier screen.
void UIMenuController::Transition(SCREEN_NAME from, SCREEN_NAME to) {
  Ref<GameObject> panel = ScreenOf(from).panel;
  Hide(from, [this, panel, to] {
    if (GameObject* p = panel.get()) p->SetActive(false);
    Show(to);
  });
}

// The named pairs from here on forward to Show and Hide. Unlike Transition, such a Hide leaves the
// panel active unless its callback switches it off.
void UIMenuController::ShowLoginMenu() { Show(SCREEN_NAME::LOGIN_MENU); }
void UIMenuController::HideLoginMenu(std::function<void()> cb) { Hide(SCREEN_NAME::LOGIN_MENU, std::move(cb)); }
void UIMenuController::ShowMainMenu() { Show(SCREEN_NAME::MAIN_MENU); }
void UIMenuController::HideMainMenu(std::function<void()> cb) { Hide(SCREEN_NAME::MAIN_MENU, std::move(cb)); }
void UIMenuController::ShowMpMainMenu() { Show(SCREEN_NAME::MP_MAIN_MENU); }
void UIMenuController::HideMpMainMenu(std::function<void()> cb) { Hide(SCREEN_NAME::MP_MAIN_MENU, std::move(cb)); }
void UIMenuController::ShowMpCreateRoomMenu() { Show(SCREEN_NAME::MP_CREATE_ROOM_MENU); }
void UIMenuController::HideMpCreateRoomMenu(std::function<void()> cb) {
  Hide(SCREEN_NAME::MP_CREATE_ROOM_MENU, std::move(cb));
}
void UIMenuController::ShowMpJoinRoomMenu() { Show(SCREEN_NAME::MP_JOIN_ROOM_MENU); }
void UIMenuController::HideMpJoinRoomMenu(std::function<void()> cb) {
  Hide(SCREEN_NAME::MP_JOIN_ROOM_MENU, std::move(cb));
}
void UIMenuController::ShowMpWaitingRoomMenu() { Show(SCREEN_NAME::MP_WAITING_ROOM_MENU); }
void UIMenuController::HideMpWaitingRoomMenu(std::function<void()> cb) {
  Hide(SCREEN_NAME::MP_WAITING_ROOM_MENU, std::move(cb));
}
void UIMenuController::ShowSinglePlayerMenu() { Show(SCREEN_NAME::SINGLE_PLAYER_MENU); }
void UIMenuController::HideSinglePlayerMenu(std::function<void()> cb) {
  Hide(SCREEN_NAME::SINGLE_PLAYER_MENU, std::move(cb));
}
void UIMenuController::ShowSettingsMenu() { Show(SCREEN_NAME::SETTINGS_MENU); }
void UIMenuController::HideSettingsMenu(std::function<void()> cb) { Hide(SCREEN_NAME::SETTINGS_MENU, std::move(cb)); }
void UIMenuController::ShowCreditsMenu() { Show(SCREEN_NAME::CREDITS_MENU); }
void UIMenuController::HideCreditsMenu(std::function<void()> cb) { Hide(SCREEN_NAME::CREDITS_MENU, std::move(cb)); }

// ---------------------------------------------------------------- handlers

void UIMenuController::PlayClick() { menu::PlayClick(); }

void UIMenuController::ShowMessage(const std::string& text) {
  if (auto* dm = UIDialogManager::Instance()) dm->ShowMessageDialog(text, 1.0f, true);
}

void UIMenuController::OnClick_CreateButton_LoginMenu() {
  PlayClick();
  // Trimmed, so a name made of blanks counts as empty, as does a missing input field.
  const std::string name = menu::Trim(inputUserName ? inputUserName->text() : std::string());
  if (name.empty()) {
    // A blank name field is told the way the create form tells it: a dialog
    // the player closes, not a message that goes by itself.
    if (auto* dm = UIDialogManager::Instance()) dm->ShowInfoDialog(GameStrings::MSG_USERNAME_EMPTY_ERROR, nullptr);
    return;
  }
  // Saved before the transition, since what comes up next may read the name back, as UIProfileName
  // does when it is enabled.
  if (auto* pd = PersistentData::Instance()) pd->SaveMyUserName(name);
  Transition(SCREEN_NAME::LOGIN_MENU, SCREEN_NAME::MAIN_MENU);
}

void UIMenuController::OnClick_CancelButton_LoginMenu() {
  PlayClick();
  // Changing a saved name: cancel keeps the old one. Without a name there is nothing to go back to.
  if (!menu::SavedUserName().empty()) {
    Transition(SCREEN_NAME::LOGIN_MENU, SCREEN_NAME::MAIN_MENU);
    return;
  }
  engine::Application::Quit();
}

void UIMenuController::OnClick_ChangeName_MainMenu() {
  PlayClick();
  // The field starts from the saved name, so the player edits it instead of typing it anew. Show
  // finds that name as well and labels the screen for renaming.
  if (inputUserName) inputUserName->SetText(menu::SavedUserName());
  Transition(SCREEN_NAME::MAIN_MENU, SCREEN_NAME::LOGIN_MENU);
}

void UIMenuController::OnClick_MultiPlayerButton_MainMenu() {
  PlayClick();
  auto* nm = NetworkManager::Instance();
  // Not connected need not mean disconnected: while a connection is still being made the player
  // only gets the message, and the flag for the reconnect dialog is left alone.
  if (!nm || !nm->IsConnectedToServer()) {
    ShowMessage(GameStrings::MSG_CONFIRM_NETWORK);
    if (nm && nm->IsDisconnected()) UIConnectionErrorDialog::IsShow = true;  // the way to reconnect
    return;
  }
  Transition(SCREEN_NAME::MAIN_MENU, SCREEN_NAME::MP_MAIN_MENU);
}

// Single player needs the server too, and refuses in the same way as the multiplayer button.
void UIMenuController::OnClick_SinglePlayerButton_MainMenu() {
  PlayClick();
  auto* nm = NetworkManager::Instance();
  if (!nm || !nm->IsConnectedToServer()) {
    ShowMessage(GameStrings::MSG_CONFIRM_NETWORK);
    if (nm && nm->IsDisconnected()) UIConnectionErrorDialog::IsShow = true;
    return;
  }
  Transition(SCREEN_NAME::MAIN_MENU, SCREEN_NAME::SINGLE_PLAYER_MENU);
}

void UIMenuController::OnClick_SettingsButton_MainMenu() {
  PlayClick();
  Transition(SCREEN_NAME::MAIN_MENU, SCREEN_NAME::SETTINGS_MENU);
}

void UIMenuController::OnClick_CreditsButton_MainMenu() {
  PlayClick();
  Transition(SCREEN_NAME::MAIN_MENU, SCREEN_NAME::CREDITS_MENU);
}

void UIMenuController::OnClick_ShowLeaderBoard() {
  PlayClick();
  if (auto* gp = GPGSManager::Instance()) gp->ShowLeaderBoard();
}

// Quits only from the confirming callback; declining has no handler and leaves the menu as it is.
void UIMenuController::OnClick_ExitGameButton_MainMenu() {
  PlayClick();
  if (auto* dm = UIDialogManager::Instance())
    dm->ShowConfirmDialog(GameStrings::MSG_CONFIRM_QUIT_GAME, [] { engine::Application::Quit(); }, nullptr);
}

void UIMenuController::OnClick_CreateRoomButton_MpMainMenu() {
  PlayClick();
  Transition(SCREEN_NAME::MP_MAIN_MENU, SCREEN_NAME::MP_CREATE_ROOM_MENU);
}

void UIMenuController::OnClick_JoinRoomButton_MpMainMenu() {
  PlayClick();
  Transition(SCREEN_NAME::MP_MAIN_MENU, SCREEN_NAME::MP_JOIN_ROOM_MENU);
}

void UIMenuController::OnClick_BackButton_MpMainMenu() {
  PlayClick();
  Transition(SCREEN_NAME::MP_MAIN_MENU, SCREEN_NAME::MAIN_MENU);
}

void UIMenuController::OnClick_BackButton_MpCreateRoom() {
  PlayClick();
  Transition(SCREEN_NAME::MP_CREATE_ROOM_MENU, SCREEN_NAME::MP_MAIN_MENU);
}

// Only changes the screen: no click is played and no room is made here, so both are up to the
// caller.
void UIMenuController::OnClick_CreateButton_MpCreateRoom() {
  Transition(SCREEN_NAME::MP_CREATE_ROOM_MENU, SCREEN_NAME::MP_WAITING_ROOM_MENU);
}

void UIMenuController::OnClick_BackButton_MpJoinRoom() {
  PlayClick();
  Transition(SCREEN_NAME::MP_JOIN_ROOM_MENU, SCREEN_NAME::MP_MAIN_MENU);
}

// Back on the create form leads to the multiplayer menu, not to the list the player came from.
void UIMenuController::OnClick_CreateButton_MpJoinRoom() {
  PlayClick();
  Transition(SCREEN_NAME::MP_JOIN_ROOM_MENU, SCREEN_NAME::MP_CREATE_ROOM_MENU);
}

void UIMenuController::OnClick_ShowWaitingRoom_MpJoinRoom() {
  PlayClick();
  Transition(SCREEN_NAME::MP_JOIN_ROOM_MENU, SCREEN_NAME::MP_WAITING_ROOM_MENU);
}

// Silent, because the waiting screen also calls it when the match is closed or the connection is
// lost. OnClickBack there plays the click for a real tap.
void UIMenuController::OnClick_BackButton_MpWaitingRoom() {
  Transition(SCREEN_NAME::MP_WAITING_ROOM_MENU, SCREEN_NAME::MP_MAIN_MENU);
}

void UIMenuController::OnClick_BackButton_SinglePlayer() {
  PlayClick();
  Transition(SCREEN_NAME::SINGLE_PLAYER_MENU, SCREEN_NAME::MAIN_MENU);
}

// UISettings calls this when nothing was changed or once the player has agreed to discard the
// changes, so nothing is checked here.
void UIMenuController::OnClick_BackButton_SettingsMenu() {
  PlayClick();
  Transition(SCREEN_NAME::SETTINGS_MENU, SCREEN_NAME::MAIN_MENU);
}

// The values are stored by UISettings::OnClickSaveButton before it calls this, and the settings
// screen stays open.
void UIMenuController::OnClick_SaveButton_SettingsMenu() { PlayClick(); }

void UIMenuController::OnClick_BackButton_CreditsMenu() {
  PlayClick();
  Transition(SCREEN_NAME::CREDITS_MENU, SCREEN_NAME::MAIN_MENU);
}
