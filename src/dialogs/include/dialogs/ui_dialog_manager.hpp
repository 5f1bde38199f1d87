#pragma once
// The modal dialogs every scene can raise: a message without buttons
// (optionally hiding itself), info (OK), confirm (OK, cancel), single input
// and double input. One instance lives across scene loads; each scene builds
// the dialog tree with UIDialogManager::Build() and any duplicate removes
// itself.
#include <functional>
#include <string>
#include <vector>

#include "core/singleton.hpp"
#include "engine/event.hpp"
#include "engine/object.hpp"
#include "engine/routine.hpp"
#include "engine/tween.hpp"
#include "engine/ui/widgets.hpp"

// Content kinds of the single-input dialog.
enum class INPUT_CONTENT_TYPE { PASSWORD = 0 };

class UIDialogManager : public SingletonComponent<UIDialogManager> {
 public:
  // Single-input dialog.
  engine::Ref<engine::ui::Text> siDialogMessage;
  engine::Ref<engine::ui::InputField> siDialogInputField;
  engine::Ref<engine::TweenScale> siDialogTween;
  // Double-input dialog.
  engine::Ref<engine::ui::Text> diDialogMessage;
  engine::Ref<engine::ui::InputField> diDialogInputField01;
  engine::Ref<engine::ui::InputField> diDialogInputField02;
  engine::Ref<engine::TweenScale> diDialogTween;
  // Info dialog.
  engine::Ref<engine::ui::Text> infoDialogMessage;
  engine::Ref<engine::TweenScale> infoDialogTween;
  std::function<void()> okInfoDialogCallback;
  // Confirm dialog.
  engine::Ref<engine::ui::Text> confirmDialogMessage;
  engine::Ref<engine::TweenScale> confirmDialogTween;
  std::function<void()> okConfirmDialogCallback;
  std::function<void()> cancelConfirmDialogCallback;
  // Message dialog.
  engine::Ref<engine::ui::Text> msgDialogMessage;
  engine::Ref<engine::TweenScale> msgDialogTween;
  // The dim layer shared by the five dialogs.
  engine::Ref<engine::GameObject> fadeBackground;

  // Builds the dialog tree (a root canvas drawn above the screens) with this
  // component on its root, every field set and every button bound.
  static UIDialogManager& Build();

  void ShowMessageDialog(std::string msg, float delayHideTime, bool autoHide);
  void HideMessageDialog();

  void ShowInfoDialog(std::string message, std::function<void()> okCallback);
  void OnClickOK_InfoDialog();

  void ShowConfirmDialog(std::string message, std::function<void()> okCallback, std::function<void()> cancelCallback);
  // The same with its own button labels (OK and CANCEL otherwise).
  void ShowConfirmDialog(std::string message, std::function<void()> okCallback, std::function<void()> cancelCallback,
                         const std::string& okLabel, const std::string& cancelLabel);
  void OnClickOK_ConfirmDialog();
  void OnClickCancel_ConfirmDialog();

  void ShowSingleInputDialog(std::string msg, std::string inputTextHint, INPUT_CONTENT_TYPE inputContentType,
                             std::function<void(std::string)> okCallback, std::function<void()> cancelCallback);
  void OnClickOK_SingleInputDialog();
  void OnClickCancel_SingleInputDialog();

  void ShowDoubleInputDialog(std::string msg, std::function<void(std::string, std::string)> okCallback,
                             std::function<void()> cancelCallback);
  void OnClickOK_DoubleInputDialog();
  void OnClickCancel_DoubleInputDialog();

  // The common show and hide steps.
  void ShowDialog(engine::Tween* tween);
  void HideDialog(engine::Tween* tween);

  // The last show-or-hide call was a show.
  bool IsShowing() const { return isShowing; }

  // Keyboard: Escape cancels the topmost dialog (OK for the info dialog),
  // Return confirms it. True when some dialog was up and took the key (a
  // message dialog takes it and does nothing).
  bool CancelTopmost();
  bool ConfirmTopmost();
  bool AnyDialogUp() const;

 protected:
  void Awake() override;

 private:
  engine::Routine MessageRoutine(float delayHideTime);

  std::function<void(std::string)> okSiDialogCallback;
  std::function<void()> cancelSiDialogCallback;
  std::function<void(std::string, std::string)> okDiDialogCallback;
  std::function<void()> cancelDiDialogCallback;
  bool isShowing = false;
  std::vector<engine::Subscription> keyBindings_;
};
