/*
 * Runs scenes under test without a real player: it builds an engine on a manual clock, a UI that
 * draws offscreen or not at all, and a log capture. Actions find an object by path, queue input at
 * its centre and call Step, so their effect is in place when they return. Queries read the scene
 * directly, and those that need positions lay it out first.
 */
#include "engine/ui/test_driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/test_reset.hpp"
#include "log.hpp"

namespace engine::ui {

TestDriver::TestDriver(std::vector<SceneBuilder> buildList) : TestDriver(std::move(buildList), Options{}) {}

// The log capture is created first, so it exists before the engine and UI start.
TestDriver::TestDriver(std::vector<SceneBuilder> buildList, Options options)
    : log_(std::make_unique<LogCapture>(options.echoLog)) {
  auto clock = std::make_unique<ManualClock>();
  // The engine takes ownership of the clock; this plain pointer stays usable only as long as the
  // engine lives.
  clock_ = clock.get();
  engine_ = std::make_unique<Engine>(std::move(clock));
  engine_->SetBuildList(std::move(buildList));
  GraphicsConfig config;
  config.target = options.draw ? RenderTarget::Offscreen : RenderTarget::None;
  config.width = options.width;
  config.height = options.height;
  ui_ = std::make_unique<Ui>(*engine_, config);
}

TestDriver::~TestDriver() {
  // Objects go first, while the UI they may call still exists.
  engine_->Shutdown();
  ui_.reset();
  engine_.reset();
  // The next driver starts from a fresh process state, so one test binary can
  // run its cases one after another.
  engine::testing::ResetAll();
}

// Steps until the load is done, at most maxFrames times, and then once more so the scene has run a
// further frame before the test looks at it.
bool TestDriver::LoadScene(int index, int maxFrames) {
  AsyncOperation op = engine_->LoadSceneAsync(index);
  for (int i = 0; i < maxFrames; ++i) {
    Step();
    if (op.isDone()) {
      Step();
      return true;
    }
  }
  detail::LogError("Scene " + std::to_string(index) + " did not finish loading");
  return false;
}

GameObject* TestDriver::Find(std::string_view path) const { return GameObject::Find(path); }

namespace {
bool IsSelfOrAncestor(const GameObject* maybeAncestor, const GameObject* of) {
  for (const GameObject* g = of; g; g = g->parent()) {
    if (g == maybeAncestor) return true;
  }
  return false;
}
}  // namespace

// Press and release are queued for the same frame. Success is judged by the click count, so a tap
// on something that takes no clicks returns false.
bool TestDriver::TapAt(Vec2 p) {
  const uint64_t clicks = ui_->clickCount();
  ui_->QueuePointerDown(p);
  ui_->QueuePointerUp(p);
  Step();
  return ui_->clickCount() != clicks;
}

namespace {

std::string PathOf(const GameObject* go) {
  std::string out;
  for (const GameObject* g = go; g; g = g->parent()) out = g->name() + (out.empty() ? "" : "/") + out;
  return out;
}

// Why a tap missed, on stderr: the driver's own diagnostics stay out of the
// captured log that tests count.
void Explain(std::string_view path, const std::string& why) {
  std::fprintf(stderr, "[test driver] tap on \"%.*s\" %s\n", int(path.size()), path.data(), why.c_str());
}

}  // namespace

// Succeeds only if the click reached the handler that belongs to this object; a click on something
// covering it counts as a miss. Tapping a button's label is fine, since the button is then the
// expected owner.
bool TestDriver::Tap(std::string_view path) {
  GameObject* go = Find(path);
  if (!go) {
    Explain(path, "found no such object");
    return false;
  }
  if (!go->activeInHierarchy()) {
    Explain(path, "missed: the object is inactive");
    return false;
  }
  // Positions may be stale after changes since the last frame.
  ui_->LayoutNow();
  // The handler a tap on this object means: its own, or its nearest
  // ancestor's (a button's label). Kept by id: the click may destroy it.
  GameObject* owner = Ui::PressHandlerOwner(go);
  if (!owner) {
    Explain(path, "missed: nothing there takes taps");
    return false;
  }
  const uint64_t expected = owner->instanceId();
  const Vec2 p = FrameOf(*go).CanvasCenter();
  // Looked up and turned into text before the tap, because the click may destroy or move what was
  // hit.
  GameObject* hit = ui_->HitTest(p);
  const std::string cover = hit ? PathOf(hit) : std::string("nothing");
  if (!TapAt(p)) {
    Explain(path, "missed: it is not interactable or covered by " + cover);
    return false;
  }
  // Something was clicked, but perhaps not the intended handler, so the ids are compared.
  if (ui_->lastClickedId() != expected) {
    Explain(path, "missed: the tap went to " + cover);
    return false;
  }
  return true;
}

// Presses at the centre, moves in equal parts, one frame each, then releases. A delta of 100 in 4
// steps visits 25, 50, 75 and 100. True means the input was sent, not that something moved.
bool TestDriver::Drag(std::string_view path, Vec2 delta, int steps) {
  GameObject* go = Find(path);
  if (!go || !go->activeInHierarchy()) return false;
  ui_->LayoutNow();
  const Vec2 p = FrameOf(*go).CanvasCenter();
  ui_->QueuePointerDown(p);
  Step();
  // At least one step, so the pointer moves before it is released.
  steps = std::max(1, steps);
  for (int i = 1; i <= steps; ++i) {
    ui_->QueuePointerMove(p + delta * (float(i) / float(steps)));
    Step();
  }
  ui_->QueuePointerUp(p + delta);
  Step();
  return true;
}

// Focuses the field by tapping it, unless it already has focus, then sends the whole text in one
// frame.
bool TestDriver::Type(std::string_view fieldPath, std::string_view text) {
  InputField* field = Get<InputField>(fieldPath);
  if (!field) {
    detail::LogError("Type: no input field \"" + std::string(fieldPath) + "\"");
    return false;
  }
  if (!field->isFocused() && !Tap(fieldPath)) return false;
  // A tap can succeed without giving focus, and the text would then go elsewhere.
  if (!field->isFocused()) return false;
  ui_->QueueText(std::string(text));
  Step();
  return true;
}

void TestDriver::PressKey(Ui::Key key) {
  ui_->QueueKey(key);
  Step();
}

// Takes the first source that exists: input field, the object's own Text, a child named "Label",
// then a Text found among its children. A missing object and an empty text both give an empty
// string.
std::string TestDriver::TextOf(std::string_view path) const {
  GameObject* go = Find(path);
  if (!go) return {};
  if (auto* field = go->GetComponent<InputField>()) return field->text();
  if (auto* t = go->GetComponent<Text>()) return t->text;
  if (GameObject* label = go->FindChild("Label")) {
    if (auto* t = label->GetComponent<Text>()) return t->text;
  }
  if (auto* t = go->GetComponentInChildren<Text>(true)) return t->text;
  return {};
}

bool TestDriver::IsActive(std::string_view path) const {
  GameObject* go = Find(path);
  return go && go->activeInHierarchy();
}

// Reads state only and ignores whether something covers the object; IsTappable checks that.
bool TestDriver::IsInteractable(std::string_view path) const {
  GameObject* go = Find(path);
  if (!go || !go->activeInHierarchy()) return false;
  auto* s = go->GetComponent<Selectable>();
  return s && s->enabled() && s->IsInteractable();
}

// A missing object gives a default value rather than an error, so a wrong path can look like a
// real position.
Vec2 TestDriver::AnchoredPosition(std::string_view path) const {
  GameObject* go = Find(path);
  return go ? go->transform().localPosition : Vec2{};
}

Vec2 TestDriver::Scale(std::string_view path) const {
  GameObject* go = Find(path);
  return go ? go->transform().localScale : Vec2{};
}

Rect TestDriver::CanvasRect(std::string_view path) const {
  GameObject* go = Find(path);
  if (!go) return {};
  // Brings the bounds up to date with changes made since the last frame.
  ui_->LayoutNow();
  return FrameOf(*go).CanvasBounds();
}

// Asks what a tap at the centre would reach, without clicking. An ancestor counts as well, so a
// label inside a free button is tappable.
bool TestDriver::IsTappable(std::string_view path) {
  GameObject* go = Find(path);
  if (!go || !go->activeInHierarchy()) return false;
  ui_->LayoutNow();
  GameObject* target = ui_->TapTarget(FrameOf(*go).CanvasCenter());
  return target && IsSelfOrAncestor(target, go);
}

// Clip names in the order they were played, repeats included; other audio calls are left out.
std::vector<std::string> TestDriver::EffectsPlayed() const {
  std::vector<std::string> out;
  for (const auto& call : audio_->calls()) {
    if (call.op == RecordingAudioPlayer::Op::PlayEffect) out.push_back(call.clip);
  }
  return out;
}

bool TestDriver::Screenshot(const std::string& file) { return ui_->SaveScreenshot(file); }

}  // namespace engine::ui
