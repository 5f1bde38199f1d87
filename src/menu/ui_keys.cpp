/*
 * Routes Return, Escape and the window's close request to whatever is in front. UIKeys listens
 * while enabled and passes a key to the dialogs first, then to the screen's own hooks. UIMenuKeys
 * adds a UIKeys to its object and tells it which button Escape presses on the current menu screen.
 */
#include "menu/ui_keys.hpp"

#include "core/game_strings.hpp"
#include "dialogs/ui_dialog_manager.hpp"
#include "engine/scene.hpp"
#include "menu/menu_helpers.hpp"
#include "menu/ui_connection_error_dialog.hpp"

namespace {
// The connection-error dialog sits above everything and has its own button.
bool ConnectionErrorUp() {
  auto* ce = UIConnectionErrorDialog::Instance();
  return ce && ce->fadeBackground && ce->fadeBackground->activeInHierarchy();
}
}  // namespace

void UIKeys::OnEnable() {
  engine::ui::Ui* ui = engine::ui::Ui::Current();
  if (!ui) return;
  key_ = ui->onKey.Add([this](engine::ui::Ui::Key key) { OnKey(key); });
  if (confirmClose) {
    ui->onCloseRequest = [this] { return OnCloseRequest(); };
    // Remembers that this component set the handler, so OnDisable does not clear one it never
    // installed.
    ownsClose_ = true;
  }
}

void UIKeys::OnDisable() {
  key_.Reset();
  if (ownsClose_) {
    if (engine::ui::Ui* ui = engine::ui::Ui::Current()) ui->onCloseRequest = nullptr;
    ownsClose_ = false;
  }
}

// Escape goes to the first taker: an open dialog, then escapeFirst, then the target button, which
// must be visible and interactable as for a tap. While the connection error is up, both keys are
// swallowed.
void UIKeys::OnKey(engine::ui::Ui::Key key) {
  if (ConnectionErrorUp()) return;
  auto* dm = UIDialogManager::Instance();
  if (key == engine::ui::Ui::Key::Return) {
    if (dm) dm->ConfirmTopmost();
    return;
  }
  if (key != engine::ui::Ui::Key::Escape) return;
  if (dm && dm->CancelTopmost()) return;
  if (escapeFirst && escapeFirst()) return;
  engine::ui::Button* b = escapeTarget ? escapeTarget() : nullptr;
  if (b && b->gameObject().activeInHierarchy() && b->IsInteractable()) b->Press();
}

// Returns true once the question has been put, and false when there is no dialog manager to ask
// it.
bool UIKeys::OnCloseRequest() {
  auto* dm = UIDialogManager::Instance();
  if (!dm) return false;
  // Asked like the main menu's EXIT: OK quits, cancel stays in the match.
  dm->ShowConfirmDialog(GameStrings::MSG_CONFIRM_QUIT_GAME, [] { engine::Application::Quit(); }, nullptr);
  return true;
}

void UIMenuKeys::Awake() {
  auto& keys = gameObject().AddComponent<UIKeys>();
  // Handed over once, here, so escapeFirst has to be set before Awake; escapeButtons is looked up
  // again at each key press.
  keys.escapeFirst = escapeFirst;
  engine::Ref<UIMenuKeys> self = this;
  keys.escapeTarget = [self]() -> engine::ui::Button* {
    if (!self) return nullptr;
    // Without a saved name the login screen's cancel quits: no key does that.
    if (UIMenuController::CurrentScreen == SCREEN_NAME::LOGIN_MENU && menu::SavedUserName().empty()) return nullptr;
    auto it = self->escapeButtons.find(UIMenuController::CurrentScreen);
    return it == self->escapeButtons.end() ? nullptr : it->second.get();
  };
}
