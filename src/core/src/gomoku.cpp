/*
 * Holds a square board as one flat array in which 0 means an empty cell. Coordinates become an
 * index through GetPosition, whose -1 for anything outside the board is what Place, Remove and At
 * test before touching the array.
 */
#include "core/gomoku.hpp"

#include <algorithm>

Gomoku::Gomoku() : size_(std::max<int32_t>(0, BOARD_SIZE)), board(static_cast<std::size_t>(size_) * size_, 0) {}

void Gomoku::Reset() { std::fill(board.begin(), board.end(), 0); }

bool Gomoku::IsFull() const {
  return std::none_of(board.begin(), board.end(), [](int32_t v) { return v == 0; });
}

// Refuses an outside or occupied cell and leaves the board unchanged.
bool Gomoku::Place(int x, int y, int type) {
  const int position = GetPosition(x, y);
  if (position == -1) return false;
  if (IsTaken(position)) return false;
  PlaceMarker(position, type);
  return true;
}

bool Gomoku::Remove(int x, int y) {
  const int position = GetPosition(x, y);
  if (position == -1 || !IsTaken(position)) return false;
  PlaceMarker(position, 0);
  return true;
}

int Gomoku::At(int x, int y) const {
  const int position = GetPosition(x, y);
  return position == -1 ? 0 : board[static_cast<std::size_t>(position)];
}

int Gomoku::GetPosition(int x, int y) const {
  if (x < 0 || y < 0) return -1;
  if (x >= size_ || y >= size_) return -1;
  return PositionHelper(x, y);
}

// Cells run along x first: with a size of 10, x 3 and y 2 give 23.
int Gomoku::PositionHelper(int x, int y) const { return x + y * size_; }

// A position outside the board holds nothing, so it reads as not taken.
bool Gomoku::IsTaken(int position) const {
  if (position < 0 || static_cast<std::size_t>(position) >= board.size()) return false;
  return board[static_cast<std::size_t>(position)] != 0;
}

bool Gomoku::IsPositionTaken(int x, int y) const { return IsTaken(GetPosition(x, y)); }

// Does not check the index, so callers must have ruled out -1.
void Gomoku::PlaceMarker(int position, int type) { board[static_cast<std::size_t>(position)] = type; }
