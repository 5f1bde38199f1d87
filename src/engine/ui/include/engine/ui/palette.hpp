#pragma once
// The game's one palette: warm wood and cream with one strong accent. Every
// colour is defined here once; the builders, the scenes' style and the board
// art name roles on top of these, so a hue changed here changes everywhere.

#include "engine/ui/widgets.hpp"

namespace engine::ui::palette {

inline constexpr Color kBackground = Color::Hex(0x3B2417);      // dark walnut behind everything
inline constexpr Color kBackgroundTop = Color::Hex(0x57361F);   // lighter band for depth
inline constexpr Color kBackgroundDeep = Color::Hex(0x2A190F);  // darker band
inline constexpr Color kWood = Color::Hex(0xD49B5E);            // board face
inline constexpr Color kWoodDark = Color::Hex(0x8A5A32);        // frame edges, rims
inline constexpr Color kCream = Color::Hex(0xF7EDD8);           // card faces
inline constexpr Color kCreamDark = Color::Hex(0xE8D7B5);       // input fields, list rows
inline constexpr Color kField = Color::Hex(0xFFFCF4);           // text fields in dialogs
inline constexpr Color kInk = Color::Hex(0x2E1D12);             // body text on cream
inline constexpr Color kInkSoft = Color::Hex(0x85695A);         // hints, secondary text
inline constexpr Color kWhite = Color::Hex(0xFFFFFF);
inline constexpr Color kRed = Color::Hex(0xD9482B);             // primary buttons, X pieces
inline constexpr Color kRedDark = Color::Hex(0x9E2F18);
inline constexpr Color kTeal = Color::Hex(0x2F7479);            // secondary buttons, O pieces
inline constexpr Color kTealDark = Color::Hex(0x1D4C50);
inline constexpr Color kOnButton = Color::Hex(0xFFF8EC);        // text on coloured buttons
inline constexpr Color kTitle = Color::Hex(0xFCE3B0);           // titles on the wood background
inline constexpr Color kGold = Color::Hex(0xF2B33D);            // highlights
inline constexpr Color kMarker = Color::Hex(0xFFC93C);          // the last move on the board
inline constexpr Color kWinLine = Color::Hex(0xFFD54A);         // the winning line
inline constexpr Color kGridLine = Color::Hex(0x5A3A1E, 190);   // board grid
inline constexpr Color kShadow = Color::Hex(0x000000, 90);      // under cards and buttons
inline constexpr Color kDim = Color::Hex(0x120A05, 170);        // modal dim layer

// Roles the widget builders use.
inline constexpr Color kPanel = kCream;
inline constexpr Color kPanelEdge = kWoodDark;
inline constexpr Color kPrimary = kRed;
inline constexpr Color kPrimaryLip = kRedDark;
inline constexpr Color kSecondary = kTeal;
inline constexpr Color kSecondaryLip = kTealDark;
inline constexpr Color kNeutral = kCream;
inline constexpr Color kNeutralLip = kWoodDark;
inline constexpr Color kDanger = kRed;
inline constexpr Color kDangerLip = kRedDark;
inline constexpr Color kFieldEdge = Color::Hex(0x8A5A32, 160);  // kWoodDark, translucent
inline constexpr Color kPieceX = kRed;
inline constexpr Color kPieceO = kTeal;

}  // namespace engine::ui::palette
