#pragma once
// The UI system: the engine's input and render hooks for the widget trees.
// It owns the SDL drawing target, the font and sprite caches, the pointer
// state and the focused input field. One Ui is current at a time.
//
//   engine::Engine engine;
//   engine::ui::Ui ui(engine, {.target = engine::ui::RenderTarget::Window});
//   ... build scenes ...; engine.Run();

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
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
  // Draws and presents the frame - unless it would show exactly what the
  // screen shows, in which case it is left as it is. When only colours or
  // alpha changed (a pulsing label) and the target keeps its pixels (the
  // software renderer), only the area of what changed is drawn again.
  void Render(Engine& engine) override;
  // Only a frame that was presented waited for the display; after a
  // skipped one the loop must sleep.
  bool pacesFrames() const override { return pacesFrames_ && lastPresented_; }
  // Quiet: for half a second no input came and nothing moved, came or went
  // (a change of colour or content in place, such as a clock's digits, is not
  // activity).
  bool quiet() const override;
  // The last frame was left as it was, with no change held back.
  bool settled() const override { return settled_; }
  // Returns early when the window has an event waiting or the loop is woken.
  void WaitForInput(std::chrono::steady_clock::time_point deadline) override;

  // ---- redrawing only what changed
  // Draw every frame even when nothing changed (measurements).
  bool redrawEveryFrame = false;
  // While quiet (see quiet()), frames in which only colours, alpha or what a
  // graphic shows in its place changed (a pulsing label, a clock's digits) are
  // drawn at most this often per second; motion, objects that come or go and
  // anything soon after input are drawn at once. 0: every frame.
  float paintOnlyRate = 30.0f;
  // Has the next frame drawn whatever the comparison says.
  void Invalidate() { invalid_ = true; }
  // Digest of what a frame drawn now would show; false when some graphic
  // cannot tell (it must then be drawn).
  bool VisualState(double realTime, std::uint64_t& out);
  // Frames shown so far (whole or in part), frames of those drawn only in
  // part, and frames left as they were.
  std::uint64_t framesPresented() const { return presented_; }
  std::uint64_t framesPartial() const { return partial_; }
  std::uint64_t framesSkipped() const { return skipped_; }
  // The pixels the last partial frame drew again.
  const PixelBox& lastPartialBox() const { return partialBox_; }
  // Called after each presented frame with the number presented so far.
  std::function<void(std::uint64_t)> onPresented;

  // ---- window size
  // Raised when the drawing target changes size (a window resized or turned,
  // or Resize), before any input that follows it is routed, so layouts that
  // depend on the window's shape are in place for the next tap.
  Event<> onResize;
  // Resizes the target (tests, a set window size) and raises onResize.
  void Resize(int width, int height);

  // ---- input in canvas units (y down); queued for the next input phase
  void QueuePointerDown(Vec2 p);
  void QueuePointerMove(Vec2 p);
  void QueuePointerUp(Vec2 p);
  void QueueScroll(Vec2 p, float steps);
  void QueueText(std::string utf8);
  enum class Key { Backspace, Return, Paste, Escape };
  void QueueKey(Key key);
  // Return and Escape that no focused field took: the scenes' shortcuts
  // (back, cancel the topmost dialog, confirm it).
  Event<Key> onKey;
  // Asked when the window's close button is pressed; returning true keeps the
  // game running (the handler asks the player first). Unset: quit at once.
  std::function<bool()> onCloseRequest;
  // What the close button does (tests press it through here).
  void RequestClose(Engine& engine);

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
  void DrawNow() {
    DrawFrame(engine_);
    invalid_ = true;  // the target no longer holds the frame last shown
  }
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
  // One drawn object of a frame, in draw order.
  struct Node {
    std::uint64_t id = 0;
    std::uint64_t place = 0;  // frame, clipping and which graphic
    std::uint64_t shape = 0;  // place and the graphic's own state
    std::uint64_t paint = 0;  // alpha, colour and tint
    Graphic* graphic = nullptr;  // valid during its own frame only
    WidgetFrame frame;
    float alpha = 1.0f;
    PixelBox drawn;  // what its graphic covered when last drawn
  };

  void PollSdl(Engine& engine);
  // Where `go` draws and with what alpha; false when it draws nothing
  // (inactive, being destroyed or faded out), children included.
  bool NodeFrame(GameObject& go, const WidgetFrame& parent, float alpha, WidgetFrame& f, float& a);
  void DrawTree(GameObject& go, const WidgetFrame& parent, float alpha, DrawContext& ctx);
  void HashTree(GameObject& go, const WidgetFrame& parent, float alpha, double realTime, bool& known);
  // Whether the frame has the objects in the places of the one shown.
  bool InPlace() const;
  // The area to draw again for a change in place.
  PixelBox PartialBox(DrawContext& ctx);
  void HitTree(GameObject& go, const WidgetFrame& parent, Vec2 p, Hit& hit);
  bool Bleeds(const Graphic& g, const WidgetFrame& f, Vec2 p) const;
  void LayoutTree(GameObject& go);
  // The nearest component at or above `from` that handles presses (or drags).
  static Component* PressHandlerAt(GameObject* from);
  static Component* DragHandlerAt(GameObject* from);
  void DrawFrame(Engine& engine);
  void DrawFrame(double realTime);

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

  bool invalid_ = true;
  bool lastPresented_ = false;
  bool settled_ = false;
  std::vector<Node> nodes_;  // the frame being made
  std::vector<Node> shown_;  // the frame on screen
  std::uint64_t globals_ = 0, shownGlobals_ = 0;
  double shownAt_ = -1.0;  // real time of the last drawn frame
  double activeAt_ = 0.0;  // real time of the last input or motion
  // While a Render draws: where the next node's record is, and the partial box.
  bool recording_ = false;
  std::size_t drawIndex_ = 0;
  bool partialDraw_ = false;
  PixelBox partialBox_;
  std::uint64_t presented_ = 0;
  std::uint64_t partial_ = 0;
  std::uint64_t skipped_ = 0;

  std::string screenshotPath_;
  uint64_t screenshotFrame_ = 0;
  bool screenshotQuit_ = false;
  bool screenshotDone_ = false;
};

}  // namespace engine::ui
