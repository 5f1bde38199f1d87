#include "server/board.hpp"

#include <algorithm>

namespace server {

bool Board::place(int x, int y, int piece) {
  if (!isPiece(piece) || !isEmpty(x, y)) return false;
  cells_[index(x, y)] = static_cast<int8_t>(piece);
  ++stones_;
  return true;
}

void Board::remove(int x, int y) {
  if (!inside(x, y) || cells_[index(x, y)] == kEmpty) return;
  cells_[index(x, y)] = kEmpty;
  --stones_;
}

void Board::clear() {
  cells_.fill(kEmpty);
  stones_ = 0;
}

std::optional<WinLine> Board::winAt(int x, int y) const {
  const int piece = at(x, y);
  if (!isPiece(piece)) return std::nullopt;
  for (int direct = 1; direct <= 4; ++direct) {
    const int dx = kDirectionSteps[direct][0];
    const int dy = kDirectionSteps[direct][1];
    int back = 0;
    while (at(x - (back + 1) * dx, y - (back + 1) * dy) == piece) ++back;
    int ahead = 0;
    while (at(x + (ahead + 1) * dx, y + (ahead + 1) * dy) == piece) ++ahead;
    const int run = back + ahead + 1;
    if (run < 5) continue;
    // A run longer than five: take the five that hold the new stone, as
    // centred on it as the run allows, so the drawn line covers that stone.
    const int first = std::clamp(back - 2, 0, run - 5);
    const int middle = first + 2 - back;  // steps from (x, y) to the middle cell
    return WinLine{direct, x + middle * dx, y + middle * dy};
  }
  return std::nullopt;
}

}  // namespace server
