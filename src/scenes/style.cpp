/*
 * Builds the game's interface in code: each Make function creates one or more objects under a
 * parent, adds their components and returns a reference the caller can go on adjusting. Most of
 * them start from MakeRect, which centres a box on its parent, so offsets count from the parent's
 * centre with y pointing up. Decoration goes through MakeShape, which ignores the pointer so that
 * the control around it receives the tap. Creation order matters because later siblings are drawn
 * over earlier ones. The builders keep no state between calls; the one piece with per-frame
 * behaviour is SwitchSlide, which MakeToggle attaches and wires up.
 */
#include "scenes/style.hpp"

#include <algorithm>

#include "engine/time.hpp"
#include "engine/ui/widgets.hpp"
#include "match/board_art.hpp"

namespace style {

using namespace engine::ui;

// Slides a switch's knob across when the toggle flips, instead of jumping.
class SwitchSlide : public engine::Component {
 public:
  engine::Ref<Toggle> toggle;
  // The on and off tracks each carry their own knob, so a slide moves the knob of the state being
  // entered. onX and offX are local x positions within a track.
  engine::Ref<GameObject> onKnob, offKnob;
  float onX = 0, offX = 0;
  float duration = 0.15f;

 protected:
  void Start() override {
    // Adopting the current state here means a value set before Start appears at once, without a
    // slide.
    if (Toggle* t = toggle.get()) shown_ = t->isOn;
  }
  void Update() override {
    Toggle* t = toggle.get();
    if (!t) return;
    // The state is polled rather than received from an event, so a change made by code slides just
    // like a tap. A flip in mid-slide restarts the timer, and the new knob sets off from the far
    // end, not from where the other one had got to.
    if (t->isOn != shown_) {
      shown_ = t->isOn;
      elapsed_ = 0.0f;
      sliding_ = true;
    }
    if (!sliding_) return;
    elapsed_ += engine::Time::deltaTime();
    // Capped at 1 so a long frame lands exactly on the target instead of overshooting it.
    const float k = std::min(1.0f, elapsed_ / duration);
    // Quadratic ease-out: fast at first, slow at the end. Halfway through the time k is 0.5 and
    // ease is 0.75, so a knob going from -30 to 30 is already at 15.
    const float ease = 1.0f - (1.0f - k) * (1.0f - k);
    GameObject* knob = (shown_ ? onKnob : offKnob).get();
    const float from = shown_ ? offX : onX, to = shown_ ? onX : offX;
    if (knob) knob->transform().localPosition.x = from + (to - from) * ease;
    if (k >= 1.0f) sliding_ = false;
  }

 private:
  bool shown_ = false;
  bool sliding_ = false;
  float elapsed_ = 0.0f;
};

// A null parent makes a root object. Anchoring at {0.5, 0.5} keeps the box at a fixed size around
// the parent's centre, whatever size the parent has.
GameObject& MakeRect(GameObject* parent, std::string_view name, Vec2 size, Vec2 offset) {
  GameObject* go = GameObject::Create(std::string(name), parent);
  go->AddComponent<RectTransform>().Place({0.5f, 0.5f}, size, offset);
  return *go;
}

GameObject& MakeCanvas(std::string_view name, int sortingOrder) {
  GameObject* go = GameObject::Create(std::string(name), nullptr);
  go->AddComponent<RectTransform>().Stretch();
  go->AddComponent<Canvas>().sortingOrder = sortingOrder;
  return *go;
}

// Unlike MakeRect, the result follows its parent's size. It has no graphic of its own, so callers
// add one or use it purely as a container.
GameObject& MakeFill(GameObject& parent, std::string_view name) {
  GameObject* go = GameObject::Create(std::string(name), &parent);
  go->AddComponent<RectTransform>().Stretch();
  return *go;
}

GameObject& MakeShape(GameObject& parent, std::string_view name, Vec2 size, Vec2 offset, Color color,
                      float radius) {
  GameObject& go = MakeRect(&parent, name, size, offset);
  auto& img = go.AddComponent<Image>();
  img.SetSolid(color, radius);
  // Shapes are laid over controls such as buttons and switches; if they caught the pointer they
  // would take taps meant for the control.
  img.raycastTarget = false;
  return go;
}

Button& MakeButton(GameObject& parent, std::string_view name, std::string_view label, Vec2 offset,
                   ButtonKind kind, Vec2 size) {
  GameObject& go = MakeRect(&parent, name, size, offset);
  // These defaults serve any kind not handled below. Secondary keeps the same ink and changes only
  // the face and edge.
  Color face = kAccent, edge = kAccentDark, ink = kOnAccent;
  if (kind == ButtonKind::Secondary) {
    face = kSecondary;
    edge = kSecondaryDark;
  } else if (kind == ButtonKind::Light) {
    face = kCream;
    edge = kWoodDark;
    ink = kInk;
  }
  auto& img = go.AddComponent<Image>();
  // The radius is limited to half the height, so a low button becomes a pill: at height 60 it is
  // at most 30.
  img.SetSolid(face, std::min(kButtonRadius, size.y / 2));
  img.shadowColor = kShadow;
  img.shadowOffset = {0, -10};
  img.shadowSoftness = 18;
  img.outlineColor = edge;
  img.outlineWidth = 5;
  auto& button = go.AddComponent<Button>();
  button.targetGraphic = &img;
  // A lighter band on the upper half gives the face a little relief.
  GameObject& gloss = MakeShape(go, "Gloss", {size.x - 24, size.y * 0.42f}, {0, size.y * 0.22f},
                                Color{255, 255, 255, 34}, std::min(kButtonRadius - 8, size.y * 0.2f));
  (void)gloss;
  // Created after the gloss so the label is drawn on top of it. The box leaves 20 units free at
  // each side and 8 above and below, and bestFit shrinks a long label into that space.
  auto& text = MakeText(go, "Label", label, {0, 0}, kFontButton, ink, {size.x - 40, size.y - 16}, true);
  text.bestFit = true;
  text.wrap = false;
  // Light buttons use dark ink on cream, so their label goes without the dark shadow.
  if (kind != ButtonKind::Light) text.shadowColor = Color{0, 0, 0, 70};
  return button;
}

Button& MakeBackButton(GameObject& parent, std::string_view name, Vec2 offset) {
  // The empty label still creates a "Label" child; the arrow below takes its place visually.
  Button& b = MakeButton(parent, name, "", offset, ButtonKind::Light, kBackButtonSize);
  // Replaces the radius MakeButton chose with half the width, which makes a square button round.
  // The straight gloss band would not suit that outline, so it is switched off by its child name,
  // which must stay the same as in MakeButton.
  b.GetComponent<Image>()->cornerRadius = kBackButtonSize.x / 2;
  if (GameObject* gloss = b.gameObject().FindChild("Gloss")) gloss->SetActive(false);
  // An arrow drawn as a shaft and two turned bars, so it needs no glyph.
  GameObject& arrow = MakeRect(&b.gameObject(), "Arrow", {64, 64}, {-2, 0});
  // The shaft runs from x = -19 to 31. Each bar reaches about 12 units either way from its centre
  // at (-9, ±11) once turned by 45 degrees, so both end near (-21, 0) and form a tip pointing
  // left.
  MakeShape(arrow, "Shaft", {50, 12}, {6, 0}, kInk, 6);
  for (float dir : {1.0f, -1.0f}) {
    GameObject& bar = MakeShape(arrow, dir > 0 ? "Upper" : "Lower", {34, 12}, {-9, 11 * dir}, kInk);
    bar.transform().localRotationZ = 45.0f * dir;
  }
  return b;
}

GameObject& MakePanel(GameObject& parent, std::string_view name, Vec2 size, Vec2 offset) {
  GameObject& go = MakeRect(&parent, name, size, offset);
  // The panel's image keeps its default raycastTarget, unlike the shapes from MakeShape.
  auto& img = go.AddComponent<Image>();
  img.SetSolid(kCream, kPanelRadius);
  img.outlineColor = kWoodDark;
  img.outlineWidth = 8;
  img.shadowColor = Color{0, 0, 0, 110};
  img.shadowOffset = {0, -18};
  img.shadowSoftness = 36;
  return go;
}

Text& MakeText(GameObject& parent, std::string_view name, std::string_view text, Vec2 offset, float fontSize,
               Color color, Vec2 size, bool bold) {
  GameObject& go = MakeRect(&parent, name, size, offset);
  auto& t = go.AddComponent<Text>();
  // The view is copied into a string of its own, so the caller's buffer need not outlive the call.
  t.text = std::string(text);
  t.fontSize = fontSize;
  t.color = color;
  t.fontStyle = bold ? FontStyle::Bold : FontStyle::Regular;
  return t;
}

Text& MakeTitle(GameObject& parent, std::string_view name, std::string_view text, Vec2 offset) {
  Text& t = MakeText(parent, name, text, offset, kFontHeading, kTitle, {700, 120}, true);
  t.shadowColor = Color{0, 0, 0, 120};
  t.shadowOffset = {0, -6};
  // The box is fixed at 700 by 120, so a long title is made smaller rather than broken over lines.
  t.bestFit = true;
  t.wrap = false;
  return t;
}

Text& MakeCaption(GameObject& parent, std::string_view name, std::string_view text, Vec2 offset, float width) {
  Text& t = MakeText(parent, name, text, offset, kFontSmall, kInkSoft, {width, 50}, true);
  // The offset still places the centre of the box, so the text begins at offset.x - width / 2:
  // with width 400 and offset 0, at -200.
  t.alignment = TextAnchor::MiddleLeft;
  t.wrap = false;
  return t;
}

InputField& MakeInput(GameObject& parent, std::string_view name, std::string_view placeholder, Vec2 offset,
                      bool password, Vec2 size) {
  GameObject& go = MakeRect(&parent, name, size, offset);
  auto& img = go.AddComponent<Image>();
  img.SetSolid(palette::kField, kInputRadius);
  img.outlineColor = kWoodDark.WithAlpha(160);
  img.outlineWidth = 4;
  auto& field = go.AddComponent<InputField>();
  field.targetGraphic = &img;
  // A scale of 1 keeps the field from changing size while it is pressed.
  field.pressedScale = 1.0f;
  field.characterLimit = 24;

  GameObject& hintGo = MakeFill(go, "Placeholder");
  // Overrides MakeFill's full stretch with a 32-unit inset at the sides. The typed text below uses
  // the same inset, so it starts exactly where the hint did.
  hintGo.GetComponent<RectTransform>()->Stretch(32, 32, 0, 0);
  auto& hint = hintGo.AddComponent<Text>();
  hint.text = std::string(placeholder);
  hint.fontSize = kFontBody;
  hint.color = kInkSoft.WithAlpha(170);
  hint.alignment = TextAnchor::MiddleLeft;
  hint.wrap = false;
  hint.bestFit = true;
  hint.singleLine = true;

  GameObject& textGo = MakeFill(go, "Text");
  textGo.GetComponent<RectTransform>()->Stretch(32, 32, 0, 0);
  auto& entry = textGo.AddComponent<Text>();
  entry.fontSize = kFontBody;
  entry.color = kInk;
  entry.alignment = TextAnchor::MiddleLeft;
  entry.wrap = false;
  // What is being typed stays whole; the field scrolls it instead.
  entry.ellipsis = false;
  entry.singleLine = true;
  entry.caretColor = kAccent;

  field.textComponent = &entry;
  field.placeholder = &hint;
  if (password) field.SetContentType(InputField::ContentType::Password);
  return field;
}

Toggle& MakeToggle(GameObject& parent, std::string_view name, std::string_view label, Vec2 offset, float width) {
  GameObject& go = MakeRect(&parent, name, {width, 100}, offset);
  // The whole row takes the tap; its own shape is invisible.
  auto& hit = go.AddComponent<Image>();
  hit.SetSolid(Color{0, 0, 0, 0});
  auto& toggle = go.AddComponent<Toggle>();
  toggle.pressedScale = 1.0f;

  // The label ends well before the switch so a long one shrinks instead of touching it.
  Text& text = MakeText(go, "Label", label, {-90, 0}, kFontBody, kInk, {width - 180, 90});
  text.alignment = TextAnchor::MiddleLeft;
  text.wrap = false;
  text.bestFit = true;

  const Vec2 track{128, 68};
  // Puts the switch flush with the row's right edge. For width 600 the track is centred at 236 and
  // covers 172 to 300, while the label box covers -300 to 120, leaving a gap of 52.
  const float x = width / 2 - track.x / 2;
  GameObject& off = MakeShape(go, "Switch", track, {x, 0}, Color::Hex(0xBFAE96), track.y / 2);
  GameObject& offKnob = MakeShape(off, "Knob", {56, 56}, {-track.x / 2 + 34, 0}, Color::Hex(0xFFFFFF), 28);
  // Lies exactly over the off track and is created after it, so it hides that track and its knob
  // whenever it is visible. The toggle receives it as its graphic for the on state.
  GameObject& on = MakeShape(go, "On", track, {x, 0}, kSecondary, track.y / 2);
  GameObject& onKnob = MakeShape(on, "Knob", {56, 56}, {track.x / 2 - 34, 0}, Color::Hex(0xFFFFFF), 28);
  toggle.targetGraphic = off.GetComponent<Image>();
  toggle.graphic = &on;
  auto& slide = go.AddComponent<SwitchSlide>();
  slide.toggle = &toggle;
  slide.onKnob = &onKnob;
  slide.offKnob = &offKnob;
  // These must match the x offsets given to the two knobs above, or a finished slide would leave
  // the knob off its resting place. Here they are 30 and -30: 64 - 34 leaves a 6-unit margin
  // around a knob of radius 28.
  slide.onX = track.x / 2 - 34;
  slide.offX = -track.x / 2 + 34;
  return toggle;
}

Slider& MakeSlider(GameObject& parent, std::string_view name, Vec2 offset, float width) {
  GameObject& go = MakeRect(&parent, name, {width, 80}, offset);
  auto& hit = go.AddComponent<Image>();
  // Fully transparent, but it makes the whole 80-unit-high row respond to the pointer, not just
  // the thin track. The fill and handle therefore opt out of raycasts.
  hit.SetSolid(Color{0, 0, 0, 0});
  auto& slider = go.AddComponent<Slider>();
  slider.pressedScale = 1.0f;

  // The knob's centre travels inset by its radius and rim, so at either
  // end it stays inside the row, level with the toggles' edge.
  constexpr float kKnobReach = 35.0f;
  GameObject& area = MakeFill(go, "Travel");
  area.GetComponent<RectTransform>()->Stretch(kKnobReach, kKnobReach, 0, 0);
  // The track is 9 units longer than the knob's travel at each end, which puts the centres of its
  // rounded caps at the travel's limits. For width 500 the travel is 430 and the track 448.
  GameObject& trackGo = MakeShape(area, "Track", {width - 2 * kKnobReach + 18, 18}, {}, Color::Hex(0xD8C4A0), 9);
  (void)trackGo;
  GameObject& fillArea = MakeFill(area, "FillArea");
  GameObject* fill = GameObject::Create("Fill", &fillArea);
  auto& frt = fill->AddComponent<RectTransform>();
  // Anchored and pivoted at the left middle with zero width, so the bar grows rightwards from the
  // start of the travel once the slider sizes it.
  frt.anchorMin = {0, 0.5f};
  frt.anchorMax = {0, 0.5f};
  frt.pivot = {0, 0.5f};
  frt.sizeDelta = {0, 18};
  auto& fimg = fill->AddComponent<Image>();
  fimg.SetSolid(kAccent, 9);
  fimg.raycastTarget = false;

  // A child of the travel area, created after the track and the fill so that it is drawn above
  // both.
  GameObject* handle = GameObject::Create("Handle", &area);
  auto& hrt = handle->AddComponent<RectTransform>();
  hrt.anchorMin = hrt.anchorMax = {0, 0.5f};
  hrt.pivot = {0.5f, 0.5f};
  hrt.sizeDelta = {60, 60};
  auto& himg = handle->AddComponent<Image>();
  himg.SetSolid(Color::Hex(0xFFFFFF), 30);
  himg.outlineColor = kAccentDark;
  himg.outlineWidth = 5;
  himg.shadowColor = kShadow;
  himg.shadowOffset = {0, -4};
  himg.shadowSoftness = 10;
  himg.raycastTarget = false;

  slider.fillRect = &frt;
  slider.handleRect = &hrt;
  slider.targetGraphic = &himg;
  return slider;
}

NotifyingDropdown& MakeDropdown(GameObject& parent, std::string_view name, std::vector<std::string> options, Vec2 offset,
                       Vec2 size) {
  GameObject& go = MakeRect(&parent, name, size, offset);
  auto& img = go.AddComponent<Image>();
  img.SetSolid(palette::kField, kInputRadius);
  img.outlineColor = kWoodDark.WithAlpha(160);
  img.outlineWidth = 4;
  auto& dd = go.AddComponent<NotifyingDropdown>();
  dd.targetGraphic = &img;
  dd.pressedScale = 1.0f;
  dd.options = std::move(options);
  dd.itemHeight = 100;
  dd.fontSize = kFontBody;
  dd.listColor = palette::kField;
  dd.itemTextColor = kInk;
  dd.selectedColor = kCreamDark;
  dd.cornerRadius = kInputRadius;

  // For width 500 this box covers -218 to 158 and the chevron's box 176 to 220, so the two stay
  // apart. The left inset of 32 matches the one in MakeInput.
  Text& caption = MakeText(go, "Label", "", {-30, 0}, kFontBody, kInk, {size.x - 124, size.y - 10});
  caption.alignment = TextAnchor::MiddleLeft;
  caption.wrap = false;
  dd.captionText = &caption;

  // Chevron: two short bars meeting in a point.
  GameObject& chevron = MakeRect(&go, "Arrow", {44, 44}, {size.x / 2 - 52, -2});
  for (float dir : {1.0f, -1.0f}) {
    GameObject& bar = MakeShape(chevron, dir > 0 ? "Left" : "Right", {28, 9}, {-9 * dir, 0}, kAccent);
    // The left bar slopes down to the right and the right bar mirrors it, so they meet at the
    // bottom and the chevron points down.
    bar.transform().localRotationZ = -40.0f * dir;
  }
  // Comes last because the caption starts out empty: the options and captionText must both be set
  // before the shown value can be written.
  dd.RefreshShownValue();
  return dd;
}

GameObject& MakePieceX(GameObject& parent, std::string_view name, float size, Vec2 offset, Color color) {
  GameObject& go = MakeRect(&parent, name, {size, size}, offset);
  // The board's own cross art, round ends and all.
  auto& art = go.AddComponent<ShapeGraphic>();
  art.shape = ShapeGraphic::Shape::PieceX;
  art.color = color;
  art.stroke = 0.22f;
  art.shadow = false;
  return go;
}

GameObject& MakePieceO(GameObject& parent, std::string_view name, float size, Vec2 offset, Color color,
                       Color hole) {
  GameObject& go = MakeRect(&parent, name, {size, size}, offset);
  auto& ring = go.AddComponent<Image>();
  ring.SetSolid(color, size / 2);
  ring.raycastTarget = false;
  // The ring is really a disc with a smaller disc painted on it, so `hole` has to be the colour of
  // whatever lies behind. At size 100 the inner disc is 52 wide, leaving a band of 24.
  const float inner = size * 0.52f;
  MakeShape(go, "Hole", {inner, inner}, {}, hole, inner / 2);
  return go;
}

GameObject& MakeLogoBoard(GameObject& parent, std::string_view name, float size, Vec2 offset) {
  GameObject& go = MakeRect(&parent, name, {size, size}, offset);
  auto& frame = go.AddComponent<Image>();
  frame.SetSolid(kWoodDark, size * 0.09f);
  frame.shadowColor = Color{0, 0, 0, 120};
  frame.shadowOffset = {0, -size * 0.05f};
  frame.shadowSoftness = size * 0.08f;
  frame.raycastTarget = false;

  const float inset = size * 0.06f;
  // Nearly all measures scale with size; only the grid lines keep a fixed thickness of 4. At size
  // 600 the inset is 36, the face 528 and a cell 88.
  const float face = size - 2 * inset;
  GameObject& board = MakeShape(go, "Face", {face, face}, {}, kWood, size * 0.05f);
  constexpr int kLines = 6;
  const float cell = face / kLines;
  // Starts at 1 and stops before kLines, so only the five inner lines are drawn each way and none
  // lies on the rim. With a face of 528 they sit at -176, -88, 0, 88 and 176.
  for (int i = 1; i < kLines; ++i) {
    const float p = -face / 2 + i * cell;
    MakeShape(board, "Row", {face - cell * 0.6f, 4}, {0, p}, kWoodDark.WithAlpha(150));
    MakeShape(board, "Col", {4, face - cell * 0.6f}, {p, 0}, kWoodDark.WithAlpha(150));
  }
  // Five crosses on the diagonal win against scattered rings; the line sits
  // under the pieces.
  const float piece = cell * 0.72f;
  // Gives the crossing of two grid lines, not the middle of a cell, with rows counted downwards
  // from the top. Columns and rows 1 to 5 are on drawn lines, and (3, 3) is the centre.
  auto at = [&](int col, int row) { return Vec2{-face / 2 + col * cell, face / 2 - row * cell}; };
  GameObject& line = MakeShape(board, "WinLine", {cell * 4 * 1.4142f + piece * 0.8f, size * 0.045f}, at(3, 3),
                               kGold.WithAlpha(200));
  // Rows grow downwards, so the diagonal from (1, 1) to (5, 5) falls to the right, hence the
  // negative angle. The bar's length is that diagonal, four cells times the square root of 2, plus
  // a little to reach past the centres of the end pieces.
  line.transform().localRotationZ = -45.0f;
  const int rings[][2] = {{1, 3}, {3, 1}, {4, 2}, {2, 4}, {5, 3}};
  // The holes are filled with kWood to match the face. None of these crossings is on the diagonal,
  // so no hole covers the winning line.
  for (auto& r : rings) MakePieceO(board, "O", piece, at(r[0], r[1]), kPieceO, kWood);
  for (int i = 1; i <= 5; ++i) MakePieceX(board, "X", piece * 0.85f, at(i, i));
  return go;
}

GameObject& MakeBackground(GameObject& parent) {
  GameObject& bg = MakeFill(parent, "Background");
  auto& img = bg.AddComponent<Image>();
  img.SetSolid(kBackground);
  img.raycastTarget = false;
  // Wide planks: alternating bands with thin dark seams.
  constexpr int kPlanks = 8;
  const float h = kCanvasHeight / kPlanks;
  for (int i = 0; i < kPlanks; ++i) {
    // Centres are counted from the top. With a height of 1600, h is 200 and the first plank is
    // centred at 700, covering 603 to 797; the 6 units left between neighbours show kBackground as
    // the seam.
    const float y = kCanvasHeight / 2 - h * (i + 0.5f);
    const Color c = (i % 2 == 0) ? kBackgroundTop : Color::Hex(0x4A2E1B);
    MakeShape(bg, "Plank", {kCanvasWidth, h - 6}, {0, y}, c);
  }
  // A soft dark vignette at the top and bottom edges.
  MakeShape(bg, "ShadeTop", {kCanvasWidth, 220}, {0, kCanvasHeight / 2 - 110}, Color{0, 0, 0, 60});
  // Centred 110 inside the edge and 220 high, so the band ends flush with the canvas. Both bands
  // come after the planks in order to darken them.
  MakeShape(bg, "ShadeBottom", {kCanvasWidth, 220}, {0, -kCanvasHeight / 2 + 110}, Color{0, 0, 0, 60});
  return bg;
}

}  // namespace style
