#pragma once
// Where things stand on the board, in board-frame units: the frame's origin is
// the point the pieces, the last-move marker and the winning line are placed
// from, its vertical axis points up and cells are 105 units apart.

#include <optional>

#include "engine/transform.hpp"

// Centre of cell (row, col): integers first, then used as floats.
inline engine::Vec2 CellCentre(int row, int col) {
  const int x = 105 * col - 475;
  const int y = 475 - 105 * row;
  return {static_cast<float>(x), static_cast<float>(y)};
}

// Shape of the winning line for one direction code. The line is drawn centred
// on the anchor cell, which the server reports as the middle one of the five.
struct WinLineShape {
  float angle;   // degrees, counter-clockwise; 0 is vertical
  float width;
  float length;
};

inline std::optional<WinLineShape> WinLineFor(int direct) {
  switch (direct) {
    case 1: return WinLineShape{0.0f, 20.0f, 480.0f};    // along a column
    case 2: return WinLineShape{90.0f, 20.0f, 470.0f};   // along a row
    case 3: return WinLineShape{45.0f, 20.0f, 670.0f};   // row and column grow together
    case 4: return WinLineShape{-45.0f, 20.0f, 670.0f};  // row grows as the column shrinks
    default: return std::nullopt;
  }
}
