/*
 * Assembles ready-made widgets as small object trees: a node with a RectTransform, then its
 * graphics, then the behaviour component wired to them. The larger builders are composed from the
 * smaller ones, and creation order matters because later siblings are drawn on top. Canvas and
 * node builders return the object, the others a reference to the main component, so callers can
 * adjust it further. Starting values are set without raising change events.
 */
#include "engine/ui/builders.hpp"

namespace engine::ui {

namespace {

// Place puts the pivot at the anchor as well, so the offset runs between matching points: with
// anchor {1, 0.5} and offset {-50, 0} the widget's right edge stands 50 units inside the parent's
// right edge.
RectTransform& Rt(GameObject* go, const Placement& at) {
  auto& rt = go->AddComponent<RectTransform>();
  rt.Place(at.anchor, at.size, at.offset);
  return rt;
}

struct Look {
  Color face, lip, ink;
};

Look LookOf(ButtonStyle style) {
  switch (style) {
    case ButtonStyle::Primary: return {palette::kPrimary, palette::kPrimaryLip, palette::kOnButton};
    case ButtonStyle::Secondary: return {palette::kSecondary, palette::kSecondaryLip, palette::kOnButton};
    case ButtonStyle::Neutral: return {palette::kNeutral, palette::kNeutralLip, palette::kInk};
    case ButtonStyle::Danger: return {palette::kDanger, palette::kDangerLip, palette::kOnButton};
    case ButtonStyle::Flat: return {Color{0, 0, 0, 0}, Color{0, 0, 0, 0}, palette::kInk};
  }
  // Reached only by a value outside the enumeration, which then looks like Primary.
  return {palette::kPrimary, palette::kPrimaryLip, palette::kOnButton};
}

}  // namespace

GameObject* MakeCanvas(std::string name, int sortingOrder) {
  GameObject* go = GameObject::Create(std::move(name));
  // Zero insets make the root fill the whole canvas.
  go->AddComponent<RectTransform>().Stretch();
  go->AddComponent<Canvas>().sortingOrder = sortingOrder;
  return go;
}

GameObject* MakeNode(GameObject* parent, std::string name, const Placement& at) {
  GameObject* go = GameObject::Create(std::move(name), parent);
  Rt(go, at);
  return go;
}

GameObject* MakeStretched(GameObject* parent, std::string name, float left, float right, float bottom, float top) {
  GameObject* go = GameObject::Create(std::move(name), parent);
  go->AddComponent<RectTransform>().Stretch(left, right, bottom, top);
  return go;
}

// Keeps raycastTarget on, so a panel stops taps from reaching what lies beneath it. MakeRect
// builds the same shape for decoration and lets them through.
Image& MakePanel(GameObject* parent, std::string name, const Placement& at, Color color, float radius, bool shadow) {
  GameObject* go = MakeNode(parent, std::move(name), at);
  auto& img = go->AddComponent<Image>();
  img.SetSolid(color, radius);
  if (shadow) {
    img.shadowColor = palette::kShadow;
    // Widget space has y up, so a negative offset drops the shadow below the panel.
    img.shadowOffset = {0.0f, -14.0f};
    img.shadowSoftness = 40.0f;
  }
  return img;
}

Image& MakeBackdrop(GameObject* parent, std::string name, Color color) {
  GameObject* go = MakeStretched(parent, std::move(name));
  auto& img = go->AddComponent<Image>();
  img.SetSolid(color);
  return img;
}

Image& MakeImage(GameObject* parent, std::string name, const Placement& at, std::string_view spritePath,
                 bool preserveAspect) {
  GameObject* go = MakeNode(parent, std::move(name), at);
  auto& img = go->AddComponent<Image>();
  img.SetSprite(spritePath);
  img.preserveAspect = preserveAspect;
  // A picture placed on a button must not take the tap itself.
  img.raycastTarget = false;
  return img;
}

Image& MakeRect(GameObject* parent, std::string name, const Placement& at, Color color, float radius) {
  GameObject* go = MakeNode(parent, std::move(name), at);
  auto& img = go->AddComponent<Image>();
  img.SetSolid(color, radius);
  img.raycastTarget = false;
  return img;
}

Text& MakeText(GameObject* parent, std::string name, const Placement& at, std::string text, const TextStyle& style) {
  GameObject* go = MakeNode(parent, std::move(name), at);
  auto& t = go->AddComponent<Text>();
  t.text = std::move(text);
  t.fontSize = style.size;
  t.fontStyle = style.bold ? FontStyle::Bold : FontStyle::Regular;
  t.color = style.color;
  t.alignment = style.align;
  t.wrap = style.wrap;
  t.bestFit = style.bestFit;
  // Capped by the style's own size, so a text of size 16 does not get a minimum of 20, above where
  // it starts.
  t.minFontSize = std::min(style.size, 20.0f);
  return t;
}

Button& MakeButton(GameObject* parent, std::string name, const Placement& at, std::string label, ButtonStyle style,
                   float fontSize) {
  const Look look = LookOf(style);
  GameObject* go = MakeNode(parent, std::move(name), at);
  auto& img = go->AddComponent<Image>();
  // Half the height rounds a low button into a pill, and 34 limits taller ones: height 60 gives
  // radius 30, height 100 gives 34.
  img.SetSolid(look.face, std::min(at.size.y * 0.5f, 34.0f));
  auto& button = go->AddComponent<Button>();
  if (style == ButtonStyle::Flat) {
    button.pressedTint = Color{255, 255, 255, 150};
  } else {
    // A darker rim, a soft shadow and a light upper band: raised, as the
    // buttons of the game screens.
    img.outlineColor = look.lip;
    img.outlineWidth = 5.0f;
    img.shadowColor = Color{0, 0, 0, 90};
    img.shadowOffset = {0.0f, -10.0f};
    img.shadowSoftness = 18.0f;
    // For a button 100 high the band is 42 high and centred 22 above the middle, so it covers 1 to
    // 43 of the upper 50 units. It is created before the label and so stays under the text.
    MakeRect(go, "Gloss", {{0.5f, 0.5f}, {at.size.x - 24, at.size.y * 0.42f}, {0, at.size.y * 0.22f}},
             Color{255, 255, 255, 34}, std::min(26.0f, at.size.y * 0.2f));
  }
  if (!label.empty()) {
    // Stretched with insets, the label follows later changes of the button's size. Text is no
    // raycast target by default, so taps on it land on the button's image.
    GameObject* lab = MakeStretched(go, "Label", 24, 24, 8, 8);
    auto& t = lab->AddComponent<Text>();
    t.text = std::move(label);
    t.fontSize = fontSize;
    t.fontStyle = FontStyle::Bold;
    t.color = look.ink;
    t.wrap = false;
    t.bestFit = true;
    t.minFontSize = 20.0f;
    // Only the styles with kOnButton ink get a text shadow; the kInk labels go without.
    if (style != ButtonStyle::Flat && style != ButtonStyle::Neutral) {
      t.shadowColor = Color{0, 0, 0, 70};
      t.shadowOffset = {0.0f, -3.0f};
    }
  }
  return button;
}

Toggle& MakeToggle(GameObject* parent, std::string name, const Placement& at, std::string label, bool isOn) {
  GameObject* go = MakeNode(parent, std::move(name), at);
  // An invisible hit area so the label is tappable too.
  auto& hit = go->AddComponent<Image>();
  hit.color = Color{0, 0, 0, 0};
  auto& toggle = go->AddComponent<Toggle>();
  // The box is square, at most 84 and never taller than the row. The mark inside is 26 smaller, so
  // a box of 84 holds a mark of 58 with 13 units free on each side.
  const float box = std::min(at.size.y, 84.0f);
  auto& bg = MakeRect(go, "Background", {{0.0f, 0.5f}, {box, box}, {0, 0}}, palette::kField, 18.0f);
  bg.outlineColor = palette::kFieldEdge;
  bg.outlineWidth = 4.0f;
  auto& check = MakeRect(&bg.gameObject(), "Checkmark", {{0.5f, 0.5f}, {box - 26, box - 26}, {}}, palette::kPrimary,
                         12.0f);
  auto& tick = MakeText(&check.gameObject(), "Tick", {{0.5f, 0.5f}, {box - 26, box - 26}, {}}, "\xE2\x9C\x93",
                        {.size = box * 0.6f, .bold = true, .color = palette::kWhite, .wrap = false, .bestFit = false});
  (void)tick;
  // Set explicitly because an unset target means the Graphic on the toggle's own object, here the
  // invisible hit area, and the tint would not show.
  toggle.targetGraphic = &bg;
  toggle.graphic = &check.gameObject();
  // Written directly, so onValueChanged is not raised, and the mark is switched to match at once
  // instead of waiting for an Update.
  toggle.isOn = isOn;
  check.gameObject().SetActive(isOn);
  if (!label.empty()) {
    // In a toggle 400 wide with a box of 84, the label starts at 112 and is 288 wide, ending
    // exactly at the right edge.
    auto& t = MakeText(go, "Label", {{0.0f, 0.5f}, {at.size.x - box - 28, at.size.y}, {box + 28, 0}}, std::move(label),
                       {.size = 44, .align = TextAnchor::MiddleLeft, .wrap = false});
    t.gameObject().GetComponent<RectTransform>()->pivot = {0.0f, 0.5f};
  }
  return toggle;
}

// The value serves directly as an anchor fraction below, which fits the slider's default range of
// 0 to 1; a caller who changes the range should set the value again afterwards.
Slider& MakeSlider(GameObject* parent, std::string name, const Placement& at, float value) {
  GameObject* go = MakeNode(parent, std::move(name), at);
  auto& hit = go->AddComponent<Image>();
  hit.color = Color{0, 0, 0, 0};
  auto& slider = go->AddComponent<Slider>();
  const float bar = 24.0f;
  auto& track = MakeRect(go, "Background", {{0.5f, 0.5f}, {at.size.x, bar}, {}}, palette::kPanelEdge, bar * 0.5f);
  // Re-anchored to span the slider, so the track follows its width. sizeDelta.x must then become
  // 0, as it is added to the span: keeping 400 in a slider 400 wide would make the track 800.
  track.gameObject().GetComponent<RectTransform>()->anchorMin = {0.0f, 0.5f};
  track.gameObject().GetComponent<RectTransform>()->anchorMax = {1.0f, 0.5f};
  track.gameObject().GetComponent<RectTransform>()->sizeDelta = {0.0f, bar};
  // Created between track and handle, so it covers the first and lies under the second.
  GameObject* fill = GameObject::Create("Fill", go);
  auto& frt = fill->AddComponent<RectTransform>();
  frt.anchorMin = {0.0f, 0.5f};
  // With no extra width, the fill is as wide as its anchor span: value 0.25 in a slider 400 wide
  // gives 100. The left pivot keeps its start fixed while it grows.
  frt.anchorMax = {value, 0.5f};
  frt.pivot = {0.0f, 0.5f};
  frt.sizeDelta = {0.0f, bar};
  auto& fimg = fill->AddComponent<Image>();
  fimg.SetSolid(palette::kPrimary, bar * 0.5f);
  fimg.raycastTarget = false;
  const float knob = std::min(at.size.y, 72.0f);
  auto& handle = MakeRect(go, "Handle", {{value, 0.5f}, {knob, knob}, {}}, palette::kWhite, knob * 0.5f);
  // Place has set the pivot to the value too, which at 0 would put the knob's left edge, not its
  // centre, on the start of the track.
  handle.gameObject().GetComponent<RectTransform>()->pivot = {0.5f, 0.5f};
  handle.shadowColor = Color{0, 0, 0, 90};
  handle.shadowOffset = {0.0f, -5.0f};
  handle.shadowSoftness = 14.0f;
  handle.outlineColor = palette::kPrimary;
  handle.outlineWidth = 5.0f;
  slider.fillRect = &frt;
  slider.handleRect = handle.gameObject().GetComponent<RectTransform>();
  slider.targetGraphic = &handle;
  // Comes after both rects are linked, since their anchors follow the value; false keeps listeners
  // quiet.
  slider.SetValue(value, false);
  return slider;
}

Dropdown& MakeDropdown(GameObject* parent, std::string name, const Placement& at, std::vector<std::string> options,
                       int value) {
  GameObject* go = MakeNode(parent, std::move(name), at);
  auto& img = go->AddComponent<Image>();
  img.SetSolid(palette::kField, 22.0f);
  img.outlineColor = palette::kFieldEdge;
  img.outlineWidth = 4.0f;
  auto& dd = go->AddComponent<Dropdown>();
  // Starts empty, as its text depends on the chosen option. The caption and the options are
  // therefore both in place before the value is set below.
  auto& caption = MakeText(go, "Label", {{0.0f, 0.5f}, {at.size.x - 120, at.size.y}, {32, 0}}, "",
                           {.size = 44, .align = TextAnchor::MiddleLeft, .wrap = false});
  caption.gameObject().GetComponent<RectTransform>()->pivot = {0.0f, 0.5f};
  MakeText(go, "Arrow", {{1.0f, 0.5f}, {80, at.size.y}, {-50, 0}}, "\xE2\x96\xBC",
           {.size = 34, .color = palette::kPrimary, .wrap = false, .bestFit = false});
  dd.captionText = &caption;
  dd.options = std::move(options);
  dd.SetValue(value, false);
  dd.RefreshShownValue();
  return dd;
}

InputField& MakeInputField(GameObject* parent, std::string name, const Placement& at, std::string placeholder,
                           InputField::ContentType type, int characterLimit) {
  GameObject* go = MakeNode(parent, std::move(name), at);
  auto& img = go->AddComponent<Image>();
  img.SetSolid(palette::kField, 22.0f);
  img.outlineColor = palette::kFieldEdge;
  img.outlineWidth = 4.0f;
  auto& field = go->AddComponent<InputField>();
  // A text field keeps its size while pressed instead of being squeezed like a button.
  field.pressedScale = 1.0f;
  // Follows the height of low fields: 80 gives 36, and from about 98 upwards the size stays at 44.
  const float size = std::min(44.0f, at.size.y * 0.45f);
  GameObject* ph = MakeStretched(go, "Placeholder", 32, 32, 6, 6);
  auto& pt = ph->AddComponent<Text>();
  pt.text = std::move(placeholder);
  pt.fontSize = size;
  pt.color = palette::kInkSoft.WithAlpha(170);
  pt.alignment = TextAnchor::MiddleLeft;
  pt.wrap = false;
  pt.bestFit = true;
  pt.minFontSize = 20.0f;
  // Uses the same insets and font size as the placeholder, so the first typed character appears
  // where the hint stood.
  GameObject* tx = MakeStretched(go, "Text", 32, 32, 6, 6);
  auto& tt = tx->AddComponent<Text>();
  tt.fontSize = size;
  tt.color = palette::kInk;
  tt.alignment = TextAnchor::MiddleLeft;
  tt.wrap = false;
  // The entry keeps its size while it grows, unlike the placeholder, and is not cut short with an
  // ellipsis, which would replace its end, where the caret stands.
  tt.bestFit = false;
  tt.ellipsis = false;
  tt.singleLine = true;
  tt.caretColor = palette::kPrimary;
  field.textComponent = &tt;
  field.placeholder = &pt;
  field.characterLimit = characterLimit;
  field.SetContentType(type);
  return field;
}

// Rows belong under the returned view's content, not under the view itself, because the layout
// that stacks them sits there. No scrollbar is attached; a caller who wants one sets it.
ScrollRect& MakeScrollList(GameObject* parent, std::string name, const Placement& at, float spacing) {
  GameObject* go = MakeNode(parent, std::move(name), at);
  // The transparent image gives the view a graphic of its own to be hit, so a drag can also begin
  // in a gap between rows.
  auto& hit = go->AddComponent<Image>();
  hit.color = Color{0, 0, 0, 0};
  auto& scroll = go->AddComponent<ScrollRect>();
  GameObject* content = GameObject::Create("Content", go);
  auto& crt = content->AddComponent<RectTransform>();
  // Both anchors lie on the top edge, so the content is as wide as the view and its height is
  // sizeDelta.y alone. That starts at 0 and is grown by the layout; the top pivot makes it extend
  // downwards.
  crt.anchorMin = {0.0f, 1.0f};
  crt.anchorMax = {1.0f, 1.0f};
  crt.pivot = {0.5f, 1.0f};
  crt.sizeDelta = {0.0f, 0.0f};
  auto& layout = content->AddComponent<VerticalLayout>();
  layout.spacing = spacing;
  layout.paddingTop = layout.paddingBottom = 8.0f;
  scroll.content = &crt;
  return scroll;
}

}  // namespace engine::ui
