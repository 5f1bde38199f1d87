/*
 * Builds the five modal dialogs and runs them from show to answer. A show call stores the
 * callbacks, fills in the texts and grows the panel through ShowDialog; a button handler shrinks
 * it through HideDialog and then runs the stored callback. The dialogs share one dim background
 * and one isShowing flag, so the handlers hide first and call back afterwards, which lets a
 * callback open the next dialog. The keyboard entry points pick a dialog from the state of its
 * tween and call the same handlers as the buttons.
 */
#include "dialogs/ui_dialog_manager.hpp"

#include "engine/ui/builders.hpp"
#include "services/gpgs_manager.hpp"
#include "services/sound_controller.hpp"

using engine::GameObject;
using namespace engine::ui;

namespace {

// Entered texts are used without surrounding white space.
std::string Trimmed(const std::string& s) {
  // A fixed set of characters, independent of the locale, unlike std::isspace.
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && blank(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Without a sound controller the dialogs work silently.
void PlayShowDialogSound() {
  if (auto* sc = SoundController::Instance()) sc->PlayShowDialogSound();
}

void PlayButtonClickSound() {
  if (auto* sc = SoundController::Instance()) sc->PlayButtonClickSound();
}

// Calling an empty std::function throws, so this test is what allows a dialog to be shown with
// nullptr as a callback.
template <class F>
void Invoke(const F& callback) {
  if (callback) callback();
}

}  // namespace

// ---------------------------------------------------------------- behaviour

void UIDialogManager::Awake() {
  SingletonComponent<UIDialogManager>::Awake();
  // Only the component that is the instance installs the hook below.
  if (Instance() != this) return;
  // The leaderboard's sign-in offer lives in the services layer, below this
  // one; it reaches the confirm dialog through this hook.
  GPGSManager::ShowConfirmDialog = [](std::string message, std::function<void()> ok) {
    // The manager is looked up at the time of the call, so the hook holds no pointer to one;
    // without a manager the offer is dropped. The cancel callback is null, so declining just
    // closes the dialog.
    if (auto* dm = UIDialogManager::Instance()) dm->ShowConfirmDialog(std::move(message), std::move(ok), nullptr);
  };
}

void UIDialogManager::ShowDialog(engine::Tween* tween) {
  isShowing = true;
  if (GameObject* fade = fadeBackground.get()) fade->SetActive(true);
  if (!tween) return;
  // One tween serves both directions, so ShowDialog and HideDialog each set the easing and
  // duration they need before playing it.
  tween->easeType = engine::EaseType::easeOutElastic;
  tween->duration = 0.5f;
  // Drops the handler that an earlier HideDialog left on this tween, so it does not run when the
  // growth ends.
  tween->ClearOnFinished();
  tween->PlayForward();
}

void UIDialogManager::HideDialog(engine::Tween* tween) {
  // Cleared at once, while the panel still needs 0.2 seconds to shrink; a show during that time
  // sets it again.
  isShowing = false;
  if (!tween) return;
  tween->easeType = engine::EaseType::linear;
  tween->duration = 0.2f;
  // The background stays exactly when a show came after this hide.
  engine::Ref<UIDialogManager> self = this;
  // The flag is read when the shrinking ends, not now. If OK on the info dialog opens the confirm
  // dialog, isShowing goes false and then true, so the background stays on when the info panel is
  // gone. The reference is tested first because the manager may have gone by then.
  tween->SetOnFinished([self] {
    if (!self) return;
    if (GameObject* fade = self->fadeBackground.get()) fade->SetActive(self->isShowing);
  });
  tween->PlayReverse();
}

// Unlike the other show methods, this one plays no sound. With autoHide false the dialog stays
// until HideMessageDialog is called.
void UIDialogManager::ShowMessageDialog(std::string msg, float delayHideTime, bool autoHide) {
  if (auto* t = msgDialogMessage.get()) t->SetText(std::move(msg));
  if (autoHide) {
    StartRoutine(MessageRoutine(delayHideTime));
  } else {
    ShowDialog(msgDialogTween.get());
  }
}

engine::Routine UIDialogManager::MessageRoutine(float delayHideTime) {
  ShowDialog(msgDialogTween.get());
  // The wait starts together with the 0.5 second growth, so a delay of 2 leaves the panel at full
  // size for about 1.5 seconds.
  co_await engine::WaitForSeconds(delayHideTime);
  HideDialog(msgDialogTween.get());
}

void UIDialogManager::HideMessageDialog() { HideDialog(msgDialogTween.get()); }

void UIDialogManager::ShowInfoDialog(std::string message, std::function<void()> okCallback) {
  PlayShowDialogSound();
  // There is one slot for each dialog: showing it again before an answer replaces the earlier
  // callback, which then never runs.
  okInfoDialogCallback = std::move(okCallback);
  if (auto* t = infoDialogMessage.get()) t->SetText(std::move(message));
  ShowDialog(infoDialogTween.get());
}

void UIDialogManager::OnClickOK_InfoDialog() {
  PlayButtonClickSound();
  // Hiding comes before the callback. In the other order, a callback that shows this dialog again
  // would have its new panel shrunk at once.
  HideDialog(infoDialogTween.get());
  // A copy: the callback may show this dialog again and replace the stored one.
  auto callback = okInfoDialogCallback;
  Invoke(callback);
}

void UIDialogManager::ShowConfirmDialog(std::string message, std::function<void()> okCallback,
                                        std::function<void()> cancelCallback) {
  // Passes the default labels, which also resets any special ones from an earlier show.
  ShowConfirmDialog(std::move(message), std::move(okCallback), std::move(cancelCallback), "OK", "CANCEL");
}

void UIDialogManager::ShowConfirmDialog(std::string message, std::function<void()> okCallback,
                                        std::function<void()> cancelCallback, const std::string& okLabel,
                                        const std::string& cancelLabel) {
  // The labels are the buttons' own; each show sets both, so none carries over.
  if (auto* tween = confirmDialogTween.get()) {
    engine::GameObject& panel = tween->gameObject();
    // These paths must match the button names given in Build; one that finds nothing is skipped
    // and its label stays as it was. The pairs hold pointers, so the label strings are not copied.
    for (auto [button, label] : {std::pair{"OkButton/Label", &okLabel}, std::pair{"CancelButton/Label", &cancelLabel}})
      if (engine::GameObject* go = panel.FindChild(button))
        if (auto* text = go->GetComponent<engine::ui::Text>(); text && text->text != *label) text->SetText(*label);
  }
  PlayShowDialogSound();
  okConfirmDialogCallback = std::move(okCallback);
  cancelConfirmDialogCallback = std::move(cancelCallback);
  if (auto* t = confirmDialogMessage.get()) t->SetText(std::move(message));
  ShowDialog(confirmDialogTween.get());
}

void UIDialogManager::OnClickOK_ConfirmDialog() {
  PlayButtonClickSound();
  HideDialog(confirmDialogTween.get());
  // Copied for the same reason as in the info dialog: the callback may raise another confirm
  // dialog and overwrite the slot.
  auto callback = okConfirmDialogCallback;
  Invoke(callback);
}

void UIDialogManager::OnClickCancel_ConfirmDialog() {
  PlayButtonClickSound();
  HideDialog(confirmDialogTween.get());
  auto callback = cancelConfirmDialogCallback;
  Invoke(callback);
}

void UIDialogManager::ShowSingleInputDialog(std::string msg, std::string inputTextHint,
                                            INPUT_CONTENT_TYPE inputContentType,
                                            std::function<void(std::string)> okCallback,
                                            std::function<void()> cancelCallback) {
  PlayShowDialogSound();
  if (auto* field = siDialogInputField.get()) {
    if (auto* hint = field->placeholder.get()) hint->SetText(std::move(inputTextHint));
    // The type is set on every show, since the same field serves all callers.
    field->SetContentType(inputContentType == INPUT_CONTENT_TYPE::PASSWORD ? InputField::ContentType::Password
                                                                             : InputField::ContentType::Standard);
  }
  okSiDialogCallback = std::move(okCallback);
  cancelSiDialogCallback = std::move(cancelCallback);
  // Emptied on each show, so the previous entry, possibly a password, does not reappear.
  if (auto* field = siDialogInputField.get()) field->SetText("");
  if (auto* t = siDialogMessage.get()) t->SetText(std::move(msg));
  ShowDialog(siDialogTween.get());
}

void UIDialogManager::OnClickOK_SingleInputDialog() {
  PlayButtonClickSound();
  HideDialog(siDialogTween.get());
  // Read before the callback runs, because a callback that shows this dialog again empties the
  // field. An entry of only blanks arrives as an empty string, and the callback still runs, so
  // judging the text is left to the caller.
  const std::string entry = siDialogInputField ? Trimmed(siDialogInputField->text()) : std::string();
  auto callback = okSiDialogCallback;
  if (callback) callback(entry);
}

// The typed text is not passed on; it stays in the field until the next show empties it.
void UIDialogManager::OnClickCancel_SingleInputDialog() {
  PlayButtonClickSound();
  HideDialog(siDialogTween.get());
  auto callback = cancelSiDialogCallback;
  Invoke(callback);
}

// Has no parameters for hints or content type, so both fields keep what Build gave them.
void UIDialogManager::ShowDoubleInputDialog(std::string msg, std::function<void(std::string, std::string)> okCallback,
                                            std::function<void()> cancelCallback) {
  PlayShowDialogSound();
  okDiDialogCallback = std::move(okCallback);
  cancelDiDialogCallback = std::move(cancelCallback);
  if (auto* f = diDialogInputField01.get()) f->SetText("");
  if (auto* f = diDialogInputField02.get()) f->SetText("");
  if (auto* t = diDialogMessage.get()) t->SetText(std::move(msg));
  ShowDialog(diDialogTween.get());
}

void UIDialogManager::OnClickOK_DoubleInputDialog() {
  PlayButtonClickSound();
  HideDialog(diDialogTween.get());
  // Both entries are taken before the callback, which may show the dialog again and so empty the
  // fields. Each is trimmed separately and either may be empty.
  const std::string first = diDialogInputField01 ? Trimmed(diDialogInputField01->text()) : std::string();
  const std::string second = diDialogInputField02 ? Trimmed(diDialogInputField02->text()) : std::string();
  auto callback = okDiDialogCallback;
  if (callback) callback(first, second);
}

void UIDialogManager::OnClickCancel_DoubleInputDialog() {
  PlayButtonClickSound();
  HideDialog(diDialogTween.get());
  auto callback = cancelDiDialogCallback;
  Invoke(callback);
}

// ---------------------------------------------------------------- the tree

namespace {

// What a dialog needs from its new panel: the parent for its contents and the tween that shows and
// hides it. Neither pointer owns its object.
struct Panel {
  GameObject* root;
  engine::TweenScale* tween;
};

// A cream card with a wooden rim that grows from nothing, as the game's windows.
Panel MakeDialogPanel(GameObject* canvas, const char* name, float height) {
  Image& card = MakePanel(canvas, name, {{0.5f, 0.5f}, {900, height}, {0, 40}}, palette::kPanel, 44.0f);
  card.outlineColor = palette::kPanelEdge;
  card.outlineWidth = 8.0f;
  card.shadowOffset = {0.0f, -18.0f};
  card.shadowSoftness = 36.0f;
  GameObject* go = &card.gameObject();
  auto& tween = go->AddComponent<engine::TweenScale>();
  tween.from = {0.0f, 0.0f};
  tween.to = {1.0f, 1.0f};
  // Applies the zero scale straight away, so a newly built panel stays unseen until ShowDialog
  // plays its tween forward.
  tween.Sample(0.0f);
  return {go, &tween};
}

Text& MakeMessage(GameObject* panel, float top, float height) {
  // The offset is measured down from the panel's top edge, hence the minus sign. The text starts
  // empty and each show fills it.
  return MakeText(panel, "Message", {{0.5f, 1.0f}, {780, height}, {0, -top}}, "",
                  {.size = 48, .color = palette::kInk, .wrap = true, .bestFit = true});
}

Button& MakeDialogButton(GameObject* panel, const char* name, const char* label, float x, ButtonStyle style,
                         float width = 330.0f) {
  return MakeButton(panel, name, {{0.5f, 0.0f}, {width, 124}, {x, 70}}, label, style, 50);
}

}  // namespace

UIDialogManager& UIDialogManager::Build() {
  engine::BuildScope scope;  // fields are set before Awake
  GameObject* canvas = MakeCanvas("DialogCanvas", 100);
  auto& dm = canvas->AddComponent<UIDialogManager>();

  Image& fade = MakeBackdrop(canvas, "FadeBackground", palette::kDim);
  // Off until the first ShowDialog turns it on.
  fade.gameObject().SetActive(false);
  dm.fadeBackground = &fade.gameObject();

  // Message: text only.
  {
    // This panel has no button, so only MessageRoutine or HideMessageDialog takes it down.
    Panel p = MakeDialogPanel(canvas, "MessageDialog", 350);
    dm.msgDialogMessage = &MakeMessage(p.root, 60, 240);
    dm.msgDialogTween = p.tween;
  }
  // Info: message and OK.
  {
    Panel p = MakeDialogPanel(canvas, "InfoDialog", 530);
    dm.infoDialogMessage = &MakeMessage(p.root, 60, 250);
    dm.infoDialogTween = p.tween;
    Button& ok = MakeDialogButton(p.root, "OkButton", "OK", 0, ButtonStyle::Primary, 420);
    // The listener keeps a plain reference to the manager, which relies on button and manager
    // living in the same tree.
    ok.AddListener([&dm] { dm.OnClickOK_InfoDialog(); });
  }
  // Confirm: message, OK and cancel.
  {
    Panel p = MakeDialogPanel(canvas, "ConfirmDialog", 550);
    dm.confirmDialogMessage = &MakeMessage(p.root, 60, 270);
    dm.confirmDialogTween = p.tween;
    // Centres at -190 and 190 are 380 apart, so two buttons of the default width 330 leave a gap
    // of 50. ShowConfirmDialog finds both buttons by name to change their labels.
    MakeDialogButton(p.root, "CancelButton", "CANCEL", -190, ButtonStyle::Neutral)
        .AddListener([&dm] { dm.OnClickCancel_ConfirmDialog(); });
    MakeDialogButton(p.root, "OkButton", "OK", 190, ButtonStyle::Primary)
        .AddListener([&dm] { dm.OnClickOK_ConfirmDialog(); });
  }
  // Single input: message, one field, OK and cancel.
  {
    Panel p = MakeDialogPanel(canvas, "SingleInputDialog", 690);
    dm.siDialogMessage = &MakeMessage(p.root, 60, 230);
    dm.siDialogTween = p.tween;
    // The placeholder is empty here because ShowSingleInputDialog sets the hint each time.
    dm.siDialogInputField = &MakeInputField(p.root, "InputField", {{0.5f, 1.0f}, {780, 116}, {0, -310}}, "");
    MakeDialogButton(p.root, "CancelButton", "CANCEL", -190, ButtonStyle::Neutral)
        .AddListener([&dm] { dm.OnClickCancel_SingleInputDialog(); });
    MakeDialogButton(p.root, "OkButton", "OK", 190, ButtonStyle::Primary)
        .AddListener([&dm] { dm.OnClickOK_SingleInputDialog(); });
  }
  // Double input: message, two fields, OK and cancel.
  {
    Panel p = MakeDialogPanel(canvas, "DoubleInputDialog", 830);
    dm.diDialogMessage = &MakeMessage(p.root, 60, 220);
    dm.diDialogTween = p.tween;
    dm.diDialogInputField01 = &MakeInputField(p.root, "InputField01", {{0.5f, 1.0f}, {780, 116}, {0, -300}}, "");
    // The second field sits 140 below the first; with a height of 116 that leaves 24 between them.
    dm.diDialogInputField02 = &MakeInputField(p.root, "InputField02", {{0.5f, 1.0f}, {780, 116}, {0, -440}}, "");
    MakeDialogButton(p.root, "CancelButton", "CANCEL", -190, ButtonStyle::Neutral)
        .AddListener([&dm] { dm.OnClickCancel_DoubleInputDialog(); });
    MakeDialogButton(p.root, "OkButton", "OK", 190, ButtonStyle::Primary)
        .AddListener([&dm] { dm.OnClickOK_DoubleInputDialog(); });
  }
  // Return in a dialog's (last) field is its OK.
  dm.keyBindings_.push_back(dm.siDialogInputField->onSubmit.Add([&dm](std::string) { dm.OnClickOK_SingleInputDialog(); }));
  // Only the second field is bound, so Return in the first does not submit a half-filled form
  // through this path. The subscriptions are stored in the manager to keep them for as long as it
  // exists.
  dm.keyBindings_.push_back(dm.diDialogInputField02->onSubmit.Add([&dm](std::string) { dm.OnClickOK_DoubleInputDialog(); }));
  return dm;
}

namespace {
// Up: shown or growing in, not on the way out.
bool IsUp(const engine::Tween* tween) { return tween && tween->forward() && tween->progress() > 0.0f; }
}  // namespace

// Asks the tweens rather than isShowing, which records only the latest show or hide call and not
// which dialog it concerned. A dialog that is shrinking no longer counts.
bool UIDialogManager::AnyDialogUp() const {
  for (const engine::Tween* t : std::initializer_list<const engine::Tween*>{
           confirmDialogTween.get(), siDialogTween.get(), diDialogTween.get(), infoDialogTween.get(),
           msgDialogTween.get()})
    if (IsUp(t)) return true;
  return false;
}

// The order of the tests decides which dialog is topmost, not the order in which they were shown:
// confirm, single input, double input, info, message. A dialog just shown does not count until its
// tween has moved off zero.
bool UIDialogManager::CancelTopmost() {
  // The comma runs the handler and then yields true, reporting the key as taken. The handler also
  // starts the shrinking, so the next Escape goes to the next dialog that is up.
  if (IsUp(confirmDialogTween.get())) return OnClickCancel_ConfirmDialog(), true;
  if (IsUp(siDialogTween.get())) return OnClickCancel_SingleInputDialog(), true;
  if (IsUp(diDialogTween.get())) return OnClickCancel_DoubleInputDialog(), true;
  // The info dialog has only OK; the message dialog cannot be dismissed, but it still holds the screen.
  if (IsUp(infoDialogTween.get())) return OnClickOK_InfoDialog(), true;
  return IsUp(msgDialogTween.get());
}

// Keeps the same order as CancelTopmost, so both keys act on the same dialog. Input dialogs go
// through their OK handlers and so deliver whatever has been typed.
bool UIDialogManager::ConfirmTopmost() {
  if (IsUp(confirmDialogTween.get())) return OnClickOK_ConfirmDialog(), true;
  if (IsUp(siDialogTween.get())) return OnClickOK_SingleInputDialog(), true;
  if (IsUp(diDialogTween.get())) return OnClickOK_DoubleInputDialog(), true;
  if (IsUp(infoDialogTween.get())) return OnClickOK_InfoDialog(), true;
  return IsUp(msgDialogTween.get());
}
