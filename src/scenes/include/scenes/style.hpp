#pragma once
// The shared look of every scene: one palette, one type scale and builders
// for the widgets every screen repeats (buttons, cards, labels, form rows,
// the pieces and the logo), so the menu and the match screens read as one game.
//
// Canvas: 1080 x 1920 portrait; widget space has y up, (0, 0) at the centre
// of a centre-anchored parent.

#include <string>
#include <string_view>
#include <vector>

#include <functional>

#include "engine/object.hpp"
#include "engine/ui/geometry.hpp"
#include "engine/ui/widgets.hpp"

namespace style {

using engine::GameObject;
using engine::ui::Color;
using engine::ui::Vec2;

// ---- palette: warm wood and cream with one strong accent
inline constexpr Color kBackground = Color::Hex(0x3B2417);     // dark walnut behind everything
inline constexpr Color kBackgroundTop = Color::Hex(0x57361F);  // lighter band for depth
inline constexpr Color kWood = Color::Hex(0xD49B5E);           // board face
inline constexpr Color kWoodDark = Color::Hex(0x8A5A32);       // frame edges, grid lines
inline constexpr Color kCream = Color::Hex(0xF7EDD8);          // card faces
inline constexpr Color kCreamDark = Color::Hex(0xE8D7B5);      // input fields, list rows
inline constexpr Color kInk = Color::Hex(0x2E1D12);            // body text on cream
inline constexpr Color kInkSoft = Color::Hex(0x85695A);        // hints, secondary text
inline constexpr Color kAccent = Color::Hex(0xD9482B);         // primary buttons, X pieces
inline constexpr Color kAccentDark = Color::Hex(0x9E2F18);
inline constexpr Color kSecondary = Color::Hex(0x2F7479);      // secondary buttons, O pieces
inline constexpr Color kSecondaryDark = Color::Hex(0x1D4C50);
inline constexpr Color kOnAccent = Color::Hex(0xFFF8EC);       // text on coloured buttons
inline constexpr Color kTitle = Color::Hex(0xFCE3B0);          // titles on the wood background
inline constexpr Color kShadow = Color::Hex(0x000000, 90);
inline constexpr Color kDim = Color::Hex(0x120A05, 170);       // modal dim layer
inline constexpr Color kGold = Color::Hex(0xF2B33D);           // highlights, winning line

inline constexpr Color kPieceX = kAccent;
inline constexpr Color kPieceO = kSecondary;

// ---- type scale (em size in canvas units)
inline constexpr float kFontTitle = 112;
inline constexpr float kFontHeading = 76;
inline constexpr float kFontButton = 50;
inline constexpr float kFontBody = 44;
inline constexpr float kFontSmall = 34;

// ---- shapes
inline constexpr Vec2 kButtonSize{640, 132};
inline constexpr Vec2 kSmallButtonSize{330, 120};
inline constexpr Vec2 kBackButtonSize{128, 128};
inline constexpr Vec2 kInputSize{780, 112};
inline constexpr float kPanelRadius = 44;
inline constexpr float kButtonRadius = 34;
inline constexpr float kInputRadius = 20;
inline constexpr float kCardWidth = 920;

// Screen furniture positions (centre-anchored, y up).
inline constexpr float kTitleY = 960 - 190;  // screen title and back button row
inline constexpr float kBackButtonX = -540 + 110;

// ---- sorting orders of the root canvases
inline constexpr int kSceneCanvasOrder = 0;
inline constexpr int kDialogCanvasOrder = 100;
inline constexpr int kConnectionErrorCanvasOrder = 200;
inline constexpr int kLoadingCanvasOrder = 300;

// A dropdown that also reports its opening (the menus play a click then).
class NotifyingDropdown : public engine::ui::Dropdown {
 public:
  std::function<void()> onOpen;
  void OnPointerClick(const engine::ui::PointerEvent& e) override {
    if (!IsExpanded() && IsInteractable() && onOpen) onOpen();
    Dropdown::OnPointerClick(e);
  }
};

// ---- builders. Each creates a child of `parent` named `name` (a scene root
// for a null parent) with a centre-anchored RectTransform of the given size
// at `offset`, and returns it.

// A bare positioned object.
GameObject& MakeRect(GameObject* parent, std::string_view name, Vec2 size, Vec2 offset = {});
// A full-screen root canvas with a sorting order.
GameObject& MakeCanvas(std::string_view name, int sortingOrder);
// A child that spans its parent (screens, dim layers).
GameObject& MakeFill(GameObject& parent, std::string_view name);
// A solid (optionally rounded) shape.
GameObject& MakeShape(GameObject& parent, std::string_view name, Vec2 size, Vec2 offset, Color color,
                      float radius = 0);

enum class ButtonKind { Primary, Secondary, Light };
// A rounded button with a shadow and a centred label child named "Label".
engine::ui::Button& MakeButton(GameObject& parent, std::string_view name, std::string_view label,
                               Vec2 offset = {}, ButtonKind kind = ButtonKind::Primary,
                               Vec2 size = kButtonSize);
// The round back button with an arrow, for the top-left of a screen.
engine::ui::Button& MakeBackButton(GameObject& parent, std::string_view name, Vec2 offset);
// A rounded cream card with a wood border and a soft shadow.
GameObject& MakePanel(GameObject& parent, std::string_view name, Vec2 size, Vec2 offset = {});
// A label.
engine::ui::Text& MakeText(GameObject& parent, std::string_view name, std::string_view text, Vec2 offset = {},
                           float fontSize = kFontBody, Color color = kInk, Vec2 size = {860, 80},
                           bool bold = false);
// A screen title on the wood background (bold, light, with a shadow).
engine::ui::Text& MakeTitle(GameObject& parent, std::string_view name, std::string_view text, Vec2 offset);
// A caption above a control ("Match name").
engine::ui::Text& MakeCaption(GameObject& parent, std::string_view name, std::string_view text, Vec2 offset,
                              float width = kInputSize.x);
// A text entry with a placeholder; Password masks it.
engine::ui::InputField& MakeInput(GameObject& parent, std::string_view name, std::string_view placeholder,
                                  Vec2 offset, bool password = false, Vec2 size = kInputSize);
// A row with a label on the left and a switch on the right.
engine::ui::Toggle& MakeToggle(GameObject& parent, std::string_view name, std::string_view label, Vec2 offset,
                               float width = kInputSize.x);
// A horizontal slider 0..1 with a track, fill and round handle.
engine::ui::Slider& MakeSlider(GameObject& parent, std::string_view name, Vec2 offset, float width = kInputSize.x);
// A dropdown showing the chosen option with a chevron.
NotifyingDropdown& MakeDropdown(GameObject& parent, std::string_view name, std::vector<std::string> options,
                                   Vec2 offset, Vec2 size = kInputSize);

// Pieces: an X as two crossed bars, an O as a ring, `size` across.
GameObject& MakePieceX(GameObject& parent, std::string_view name, float size, Vec2 offset = {},
                       Color color = kPieceX);
GameObject& MakePieceO(GameObject& parent, std::string_view name, float size, Vec2 offset = {},
                       Color color = kPieceO, Color hole = kWood);
// The game logo: a small wooden board with a winning row, `size` across.
GameObject& MakeLogoBoard(GameObject& parent, std::string_view name, float size, Vec2 offset = {});
// The wood background every scene draws first.
GameObject& MakeBackground(GameObject& parent);

}  // namespace style
