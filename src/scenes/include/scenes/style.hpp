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
#include "engine/ui/palette.hpp"
#include "engine/ui/widgets.hpp"

namespace style {

using engine::GameObject;
using engine::ui::Color;
using engine::ui::Vec2;

// ---- palette (engine/ui/palette.hpp), by the names the scenes use
namespace palette = engine::ui::palette;
inline constexpr Color kBackground = palette::kBackground;
inline constexpr Color kBackgroundTop = palette::kBackgroundTop;
inline constexpr Color kWood = palette::kWood;
inline constexpr Color kWoodDark = palette::kWoodDark;
inline constexpr Color kCream = palette::kCream;
inline constexpr Color kCreamDark = palette::kCreamDark;
inline constexpr Color kInk = palette::kInk;
inline constexpr Color kInkSoft = palette::kInkSoft;
inline constexpr Color kAccent = palette::kRed;
inline constexpr Color kAccentDark = palette::kRedDark;
inline constexpr Color kSecondary = palette::kTeal;
inline constexpr Color kSecondaryDark = palette::kTealDark;
inline constexpr Color kOnAccent = palette::kOnButton;
inline constexpr Color kTitle = palette::kTitle;
inline constexpr Color kShadow = palette::kShadow;
inline constexpr Color kDim = palette::kDim;
inline constexpr Color kGold = palette::kGold;
inline constexpr Color kPieceX = palette::kPieceX;
inline constexpr Color kPieceO = palette::kPieceO;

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
