/*
 * Builds the long-lived objects the menu needs, adding each one only when no live instance is
 * found, so a scene that loads again can call in repeatedly. Settings handed in beforehand are
 * held in a function-local static and read when the network manager is created. The network
 * manager then supplies its settings to the games kit, which is why the placement order matters.
 * The two dialog managers can also be placed on their own, without the rest.
 */
#include "scenes/menu_scene_singletons.hpp"

#include <filesystem>
#include <optional>

#include "core/game_strings.hpp"
#include "engine/tween.hpp"
#include "engine/ui/assets.hpp"
#include "engine/ui/widgets.hpp"
#include "menu/ui_connection_error_dialog.hpp"
#include "network/network_manager.hpp"
#include "network/network_settings.hpp"
#include "scenes/scenes.hpp"
#include "scenes/style.hpp"
#include "services/gpgs_manager.hpp"
#include "services/persistent_data.hpp"
#include "services/scene_controller.hpp"
#include "services/sound_controller.hpp"
#include "scenes/leaderboard_screen.hpp"
#include "dialogs/ui_dialog_manager.hpp"

using engine::GameObject;
using engine::Ref;
using namespace engine::ui;
using namespace style;

namespace {

// Stays empty until SetMenuNetworkSettings fills it; the empty state is what selects loading from
// the asset file.
std::optional<NetworkSettings>& GivenSettings() {
  static std::optional<NetworkSettings> settings;
  return settings;
}

// True when a registered, live instance of T exists: a scene loaded again
// must not place a second one.
template <class T>
bool Alive() {
  // Instance() would create a bare one when none was registered yet.
  if (T::Instantiated() || T::Destroyed()) return T::Instance() != nullptr;
  // Finds an instance that sits in the scene but has not registered itself yet, without creating
  // one.
  return engine::FindObjectOfType<T>() != nullptr;
}

// The overlay shown while a scene loads: dim wood and a pulsing piece.
GameObject& BuildLoadingOverlay(GameObject& owner) {
  GameObject& canvas = MakeFill(owner, "LoadingCanvas");
  // Over everything, and it swallows taps while the scene changes.
  auto& dim = canvas.AddComponent<Image>();
  dim.SetSolid(kBackground.WithAlpha(235));
  MakeLogoBoard(canvas, "Logo", 260, {0, 120});
  MakeText(canvas, "Label", "Loading...", {0, -120}, kFontHeading * 0.8f, kTitle, {800, 100}, true);
  // Starts hidden, so placing the controller does not cover the current screen.
  canvas.SetActive(false);
  return canvas;
}

// The component is added before its widgets exist, so its pointers are filled in only at the end;
// code run by AddComponent cannot rely on them.
UIConnectionErrorDialog& BuildConnectionErrorDialog() {
  GameObject& root = MakeCanvas("UIConnectionErrorDialog", kConnectionErrorCanvasOrder);
  auto& dialog = root.AddComponent<UIConnectionErrorDialog>();

  GameObject& fade = MakeFill(root, "FadeBackground");
  auto& dim = fade.AddComponent<Image>();
  dim.SetSolid(kDim);  // takes every tap below the dialog
  fade.SetActive(false);

  GameObject& card = MakePanel(root, "ErrorDialog", {860, 640}, {0, 40});
  // A broken link: two rings apart.
  MakePieceO(card, "LinkA", 90, {-70, 200}, kAccent, kCream);
  MakePieceO(card, "LinkB", 90, {70, 200}, kInkSoft, kCream);
  MakeText(card, "Heading", "CONNECTION LOST", {0, 90}, kFontHeading * 0.7f, kAccent, {780, 80}, true);
  Text& message = MakeText(card, "Message", "", {0, -10}, kFontBody, kInk, {760, 120});
  Text& status = MakeText(card, "Status", "", {0, -95}, kFontSmall, kAccentDark, {760, 60});
  Button& reconnect = MakeButton(card, "ReconnectButton", "RECONNECT", {190, -215}, ButtonKind::Primary, {360, 130});
  Button& menuButton =
      MakeButton(card, "MainMenuButton", GameStrings::TEXT_MAIN_MENU, {-190, -215}, ButtonKind::Light, {360, 130});
  // Captured by value because the listeners outlive this function; the check in each one drops a
  // click once the dialog is gone.
  Ref<UIConnectionErrorDialog> d = &dialog;
  reconnect.AddListener([d] {
    if (d) d->OnClick_TryReconnectButton();
  });
  menuButton.AddListener([d] {
    if (d) d->OnClick_MainMenuButton();
  });
  auto& tween = card.AddComponent<engine::TweenScale>();
  tween.from = {0, 0};
  tween.to = {1, 1};
  // Puts the card at the start of the range, scale 0. Unlike the fade, the card stays active, so
  // this is what keeps it out of sight at first.
  tween.Sample(0.0f);

  dialog.errorDialogTween = &tween;
  dialog.errorDialogMessage = &message;
  dialog.fadeBackground = &fade;
  dialog.reconnectButton = &reconnect;
  dialog.errorDialogStatus = &status;
  dialog.mainMenuButton = &menuButton;
  return dialog;
}

}  // namespace

// Call this before PlaceMenuSingletons. Once a NetworkManager is alive, a later call changes only
// the stored value, not the manager's settings.
void SetMenuNetworkSettings(const NetworkSettings& settings) { GivenSettings() = settings; }

void PlaceDialogSingletons() {
  if (!Alive<UIDialogManager>()) UIDialogManager::Build();
  if (!Alive<UIConnectionErrorDialog>()) BuildConnectionErrorDialog();
}

void PlaceMenuSingletons() {
  if (!Alive<PersistentData>()) GameObject::Create("PersistentData")->AddComponent<PersistentData>();
  if (!Alive<NetworkManager>()) {
    auto& nm = GameObject::Create("NetworkManager")->AddComponent<NetworkManager>();
    // Given settings win; the asset file is read only when there are none.
    nm.networkSettings = GivenSettings() ? *GivenSettings()
                                         : NetworkSettings::Load(std::filesystem::path(engine::ui::AssetDir()) /
                                                                 NetworkSettings::ASSET_PATH);
  }
  if (!Alive<SoundController>()) GameObject::Create("SoundController")->AddComponent<SoundController>().UseDefaultClips();
  if (!Alive<SceneController>()) {
    GameObject& go = MakeCanvas("SceneController", kLoadingCanvasOrder);
    auto& sc = go.AddComponent<SceneController>();
    sc.loadingCanvas = &BuildLoadingOverlay(go);
  }
  // A kit installed earlier is kept. Otherwise this must follow the NetworkManager step, since the
  // desktop kit is made from that manager's settings; with no manager, no kit is set.
  if (!GPGSManager::HasKit()) {
    auto* nm = NetworkManager::Instance();
    if (nm) GPGSManager::SetKit(MakeDesktopGamesKit(nm->networkSettings));
  }
  // Comes after the kit step so that a kit is already in place when the component is added.
  if (!Alive<GPGSManager>()) GameObject::Create("GPGSManager")->AddComponent<GPGSManager>();
  PlaceDialogSingletons();
}
