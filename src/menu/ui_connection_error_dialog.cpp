#include "menu/ui_connection_error_dialog.hpp"

#include "core/game_strings.hpp"
#include "menu/menu_helpers.hpp"
#include "menu/ui_menu_controller.hpp"
#include "network/network_manager.hpp"
#include "services/scene_controller.hpp"

// The dialog's behaviour (showing, hiding, reconnecting) lives here; the
// network session needs only the request flags declared in the header.

void UIConnectionErrorDialog::Update() {
  // exchange() clears a request even when it was set again on the socket
  // thread between the read and the clear; that request is then handled now.
  if (IsShow.exchange(false)) ShowErrorDialog();
  if (IsHide.exchange(false)) HideErrorDialog();
}

void UIConnectionErrorDialog::ShowErrorDialog() {
  if (reconnectButton) reconnectButton->SetInteractable(true);
  // A close that ends our own attempt means that attempt failed: say so.
  if (errorDialogStatus) errorDialogStatus->SetText(isReconnecting ? GameStrings::MSG_RECONNECT_FAILED : GameStrings::EMPTY);
  isReconnecting = false;
  if (fadeBackground) fadeBackground->SetActive(true);
  if (errorDialogMessage) errorDialogMessage->SetText(GameStrings::MSG_CONNECT_TO_SERVER_ERROR);
  ShowDialog(errorDialogTween.get());
}

void UIConnectionErrorDialog::OnClick_TryReconnectButton() {
  menu::PlayClick();
  auto* nm = NetworkManager::Instance();
  if (!nm || nm->IsConnectedToServer() || isReconnecting) return;
  if (reconnectButton) reconnectButton->SetInteractable(false);
  if (errorDialogMessage) errorDialogMessage->SetText(GameStrings::MSG_CONNECTING_TO_SERVER);
  isReconnecting = true;
  nm->ConnectToServer();
}

void UIConnectionErrorDialog::OnClick_MainMenuButton() {
  menu::PlayClick();
  isReconnecting = false;
  auto* sc = SceneController::Instance();
  const bool onMenu = sc && sc->CurrentScene == SceneId::Menu &&
                      (UIMenuController::CurrentScreen == SCREEN_NAME::MAIN_MENU ||
                       UIMenuController::CurrentScreen == SCREEN_NAME::LOGIN_MENU);
  if (sc && !onMenu) sc->LoadScene(SceneId::Menu);
  engine::Ref<engine::GameObject> fade = fadeBackground;
  HideDialog(errorDialogTween.get(), [fade] {
    if (fade) fade->SetActive(false);
  });
}

void UIConnectionErrorDialog::HideErrorDialog() {
  // The first connection after the tap to play was not asked for here.
  if (!isReconnecting) return;
  isReconnecting = false;
  auto* sc = SceneController::Instance();
  if (!sc || sc->CurrentScene != SceneId::Menu || UIMenuController::CurrentScreen != SCREEN_NAME::MAIN_MENU) {
    if (sc) sc->LoadScene(SceneId::Menu);
  }
  if (errorDialogMessage) errorDialogMessage->SetText(GameStrings::MSG_CONNECTED_TO_SERVER);
  if (errorDialogStatus) errorDialogStatus->SetText(GameStrings::EMPTY);
  engine::Ref<engine::GameObject> fade = fadeBackground;
  HideDialog(errorDialogTween.get(), [fade] {
    if (fade) fade->SetActive(false);
  });
}

void UIConnectionErrorDialog::ShowDialog(engine::Tween* tween) {
  if (!tween) return;
  tween->easeType = engine::EaseType::easeOutElastic;
  tween->duration = 0.5f;
  tween->ClearOnFinished();
  tween->PlayForward();
}

void UIConnectionErrorDialog::HideDialog(engine::Tween* tween, std::function<void()> callback) {
  if (!tween) return;
  tween->easeType = engine::EaseType::linear;
  tween->duration = 0.2f;
  tween->SetOnFinished(std::move(callback));
  tween->PlayReverse();
}
