#pragma once
// Shorthands for building widget trees in code, in the game's look. Each
// returns the main component; its object is `c.gameObject()`.
//
//   GameObject* canvas = MakeCanvas("MenuCanvas");
//   Image& panel = MakePanel(canvas, "Window", {.size = {900, 700}});
//   MakeText(&panel.gameObject(), "Title", {.anchor = {0.5f, 1}, .size = {800, 100}, .offset = {0, -70}},
//            "Settings", {.size = 64, .bold = true});
//   Button& ok = MakeButton(&panel.gameObject(), "OkButton", {.anchor = {0.5f, 0}, .size = {360, 120},
//                           .offset = {0, 90}}, "OK");
//   ok.AddListener([this] { OnClickOK(); });

#include <string>
#include <string_view>
#include <vector>

#include "engine/object.hpp"
#include "engine/ui/palette.hpp"
#include "engine/ui/widgets.hpp"

namespace engine::ui {

// Where a widget goes: point anchors at `anchor` (0..1 of the parent, (0,0)
// bottom left, the pivot there too), a size and an offset from the anchor.
struct Placement {
  Vec2 anchor{0.5f, 0.5f};
  Vec2 size{100.0f, 100.0f};
  Vec2 offset{};
};

struct TextStyle {
  float size = 44.0f;
  bool bold = false;
  Color color = palette::kInk;
  TextAnchor align = TextAnchor::MiddleCenter;
  bool wrap = true;
  bool bestFit = true;
};

enum class ButtonStyle { Primary, Secondary, Neutral, Danger, Flat };

// A root canvas covering the 1080 x 1920 surface.
GameObject* MakeCanvas(std::string name, int sortingOrder = 0);
// An object with only a RectTransform.
GameObject* MakeNode(GameObject* parent, std::string name, const Placement& at);
// One that spans its parent, with insets (left, right, bottom, top).
GameObject* MakeStretched(GameObject* parent, std::string name, float left = 0, float right = 0, float bottom = 0,
                          float top = 0);

// A rounded card with a soft shadow.
Image& MakePanel(GameObject* parent, std::string name, const Placement& at, Color color = palette::kPanel,
                 float radius = 44.0f, bool shadow = true);
// A full-size colour layer that takes every tap (dialog dimming, screen backgrounds).
Image& MakeBackdrop(GameObject* parent, std::string name, Color color = palette::kDim);
// A sprite by asset path ("images/piece_x", "flags/jp"); nothing drawn if missing.
Image& MakeImage(GameObject* parent, std::string name, const Placement& at, std::string_view spritePath,
                 bool preserveAspect = true);
Image& MakeRect(GameObject* parent, std::string name, const Placement& at, Color color, float radius = 0.0f);
Text& MakeText(GameObject* parent, std::string name, const Placement& at, std::string text, const TextStyle& style = {});
// A raised button with a centred label child named "Label".
Button& MakeButton(GameObject* parent, std::string name, const Placement& at, std::string label,
                   ButtonStyle style = ButtonStyle::Primary, float fontSize = 48.0f);
// A labelled check box: box on the left, "Label" text right of it.
Toggle& MakeToggle(GameObject* parent, std::string name, const Placement& at, std::string label, bool isOn = false);
// A horizontal bar with "Fill" and "Handle" children.
Slider& MakeSlider(GameObject* parent, std::string name, const Placement& at, float value = 0.0f);
Dropdown& MakeDropdown(GameObject* parent, std::string name, const Placement& at, std::vector<std::string> options,
                       int value = 0);
// A text box with "Text" and "Placeholder" children.
InputField& MakeInputField(GameObject* parent, std::string name, const Placement& at, std::string placeholder,
                           InputField::ContentType type = InputField::ContentType::Standard,
                           int characterLimit = 0);
// A clipped vertical list; add rows under `scroll.content` (named "Content").
ScrollRect& MakeScrollList(GameObject* parent, std::string name, const Placement& at, float spacing = 16.0f);

}  // namespace engine::ui
