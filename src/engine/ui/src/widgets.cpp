/*
 * Computes where widgets lie on the canvas and implements their drawing and behaviour. A frame
 * holds a transform, a size and a pivot; it is derived from the parent's frame and the
 * RectTransform anchors, in local coordinates whose y axis points up while canvas y points down.
 * Controls keep their value privately, push it into anchors, text or active flags through Sync or
 * Refresh, and repeat that in Update where needed. Setters bring the visuals up to date before
 * they raise a change event, so listeners see a consistent widget. Text entry works on whole UTF-8
 * code points throughout.
 */
#include "engine/ui/widgets.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "engine/ui/graphics.hpp"
#include "engine/ui/ui.hpp"

namespace engine::ui {

// ---------------------------------------------------------------- frames

Rect WidgetFrame::CanvasBounds() const {
  const Vec2 m = LocalMin();
  const Vec2 c[4] = {world.Apply(m), world.Apply({m.x + size.x, m.y}), world.Apply({m.x, m.y + size.y}),
                     world.Apply({m.x + size.x, m.y + size.y})};
  float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
  for (const Vec2& p : c) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// The point is brought into local space, so the test is exact for turned widgets too, and the
// edges count as inside. A frame scaled to zero cannot be inverted and contains nothing.
bool WidgetFrame::Contains(Vec2 canvasPoint) const {
  Affine2 inv;
  if (!world.Invert(inv)) return false;
  const Vec2 l = inv.Apply(canvasPoint);
  const Vec2 m = LocalMin();
  return l.x >= m.x && l.x <= m.x + size.x && l.y >= m.y && l.y <= m.y + size.y;
}

// The factor is 180 / pi, so the result lies between -180 and 180 degrees.
float WidgetFrame::ScreenDegrees() const { return std::atan2(world.b, world.a) * 57.29577951308232f; }

// The root of every frame chain: the origin sits at the canvas centre, and the flip happens once
// here. A local point (0, 100) therefore lies 100 units above the centre, at a smaller canvas y.
WidgetFrame CanvasFrame() {
  WidgetFrame f;
  f.world = Affine2::Translate({kCanvasWidth * 0.5f, kCanvasHeight * 0.5f}) * Affine2::Scale({1.0f, -1.0f});
  f.size = {kCanvasWidth, kCanvasHeight};
  f.pivot = {0.5f, 0.5f};
  return f;
}

// The size is the anchor span times the parent's size plus sizeDelta. In a parent 1000 wide,
// anchors 0 to 1 with a delta of -40 give 960, while equal anchors with a delta of 200 give 200. A
// child without a RectTransform fills its parent.
WidgetFrame ChildFrame(const WidgetFrame& parent, const GameObject& child) {
  Vec2 amin{0, 0}, amax{1, 1}, pivot{0.5f, 0.5f}, delta{0, 0};
  if (const auto* rt = child.GetComponent<RectTransform>()) {
    amin = rt->anchorMin;
    amax = rt->anchorMax;
    pivot = rt->pivot;
    delta = rt->sizeDelta;
  }
  const Transform& t = child.transform();
  WidgetFrame f;
  f.size = {(amax.x - amin.x) * parent.size.x + delta.x, (amax.y - amin.y) * parent.size.y + delta.y};
  f.pivot = pivot;
  const Vec2 pmin = parent.LocalMin();
  // The reference point lies within the anchor span at the pivot's fraction, and localPosition is
  // an offset from it. With a parent from -500 to 500, anchors 0 to 1 and pivot 0.5 it is -500 +
  // 0.5 * 1000 = 0.
  const Vec2 ref{pmin.x + (amin.x + (amax.x - amin.x) * pivot.x) * parent.size.x,
                 pmin.y + (amin.y + (amax.y - amin.y) * pivot.y) * parent.size.y};
  // The factors act from right to left: scale, then rotation, then translation. Scale and rotation
  // thus leave the pivot where it is.
  Affine2 local = Affine2::Translate(ref + t.localPosition);
  if (t.localRotationZ != 0.0f) local = local * Affine2::Rotate(t.localRotationZ);
  if (t.localScale.x != 1.0f || t.localScale.y != 1.0f) local = local * Affine2::Scale(t.localScale);
  f.world = parent.world * local;
  return f;
}

// Walks up to collect the ancestors, then down from the canvas to derive each frame in turn. The
// pressed squeeze is not included, and the work is repeated on each call.
WidgetFrame FrameOf(const GameObject& object) {
  const GameObject* chain[64];
  int n = 0;
  for (const GameObject* g = &object; g && n < 64; g = g->parent()) chain[n++] = g;
  WidgetFrame f = CanvasFrame();
  for (int i = n - 1; i >= 0; --i) {
    // A list places its rows when drawn; place them now so a row asked for
    // right after it was added is where it will be drawn.
    if (i + 1 < n) {
      if (auto* layout = chain[i + 1]->GetComponent<VerticalLayout>(); layout && layout->enabled()) layout->Apply();
    }
    f = ChildFrame(f, *chain[i]);
  }
  return f;
}

// Sharing one value for anchors and pivot pins the widget's matching corner or edge to the
// parent's: {1, 1} puts its top right corner in the parent's, moved by offset. As the anchors
// coincide, sizeDelta is the size itself.
void RectTransform::Place(Vec2 anchor, Vec2 size, Vec2 offset) {
  anchorMin = anchorMax = pivot = anchor;
  sizeDelta = size;
  SetAnchoredPosition(offset);
}

// Margins of 100 left and 20 right in a parent 1000 wide give a delta of -120, so a width of 880,
// and a shift of 40. The edges then lie at -400 and 480, which is 100 and 20 inside the parent's.
void RectTransform::Stretch(float left, float right, float bottom, float top) {
  anchorMin = {0, 0};
  anchorMax = {1, 1};
  pivot = {0.5f, 0.5f};
  sizeDelta = {-(left + right), -(bottom + top)};
  SetAnchoredPosition({(left - right) * 0.5f, (bottom - top) * 0.5f});
}

Vec2 RectTransform::RectSize() const { return FrameOf(gameObject()).size; }
WidgetFrame RectTransform::Frame() const { return FrameOf(gameObject()); }

// ---------------------------------------------------------------- graphics

Color Graphic::EffectiveColor(float alpha) const {
  // Adding 127 rounds to the nearest value and keeps white neutral: 255 times 128 gives 128 again.
  auto mul = [](std::uint8_t a, std::uint8_t b) { return std::uint8_t((unsigned(a) * unsigned(b) + 127) / 255); };
  Color c{mul(color.r, stateTint.r), mul(color.g, stateTint.g), mul(color.b, stateTint.b),
          mul(color.a, stateTint.a)};
  c.a = std::uint8_t(std::clamp(float(c.a) * alpha, 0.0f, 255.0f));
  return c;
}

// Sprite mode is set even if loading fails. Draw then shows nothing, where a plain rectangle would
// otherwise appear.
bool Image::SetSprite(std::string_view path) {
  spriteMode = true;
  sprite = Sprites().Load(path);
  return sprite != nullptr;
}

void Image::ClearSprite() {
  spriteMode = true;
  sprite = nullptr;
}

// Shadow and outline settings are left as they were.
void Image::SetSolid(Color c, float radius) {
  spriteMode = false;
  sprite = nullptr;
  color = c;
  cornerRadius = radius;
}

// Paints from back to front: shadow, outline, then the fill or sprite. An upright image takes the
// full path, while a turned one gets just its fill or sprite.
void Image::Draw(DrawContext& ctx, const WidgetFrame& frame, float alpha) {
  if (spriteMode && !sprite) return;
  const Color c = EffectiveColor(alpha);
  if (c.a == 0 && shadowColor.a == 0) return;
  const float scale = frame.world.ScaleY();
  const float degrees = frame.ScreenDegrees();
  const bool straight = std::fabs(degrees) < 0.01f;
  Graphics& g = ctx.gfx;

  if (straight) {
    const Rect r = frame.CanvasBounds();
    if (shadowColor.a > 0) {
      const Vec2 off = frame.world.ApplyVector(shadowOffset);
      Color sc = shadowColor;
      // The shadow fades with the inherited alpha and the tint's alpha, but not with the image's
      // own colour.
      sc.a = std::uint8_t(float(sc.a) * alpha * (float(stateTint.a) / 255.0f));
      // Under an opaque shape the shadow's middle is never seen.
      const float reach = std::max(std::fabs(off.x), std::fabs(off.y));
      // With an opaque fill and a shift no larger than the corner radius, the fill covers the
      // shadow's middle.
      const bool hidden = c.a == 255 && !sprite && reach <= cornerRadius * scale;
      g.FillRoundedRect({r.x + off.x, r.y + off.y, r.w, r.h}, cornerRadius * scale, sc, shadowSoftness * scale,
                        hidden);
    }
    if (outlineColor.a > 0 && outlineWidth > 0) {
      const float w = outlineWidth * scale;
      Color oc = outlineColor;
      oc.a = std::uint8_t(float(oc.a) * alpha);
      // The outline is a larger filled shape beneath the fill, so a translucent fill lets it show
      // through. The radius grows by the same width to keep the ring even around the corners.
      g.FillRoundedRect({r.x - w, r.y - w, r.w + 2 * w, r.h + 2 * w}, cornerRadius * scale + w, oc);
    }
    if (c.a == 0) return;
    if (sprite) {
      Rect dst = r;
      if (preserveAspect && sprite->Width() > 0 && sprite->Height() > 0) {
        // The smaller ratio fits the whole sprite: 200 by 100 in a square of 100 gives 0.5, so 100
        // by 50 with a gap of 25 above and below.
        const float k = std::min(r.w / float(sprite->Width()), r.h / float(sprite->Height()));
        dst = {r.x + (r.w - sprite->Width() * k) * 0.5f, r.y + (r.h - sprite->Height() * k) * 0.5f,
               sprite->Width() * k, sprite->Height() * k};
      }
      g.DrawTexture(sprite->Texture(g.Sdl(), g.generation()), nullptr, dst, 0.0f, c);
    } else {
      // Square layers that span the canvas carry on into the letter-box bars.
      g.FillRoundedRect(cornerRadius <= 0.0f ? g.BleedToWindow(r) : r, cornerRadius * scale, c);
    }
    return;
  }
  // Turned shapes (the winning line): no rounding, no shadow.
  const Vec2 center = frame.CanvasCenter();
  // The size comes from the scale factors here, because CanvasBounds would give the larger box
  // around the turned shape.
  Vec2 size{frame.size.x * frame.world.ScaleX(), frame.size.y * scale};
  if (sprite) {
    if (preserveAspect && sprite->Width() > 0 && sprite->Height() > 0) {
      const float k = std::min(size.x / float(sprite->Width()), size.y / float(sprite->Height()));
      size = {sprite->Width() * k, sprite->Height() * k};
    }
    g.DrawTexture(sprite->Texture(g.Sdl(), g.generation()), nullptr, {center.x - size.x / 2, center.y - size.y / 2, size.x, size.y},
                  degrees, c);
  } else {
    g.FillRotatedRect(center, size, degrees, c);
  }
}

// Whatever Draw reads from the image must be hashed here, or a change to it would not be noticed
// and the old picture would stay. Colour and tint are left out because HashTree puts them in the
// paint hash. The look does not depend on time, hence true.
bool Image::AddVisualState(VisualHash& h, double /*realTime*/) const {
  h.Add(static_cast<const void*>(sprite.get()));
  h.Add(spriteMode);
  h.Add(preserveAspect);
  h.Add(cornerRadius);
  h.Add(shadowColor);
  h.Add(shadowOffset);
  h.Add(shadowSoftness);
  h.Add(outlineColor);
  h.Add(outlineWidth);
  return true;
}

// ---------------------------------------------------------------- selectables

bool Selectable::IsInteractable() const {
  if (!interactable) return false;
  for (const GameObject* g = &gameObject(); g; g = g->parent()) {
    if (const auto* cg = g->GetComponent<CanvasGroup>(); cg && !cg->interactable) return false;
  }
  return true;
}

// The tint is written again on each update, so a stateTint set elsewhere does not last. Disabled
// wins over pressed, and without an explicit target the object's own graphic is tinted.
void Selectable::Update() {
  Graphic* target = targetGraphic.get();
  if (!target) target = GetComponent<Graphic>();
  if (!target) return;
  if (!IsInteractable()) {
    target->stateTint = disabledTint;
  } else if (pressed_) {
    target->stateTint = pressedTint;
  } else {
    target->stateTint = normalTint;
  }
}

void Button::Press() {
  if (IsInteractable()) onClick.Raise();
}

// The mark is synced even if the value is unchanged, but the event needs both a change and notify.
void Toggle::SetIsOn(bool value, bool notify) {
  const bool changed = isOn != value;
  isOn = value;
  Sync();
  if (changed && notify) onValueChanged.Raise(isOn);
}

void Toggle::Sync() {
  if (GameObject* g = graphic.get(); g && g->activeSelf() != isOn) g->SetActive(isOn);
}

// Syncing again here lets a direct write to isOn show up, though without an event.
void Toggle::Update() {
  Selectable::Update();
  Sync();
}

// An empty or reversed range gives 0, which also avoids dividing by zero.
float Slider::normalizedValue() const {
  if (maxValue <= minValue) return 0.0f;
  return std::clamp((value_ - minValue) / (maxValue - minValue), 0.0f, 1.0f);
}

void Slider::SetValue(float v, bool notify) {
  // A NaN would pass through std::clamp and compare unequal to everything, so it is replaced
  // first.
  if (!std::isfinite(v)) v = minValue;
  // std::clamp needs its bounds in order, so they are sorted in case the range is reversed.
  v = std::clamp(v, std::min(minValue, maxValue), std::max(minValue, maxValue));
  const bool changed = v != value_;
  value_ = v;
  Sync();
  if (changed && notify) onValueChanged.Raise(value_);
}

// The fill stretches from 0 to the normalized value and the handle sits at it, both as fractions
// of their parent. A value of 2.5 in 0 to 10 puts them at 0.25, whatever the slider's width.
void Slider::Sync() {
  const float n = normalizedValue();
  if (RectTransform* fill = fillRect.get()) {
    fill->anchorMin = {0.0f, fill->anchorMin.y};
    fill->anchorMax = {n, fill->anchorMax.y};
  }
  if (RectTransform* handle = handleRect.get()) {
    handle->anchorMin = {n, handle->anchorMin.y};
    handle->anchorMax = {n, handle->anchorMax.y};
  }
}

void Slider::Update() {
  Selectable::Update();
  Sync();
}

void Slider::FromPointer(Vec2 canvasPoint) {
  if (!IsInteractable()) return;
  const WidgetFrame f = FrameOf(gameObject());
  Affine2 inv;
  if (!f.world.Invert(inv) || f.size.x <= 0) return;
  const Vec2 l = inv.Apply(canvasPoint);
  // At 50 units from the left edge of a slider 200 wide the fraction is 0.25, which in a range of
  // 0 to 10 sets 2.5. Dragging past an end holds the value at that end.
  const float n = std::clamp((l.x - f.LocalMin().x) / f.size.x, 0.0f, 1.0f);
  SetValue(minValue + n * (maxValue - minValue));
}

void Slider::OnPointerDown(const PointerEvent& e) {
  // The base records the press first, then the value jumps to the touched spot without waiting for
  // a drag.
  Selectable::OnPointerDown(e);
  FromPointer(e.position);
}

void Slider::OnDrag(const PointerEvent& e) { FromPointer(e.position); }

// ---------------------------------------------------------------- input field

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts
// once.
std::size_t CodePoints(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

// Drops the first code point.
void DropFront(std::string& s) {
  std::size_t i = 1;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  // The bound keeps the call valid for an empty string, where i is already past the end.
  s.erase(0, std::min(i, s.size()));
}

}  // namespace

// The text is rebuilt through Append, so the character limit and the filtering of control
// characters apply here as well. The event depends on the text that results, not on the one passed
// in.
void InputField::SetText(std::string value) {
  const std::string old = text_;
  text_.clear();
  Append(value);
  Refresh();
  if (text_ != old) onValueChanged.Raise(text_);
}

void InputField::SetContentType(ContentType type) {
  contentType = type;
  Refresh();
}

// A password shows one mask per code point, so an accented letter gives one mark and not two. The
// mask may itself take several bytes.
std::string InputField::DisplayText() const {
  if (contentType != ContentType::Password) return text_;
  std::string out;
  const std::size_t n = CodePoints(text_);
  out.reserve(n * maskCharacter.size());
  for (std::size_t i = 0; i < n; ++i) out += maskCharacter;
  return out;
}

// Focus is held by the current Ui, so one field at most has it and none does without a Ui.
bool InputField::isFocused() const {
  Ui* ui = Ui::Current();
  return ui && ui->focused() == this;
}

void InputField::ActivateInputField() {
  if (!IsInteractable()) return;
  if (Ui* ui = Ui::Current()) ui->SetFocus(this);
  Refresh();
}

void InputField::DeactivateInputField() {
  if (Ui* ui = Ui::Current(); ui && ui->focused() == this) ui->SetFocus(nullptr);
  Refresh();
}

// Adds code points at the end until the input is used up, broken or over the limit, and keeps what
// was added before that. Returns whether the text grew; refreshing and raising the event are left
// to the caller.
bool InputField::Append(std::string_view utf8) {
  std::size_t count = CodePoints(text_);
  const std::size_t before = text_.size();
  std::size_t i = 0;
  while (i < utf8.size()) {
    // The lead byte tells the length: 0xE2 starts with the bits 1110, so three bytes belong
    // together. A stray continuation byte matches no case and gives 0.
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = lead < 0x80            ? 1
                            : (lead >> 5) == 0x6  ? 2
                            : (lead >> 4) == 0xE  ? 3
                            : (lead >> 3) == 0x1E ? 4
                                                  : 0;
    if (len == 0 || i + len > utf8.size()) break;  // broken UTF-8 ends the insert
    bool valid = true;
    for (std::size_t k = 1; k < len; ++k) valid = valid && (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    if (!valid) break;
    // Control characters are skipped without ending the insert or using up the limit.
    const bool control = len == 1 && (lead < 0x20 || lead == 0x7F);
    if (!control) {
      // The limit counts code points, not bytes, and a limit of 0 or less means none.
      if (characterLimit > 0 && count >= std::size_t(characterLimit)) break;
      text_.append(utf8.substr(i, len));
      ++count;
    }
    i += len;
  }
  return text_.size() != before;
}

void InputField::InsertText(std::string_view utf8) {
  const bool changed = Append(utf8);
  Refresh();
  if (changed) onValueChanged.Raise(text_);
}

void InputField::Backspace() {
  if (text_.empty()) return;
  // Steps back over continuation bytes to the lead byte, so a whole character goes at once.
  std::size_t i = text_.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) --i;
  text_.erase(i);
  Refresh();
  onValueChanged.Raise(text_);
}

void InputField::Paste() {
  if (!SDL_HasClipboardText()) return;
  char* clip = SDL_GetClipboardText();
  if (!clip) return;
  // The text is copied before SDL_free, since SDL leaves the returned buffer to the caller to
  // release.
  std::string s(clip);
  SDL_free(clip);
  // A field holds one line: line breaks and tabs become spaces.
  for (char& ch : s) {
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
  }
  InsertText(s);
}

void InputField::Submit() {
  // Focus goes first, so for a focused field onEndEdit is raised before onSubmit.
  DeactivateInputField();
  onSubmit.Raise(text_);
}

// Brings the text, caret and placeholder in line with the field, and notes the content type shown
// so that Update can spot a later change. It raises no events.
void InputField::Refresh() {
  shownType_ = contentType;
  shown_ = DisplayText();
  const bool focused = isFocused();
  if (Text* t = textComponent.get()) {
    std::string visible = shown_;
    // A long entry shows its end, where the typing happens.
    if (!visible.empty()) {
      // Part of the width, 0.4 of the font size, is held back from the text. With no room at all
      // the text stays untrimmed instead of being eaten away to nothing.
      const float room = FrameOf(t->gameObject()).size.x - t->fontSize * 0.4f;
      while (!visible.empty() && room > 0 && t->MeasureWidth(Fonts(), visible) > room) DropFront(visible);
    }
    t->text = std::move(visible);
    t->showCaret = focused;
  }
  if (Text* p = placeholder.get()) p->SetEnabled(text_.empty());
}

void InputField::Update() {
  Selectable::Update();
  const bool focused = isFocused();
  const Text* t = textComponent.get();
  // Catches a contentType written directly and a caret that no longer matches the focus. Edits to
  // the text refresh themselves.
  if (shownType_ != contentType || (t && t->showCaret != focused)) Refresh();
}

void InputField::OnDisable() {
  Selectable::OnDisable();
  if (isFocused()) DeactivateInputField();
}

// ---------------------------------------------------------------- dropdown

void Dropdown::SetValue(int index, bool notify) {
  const int last = int(options.size()) - 1;
  // With no options last is -1; the inner max keeps the bounds in order and the index becomes 0.
  index = std::clamp(index, 0, std::max(0, last));
  const bool changed = index != value_;
  value_ = index;
  RefreshShownValue();
  if (changed && notify) onValueChanged.Raise(value_);
}

void Dropdown::RefreshShownValue() {
  if (Text* caption = captionText.get()) {
    caption->text = (value_ >= 0 && value_ < int(options.size())) ? options[std::size_t(value_)] : std::string();
  }
}

void Dropdown::OnPointerClick(const PointerEvent&) {
  if (!IsInteractable()) return;
  if (IsExpanded()) {
    Hide();
  } else {
    Show();
  }
}

// Builds the open list as new objects: a full-size layer that catches taps outside, a panel on it,
// and a button with a label for each option. They hang under the root, so masks between the field
// and the root do not clip them.
void Dropdown::Show() {
  if (IsExpanded() || options.empty()) return;
  GameObject* root = gameObject().root();
  const Rect box = FrameOf(gameObject()).CanvasBounds();
  // The extra 16 is a margin of 8 above and below the items: three items of 60 make 196.
  const float listH = itemHeight * float(options.size()) + 16.0f;
  // Open below the field, or above it when the canvas ends first.
  float top = box.y + box.h + 8.0f;
  if (top + listH > kCanvasHeight - 20.0f) top = std::max(20.0f, box.y - 8.0f - listH);

  GameObject* list = GameObject::Create("Dropdown List", root);
  auto& listRt = list->AddComponent<RectTransform>();
  listRt.Stretch();
  // Catches taps outside the list and closes it.
  auto& blocker = list->AddComponent<Image>();
  // Fully transparent, so nothing is painted, yet hit testing still finds it because it does not
  // look at colour.
  blocker.color = Color{0, 0, 0, 0};
  auto& close = list->AddComponent<Button>();
  // The listeners capture this, so the list must not outlast the dropdown; OnDisable takes it
  // away.
  close.AddListener([this] { Hide(); });

  // The list lives under the root canvas; its coordinates are the canvas'.
  const WidgetFrame rootFrame = FrameOf(*root);
  Affine2 inv;
  rootFrame.world.Invert(inv);
  const Vec2 topLeft = inv.Apply({box.x, top});

  GameObject* panel = GameObject::Create("Panel", list);
  auto& prt = panel->AddComponent<RectTransform>();
  prt.anchorMin = prt.anchorMax = {0.5f, 0.5f};
  // With y pointing up, a pivot of (0, 1) is the top left corner, the point worked out above.
  prt.pivot = {0.0f, 1.0f};
  prt.sizeDelta = {box.w, listH};
  // The panel is anchored at the centre, so the centre is subtracted to turn a root position into
  // an offset from that anchor.
  prt.SetAnchoredPosition(topLeft - Vec2{rootFrame.LocalCenter().x, rootFrame.LocalCenter().y});
  auto& bg = panel->AddComponent<Image>();
  bg.SetSolid(listColor, cornerRadius);
  bg.shadowColor = Color{0, 0, 0, 90};

  for (std::size_t i = 0; i < options.size(); ++i) {
    GameObject* item = GameObject::Create("Item " + std::to_string(i), panel);
    auto& irt = item->AddComponent<RectTransform>();
    irt.anchorMin = {0.0f, 1.0f};
    irt.anchorMax = {1.0f, 1.0f};
    irt.pivot = {0.5f, 1.0f};
    irt.sizeDelta = {-16.0f, itemHeight};
    // Items go down from the panel's top edge: with a height of 60 the third one starts at -8 -
    // 120 = -128.
    irt.SetAnchoredPosition({0.0f, -8.0f - itemHeight * float(i)});
    auto& ibg = item->AddComponent<Image>();
    ibg.SetSolid(int(i) == value_ ? selectedColor : listColor, cornerRadius * 0.6f);
    auto& ib = item->AddComponent<Button>();
    const int index = int(i);
    // The index is captured by value, as each button needs its own. The list is closed before
    // SetValue, so listeners to the change find it gone.
    ib.AddListener([this, index] {
      Hide();
      SetValue(index);
    });
    GameObject* label = GameObject::Create("Label", item);
    label->AddComponent<RectTransform>().Stretch(28, 20, 0, 0);
    auto& t = label->AddComponent<Text>();
    t.text = options[i];
    t.fontSize = fontSize;
    t.color = itemTextColor;
    t.alignment = TextAnchor::MiddleLeft;
    t.wrap = false;
    t.bestFit = true;
  }
  list_ = list;
}

// Calling this with no list open does nothing harmful, which lets OnDisable call it
// unconditionally.
void Dropdown::Hide() {
  if (GameObject* list = list_.get()) list->Destroy();
  list_.reset();
}

void Dropdown::OnDisable() {
  Selectable::OnDisable();
  Hide();
}

// ---------------------------------------------------------------- scrolling

float ScrollRect::MaxOffset() const {
  const RectTransform* c = content.get();
  if (!c) return 0.0f;
  const float viewH = FrameOf(gameObject()).size.y;
  const float contentH = FrameOf(c->gameObject()).size.y;
  return std::max(0.0f, contentH - viewH);
}

// The offset is stored in the content's own position. Since local y points up, raising the content
// by 50 is the same as scrolling down by 50.
float ScrollRect::scrollOffset() const {
  const RectTransform* c = content.get();
  return c ? c->anchoredPosition().y : 0.0f;
}

void ScrollRect::SetScrollOffset(float offset) {
  RectTransform* c = content.get();
  if (!c) return;
  c->SetAnchoredPosition({c->anchoredPosition().x, std::clamp(offset, 0.0f, MaxOffset())});
}

void ScrollRect::OnDrag(const PointerEvent& e) {
  const float k = FrameOf(gameObject()).world.ScaleY();
  // Canvas y points down, so a finger moving up by 30 has a delta of -30 and adds 30 to the
  // offset. Dividing by the scale keeps the content under the finger: at half scale the same move
  // adds 60.
  SetScrollOffset(scrollOffset() - e.delta.y / (k > 0 ? k : 1.0f));
}

void ScrollRect::OnScroll(const PointerEvent& e) { SetScrollOffset(scrollOffset() - e.scroll * scrollSensitivity); }

void ScrollRect::Update() {
  // Setting the offset to itself clamps it again, which pulls the content back after it has shrunk
  // or the view has grown.
  if (content) SetScrollOffset(scrollOffset());
  RectTransform* thumb = scrollbar.get();
  GameObject* track = thumb ? thumb->gameObject().parent() : nullptr;
  if (!thumb || !track) return;
  const float max = MaxOffset();
  // The tolerance of half a unit hides the bar for rounding differences and keeps max clear of
  // zero for the division below.
  const bool overflows = max > 0.5f && content;
  if (track->activeSelf() != overflows) track->SetActive(overflows);
  if (!overflows) return;
  const float viewH = FrameOf(gameObject()).size.y;
  const float trackH = FrameOf(*track).size.y;
  // The thumb takes the share of the track that the view takes of the content: view 400, overflow
  // 400 and track 400 give 200. It is kept at 60 or more, or at the track's full height if that is
  // shorter.
  const float thumbH = std::clamp(trackH * viewH / (viewH + max), std::min(trackH, 60.0f), trackH);
  thumb->anchorMin = {0.5f, 1.0f};
  thumb->anchorMax = {0.5f, 1.0f};
  thumb->pivot = {0.5f, 1.0f};
  thumb->sizeDelta = {thumb->sizeDelta.x, thumbH};
  // The thumb travels only the part of the track it does not fill. Halfway through that example it
  // sits at -0.5 * 200 = -100 from the top.
  thumb->SetAnchoredPosition({0.0f, -(scrollOffset() / max) * (trackH - thumbH)});
}

// Stacks the active children from the top, keeping their heights but overwriting anchors, pivot,
// width and position. Repeating it without other changes gives the same result, which matters
// because drawing, hit testing and FrameOf all run it.
void VerticalLayout::Apply() {
  GameObject& self = gameObject();
  float y = paddingTop;
  int placed = 0;
  for (std::size_t i = 0; i < self.childCount(); ++i) {
    GameObject* child = self.GetChild(i);
    if (!child || !child->activeSelf() || child->isDestroying()) continue;
    RectTransform* rt = child->GetComponent<RectTransform>();
    if (!rt) continue;
    rt->anchorMin = {0.0f, 1.0f};
    rt->anchorMax = {1.0f, 1.0f};
    rt->pivot = {0.5f, 1.0f};
    rt->sizeDelta.x = -(paddingLeft + paddingRight);
    rt->SetAnchoredPosition({(paddingLeft - paddingRight) * 0.5f, -y});
    // With a top padding of 10, spacing of 5 and heights of 40 and 60, the children start at -10
    // and -55.
    y += rt->sizeDelta.y + spacing;
    ++placed;
  }
  // Spacing belongs between children, so the one added after the last is taken back. The example
  // ends at 115 before the bottom padding.
  if (placed > 0) y -= spacing;
  y += paddingBottom;
  if (fitHeight) {
    if (RectTransform* own = GetComponent<RectTransform>()) own->sizeDelta.y = y;
  }
}

}  // namespace engine::ui
