// The menu scene: ten full-screen panels on one canvas, the controller that
// moves between them, and the singletons that must exist from start-up.
//
// Every panel starts inactive and every tween at its hidden value; the
// controller's Init decides what shows first.

#include <string>
#include <string_view>

#include "menu/ui_history.hpp"
#include "engine/tween.hpp"
#include "scenes/leaderboard_screen.hpp"
#include "menu/ui_leaderboard.hpp"
#include "engine/ui/widgets.hpp"
#include "scenes/menu_scene_singletons.hpp"
#include "scenes/scenes.hpp"
#include "scenes/style.hpp"
#include "menu/ui_create_match.hpp"
#include "menu/ui_keys.hpp"
#include "menu/ui_list_rooms.hpp"
#include "menu/ui_menu_controller.hpp"
#include "menu/ui_menu_widgets.hpp"
#include "menu/ui_settings.hpp"

using engine::GameObject;
using engine::Ref;
using engine::TweenPosition;
using engine::TweenScale;
using engine::Vec2;
using namespace engine::ui;
using namespace style;

namespace {

// Plays its tween forward each time its object becomes enabled (the splash
// logo's entrance).
class PlayTweenOnEnable : public engine::Component {
 public:
  // May be left empty; enabling the object then plays nothing.
  Ref<engine::Tween> tween;

 protected:
  void OnEnable() override {
    // Sampling at 0 first rewinds the tween, so an object that is shown a second time starts from
    // the hidden value again instead of from where the last run ended.
    if (engine::Tween* t = tween.get()) {
      t->Sample(0.0f);
      t->PlayForward();
    }
  }
};

// Centres of hidden positions on a canvas that reaches from -540 to 540 across and -960 to 960 up.
// A 920-wide window at 1200 has its left edge at 740, well outside. The bottom value is tighter:
// the tallest window, 1460, has its top at -1700 + 730 = -970, only 10 below the edge, so a window
// taller than 1480 would peek in.
constexpr float kOffLeft = -1200;
constexpr float kOffRight = 1200;
constexpr float kOffBottom = -1700;

// A position tween between an off-screen point and where the object stands.
TweenPosition& SlideIn(GameObject& go, Vec2 hidden) {
  // The resting point is read from the object's position at this moment, so place the object
  // before calling this. `hidden` is an absolute position in the parent, not an offset from the
  // resting point. The final Sample moves the object out of view at once.
  auto& tw = go.AddComponent<TweenPosition>();
  tw.to = go.transform().localPosition;
  tw.from = hidden;
  tw.Sample(0.0f);
  return tw;
}

// Leaves duration and easing at the tween's defaults; a caller that wants others sets them on the
// returned tween, as the splash logo does.
TweenScale& PopIn(GameObject& go) {
  auto& tw = go.AddComponent<TweenScale>();
  tw.from = {0.0f, 0.0f};
  tw.to = {1.0f, 1.0f};
  tw.Sample(0.0f);
  return tw;
}

// Connects a button to a member function that takes no arguments. The listener keeps a Ref and not
// the plain reference, and tests it on each click, so a click with no target left does nothing.
// Handlers that need an argument, such as a row index, cannot go through here and use their own
// lambda.
template <class C, class M>
void Bind(Button& button, C& target, M method) {
  Ref<C> ref = &target;
  button.AddListener([ref, method] {
    if (C* c = ref.get()) (c->*method)();
  });
}

// The panel stays active while its screen is being built; BuildMenuScene switches all of the
// controller's panels off together once everything is wired.
GameObject& MakeScreen(GameObject& canvas, const char* name) {
  GameObject& panel = MakeFill(canvas, name);
  return panel;
}

// Title text and back button of a screen, each with its slide.
struct ScreenHeader {
  // Plain pointers into objects owned by the scene. They serve only to carry the header's parts
  // from MakeHeader to the screen builder, which stores the tweens in the controller and binds the
  // button.
  TweenPosition* title;
  TweenPosition* back;
  Button* backButton;
};

// The back button comes back unbound: some screens send it to the controller and others to their
// own component, so each builder must bind it.
ScreenHeader MakeHeader(GameObject& panel, const char* title) {
  // Centred on the screen; its box ends before the back button.
  Text& t = MakeTitle(panel, "Title", title, {0, kTitleY});
  // The title rests at y 770 and hides at 1270, above the top edge at 960. It also drifts 60 units
  // sideways on its way in.
  TweenPosition& tt = SlideIn(t.gameObject(), {60, kTitleY + 500});
  Button& back = MakeBackButton(panel, "BackButton", {kBackButtonX, kTitleY});
  // Here the off-screen constant is added to the resting x, giving -430 - 1200 = -1630, while y
  // stays the same so that the button moves straight across.
  TweenPosition& bt = SlideIn(back.gameObject(), {kBackButtonX + kOffLeft, kTitleY});
  return {&tt, &bt, &back};
}

// A card with a heading strip, for the windows of the sub screens.
GameObject& MakeWindow(GameObject& panel, const char* name, Vec2 size, Vec2 offset) {
  GameObject& card = MakePanel(panel, name, size, offset);
  return card;
}

// ---------------------------------------------------------------- screens

void BuildSplash(GameObject& canvas, UIMenuController& menu) {
  // Sequence on this screen: enabling the panel starts the logo tween, the end of the tween calls
  // UISplashLogo, and that component holds the controller. The tap button and its text are built
  // switched off and handed to the controller.
  GameObject& panel = MakeScreen(canvas, "SplashPanel");
  panel.AddComponent<UISplashScreen>().menuController = &menu;

  GameObject& logo = MakeLogoBoard(panel, "SplashLogo", 560, {0, 300});
  auto& logoTween = PopIn(logo);
  // Replaces the default easing and duration from PopIn. The elastic curve overshoots full size
  // before it settles, and the finish callback comes only when the 1.2 seconds are over.
  logoTween.easeType = engine::EaseType::easeOutElastic;
  logoTween.duration = 1.2f;
  auto& splashLogo = logo.AddComponent<UISplashLogo>();
  splashLogo.menuController = &menu;
  Ref<UISplashLogo> sl = &splashLogo;
  logoTween.SetOnFinished([sl] {
    if (sl) sl->OnShowSplashLogoCompleted();
  });
  // The component sits on the panel and not on the logo, so that showing the splash screen is what
  // starts the entrance.
  panel.AddComponent<PlayTweenOnEnable>().tween = &logoTween;

  Text& title = MakeText(panel, "GameTitle", "GOMOKU", {0, -120}, 150, kTitle, {1000, 190}, true);
  title.shadowColor = Color{0, 0, 0, 130};
  title.shadowOffset = {0, -8};
  MakeText(panel, "Tagline", "FIVE IN A ROW", {0, -250}, kFontBody, kGold, {900, 70}, true);

  GameObject& tapText = MakeRect(&panel, "TapToPlayText", {900, 110}, {0, -620});
  tapText.AddComponent<CanvasGroup>();
  tapText.AddComponent<UIBlinking>();
  MakeText(tapText, "Label", "TAP TO PLAY", {}, 64, kOnAccent, {900, 110}, true).shadowColor = Color{0, 0, 0, 140};
  tapText.SetActive(false);

  MakeText(panel, "Footer", "A game of crosses and circles", {0, -880}, kFontSmall, kTitle.WithAlpha(150),
           {900, 60});

  // The whole screen is the tap target; it stays off until the logo is in.
  GameObject& tap = MakeFill(panel, "TapToPlayButton");
  // An image with zero alpha gives the button an area as large as the screen without drawing
  // anything. The same is done for the profile footer and for the scroll view.
  auto& hit = tap.AddComponent<Image>();
  hit.SetSolid(Color{0, 0, 0, 0});
  auto& tapButton = tap.AddComponent<Button>();
  // Without this, a press would shrink the full-screen target. Equal white tints for the normal,
  // pressed and disabled states keep its look the same in all three.
  tapButton.pressedScale = 1.0f;
  tapButton.normalTint = tapButton.disabledTint = tapButton.pressedTint = Color{255, 255, 255, 255};
  tapButton.SetInteractable(false);
  Bind(tapButton, menu, &UIMenuController::OnClickTapToPlay);

  menu.splashPanel = &panel;
  menu.tapToPlayButton = &tapButton;
  menu.tapToPlayText = &tapText;
}

// The window serves for entering a name and, through the controller, for changing it from the main
// menu. That is why the heading and both button labels are handed over along with the input field:
// their texts can be replaced later.
void BuildLogin(GameObject& canvas, UIMenuController& menu) {
  GameObject& panel = MakeScreen(canvas, "LoginPanel");
  MakeLogoBoard(panel, "Logo", 300, {0, 620});

  GameObject& card = MakePanel(panel, "LoginWindow", {kCardWidth, 780}, {0, -40});
  Text& heading = MakeText(card, "Heading", "WELCOME!", {0, 280}, kFontHeading, kAccent, {820, 100}, true);
  MakeText(card, "Body", "Pick the name others will see.", {0, 175}, kFontBody, kInk, {800, 120});
  MakeCaption(card, "NameCaption", "PLAYER NAME", {0, 70});
  InputField& input = MakeInput(card, "InputUserName", "Your name", {0, -15});
  // Limits the name to 16 characters while it is being typed.
  input.characterLimit = 16;
  // The two buttons differ in width, so their centres are not symmetric: PLAY covers -20 to 360
  // and QUIT -370 to -70, which leaves 50 between them.
  Button& ok = MakeButton(card, "CreateButton", "PLAY", {170, -230}, ButtonKind::Primary, {380, 130});
  Button& quit = MakeButton(card, "CancelButton", "QUIT", {-220, -230}, ButtonKind::Light, {300, 130});
  Bind(ok, menu, &UIMenuController::OnClick_CreateButton_LoginMenu);
  Bind(quit, menu, &UIMenuController::OnClick_CancelButton_LoginMenu);

  menu.loginPanel = &panel;
  menu.loginTween = &PopIn(card);
  menu.inputUserName = &input;
  menu.loginHeading = &heading;
  // Depends on MakeButton naming its text child "Label". The result is not checked, so renaming
  // that child there would break this line and the next at start-up.
  menu.loginCancelLabel = quit.gameObject().FindChild("Label")->GetComponent<Text>();
  menu.loginOkLabel = ok.gameObject().FindChild("Label")->GetComponent<Text>();
}

void BuildMainMenu(GameObject& canvas, UIMenuController& menu) {
  GameObject& panel = MakeScreen(canvas, "MainMenuPanel");

  // Board and title are children of one object so that a single tween scales them together about
  // their common centre.
  GameObject& logo = MakeRect(&panel, "Logo", {900, 560}, {0, 600});
  MakeLogoBoard(logo, "Board", 360, {0, 70});
  Text& title = MakeText(logo, "GameTitle", "GOMOKU", {0, -190}, 120, kTitle, {900, 150}, true);
  title.shadowColor = Color{0, 0, 0, 130};
  title.shadowOffset = {0, -7};
  menu.mainMenuLogoTween = &PopIn(logo);

  // One table row describes a whole menu button. `handler` is a pointer to a member function, and
  // `tween` is a pointer to the controller field that receives the button's slide, so a new button
  // needs a table row and a field but no code in the loop.
  struct Entry {
    const char* name;
    const char* label;
    ButtonKind kind;
    void (UIMenuController::*handler)();
    Ref<TweenPosition> UIMenuController::*tween;
  };
  const Entry entries[] = {
      {"MultiPlayerButton", "MULTIPLAYER", ButtonKind::Primary, &UIMenuController::OnClick_MultiPlayerButton_MainMenu,
       &UIMenuController::multiPlayerButtonTween},
      {"SinglePlayerButton", "SINGLE PLAYER", ButtonKind::Primary,
       &UIMenuController::OnClick_SinglePlayerButton_MainMenu, &UIMenuController::singlePlayerButtonTween},
      {"LeaderBoardButton", "LEADERBOARD", ButtonKind::Secondary, &UIMenuController::OnClick_ShowLeaderBoard,
       &UIMenuController::leaderBoardButtonTween},
      {"SettingsButton", "SETTINGS", ButtonKind::Secondary, &UIMenuController::OnClick_SettingsButton_MainMenu,
       &UIMenuController::settingsButtonTween},
      {"CreditsButton", "CREDITS", ButtonKind::Secondary, &UIMenuController::OnClick_CreditsButton_MainMenu,
       &UIMenuController::creditsButtonTween},
      {"ExitButton", "EXIT", ButtonKind::Light, &UIMenuController::OnClick_ExitGameButton_MainMenu,
       &UIMenuController::exitsButtonTween},
  };
  // Six buttons go down in steps of 158: 120, -38, -196, -354, -512 and -670. Each is 132 tall,
  // which leaves gaps of 26. The last one ends at -736, above the profile footer whose top is at
  // -805; a seventh at -828 would lie on the footer.
  float y = 120;
  int i = 0;
  for (const Entry& e : entries) {
    Button& b = MakeButton(panel, e.name, e.label, {0, y}, e.kind);
    Bind(b, menu, e.handler);
    // Even entries come in from the left and odd ones from the right. The hidden y equals the
    // resting y, so the motion is purely horizontal. `menu.*(e.tween)` writes to the field named
    // in the table.
    menu.*(e.tween) = &SlideIn(b.gameObject(), {(i % 2 == 0) ? kOffLeft : kOffRight, y});
    y -= 158;
    ++i;
  }
  // The footer names the player; a tap on it changes the name.
  GameObject& who = MakeRect(&panel, "Profile", {900, 90}, {0, -850});
  auto& whoHit = who.AddComponent<Image>();
  whoHit.SetSolid(Color{0, 0, 0, 0});
  auto& whoButton = who.AddComponent<Button>();
  whoButton.pressedScale = 0.97f;
  Bind(whoButton, menu, &UIMenuController::OnClick_ChangeName_MainMenu);
  Text& name = MakeText(who, "UserName", "", {-40, 0}, kFontSmall, kTitle.WithAlpha(200), {780, 70});
  // Names vary in length, so the label keeps to one line and uses bestFit to stay inside its box,
  // which lies beside the CHANGE text.
  name.wrap = false;
  name.bestFit = true;
  name.singleLine = true;
  auto& profile = who.AddComponent<UIProfileName>();
  profile.label = &name;
  profile.prefix = "Playing as ";
  Text& change = MakeText(who, "Change", "CHANGE", {370, 0}, 30, kGold, {160, 60}, true);
  change.wrap = false;

  menu.mainMenuPanel = &panel;
}

// This screen has no component of its own, so all three of its buttons call the controller
// directly.
void BuildMpMainMenu(GameObject& canvas, UIMenuController& menu) {
  GameObject& panel = MakeScreen(canvas, "MpMainMenuPanel");
  ScreenHeader h = MakeHeader(panel, "MULTIPLAYER");
  Bind(*h.backButton, menu, &UIMenuController::OnClick_BackButton_MpMainMenu);

  GameObject& win = MakeWindow(panel, "Window", {kCardWidth, 1000}, {0, -60});
  // Two pieces facing each other over a small "VS".
  MakePieceX(win, "X", 170, {-200, 290});
  MakeText(win, "Versus", "VS", {0, 290}, kFontHeading, kInkSoft, {200, 100}, true);
  // The middle of an O is painted in the `hole` colour, not cut out. It has to match the surface
  // behind it, here the cream card; the default is the wood background.
  MakePieceO(win, "O", 180, {200, 290}, kPieceO, kCream);
  MakeText(win, "Body", "Challenge a friend or anyone online. Create a match and wait, or join one that is open.",
           {0, 80}, kFontBody, kInk, {800, 180});
  Button& create = MakeButton(win, "CreateRoomButton", "CREATE MATCH", {0, -130});
  Button& join = MakeButton(win, "JoinRoomButton", "JOIN MATCH", {0, -300}, ButtonKind::Secondary);
  Bind(create, menu, &UIMenuController::OnClick_CreateRoomButton_MpMainMenu);
  Bind(join, menu, &UIMenuController::OnClick_JoinRoomButton_MpMainMenu);

  menu.mpMainMenuPanel = &panel;
  menu.mpMainTitleTween = h.title;
  menu.mpMainBackBtnTween = h.back;
  // Call this after the window has been placed at y -60, since that position becomes the end of
  // the slide.
  menu.mpMainWindowTween = &SlideIn(win, {0, kOffBottom});
}

void BuildMpCreateRoom(GameObject& canvas, UIMenuController& menu) {
  GameObject& panel = MakeScreen(canvas, "MpCreateRoomPanel");
  ScreenHeader h = MakeHeader(panel, "CREATE MATCH");
  Bind(*h.backButton, menu, &UIMenuController::OnClick_BackButton_MpCreateRoom);
  auto& screen = panel.AddComponent<UICreateMultiPlayerMatch>();
  screen.menuController = &menu;

  GameObject& win = MakeWindow(panel, "Window", {kCardWidth, 1180}, {0, 40});
  // `y` walks down the form as the caption line of each group. A control sits 80 below its caption
  // and the next caption comes 210 lower: 480, 270, 60 and -150. The toggle has no caption and
  // lands at -370. To insert a field, add a group with its own step and check that the toggle
  // stays above the window's lower edge at -590.
  float y = 480;
  MakeCaption(win, "NameCaption", "MATCH NAME", {0, y});
  InputField& name = MakeInput(win, "InputRoomName", "e.g. Friday night", {0, y - 80});
  y -= 210;
  MakeCaption(win, "MessageCaption", "MESSAGE (OPTIONAL)", {0, y});
  InputField& msg = MakeInput(win, "InputRoomMsg", "Say hello to your opponent", {0, y - 80});
  // The message is cut off at 40 characters; the match name and the password get no limit here.
  msg.characterLimit = 40;
  y -= 210;
  MakeCaption(win, "PasswordCaption", "PASSWORD (OPTIONAL)", {0, y});
  InputField& pass = MakeInput(win, "InputPassword", "Leave empty for a public match", {0, y - 80}, true);
  y -= 210;
  MakeCaption(win, "PieceCaption", "PLAY AS", {0, y});
  NotifyingDropdown& piece = MakeDropdown(win, "DropdownSelectPlayer", {"Crosses (X)", "Circles (O)"}, {0, y - 80});
  y -= 220;
  Toggle& timed = MakeToggle(win, "EnableTurnTimeoutToggle", "Time limit for each turn", {0, y});
  // The start value is set before the listener below is attached, so building the screen does not
  // count as a change by the player.
  timed.SetIsOn(true, false);

  // The button belongs to the panel and not to the window, because the two have separate tweens:
  // the window slides in from the right and the button from below.
  Button& create = MakeButton(panel, "CreateButton", "CREATE", {0, -760});
  Bind(create, screen, &UICreateMultiPlayerMatch::CreateMatch);
  Ref<UICreateMultiPlayerMatch> s = &screen;
  // The chosen index is dropped. The screen holds a pointer to the dropdown itself, and the call
  // only tells it that an option was picked.
  piece.AddListener([s](int) {
    if (s) s->OnClickDropdownSelectPlayerTypeItem();
  });
  // Runs before the list unfolds, and only when the dropdown is closed and interactable; the click
  // that closes it again does not come here.
  piece.onOpen = [s] {
    if (s) s->OnClickDropdownSelectPlayerType();
  };
  timed.AddListener([s](bool) {
    if (s) s->OnEnableTurnTimoutToggleValueChanged();
  });

  screen.inputRoomName = &name;
  screen.inputRoomMsg = &msg;
  screen.inputPassword = &pass;
  screen.dropDownSelectPlayer = &piece;
  screen.enableTurnTimeoutToggle = &timed;

  menu.mpCreateRoomPanel = &panel;
  menu.mpCreateTitleTween = h.title;
  menu.mpCreateBackBtnTween = h.back;
  menu.mpCreateCreateBtnTween = &SlideIn(create.gameObject(), {0, kOffBottom});
  // The 40 repeats the window's resting y from above. If the window is moved, change both, or it
  // will slide in at a slant.
  menu.mpCreateWindowTween = &SlideIn(win, {kOffRight, 40});
}

// One row of the match list: name and message on the left, occupancy and a
// lock for private matches on the right.
engine::Prefab MakeRoomItemTemplate(Ref<UIListRooms> list) {
  // The lambda is the recipe for one row and fills an empty root with widgets. It captures the Ref
  // by value, since it can run long after this function has returned. Everything a row needs must
  // therefore be made inside it or reached through `list`.
  return engine::Prefab("RoomItem", [list](GameObject& root) {
    auto& rt = root.AddComponent<RectTransform>();
    rt.Place({0.5f, 0.5f}, {820, 160});
    auto& img = root.AddComponent<Image>();
    img.SetSolid(palette::kField, 26);
    img.outlineColor = kWoodDark.WithAlpha(120);
    img.outlineWidth = 4;
    img.shadowColor = Color{0, 0, 0, 40};
    img.shadowOffset = {0, -6};
    img.shadowSoftness = 12;
    auto& button = root.AddComponent<Button>();
    button.pressedScale = 0.98f;
    auto& item = root.AddComponent<UIRoomItem>();
    item.listRooms = list;
    // A tap on a row goes to that row's own item, which knows the list through `listRooms`.
    Bind(button, item, &UIRoomItem::OnClickJoin);

    MakeShape(root, "Stripe", {14, 110}, {-385, 0}, kAccent, 7);
    // Across the 820-wide row, the texts cover -360 to 180, the lock 165 to 225 and the occupancy
    // badge 235 to 365. The text boxes reach 15 units into the lock's box, so there is no room to
    // widen them.
    Text& name = MakeText(root, "RoomName", "", {-90, 30}, 46, kInk, {540, 64}, true);
    name.alignment = TextAnchor::MiddleLeft;
    name.wrap = false;
    name.bestFit = true;
    name.singleLine = true;
    Text& msg = MakeText(root, "RoomMsg", "", {-90, -34}, kFontSmall, kInkSoft, {540, 54});
    msg.alignment = TextAnchor::MiddleLeft;
    msg.wrap = false;
    msg.bestFit = true;
    msg.singleLine = true;

    // Occupancy badge.
    GameObject& badge = MakeShape(root, "SlotsBadge", {130, 76}, {300, 0}, kSecondary, 38);
    Text& slots = MakeText(badge, "RoomSlots", "", {}, 42, kOnAccent, {116, 70}, true);
    slots.wrap = false;
    slots.bestFit = true;
    slots.singleLine = true;

    // A padlock: a ring for the shackle over a solid body.
    GameObject& lock = MakeRect(&root, "LockIcon", {60, 80}, {195, 0});
    // The ring spans -9 to 37 and the body -38 to 6, so they overlap by 15 units and read as one
    // shape. The ring's middle and the keyhole take the row's own fill colour and so look like
    // openings; change them along with it.
    MakePieceO(lock, "Shackle", 46, {0, 14}, kInkSoft, palette::kField);
    MakeShape(lock, "Body", {58, 44}, {0, -16}, kInkSoft, 8);
    MakeShape(lock, "Keyhole", {10, 18}, {0, -16}, palette::kField, 5);

    // The item gets pointers to the parts that differ from match to match; the texts are empty
    // until it fills them.
    item.roomNameText = &name;
    item.roomMsgText = &msg;
    item.roomSlotsText = &slots;
    item.lockIcon = &lock;
  });
}

// Back, create and the rows are tied to UIListRooms and not to the controller, so that the list
// component takes part in leaving the screen.
void BuildMpJoinRoom(GameObject& canvas, UIMenuController& menu) {
  GameObject& panel = MakeScreen(canvas, "MpJoinRoomPanel");
  ScreenHeader h = MakeHeader(panel, "JOIN MATCH");
  auto& screen = panel.AddComponent<UIListRooms>();
  screen.menuController = &menu;
  Bind(*h.backButton, screen, &UIListRooms::OnClickBack);

  GameObject& win = MakeWindow(panel, "ListRooms", {kCardWidth, 1460}, {0, -110});
  MakeText(win, "Heading", "OPEN MATCHES", {0, 650}, kFontBody, kAccent, {820, 70}, true);
  Text& loading = MakeText(win, "LoadingText", "", {0, 430}, kFontBody, kInkSoft, {820, 90});

  GameObject& view = MakeRect(&win, "Scroll", {880, 1300}, {0, -60});
  // Clips the rows at the edge of the view. The content is usually taller than the view, and
  // without the mask it would be drawn over the heading and past the window.
  view.AddComponent<RectMask>();
  auto& viewHit = view.AddComponent<Image>();
  viewHit.SetSolid(Color{0, 0, 0, 0});
  auto& scroll = view.AddComponent<ScrollRect>();

  GameObject* content = GameObject::Create("Content", &view);
  auto& crt = content->AddComponent<RectTransform>();
  // Both anchors lie on the top edge and the pivot is at the top, so the list stays fixed there
  // and grows downwards as rows are added. A sizeDelta.x of 0 makes it as wide as the view: 880
  // less 30 of padding on each side is 820, exactly the width of a row.
  crt.anchorMin = {0, 1};
  crt.anchorMax = {1, 1};
  crt.pivot = {0.5f, 1};
  crt.sizeDelta = {0, 0};
  auto& layout = content->AddComponent<VerticalLayout>();
  layout.spacing = 20;
  layout.paddingTop = 10;
  layout.paddingBottom = 20;
  layout.paddingLeft = 30;
  layout.paddingRight = 30;
  auto& group = content->AddComponent<CanvasGroup>();
  // The list starts invisible and its group is handed to the screen, which can then show all rows
  // at once through one alpha value.
  group.alpha = 0.0f;
  scroll.content = &crt;
  // Shows that more matches lie below the last row in view.
  GameObject& track = MakeShape(view, "ScrollTrack", {12, 1260}, {426, 0}, kCreamDark, 6);
  // Track and thumb hang from the view and not from the content, so they stay in place while the
  // rows move. The track covers x 420 to 432, just right of the rows, which end at 410. The thumb
  // is a child of the track, and only the thumb is given to the scroll view.
  GameObject& thumb = MakeShape(track, "Thumb", {12, 200}, {}, kWoodDark, 6);
  scroll.scrollbar = thumb.GetComponent<RectTransform>();

  // With no match open, the list offers to create one.
  Button& createInstead = MakeButton(win, "CreateButton", "CREATE MATCH", {0, 290});
  Bind(createInstead, screen, &UIListRooms::OnClickCreate);
  // Hidden at first, so that the offer does not show before the list is known to be empty.
  createInstead.gameObject().SetActive(false);
  screen.emptyCreateButton = &createInstead.gameObject();

  screen.loadingText = &loading;
  screen.listRoomContent = content;
  screen.listRoomContentCanvasGroup = &group;
  screen.roomItem = MakeRoomItemTemplate(&screen);

  menu.mpJoinRoomPanel = &panel;
  menu.mpJoinTitleTween = h.title;
  menu.mpJoinBackBtnTween = h.back;
  menu.mpJoinListRoomsTween = &SlideIn(win, {0, kOffBottom});
}

// The screen component is given only the match name, the privacy line and the lock. The player's
// name is filled in by a UIProfileName component, and the opponent's slot is fixed decoration with
// no pointer to it.
void BuildMpWaitingRoom(GameObject& canvas, UIMenuController& menu) {
  GameObject& panel = MakeScreen(canvas, "MpWaitingRoomPanel");
  ScreenHeader h = MakeHeader(panel, "WAITING ROOM");
  auto& screen = panel.AddComponent<UIMultiPlayerMatch>();
  screen.menuController = &menu;
  Bind(*h.backButton, screen, &UIMultiPlayerMatch::OnClickBack);

  GameObject& win = MakeWindow(panel, "ListPlayers", {kCardWidth, 1180}, {0, -40});
  MakeText(win, "Heading", "YOUR MATCH IS OPEN", {0, 500}, kFontHeading * 0.8f, kAccent, {840, 100}, true);
  // Which match this is, and whether a password keeps it private.
  Text& matchName = MakeText(win, "MatchName", "", {0, 405}, 54, kInk, {840, 80}, true);
  matchName.wrap = false;
  matchName.bestFit = true;
  GameObject& privacy = MakeRect(&win, "Privacy", {840, 60}, {0, 330});
  // A smaller copy of the padlock in the match list, with cream in the ring because it lies
  // directly on the window.
  GameObject& lock = MakeRect(&privacy, "LockIcon", {44, 58}, {-330, 0});
  MakePieceO(lock, "Shackle", 32, {0, 10}, kInkSoft, kCream);
  MakeShape(lock, "Body", {40, 30}, {0, -12}, kInkSoft, 6);
  Text& privacyText = MakeText(privacy, "Label", "", {0, 0}, kFontSmall, kInkSoft, {600, 56});
  privacyText.wrap = false;
  privacyText.bestFit = true;
  screen.matchNameText = &matchName;
  screen.privacyText = &privacyText;
  screen.lockIcon = &lock;

  // Slot of the local player.
  GameObject& me = MakeShape(win, "PlayerSlot1", {800, 170}, {0, 190}, kCreamDark, 30);
  MakePieceX(me, "Piece", 80, {-320, 0});
  Text& myName = MakeText(me, "Name", "", {40, 0}, 50, kInk, {560, 80}, true);
  myName.alignment = TextAnchor::MiddleLeft;
  myName.bestFit = true;
  myName.wrap = false;
  myName.singleLine = true;
  // The same component as in the main menu footer, but with no prefix set.
  me.AddComponent<UIProfileName>().label = &myName;
  MakeText(win, "Versus", "VS", {0, 50}, kFontBody, kInkSoft, {200, 70}, true);

  // Slot of the opponent, still empty.
  GameObject& other = MakeShape(win, "PlayerSlot2", {800, 170}, {0, -90}, kCreamDark, 30);
  // The slot is darker than the window, so the ring's middle takes the slot's colour here instead
  // of plain cream.
  MakePieceO(other, "Piece", 86, {-320, 0}, kPieceO, kCreamDark);
  GameObject& waiting = MakeRect(&other, "Waiting", {560, 80}, {40, 0});
  // UIBlinking is paired with a CanvasGroup on the same object, added first, here as on the splash
  // screen. Keep the two together when moving or copying the label.
  waiting.AddComponent<CanvasGroup>();
  waiting.AddComponent<UIBlinking>().speed = 1.0f;
  Text& wt = MakeText(waiting, "Label", "Waiting for an opponent...", {}, 46, kInkSoft, {560, 80});
  wt.alignment = TextAnchor::MiddleLeft;
  wt.bestFit = true;

  MakeText(win, "Tip", "Tell a friend the match name (and the password of a private match): it is listed under "
                       "JOIN MATCH. The game starts as soon as they join.",
           {0, -340}, kFontSmall, kInkSoft, {800, 220});

  menu.mpWaitingRoomPanel = &panel;
  menu.mpWaitingTitleTween = h.title;
  menu.mpWaitingBackBtnTween = h.back;
  menu.mpWaitingListPlayersTween = &SlideIn(win, {0, kOffBottom});
}

// Follows the create-match form: UICreateSinglePlayerMatch holds the controls and starts the
// match, while the controller gets only the panel and the four tweens.
void BuildSinglePlayer(GameObject& canvas, UIMenuController& menu) {
  GameObject& panel = MakeScreen(canvas, "SinglePlayerPanel");
  ScreenHeader h = MakeHeader(panel, "SINGLE PLAYER");
  Bind(*h.backButton, menu, &UIMenuController::OnClick_BackButton_SinglePlayer);
  auto& screen = panel.AddComponent<UICreateSinglePlayerMatch>();
  screen.menuController = &menu;

  GameObject& win = MakeWindow(panel, "Window", {kCardWidth, 940}, {0, 120});
  MakeText(win, "Body", "Play against the computer. Pick your piece and how hard it plays.", {0, 330},
           kFontBody, kInk, {800, 130});
  MakeCaption(win, "PieceCaption", "PLAY AS", {0, 200});
  NotifyingDropdown& piece = MakeDropdown(win, "PlayerTypeDropdown", {"Crosses (X)", "Circles (O)"}, {0, 120});
  MakeCaption(win, "LevelCaption", "COMPUTER LEVEL", {0, -10});
  // The screen reaches the level only through this dropdown, so treat the order of the options as
  // part of the contract with it and do not sort or insert without checking how it is read.
  NotifyingDropdown& level = MakeDropdown(win, "AILevelDropdown", {"Easy", "Normal", "Hard", "Master"}, {0, -90});
  Toggle& timed = MakeToggle(win, "EnableTurnTimeoutToggle", "Time limit for each turn", {0, -260});
  timed.SetIsOn(true, false);

  Button& start = MakeButton(panel, "StartButton", "START", {0, -620});
  Bind(start, screen, &UICreateSinglePlayerMatch::StartMatch);
  // One Ref is copied into the five handlers below. They outlive this function, so they must not
  // capture `screen` by reference.
  Ref<UICreateSinglePlayerMatch> s = &screen;
  piece.AddListener([s](int) {
    if (s) s->OnClickDropdownSelectPlayerTypeItem();
  });
  piece.onOpen = [s] {
    if (s) s->OnClickDropdownSelectPlayerType();
  };
  level.AddListener([s](int) {
    if (s) s->OnClickDropdownSelectAILevelItem();
  });
  level.onOpen = [s] {
    if (s) s->OnClickDropdownSelectAILevel();
  };
  timed.AddListener([s](bool) {
    if (s) s->OnEnableTurnTimoutToggleValueChanged();
  });

  screen.playerTypeDropdown = &piece;
  screen.aiLevelDropdown = &level;
  screen.enableTurnTimeoutToggle = &timed;

  menu.singlePlayerPanel = &panel;
  menu.singlePlayerTitleTween = h.title;
  menu.singlePlayerBackBtnTween = h.back;
  menu.singlePlayerStartBtnTween = &SlideIn(start.gameObject(), {0, kOffBottom});
  // Only x differs from the resting place; the 120 must follow the window's own offset.
  menu.singlePlayerWindowTween = &SlideIn(win, {kOffRight, 120});
}

// Back and SAVE both go to UISettings, so the component decides what happens to changed values
// when the player leaves. The switches also report each change at once, while the two sliders get
// no listener here and are reached through the pointers stored below.
void BuildSettings(GameObject& canvas, UIMenuController& menu) {
  GameObject& panel = MakeScreen(canvas, "SettingsPanel");
  ScreenHeader h = MakeHeader(panel, "SETTINGS");
  auto& screen = panel.AddComponent<UISettings>();
  screen.menuController = &menu;
  Bind(*h.backButton, screen, &UISettings::OnClickBack);

  GameObject& win = MakeWindow(panel, "Window", {kCardWidth, 1100}, {0, 120});
  // The heading's box is as wide as the form rows, 780, so aligning its text left puts it flush
  // with the labels beneath.
  MakeText(win, "SoundHeading", "SOUND", {0, 400}, kFontBody, kAccent, {780, 70}, true).alignment =
      TextAnchor::MiddleLeft;
  Toggle& bgm = MakeToggle(win, "BgmEnableToggle", "Music", {0, 300});
  MakeCaption(win, "BgmVolumeCaption", "MUSIC VOLUME", {0, 210});
  Slider& bgmVolume = MakeSlider(win, "BgmVolumeSlider", {0, 140});
  Toggle& fx = MakeToggle(win, "SoundFxEnableToggle", "Sound effects", {0, 30});
  MakeCaption(win, "SoundFxVolumeCaption", "EFFECTS VOLUME", {0, -60});
  Slider& fxVolume = MakeSlider(win, "SoundFxVolumeSlider", {0, -130});
  MakeShape(win, "Divider", {780, 4}, {0, -220}, kCreamDark, 2);
  MakeText(win, "BoardHeading", "BOARD", {0, -290}, kFontBody, kAccent, {780, 70}, true).alignment =
      TextAnchor::MiddleLeft;
  Toggle& lastMove = MakeToggle(win, "ShowLastMoveEnableToggle", "Mark the opponent's last move", {0, -390});
  Toggle& confirmMoves = MakeToggle(win, "ConfirmMovesToggle", "Confirm moves (tap twice)", {0, -480});

  // Lies outside the window on the panel, so that it can rise from below while the window comes in
  // from the side.
  Button& save = MakeButton(panel, "SaveButton", "SAVE", {0, -620});
  Bind(save, screen, &UISettings::OnClickSaveButton);
  Ref<UISettings> s = &screen;
  bgm.AddListener([s](bool) {
    if (s) s->OnBgmToggleValueChanged();
  });
  fx.AddListener([s](bool) {
    if (s) s->OnSoundFxToggleValueChanged();
  });
  lastMove.AddListener([s](bool) {
    if (s) s->OnShowLastMoveToggleValueChanged();
  });
  confirmMoves.AddListener([s](bool) {
    if (s) s->OnShowLastMoveToggleValueChanged();  // the same click
  });

  screen.bgmEnableToggle = &bgm;
  screen.bgmVolumeSlider = &bgmVolume;
  screen.soundFxEnableToggle = &fx;
  screen.soundFxVolumeSlider = &fxVolume;
  screen.showLastMoveEnableToggle = &lastMove;
  screen.confirmMovesToggle = &confirmMoves;

  menu.settingsPanel = &panel;
  menu.settingsTitleTween = h.title;
  menu.settingsBackBtnTween = h.back;
  menu.settingsSaveBtnTween = &SlideIn(save.gameObject(), {0, kOffBottom});
  menu.settingsWindowTween = &SlideIn(win, {kOffRight, 120});
}

// The History screen: its own canvas over the menu, opened from the main menu.
UIHistory& BuildHistory() {
  // An order of 10 puts this screen over the menu at 0 but under the leaderboard at 50 and the
  // dialogs at 100. It is not one of the controller's panels and has no slides: the whole canvas
  // is switched on and off instead, which is why it needs a background of its own.
  GameObject& canvas = MakeCanvas("HistoryCanvas", kSceneCanvasOrder + 10);
  MakeBackground(canvas);
  auto& screen = canvas.AddComponent<UIHistory>();
  MakeTitle(canvas, "Title", "HISTORY", {60, kTitleY});
  Button& back = MakeBackButton(canvas, "BackButton", {kBackButtonX, kTitleY});
  Bind(back, screen, &UIHistory::OnClickBack);
  screen.statusText = &MakeText(canvas, "Status", "", {0, -860}, kFontSmall, kTitle, {1000, 70});

  // The list of kept games and a file to open.
  GameObject& list = MakeRect(&canvas, "List", {1080, 1500}, {0, 0});
  GameObject& win = MakeWindow(list, "Window", {kCardWidth, 1120}, {0, 110});
  screen.emptyText = &MakeText(win, "Empty", "Finished matches appear here.", {0, 0}, kFontBody, kInkSoft);
  for (int i = 0; i < UIHistory::kRows; ++i) {
    // Rows stand 130 apart from y 455 down: 455, 325, 195 and so on. At 112 tall they leave gaps
    // of 18. The pager's top is at -415, so check kRows against that before raising it.
    Button& row = MakeButton(win, "Row" + std::to_string(i), "", {0, 455.0f - i * 130.0f}, ButtonKind::Light,
                             {kCardWidth - 60, 112});
    // The button's label is restyled from the bold button look to smaller one-line text. It is
    // looked up by type, and a null result is stored as it is, so a user of rowTexts has to allow
    // for it.
    Text* label = row.gameObject().GetComponentInChildren<Text>(true);
    if (label) {
      label->fontSize = kFontSmall;
      label->fontStyle = FontStyle::Regular;
      label->wrap = false;
      label->bestFit = true;
    }
    screen.rows[i] = &row.gameObject();
    screen.rowTexts[i] = label;
    Ref<UIHistory> ref = &screen;
    // `i` is captured by value, so each row keeps its own number. It is the position on the page,
    // from 0 to kRows - 1, not the number of the game in the whole history.
    row.AddListener([ref, i] {
      if (ref) ref->OnClickRow(i);
    });
  }
  // Older games a page at a time, below the rows.
  GameObject& pager = MakeRect(&win, "Pager", {kCardWidth - 60, 110}, {0, -470});
  Button& newer = MakeButton(pager, "NewerButton", "< NEWER", {-300, 0}, ButtonKind::Light, {250, 100});
  Button& older = MakeButton(pager, "OlderButton", "OLDER >", {300, 0}, ButtonKind::Light, {250, 100});
  Bind(newer, screen, &UIHistory::OnClickNewer);
  Bind(older, screen, &UIHistory::OnClickOlder);
  // The page text covers -150 to 150, and the buttons beside it start at -175 and 175, so longer
  // page texts have 25 units to spare on each side.
  screen.pageText = &MakeText(pager, "Page", "", {0, 0}, kFontSmall, kInkSoft, {300, 70});
  screen.newerButton = &newer;
  screen.olderButton = &older;
  screen.pager = &pager;
  MakeCaption(list, "PathCaption", "OPEN A SAVED GAME FILE", {-110, -555}, 640);
  screen.pathInput = &MakeInput(list, "PathInput", "/path/to/game.txt", {-110, -640}, false, {640, 110});
  // File paths can be long, so this field gets a far higher limit than the name and message
  // fields.
  screen.pathInput->characterLimit = 1024;
  Button& open = MakeButton(list, "OpenButton", "OPEN", {345, -640}, ButtonKind::Primary, {230, 110});
  Bind(open, screen, &UIHistory::OnClickOpenFile);
  screen.listView = &list;

  // One game: a small board stepped move by move, copy and save.
  GameObject& review = MakeRect(&canvas, "Review", {1080, 1500}, {0, 0});
  screen.titleText = &MakeText(review, "Players", "", {0, 620}, kFontBody, kTitle, {1000, 80}, true);
  screen.titleText->bestFit = true;
  screen.titleText->wrap = false;
  // Has to stay constexpr: the two prefab lambdas below use it without capturing it.
  constexpr float kCell = 78;
  GameObject& board = MakePanel(review, "Board", {kCell * 10 + 40, kCell * 10 + 40}, {0, 130});
  // Ten cells need eleven lines each way. They run from (0 - 5) * 78 = -390 to 390 on a panel of
  // 820, which leaves a margin of 20 on every side.
  for (int i = 0; i <= 10; ++i) {
    const float at = (i - 5) * kCell;
    MakeShape(board, "Row" + std::to_string(i), {kCell * 10, 3}, {0, at}, kWoodDark);
    MakeShape(board, "Col" + std::to_string(i), {3, kCell * 10}, {at, 0}, kWoodDark);
  }
  // Labels sit at cell centres, half a cell off the lines: i = 0 gives x -351 for "a" and y 351
  // for "10", and i = 9 gives x 351 for "j" and y -351 for "1". Numbers therefore count upwards
  // from the foot of the board.
  for (int i = 0; i < 10; ++i) {
    // Coordinates as the move list writes them: letters along the foot, numbers up the side.
    MakeText(board, "File" + std::to_string(i), std::string(1, char('a' + i)), {(i - 4.5f) * kCell, -5 * kCell - 2},
             24, kInkSoft, {40, 30});
    MakeText(board, "Rank" + std::to_string(i), std::to_string(10 - i), {-5 * kCell - 8, (4.5f - i) * kCell}, 24,
             kInkSoft, {40, 30});
  }
  // An empty layer exactly as large as the grid and centred on it. Pieces placed under it can be
  // positioned with cellSize alone and cleared without touching the lines or labels.
  screen.boardPieces = &MakeRect(&board, "Pieces", {kCell * 10, kCell * 10}, {0, 0});
  screen.cellSize = kCell;
  screen.pieceXPrefab = engine::Prefab("PieceX", [](GameObject& root) {
    // A piece takes 0.8 of a cell, 62.4 units, so that the grid lines stay visible around it.
    root.AddComponent<RectTransform>().Place({0.5f, 0.5f}, {kCell * 0.8f, kCell * 0.8f});
    MakePieceX(root, "Art", kCell * 0.8f);
  });
  screen.pieceOPrefab = engine::Prefab("PieceO", [](GameObject& root) {
    root.AddComponent<RectTransform>().Place({0.5f, 0.5f}, {kCell * 0.8f, kCell * 0.8f});
    MakePieceO(root, "Art", kCell * 0.8f);
  });
  screen.stepText = &MakeText(review, "Step", "", {0, -330}, kFontBody, kTitle, {1000, 70}, true);
  // The three arrays are read with the same index, so labels, names and handlers must stay in the
  // same order. The buttons stand at -330, -110, 110 and 330, with 30 between them.
  const char* labels[4] = {"|<", "<", ">", ">|"};
  const char* names[4] = {"First", "Back", "Forward", "Last"};
  void (UIHistory::*steps[4])() = {&UIHistory::OnClickFirst, &UIHistory::OnClickBack1, &UIHistory::OnClickForward,
                                   &UIHistory::OnClickLast};
  for (int i = 0; i < 4; ++i) {
    Button& b = MakeButton(review, names[i], labels[i], {-330.0f + i * 220.0f, -460}, ButtonKind::Light, {190, 120});
    Bind(b, screen, steps[i]);
  }
  Button& copy = MakeButton(review, "CopyButton", "COPY", {-200, -620}, ButtonKind::Secondary, kSmallButtonSize);
  Button& save = MakeButton(review, "SaveButton", "SAVE", {200, -620}, ButtonKind::Secondary, kSmallButtonSize);
  Bind(copy, screen, &UIHistory::OnClickCopy);
  Bind(save, screen, &UIHistory::OnClickSave);
  review.SetActive(false);
  screen.reviewView = &review;
  // Switched off last, once every pointer is set; the HISTORY button on the main menu opens it.
  canvas.SetActive(false);
  return screen;
}

// Our credits: a heading and a few lines per section.
struct CreditSection {
  // Both strings are literals, so plain pointers are enough.
  const char* heading;
  const char* body;
};
// A body may hold one line break at most, because the layout below knows only a one-line and a
// two-line height. Lines are broken by hand to fit the 820-wide text box.
constexpr CreditSection kCredits[] = {
    {"THE GAME", "Five in a row on a ten by ten board.\nFirst to line up five wins."},
    {"DESIGN AND CODE", "The Gomoku team"},
    {"ART", "Every board, piece and button\nis drawn in code."},
    {"TYPE", "DejaVu Sans, with Noto Sans and\nDroid Sans Fallback for other scripts"},
    {"FLAGS", "Public-domain country flags"},
    {"BUILT WITH", "SDL2, HarfBuzz, FriBidi, Boost.Beast,\nMessagePack and nlohmann/json"},
};

void BuildCredits(GameObject& canvas, UIMenuController& menu) {
  GameObject& panel = MakeScreen(canvas, "CreditsPanel");
  ScreenHeader h = MakeHeader(panel, "CREDITS");
  Bind(*h.backButton, menu, &UIMenuController::OnClick_BackButton_CreditsMenu);

  GameObject& win = MakeWindow(panel, "Window", {kCardWidth, 1400}, {0, -90});
  MakePieceX(win, "X", 70, {-60, 590});
  MakePieceO(win, "O", 76, {60, 590}, kPieceO, kCream);
  // `y` is the centre of the next heading. The first section has two lines: its body is 110 tall
  // with its centre at 470 - 30 - 55 = 385, and the next heading comes at 470 - 194 = 276. A
  // one-line section takes 144. After all six, y is -594 and the closing line stands at -604. The
  // window ends at -700, so another section needs a taller window or smaller steps.
  float y = 470;
  for (const CreditSection& c : kCredits) {
    const bool twoLines = std::string_view(c.body).find('\n') != std::string_view::npos;
    MakeText(win, "Heading", c.heading, {0, y}, kFontSmall, kAccent, {820, 50}, true);
    // This `h` is a text height and hides the screen header of the same name until the end of the
    // loop body.
    const float h = twoLines ? 110 : 60;
    MakeText(win, "Body", c.body, {0, y - 30 - h / 2}, 40, kInk, {820, h}).lineSpacing = 1.05f;
    y -= 50 + h + 34;
  }
  MakeText(win, "Thanks", "Thank you for playing!", {0, y - 10}, kFontBody, kSecondary, {820, 70}, true);

  menu.creditsPanel = &panel;
  menu.creditsTitleTween = h.title;
  menu.creditsBackBtnTween = h.back;
  menu.creditsWindowTween = &SlideIn(win, {0, kOffBottom});
}

// Escape presses each screen's way back (EXIT on the main menu); Return in a
// form's field submits the form.
void WireKeys(GameObject& host, UIMenuController& menu) {
  // Must run after the screens are built, since it finds their widgets by path. The paths repeat
  // the names given in the builders: renaming a panel, window or button there without changing it
  // here yields a null pointer, with no message.
  auto& keys = host.AddComponent<UIMenuKeys>();
  keys.menuController = &menu;
  auto button = [](const std::string& path) -> Button* {
    GameObject* go = GameObject::Find("MenuCanvas/" + path);
    return go ? go->GetComponent<Button>() : nullptr;
  };
  // Pairs each screen with the button that Escape stands for, so the key follows the same route as
  // a tap. Splash has no entry, and neither does the history screen, which is no controller
  // screen.
  keys.escapeButtons = {
      {SCREEN_NAME::LOGIN_MENU, button("LoginPanel/LoginWindow/CancelButton")},
      {SCREEN_NAME::MAIN_MENU, button("MainMenuPanel/ExitButton")},
      {SCREEN_NAME::MP_MAIN_MENU, button("MpMainMenuPanel/BackButton")},
      {SCREEN_NAME::MP_CREATE_ROOM_MENU, button("MpCreateRoomPanel/BackButton")},
      {SCREEN_NAME::MP_JOIN_ROOM_MENU, button("MpJoinRoomPanel/BackButton")},
      {SCREEN_NAME::MP_WAITING_ROOM_MENU, button("MpWaitingRoomPanel/BackButton")},
      {SCREEN_NAME::SINGLE_PLAYER_MENU, button("SinglePlayerPanel/BackButton")},
      {SCREEN_NAME::SETTINGS_MENU, button("SettingsPanel/BackButton")},
      {SCREEN_NAME::CREDITS_MENU, button("CreditsPanel/BackButton")},
  };
  // Ties the Return key in one field to one button. `keys` may be captured by reference because
  // this lambda is only called within WireKeys; the handler it installs lives longer and therefore
  // captures a Ref to the button.
  auto submit = [&keys](const std::string& field, const std::string& buttonPath) {
    GameObject* f = GameObject::Find("MenuCanvas/" + field);
    GameObject* b = GameObject::Find("MenuCanvas/" + buttonPath);
    // A path that leads nowhere leaves that field without a Return key and changes nothing else.
    if (!f || !b) return;
    Ref<Button> target = b->GetComponent<Button>();
    // What Add returns is kept in the key component's bindings, so the subscription is held there
    // and not in a local that ends with this call.
    if (auto* input = f->GetComponent<InputField>())
      keys.bindings.push_back(input->onSubmit.Add([target](std::string) {
        // The button is checked on every key press: it may be gone, or its screen may be hidden,
        // and a hidden form must not be submitted.
        if (Button* t = target.get(); t && t->gameObject().activeInHierarchy()) t->Press();
      }));
  };
  submit("LoginPanel/LoginWindow/InputUserName", "LoginPanel/LoginWindow/CreateButton");
  for (const char* field : {"InputRoomName", "InputRoomMsg", "InputPassword"})
    submit(std::string("MpCreateRoomPanel/Window/") + field, "MpCreateRoomPanel/CreateButton");
}

}  // namespace

// Order matters here: singletons first, then the controller, then the screens that store pointers
// in it, then the keys that look those screens up by path, and last the switching off of the
// panels. A new controller screen needs a builder call, an Escape entry and a place in the final
// loop.
void BuildMenuScene() {
  PlaceMenuSingletons();

  GameObject& canvas = MakeCanvas("MenuCanvas", kSceneCanvasOrder);
  MakeBackground(canvas);

  // The controller sits beside the panels and not inside one, so it stays active when they are
  // switched off.
  GameObject& controllerObject = MakeRect(&canvas, "MenuController", {10, 10});
  auto& menu = controllerObject.AddComponent<UIMenuController>();

  BuildSplash(canvas, menu);
  BuildLogin(canvas, menu);
  BuildMainMenu(canvas, menu);
  BuildMpMainMenu(canvas, menu);
  BuildMpCreateRoom(canvas, menu);
  BuildMpJoinRoom(canvas, menu);
  BuildMpWaitingRoom(canvas, menu);
  BuildSinglePlayer(canvas, menu);
  BuildSettings(canvas, menu);
  BuildCredits(canvas, menu);
  UIHistory& history = BuildHistory();
  // This button is added here and not in the main menu's table because its target, the history
  // screen, does not exist while BuildMainMenu runs. It stands in the top right corner, from 255
  // to 505 across, and has no slide.
  if (GameObject* mainMenu = menu.mainMenuPanel.get()) {
    Button& open = MakeButton(*mainMenu, "HistoryButton", "HISTORY", {380, 880}, ButtonKind::Light, {250, 96});
    Bind(open, history, &UIHistory::Open);
  }
  UILeaderboard& leaderboard = BuildLeaderboardScreen();
  WireKeys(controllerObject, menu);
  // Escape closes the leaderboard before it reaches the screen behind it.
  if (auto* keys = controllerObject.GetComponent<UIMenuKeys>()) {
    // Returning true tells the key handler that Escape has been used up; false lets it go on to
    // the current screen's button. A missing or closed leaderboard gives false, so Escape then
    // works as it does elsewhere.
    Ref<UILeaderboard> board = &leaderboard;
    keys->escapeFirst = [board] {
      if (!board || !board->IsOpen()) return false;
      board->OnClickCloseButton();
      return true;
    };
  }

  // Panels wake when first shown; Init picks the first one.
  for (GameObject* p : {menu.splashPanel.get(), menu.loginPanel.get(), menu.mainMenuPanel.get(),
                        menu.mpMainMenuPanel.get(), menu.mpCreateRoomPanel.get(), menu.mpJoinRoomPanel.get(),
                        menu.mpWaitingRoomPanel.get(), menu.singlePlayerPanel.get(), menu.settingsPanel.get(),
                        menu.creditsPanel.get()})
    if (p) p->SetActive(false);
}
