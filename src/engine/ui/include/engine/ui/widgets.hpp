#pragma once
// UI widgets as components. A widget tree is an ordinary object tree: every
// scene root with a RectTransform is a canvas of 1080 x 1920 units, drawn in
// hierarchy order (children after their parent, later siblings on top), with
// roots ordered by their Canvas sorting order.
//
// Positions live in the object's Transform (localPosition is the anchored
// position, localScale and localRotationZ as usual), so the engine's position
// and scale tweens move widgets directly. RectTransform adds anchors, size
// and pivot. Widget space has y up; rotation is counter-clockwise.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/event.hpp"
#include "engine/object.hpp"
#include "engine/ui/geometry.hpp"
#include "engine/ui/resources.hpp"

struct SDL_Renderer;
struct SDL_Texture;

namespace engine::ui {

class Graphics;
class Ui;

// ---------------------------------------------------------------- layout

// Where a widget stands on the canvas: `world` maps its local space (origin
// at its pivot, y up) to canvas units (y down).
struct WidgetFrame {
  Affine2 world{};
  Vec2 size{kCanvasWidth, kCanvasHeight};
  Vec2 pivot{0.5f, 0.5f};

  Vec2 LocalMin() const { return {-pivot.x * size.x, -pivot.y * size.y}; }
  Vec2 LocalCenter() const { return {(0.5f - pivot.x) * size.x, (0.5f - pivot.y) * size.y}; }
  Vec2 CanvasCenter() const { return world.Apply(LocalCenter()); }
  // Bounding box on the canvas (exact when not rotated).
  Rect CanvasBounds() const;
  bool Contains(Vec2 canvasPoint) const;
  // Clockwise screen angle of the local x axis, for SDL.
  float ScreenDegrees() const;
};

// The frame of the whole canvas: pivot at its centre, y flipped to point up.
WidgetFrame CanvasFrame();

class RectTransform : public Component {
 public:
  Vec2 anchorMin{0.5f, 0.5f};
  Vec2 anchorMax{0.5f, 0.5f};
  Vec2 pivot{0.5f, 0.5f};
  // Size beyond the anchors' span: the full size for point anchors.
  Vec2 sizeDelta{100.0f, 100.0f};

  Vec2 anchoredPosition() const { return transform().localPosition; }
  void SetAnchoredPosition(Vec2 p) { transform().localPosition = p; }
  Vec2 localScale() const { return transform().localScale; }
  void SetLocalScale(Vec2 s) { transform().localScale = s; }
  float rotationZ() const { return transform().localRotationZ; }
  void SetRotationZ(float degrees) { transform().localRotationZ = degrees; }

  // Point anchors at `anchor` (0..1 of the parent, (0,0) bottom left) with
  // the pivot there too, a fixed size and an offset.
  void Place(Vec2 anchor, Vec2 size, Vec2 offset = {});
  // Anchors spanning the parent with insets (left, right, bottom, top).
  void Stretch(float left = 0, float right = 0, float bottom = 0, float top = 0);
  void SetSize(Vec2 size) { sizeDelta = size; }

  // The rectangle size given the parent's size.
  Vec2 SizeIn(Vec2 parentSize) const {
    return {(anchorMax.x - anchorMin.x) * parentSize.x + sizeDelta.x,
            (anchorMax.y - anchorMin.y) * parentSize.y + sizeDelta.y};
  }
  // Current size and canvas placement, walking up the parents.
  Vec2 RectSize() const;
  WidgetFrame Frame() const;
};

// Frame of `child` inside `parent`'s frame; an object without RectTransform
// spans its parent.
WidgetFrame ChildFrame(const WidgetFrame& parent, const GameObject& child);
// Frame of any object (walking up to its root).
WidgetFrame FrameOf(const GameObject& object);

// Draw order of a root canvas among the other roots (higher on top). Roots
// without one count as 0; ties keep hierarchy order.
class Canvas : public Component {
 public:
  int sortingOrder = 0;
};

// Fades and disables a subtree.
class CanvasGroup : public Component {
 public:
  float alpha = 1.0f;
  bool interactable = true;
  bool blocksRaycasts = true;
};

// Clips drawing and input of the subtree to this object's rectangle.
class RectMask : public Component {};

// ---------------------------------------------------------------- graphics

struct DrawContext {
  Graphics& gfx;
  FontCache& fonts;
  SpriteCache& sprites;
  double realTime = 0.0;
};

// A 64-bit digest of what a frame would show. The UI compares it from frame
// to frame and leaves an unchanged picture on screen rather than drawing it
// again, so a still menu costs next to nothing.
class VisualHash {
 public:
  void Add(std::uint64_t v) {
    // One multiply-xorshift round per word: cheap enough to run over every
    // drawn object each frame, and any changed bit changes the result.
    h_ = (h_ ^ v) * 0x9E3779B97F4A7C15ull;
    h_ ^= h_ >> 29;
  }
  void Bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (; n >= 8; n -= 8, p += 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      Add(w);
    }
    if (n > 0) {
      std::uint64_t w = 0;
      std::memcpy(&w, p, n);
      Add(w ^ (std::uint64_t(n) << 56));
    }
  }
  void Add(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    Add(std::uint64_t(bits));
  }
  void Add(double v) { Bytes(&v, sizeof v); }
  void Add(bool v) { Add(std::uint64_t(v)); }
  void Add(int v) { Add(std::uint64_t(std::int64_t(v))); }
  void Add(const void* p) { Add(std::uint64_t(reinterpret_cast<std::uintptr_t>(p))); }
  void Add(Vec2 v) {
    std::uint64_t w;
    static_assert(sizeof(Vec2) == 8);
    std::memcpy(&w, &v, 8);
    Add(w);
  }
  void Add(Color c) { Add(std::uint64_t(c.r) | std::uint64_t(c.g) << 8 | std::uint64_t(c.b) << 16 | std::uint64_t(c.a) << 24); }
  // Length first, so neighbouring strings cannot run into each other.
  void Add(std::string_view s) {
    Add(std::uint64_t(s.size()));
    Bytes(s.data(), s.size());
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ull;
};

class Graphic : public Component {
 public:
  Color color{255, 255, 255, 255};
  // Whether taps hit this graphic (and stop at it).
  bool raycastTarget = true;

  // Multiplied into `color` by selectables (pressed, disabled looks).
  Color stateTint{255, 255, 255, 255};
  Color EffectiveColor(float alpha) const;

  virtual void Draw(DrawContext& ctx, const WidgetFrame& frame, float alpha) = 0;

  // Adds every field that decides how this graphic looks, beyond its frame,
  // alpha, `color` and `stateTint` (the UI adds those), and returns true. A
  // graphic that cannot tell - one that animates by itself, or a subclass
  // that does not say - returns false and is drawn again every frame.
  // `realTime` is the time Draw will be given. When only the colours or
  // alpha change, just the area the graphic covered and now covers is drawn
  // again; Draw must then touch no more than it would report while measured.
  virtual bool AddVisualState(VisualHash& /*hash*/, double /*realTime*/) const { return false; }
};

class Image : public Graphic {
 public:
  // Shown image; with none in sprite mode nothing is drawn (a missing flag).
  SpriteRef sprite;
  bool spriteMode = false;
  bool preserveAspect = false;
  float cornerRadius = 0.0f;
  // Optional soft drop shadow under the shape.
  Color shadowColor{0, 0, 0, 0};
  Vec2 shadowOffset{0.0f, -10.0f};
  float shadowSoftness = 28.0f;
  // Optional border drawn under the fill, `outlineWidth` wide.
  Color outlineColor{0, 0, 0, 0};
  float outlineWidth = 0.0f;

  // Looks the sprite up under the assets ("flags/jp"); false when missing.
  bool SetSprite(std::string_view path);
  void ClearSprite();
  // A plain or rounded colour shape.
  void SetSolid(Color c, float radius = 0.0f);
  bool hasSprite() const { return sprite != nullptr; }

  void Draw(DrawContext& ctx, const WidgetFrame& frame, float alpha) override;
  bool AddVisualState(VisualHash& hash, double realTime) const override;
};

enum class TextAnchor {
  UpperLeft, UpperCenter, UpperRight,
  MiddleLeft, MiddleCenter, MiddleRight,
  LowerLeft, LowerCenter, LowerRight,
};

class Text : public Graphic {
 public:
  Text() { raycastTarget = false; }
  ~Text() override;

  std::string text;
  FontStyle fontStyle = FontStyle::Regular;
  float fontSize = 44.0f;  // em size in canvas units
  TextAnchor alignment = TextAnchor::MiddleCenter;
  bool wrap = true;
  // Shrinks the font (down to minFontSize) until the text fits its rectangle.
  bool bestFit = false;
  // A single unwrapped line never shrinks below a readable size; past it
  // the line is shortened with "…".
  float minFontSize = 18.0f;
  bool ellipsis = true;
  // Newlines in the text are drawn as spaces (names from the network).
  bool singleLine = false;
  float lineSpacing = 1.0f;
  Color shadowColor{0, 0, 0, 0};
  Vec2 shadowOffset{0.0f, -3.0f};

  void SetText(std::string value) { text = std::move(value); }

  // Caret after the last character, drawn while `showCaret` (input fields).
  bool showCaret = false;
  Color caretColor{40, 40, 60, 255};

  // Width of `s` in canvas units at this text's size (0 without fonts).
  float MeasureWidth(FontCache& fonts, std::string_view s) const;

  void Draw(DrawContext& ctx, const WidgetFrame& frame, float alpha) override;
  bool AddVisualState(VisualHash& hash, double realTime) const override;
  // The FontCache::Generation() of the last rasterisation (0 before any).
  std::uint64_t FontsDrawnWith() const { return rasterFonts_; }

 private:
  struct Line {
    std::string text;
    int width;
  };
  bool Rasterise(DrawContext& ctx, int pixelSize, int boxW, int boxH);
  int FitPixelSize(FontCache& fonts, int pixelSize, int boxW, int boxH);
  // Lines of shown_ at `px`; wider unwrapped lines end in "…" past `ellipsisPx`.
  void Layout(FontCache& fonts, int px, int wrapPx, int ellipsisPx, std::vector<Line>& out) const;
  float MinimumSize() const;

  void ReleaseTexture();
  // The texture already tinted `c` (slot 0 the text, 1 its shadow), for
  // software targets; null when the tinted draw of texture_ must do.
  SDL_Texture* Tinted(Graphics& g, int slot, Color c);
  SDL_Texture* texture_ = nullptr;
  // Software targets: the glyph coverage and its tinted copies.
  std::vector<std::uint8_t> coverage_;
  struct TintedCopy {
    SDL_Texture* texture = nullptr;
    Color color{};
  };
  TintedCopy tinted_[2];
  std::uint64_t textureGeneration_ = 0;
  int texW_ = 0, texH_ = 0;
  // What the texture shows.
  std::string rasterText_;
  int rasterPx_ = 0, rasterWrap_ = -1, rasterBoxH_ = 0;
  FontStyle rasterStyle_ = FontStyle::Regular;
  TextAnchor rasterAlign_ = TextAnchor::MiddleCenter;
  float rasterSpacing_ = 1.0f;
  bool rasterSingle_ = false, rasterEllipsis_ = true;
  std::uint64_t rasterFonts_ = 0;  // FontCache::Generation() it was drawn with
  std::string shown_;  // text without control characters
  float rasterScale_ = 1.0f;  // world scale at rasterisation
  float lastScale_ = -1.0f;
  // The last draw stretched a texture made for another size (the text was
  // being scaled): the next still frame rasterises it afresh.
  bool rasterStale_ = false;
  int usedPx_ = 0;
  // Caret placement in texture pixels.
  int lastLineWidth_ = 0, lastLineTop_ = 0, lineHeight_ = 0;
  std::vector<Line> lines_;
};

// ---------------------------------------------------------------- input

struct PointerEvent {
  Vec2 position{};       // canvas units, y down
  Vec2 pressPosition{};
  Vec2 delta{};
  float scroll = 0.0f;   // wheel steps, positive away from the user
};

// Implemented by components that react to the pointer. The nearest handler
// at or above the tapped graphic receives the press.
class PointerHandler {
 public:
  virtual ~PointerHandler() = default;
  // False when the handler ignores the press (a disabled button): the tap
  // stops there anyway, as the widget covers what lies below.
  virtual bool AcceptsPress() const { return true; }
  virtual void OnPointerDown(const PointerEvent&) {}
  // `inside` tells whether the release is still over this handler.
  virtual void OnPointerUp(const PointerEvent&, bool /*inside*/) {}
  virtual void OnPointerClick(const PointerEvent&) {}
  // Drag handlers: a drag that starts on a child button goes to the nearest
  // drag handler above it and cancels the press (scrolling a list of rows).
  virtual bool HandlesDrag() const { return false; }
  virtual void OnBeginDrag(const PointerEvent&) {}
  virtual void OnDrag(const PointerEvent&) {}
  virtual void OnEndDrag(const PointerEvent&) {}
  virtual bool HandlesScroll() const { return false; }
  virtual void OnScroll(const PointerEvent&) {}
};

// Base of the interactive widgets: interactable state and the tint and
// squeeze of its target graphic while pressed or disabled.
class Selectable : public Component, public PointerHandler {
 public:
  bool interactable = true;
  Ref<Graphic> targetGraphic;  // the Graphic on this object when unset
  Color normalTint{255, 255, 255, 255};
  Color pressedTint{214, 214, 222, 255};
  Color disabledTint{190, 190, 190, 150};
  float pressedScale = 0.96f;

  // Own flag and every CanvasGroup above.
  bool IsInteractable() const;
  bool isPressed() const { return pressed_; }
  void SetInteractable(bool value) { interactable = value; }

  bool AcceptsPress() const override { return IsInteractable(); }
  void OnPointerDown(const PointerEvent&) override { pressed_ = true; }
  void OnPointerUp(const PointerEvent&, bool) override { pressed_ = false; }

 protected:
  void Update() override;
  void OnDisable() override { pressed_ = false; }

 private:
  bool pressed_ = false;
};

class Button : public Selectable {
 public:
  Event<> onClick;
  // A binding that lasts as long as the button (the scene editor's kind).
  void AddListener(std::function<void()> fn) { bindings_.push_back(onClick.Add(std::move(fn))); }
  void RemoveAllListeners() { bindings_.clear(); }

  // What a tap does: raise onClick when interactable.
  void Press();
  void OnPointerClick(const PointerEvent&) override { Press(); }

 private:
  std::vector<Subscription> bindings_;
};

class Toggle : public Selectable {
 public:
  bool isOn = false;
  // Shown while on (the check mark).
  Ref<GameObject> graphic;
  Event<bool> onValueChanged;
  void AddListener(std::function<void(bool)> fn) { bindings_.push_back(onValueChanged.Add(std::move(fn))); }

  void SetIsOn(bool value, bool notify = true);
  void OnPointerClick(const PointerEvent&) override { SetIsOn(!isOn); }

 protected:
  void Update() override;

 private:
  void Sync();
  std::vector<Subscription> bindings_;
};

class Slider : public Selectable {
 public:
  float minValue = 0.0f;
  float maxValue = 1.0f;
  // Its anchors follow the value: the fill spans 0..value, the handle sits at value.
  Ref<RectTransform> fillRect;
  Ref<RectTransform> handleRect;
  Event<float> onValueChanged;
  void AddListener(std::function<void(float)> fn) { bindings_.push_back(onValueChanged.Add(std::move(fn))); }

  float value() const { return value_; }
  void SetValue(float v, bool notify = true);
  float normalizedValue() const;

  void OnPointerDown(const PointerEvent& e) override;
  bool HandlesDrag() const override { return IsInteractable(); }
  void OnDrag(const PointerEvent& e) override;

 protected:
  void Update() override;

 private:
  void FromPointer(Vec2 canvasPoint);
  void Sync();
  float value_ = 0.0f;
  std::vector<Subscription> bindings_;
};

class InputField : public Selectable {
 public:
  enum class ContentType { Standard, Password };

  Ref<Text> textComponent;  // shows the entry (masked for passwords)
  Ref<Text> placeholder;    // shown while the entry is empty
  ContentType contentType = ContentType::Standard;
  int characterLimit = 0;   // in characters; 0 means none
  std::string maskCharacter = "\xE2\x80\xA2";  // a bullet

  Event<std::string> onValueChanged;
  // When editing ends: Return, or focus moving elsewhere.
  Event<std::string> onEndEdit;
  // Return in the field, after onEndEdit: the field's form goes ahead.
  Event<std::string> onSubmit;

  const std::string& text() const { return text_; }
  void SetText(std::string value);
  void SetContentType(ContentType type);
  // What textComponent shows for the current entry.
  std::string DisplayText() const;

  bool isFocused() const;
  void ActivateInputField();
  void DeactivateInputField();

  // Keyboard input while focused (the Ui calls these).
  void InsertText(std::string_view utf8);
  void Backspace();
  void Paste();
  void Submit();

  void OnPointerClick(const PointerEvent&) override { ActivateInputField(); }

 protected:
  void Update() override;
  void OnDisable() override;

 private:
  friend class Ui;
  void Refresh();
  bool Append(std::string_view utf8);  // no events
  std::string text_;
  std::string shown_;
  ContentType shownType_ = ContentType::Standard;
};

// A list of options that opens over everything when tapped.
class Dropdown : public Selectable {
 public:
  std::vector<std::string> options;
  Ref<Text> captionText;
  Event<int> onValueChanged;
  void AddListener(std::function<void(int)> fn) { bindings_.push_back(onValueChanged.Add(std::move(fn))); }

  // Look of the opened list.
  float itemHeight = 96.0f;
  float fontSize = 40.0f;
  Color listColor = Color::Hex(0xFFFFFF);
  Color itemTextColor = Color::Hex(0x2B2D42);
  Color selectedColor = Color::Hex(0xFFE1A8);
  float cornerRadius = 18.0f;

  int value() const { return value_; }
  void SetValue(int index, bool notify = true);
  void RefreshShownValue();
  bool IsExpanded() const { return bool(list_); }
  void Show();
  void Hide();

  void OnPointerClick(const PointerEvent&) override;

 protected:
  void Start() override { RefreshShownValue(); }
  void OnDisable() override;
  void OnDestroy() override { Hide(); }

 private:
  int value_ = 0;
  Ref<GameObject> list_;
  std::vector<Subscription> bindings_;
};

// A vertically scrolling view of `content`; clips to its own rectangle.
class ScrollRect : public Component, public PointerHandler {
 public:
  Ref<RectTransform> content;
  // A thumb inside its parent (the track), shown only while the content
  // overflows: its length is the visible share, its place the offset.
  Ref<RectTransform> scrollbar;
  float scrollSensitivity = 90.0f;

  // 0 at the top .. the overflow at the bottom.
  float scrollOffset() const;
  void SetScrollOffset(float offset);
  float MaxOffset() const;

  bool HandlesDrag() const override { return true; }
  void OnDrag(const PointerEvent& e) override;
  bool HandlesScroll() const override { return true; }
  void OnScroll(const PointerEvent& e) override;

 protected:
  void Update() override;
};

// Stacks the active children top to bottom, each as tall as its sizeDelta.y
// and as wide as this object minus the padding; grows this object to fit.
class VerticalLayout : public Component {
 public:
  float spacing = 16.0f;
  float paddingTop = 0, paddingBottom = 0, paddingLeft = 0, paddingRight = 0;
  bool fitHeight = true;

  // Runs whenever the widget tree is drawn or hit-tested, so rows added this
  // frame are placed before anyone sees or taps them.
  void Apply();
};

}  // namespace engine::ui
