#pragma once
// A finished match as the player keeps it: who played, the result, the date
// and the moves, written as a text move list and kept in a folder of games.
//
// Text form (one field a line, then the moves):
//   Gomoku 10x10
//   Date: 2026-12-25 01:40
//   X: <name>
//   O: <name>
//   Result: X wins | O wins | Draw | Unfinished
//   First: X | O             (who made the first move; X when absent)
//   Moves: e6 f5 ...        (space-separated; more "Moves:" lines continue)
// A cell is its column as a letter (a = the left column) and its row as a
// number counted from the bottom (1 = the bottom row), as on a printed board.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GameRecord {
  struct Move {
    int row = 0;  // 0 at the top, as the board model counts
    int col = 0;
    int piece = 0;  // 1 X, 2 O
    bool operator==(const Move&) const = default;
  };
  enum class Result { XWins, OWins, Draw, Unfinished };

  std::string date;  // "YYYY-MM-DD HH:MM", local time
  std::string playerX;
  std::string playerO;
  Result result = Result::Unfinished;
  std::vector<Move> moves;

  bool operator==(const GameRecord&) const = default;

  // "X wins", "O wins", "Draw" or "Unfinished".
  static std::string_view ResultText(Result r);
  // "e6" for row 4, column 4 on the 10 x 10 board; empty when off the board.
  static std::string CellName(int row, int col);
  // The cell of a name such as "e6" or "J10"; nullopt when it is none.
  static std::optional<std::pair<int, int>> ParseCell(std::string_view name);

  std::string ToText() const;
  // nullopt, with the reason in *error, for a text that is not a whole
  // record: unknown header, a bad cell, a cell played twice, or the same side
  // twice in a row.
  static std::optional<GameRecord> FromText(std::string_view text, std::string* error = nullptr);

  // The current local time in the record's date form.
  static std::string Now();
};

// The folder of kept games: one text file per match, the newest `limit` kept.
class GameStore {
 public:
  // Default folder: $XDG_DATA_HOME/gomoku/games (~/.local/share/gomoku/games).
  static std::filesystem::path DefaultFolder();

  explicit GameStore(std::filesystem::path folder = DefaultFolder(), std::size_t limit = 200);

  // Writes the record atomically (a temporary file renamed into place) and
  // drops the oldest files beyond the limit; false (logged) when the folder
  // cannot be written.
  bool Save(const GameRecord& record);

  struct Entry {
    std::filesystem::path file;
    GameRecord record;
  };
  // Every readable game, newest first; a damaged file is skipped with a log line.
  std::vector<Entry> List() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::size_t limit_;
};
