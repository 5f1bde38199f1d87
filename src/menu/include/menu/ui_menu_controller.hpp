#pragma once
// The menu scene's screen controller: which panel shows when the scene
// starts, the splash and tap to play, the login, and every move between
// screens (hide the current one, then show the next when the hide ends).

#include <functional>

#include "engine/event.hpp"
#include "engine/object.hpp"
#include "engine/tween.hpp"
#include "engine/ui/widgets.hpp"

enum class SCREEN_NAME {
  SPLASH_SCREEN = 0,
  LOGIN_MENU = 1,
  MAIN_MENU = 2,
  MP_MAIN_MENU = 3,
  MP_CREATE_ROOM_MENU = 4,
  MP_JOIN_ROOM_MENU = 5,
  MP_WAITING_ROOM_MENU = 6,
  SINGLE_PLAYER_MENU = 7,
  SETTINGS_MENU = 8,
  CREDITS_MENU = 9,
};

class UIMenuController : public engine::Component {
 public:
  template <class T>
  using Ref = engine::Ref<T>;
  using GameObject = engine::GameObject;
  using TweenScale = engine::TweenScale;
  using TweenPosition = engine::TweenPosition;

  UIMenuController();

  // Splash.
  Ref<GameObject> splashPanel;
  Ref<engine::ui::Button> tapToPlayButton;
  Ref<GameObject> tapToPlayText;
  // Login.
  Ref<GameObject> loginPanel;
  Ref<TweenScale> loginTween;
  Ref<engine::ui::InputField> inputUserName;
  // Optional: the login card's heading and its cancel button's label, which
  // read differently when a saved name is being changed.
  Ref<engine::ui::Text> loginHeading;
  Ref<engine::ui::Text> loginCancelLabel;
  Ref<engine::ui::Text> loginOkLabel;
  // Main menu.
  Ref<GameObject> mainMenuPanel;
  Ref<TweenScale> mainMenuLogoTween;
  Ref<TweenPosition> multiPlayerButtonTween;
  Ref<TweenPosition> singlePlayerButtonTween;
  Ref<TweenPosition> leaderBoardButtonTween;
  Ref<TweenPosition> settingsButtonTween;
  Ref<TweenPosition> creditsButtonTween;
  Ref<TweenPosition> exitsButtonTween;
  // Multiplayer menu.
  Ref<GameObject> mpMainMenuPanel;
  Ref<TweenPosition> mpMainTitleTween;
  Ref<TweenPosition> mpMainWindowTween;
  Ref<TweenPosition> mpMainBackBtnTween;
  // Create multiplayer match.
  Ref<GameObject> mpCreateRoomPanel;
  Ref<TweenPosition> mpCreateTitleTween;
  Ref<TweenPosition> mpCreateWindowTween;
  Ref<TweenPosition> mpCreateBackBtnTween;
  Ref<TweenPosition> mpCreateCreateBtnTween;
  // Match list.
  Ref<GameObject> mpJoinRoomPanel;
  Ref<TweenPosition> mpJoinListRoomsTween;
  Ref<TweenPosition> mpJoinTitleTween;
  Ref<TweenPosition> mpJoinBackBtnTween;
  // Waiting room.
  Ref<GameObject> mpWaitingRoomPanel;
  Ref<TweenPosition> mpWaitingListPlayersTween;
  Ref<TweenPosition> mpWaitingTitleTween;
  Ref<TweenPosition> mpWaitingBackBtnTween;
  // Single player.
  Ref<GameObject> singlePlayerPanel;
  Ref<TweenPosition> singlePlayerTitleTween;
  Ref<TweenPosition> singlePlayerWindowTween;
  Ref<TweenPosition> singlePlayerBackBtnTween;
  Ref<TweenPosition> singlePlayerStartBtnTween;
  // Settings.
  Ref<GameObject> settingsPanel;
  Ref<TweenPosition> settingsTitleTween;
  Ref<TweenPosition> settingsBackBtnTween;
  Ref<TweenPosition> settingsSaveBtnTween;
  Ref<TweenPosition> settingsWindowTween;
  // Credits.
  Ref<GameObject> creditsPanel;
  Ref<TweenPosition> creditsTitleTween;
  Ref<TweenPosition> creditsBackBtnTween;
  Ref<TweenPosition> creditsWindowTween;

  // The screen whose show animation finished last; one value for the whole
  // process, so a menu scene loaded after a match skips the splash.
  static inline SCREEN_NAME CurrentScreen = SCREEN_NAME::SPLASH_SCREEN;

  // Raised when a screen's show animation ends. Each starts with the handler
  // that records CurrentScreen; sub-menus add theirs while enabled.
  engine::Event<> OnShowLoginMenu;
  engine::Event<> OnShowMainMenu;
  engine::Event<> OnShowMpMainMenu;
  engine::Event<> OnShowMpCreateRoomMenu;
  engine::Event<> OnShowMpJoinRoomMenu;
  engine::Event<> OnShowMpWaitingRoomMenu;
  engine::Event<> OnShowSinglePlayerMenu;
  engine::Event<> OnShowSettingsMenu;
  engine::Event<> OnShowCreditsMenu;

  void Init();
  void StartGame();
  void PlayTween(engine::Tween* tween, bool forward, float duration, engine::EaseType easeType,
                 std::function<void()> onFinishCallback);

  void OnShowSplashLogoCompleted();
  engine::Routine ShowMenuDelay(double delay);
  void OnClickTapToPlay();

  void ShowLoginMenu();
  void HideLoginMenu(std::function<void()> callback);
  void ShowMainMenu();
  void HideMainMenu(std::function<void()> callback);
  void ShowMpMainMenu();
  void HideMpMainMenu(std::function<void()> callback);
  void ShowMpCreateRoomMenu();
  void HideMpCreateRoomMenu(std::function<void()> callback);
  void ShowMpJoinRoomMenu();
  void HideMpJoinRoomMenu(std::function<void()> callback);
  void ShowMpWaitingRoomMenu();
  void HideMpWaitingRoomMenu(std::function<void()> callback);
  void ShowSinglePlayerMenu();
  void HideSinglePlayerMenu(std::function<void()> callback);
  void ShowSettingsMenu();
  void HideSettingsMenu(std::function<void()> callback);
  void ShowCreditsMenu();
  void HideCreditsMenu(std::function<void()> callback);

  // Button handlers of the transition table.
  void OnClick_CreateButton_LoginMenu();
  void OnClick_CancelButton_LoginMenu();
  void OnClick_MultiPlayerButton_MainMenu();
  void OnClick_SinglePlayerButton_MainMenu();
  void OnClick_SettingsButton_MainMenu();
  void OnClick_CreditsButton_MainMenu();
  void OnClick_ShowLeaderBoard();
  void OnClick_ExitGameButton_MainMenu();
  void OnClick_CreateRoomButton_MpMainMenu();
  void OnClick_JoinRoomButton_MpMainMenu();
  void OnClick_BackButton_MpMainMenu();
  void OnClick_BackButton_MpCreateRoom();
  void OnClick_CreateButton_MpCreateRoom();
  void OnClick_BackButton_MpJoinRoom();
  void OnClick_ShowWaitingRoom_MpJoinRoom();
  // The empty match list offers to create one instead.
  void OnClick_CreateButton_MpJoinRoom();
  // The main menu's footer: change the saved player name on the login screen.
  void OnClick_ChangeName_MainMenu();
  void OnClick_BackButton_MpWaitingRoom();
  void OnClick_BackButton_SinglePlayer();
  void OnClick_BackButton_SettingsMenu();
  void OnClick_SaveButton_SettingsMenu();
  void OnClick_BackButton_CreditsMenu();

 protected:
  void Start() override { Init(); }
  // Offers a match that is still waiting for this player, once per process.
  void Update() override;

 private:
  void OfferResume();
  void ResumeFailed();
  static inline bool resumeChecked_ = false;
  bool resuming_ = false;
  float resumeWait_ = 0.0f;
  engine::Subscription resumeError_, resumeLeft_;

  // One screen's panel, tweens in play order and show notification.
  struct Screen {
    Ref<GameObject> panel;
    std::vector<engine::Tween*> tweens;
    engine::Event<>* onShow = nullptr;
  };
  Screen ScreenOf(SCREEN_NAME name);
  void Show(SCREEN_NAME name);
  void Hide(SCREEN_NAME name, std::function<void()> callback);
  // Hide `from`, then deactivate its panel and show `to`.
  void Transition(SCREEN_NAME from, SCREEN_NAME to);
  static void PlayClick();
  static void ShowMessage(const std::string& text);

  std::vector<engine::Subscription> recorders_;
};

// Base of the screens with logic of their own; reaches the controller.
class UISubMenu : public engine::Component {
 public:
  engine::Ref<UIMenuController> menuController;
};
