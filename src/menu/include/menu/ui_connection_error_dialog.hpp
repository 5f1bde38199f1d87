#pragma once
// The connection-error dialog. The network session only raises its two
// request flags (possibly from another thread); the dialog consumes them once
// per frame, the show request before the hide request.
//
// The flags are class-wide (they live in the network layer) so a request made
// before the dialog exists (or while it is being replaced) is not lost;
// `UIConnectionErrorDialog::Instance()` still names the one dialog.
#include <atomic>
#include <functional>

#include "core/singleton.hpp"
#include "engine/tween.hpp"
#include "engine/ui/widgets.hpp"
#include "network/connection_requests.hpp"

class UIConnectionErrorDialog : public SingletonComponent<UIConnectionErrorDialog> {
 public:
  // The session's requests, under the dialog's names.
  static inline std::atomic<bool>& IsShow = ConnectionErrorRequests::Show;  // set on every close report
  static inline std::atomic<bool>& IsHide = ConnectionErrorRequests::Hide;  // set on every client-id message

  engine::Ref<engine::TweenScale> errorDialogTween;
  engine::Ref<engine::ui::Text> errorDialogMessage;
  engine::Ref<engine::GameObject> fadeBackground;
  engine::Ref<engine::ui::Button> reconnectButton;
  // Optional: a second line that tells of a failed attempt, and a way out.
  engine::Ref<engine::ui::Text> errorDialogStatus;
  engine::Ref<engine::ui::Button> mainMenuButton;

  void ShowErrorDialog();
  void HideErrorDialog();
  void OnClick_TryReconnectButton();
  // Closes the dialog and shows the main menu; reconnecting stays possible
  // from there (a mode that needs the server asks again).
  void OnClick_MainMenuButton();
  void ShowDialog(engine::Tween* tween);
  void HideDialog(engine::Tween* tween, std::function<void()> callback);

  bool isReconnectingNow() const { return isReconnecting; }

 protected:
  void Update() override;

 private:
  bool isReconnecting = false;
};
