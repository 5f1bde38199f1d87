// The master level on the written tactics (tests/server/data/tactics.txt):
// it plays one of the right moves, and a claimed win is carried through
// against the strongest defence we have, the master itself.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/ai.hpp"

namespace {

using server::Board;
using server::ai::Move;

// One position and what is expected of the side to move. winWithin counts that side's own moves,
// the first one included, and stays 0 when the position only has to be held.
struct Tactic {
  std::string name;
  int piece = 0;
  int winWithin = 0;  // 0: hold
  std::vector<Move> answers;
  Board board;
};

// Reads the fixture in two states: with row at -1 a line is "key: value", and from 0 to 9 it is a
// board row. An entry is stored only when its tenth row is read, so board has to be its last key.
std::vector<Tactic> loadTactics() {
  std::ifstream in(GOMOKU_TACTICS_FILE);
  std::vector<Tactic> out;
  std::string line;
  Tactic t;
  int row = -1;
  while (std::getline(in, line)) {
    // Inside a board no line is skipped: a blank line or one starting with '#' would count as a
    // row.
    if (row >= 0) {
      EXPECT_EQ(line.size(), 10u) << t.name << ": board row " << row;
      for (int col = 0; col < 10 && col < static_cast<int>(line.size()); ++col) {
        if (line[col] == 'X') t.board.place(row, col, server::kPieceX);
        if (line[col] == 'O') t.board.place(row, col, server::kPieceO);
      }
      if (++row == 10) {
        out.push_back(t);
        t = Tactic{};
        row = -1;
      }
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(':');
    const std::string key = line.substr(0, colon);
    // Without a colon, colon + 1 would wrap round to 0 and make the whole line the value.
    std::istringstream value(colon == std::string::npos ? "" : line.substr(colon + 1));
    if (key == "name") {
      std::getline(value >> std::ws, t.name);
    } else if (key == "move") {
      std::string side;
      value >> side;
      t.piece = side == "X" ? server::kPieceX : server::kPieceO;
    } else if (key == "expect") {
      std::string kind;
      value >> kind;
      if (kind == "win") value >> t.winWithin;
    } else if (key == "answer") {
      std::string cell;
      while (value >> cell) {
        Move m;
        char comma = 0;
        // "3,4" gives x = 3 and y = 4; x is the row, since moves go to place() in the same order
        // as the rows above.
        std::istringstream(cell) >> m.x >> comma >> m.y;
        t.answers.push_back(m);
      }
    } else if (key == "board") {
      row = 0;
    }
  }
  return out;
}

server::ai::Options master(uint64_t seed) {
  server::ai::Options o;
  o.level = 3;
  o.maxDepth = 4;
  o.budget = std::chrono::milliseconds(0);
  o.seed = seed;
  return o;
}

TEST(MasterTacticsTest, PlaysARightMoveAndCarriesWinsThrough) {
  const std::vector<Tactic> tactics = loadTactics();
  // An empty list would let the loop below pass without testing anything.
  ASSERT_GE(tactics.size(), 7u) << "the fixture file was not read";
  for (const Tactic& t : tactics) {
    SCOPED_TRACE(t.name);
    const auto m = server::ai::chooseMove(t.board, t.piece, master(1));
    ASSERT_TRUE(m);
    EXPECT_NE(std::find(t.answers.begin(), t.answers.end(), *m), t.answers.end())
        << "played " << m->x << "," << m->y;
    const int other = server::otherPiece(t.piece);
    Board b = t.board;
    b.place(m->x, m->y, t.piece);
    if (t.winWithin == 0) {
      EXPECT_FALSE(server::ai::forcedWin(b, other, /*threes=*/false)) << "the other side still wins by fours";
      continue;
    }
    // The threat-space search agrees that the position is won.
    EXPECT_TRUE(server::ai::forcedWin(t.board, t.piece, /*threes=*/t.winWithin > 3));
    // Played out against the master's own defence, the win comes in time.
    bool won = b.winAt(m->x, m->y).has_value();
    // The first move is already on the board, so a winWithin of 3 leaves two more rounds, and with
    // 1 that move has to make the five itself.
    for (int mine = 1; mine < t.winWithin && !won; ++mine) {
      const auto reply = server::ai::chooseMove(b, other, master(mine + 10));
      ASSERT_TRUE(reply);
      b.place(reply->x, reply->y, other);
      ASSERT_FALSE(b.winAt(reply->x, reply->y)) << "the defender won";
      const auto next = server::ai::chooseMove(b, t.piece, master(mine + 20));
      ASSERT_TRUE(next);
      b.place(next->x, next->y, t.piece);
      won = b.winAt(next->x, next->y).has_value();
    }
    EXPECT_TRUE(won) << "no five within " << t.winWithin << " moves";
  }
}

}  // namespace
