#pragma once
// The UI system: the engine's input and render hooks for the widget trees.
// It owns the SDL drawing target, the font and sprite caches, the pointer
// state and the focused input field. One Ui is current at a time.
//
//   engine::Engine engine;
//   engine::ui::Ui ui(engine, {.target = engine::ui::RenderTarget::Window});
//   ... build scenes ...; engine.Run();

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/ui/geometry.hpp"
#include "engine/ui/graphics.hpp"
#include "engine/ui/resources.hpp"
#include "engine/ui/widgets.hpp"

namespace engine::ui {

class Ui final : public engine::InputSource, public engine::Renderer {
 public:
  // Registers itself as the engine's input and renderer and as Current().
  Ui(Engine& engine, const GraphicsConfig& config);
  ~Ui() override;
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  static Ui* Current();

  Graphics& graphics() { return gfx_; }
  FontCache& fonts() { return Fonts(); }
  SpriteCache& sprites() { return Sprites(); }

  Color clearColor = Color::Hex(0x1B2A41);
  Color letterboxColor = Color::Hex(0x0B111B);

  // ---- engine hooks
  // Reads SDL events when a window is open, then the queued test events.
  void Dispatch(Engine& engine) override;
  void Render(Engine& engine) override;
  bool pacesFrames() const override { return pacesFrames_; }

  // ---- input in canvas units (y down); queued for the next input phase
  void QueuePointerDown(Vec2 p);
  void QueuePointerMove(Vec2 p);
  void QueuePointerUp(Vec2 p);
  void QueueScroll(Vec2 p, float steps);
  void QueueText(std::string utf8);
  enum class Key { Backspace, Return, Paste, Escape };
  void QueueKey(Key key);

  // The same, at once.
  void PointerDown(Vec2 p);
  void PointerMove(Vec2 p);
  void PointerUp(Vec2 p);
  void Scroll(Vec2 p, float steps);
  void TextInput(std::string_view utf8);
  void KeyPress(Key key);

  // ---- queries
  // The topmost graphic that takes taps at `p` (nullptr when none).
  GameObject* HitTest(Vec2 p);
  // The object whose handler a tap at `p` reaches, or nullptr when the tap
  // lands on nothing or on a disabled widget.
  GameObject* TapTarget(Vec2 p);
  // The object whose handler received the last click, and how many clicks
  // there were so far (for tests; the id survives the object's destruction).
  GameObject* lastClicked() const { return lastClicked_.get(); }
  uint64_t lastClickedId() const { return lastClickedId_; }
  uint64_t clickCount() const { return clickCount_; }
  // The object of the nearest pointer handler at or above `go`.
  static GameObject* PressHandlerOwner(GameObject* go);
  // Places pending layouts (vertical lists) without drawing.
  void LayoutNow();

  InputField* focused() const { return focused_.get(); }
  void SetFocus(InputField* field);

  // Writes a PNG at the end of frame `frame` (counted from 1); with
  // `quitAfter` the engine is asked to quit once it is written.
  void RequestScreenshot(std::string path, uint64_t frame, bool quitAfter);
  bool screenshotWritten() const { return screenshotDone_; }
  // Draws the current trees into the target without presenting.
  void DrawNow() { DrawFrame(engine_); }
  // Draws the current trees once and writes them (needs a drawing target).
  bool SaveScreenshot(const std::string& path);

  // Roots in draw order (sorted by Canvas order, stable).
  const std::vector<GameObject*>& DrawOrder();

 private:
  struct Queued {
    enum class Kind { Down, Move, Up, Scroll, Text, Key } kind;
    Vec2 p{};
    float steps = 0;
    std::string text;
    Key key = Key::Return;
  };
  struct Hit {
    GameObject* object = nullptr;
  };

  void PollSdl(Engine& engine);
  void DrawTree(GameObject& go, const WidgetFrame& parent, float alpha, DrawContext& ctx);
  void HitTree(GameObject& go, const WidgetFrame& parent, Vec2 p, Hit& hit);
  void LayoutTree(GameObject& go);
  // The nearest component at or above `from` that handles presses (or drags).
  static Component* PressHandlerAt(GameObject* from);
  static Component* DragHandlerAt(GameObject* from);
  void DrawFrame(Engine& engine);

  Engine& engine_;
  Graphics gfx_;
  bool pacesFrames_ = false;
  std::deque<Queued> queue_;
  std::vector<GameObject*> order_;
  std::optional<Rect> clip_;

  // Pointer state.
  bool down_ = false;
  bool dragging_ = false;
  Vec2 pressPos_{}, lastPos_{};
  Ref<Component> press_;  // a PointerHandler
  Ref<Component> drag_;
  Ref<GameObject> lastClicked_;
  uint64_t lastClickedId_ = 0;
  uint64_t clickCount_ = 0;
  Ref<InputField> focused_;

  std::string screenshotPath_;
  uint64_t screenshotFrame_ = 0;
  bool screenshotQuit_ = false;
  bool screenshotDone_ = false;
};

}  // namespace engine::ui
