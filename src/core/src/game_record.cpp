/*
 * Turns a game into a short line-based text and back, and keeps such texts as files in one folder.
 * ToText and FromText share the title, the result wordings and the cell names, so a change to one
 * side needs the same change in the other. Save writes ToText's output to a temporary file,
 * renames it into place and then drops the oldest games. List reads the folder newest first and
 * passes each text through FromText, leaving out those it refuses.
 */
#include "core/game_record.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/debug_log.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kSize = 10;
constexpr const char* kTitle = "Gomoku 10x10";
constexpr std::size_t kMaxFileBytes = 64 * 1024;  // a full board is well under 1 KiB
constexpr std::size_t kMaxNameBytes = 64;

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// A name kept on one line and of bounded length, so a header stays a header.
std::string OneLine(std::string_view s) {
  std::string out;
  // The limit counts bytes before trimming, so the result may be shorter than kMaxNameBytes.
  for (char c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    out += c;
    if (out.size() >= kMaxNameBytes) break;
  }
  return Trim(out);
}

}  // namespace

std::string_view GameRecord::ResultText(Result r) {
  switch (r) {
    case Result::XWins: return "X wins";
    case Result::OWins: return "O wins";
    case Result::Draw: return "Draw";
    default: return "Unfinished";
  }
}

std::string GameRecord::CellName(int row, int col) {
  if (row < 0 || row >= kSize || col < 0 || col >= kSize) return {};
  // Rows count down from the top while the printed numbers count up from the bottom: row 0, column
  // 0 is "a10" and row 9, column 9 is "j1".
  return std::string(1, static_cast<char>('a' + col)) + std::to_string(kSize - row);
}

// The inverse of CellName, accepting either letter case: "C7" gives row 3, column 2.
std::optional<std::pair<int, int>> GameRecord::ParseCell(std::string_view name) {
  if (name.size() < 2 || name.size() > 3) return std::nullopt;
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  if (letter < 'a' || letter >= 'a' + kSize) return std::nullopt;
  int number = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  // A leading zero is refused, so "a05" is not a second spelling of "a5".
  if (name[1] == '0' || number < 1 || number > kSize) return std::nullopt;
  return std::make_pair(kSize - number, letter - 'a');
}

// Only the first move's side is written; the others are not, because FromText restores them by
// alternating turns.
std::string GameRecord::ToText() const {
  std::string out = std::string(kTitle) + "\n";
  out += "Date: " + OneLine(date) + "\n";
  out += "X: " + OneLine(playerX) + "\n";
  out += "O: " + OneLine(playerO) + "\n";
  out += "Result: " + std::string(ResultText(result)) + "\n";
  out += std::string("First: ") + (!moves.empty() && moves.front().piece == 2 ? "O" : "X") + "\n";
  // Ten moves a line keeps the list readable when pasted anywhere.
  for (std::size_t i = 0; i < moves.size() || i == 0; i += 10) {
    // Without moves the loop still runs once, and the bare label it writes is what lets FromText
    // accept an unplayed game. With 23 moves the lines hold 10, 10 and 3 cells.
    out += "Moves:";
    for (std::size_t j = i; j < std::min(moves.size(), i + 10); ++j) out += " " + CellName(moves[j].row, moves[j].col);
    out += "\n";
  }
  return out;
}

// Gives either a complete record or nothing, with the reason in error unless that is null. Blank
// lines are skipped and the fields may come in any order, except that First must precede the
// moves. A repeated Moves line adds to the list, while a repeated Date, X, O or Result replaces
// the earlier value.
std::optional<GameRecord> GameRecord::FromText(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<GameRecord> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (text.size() > kMaxFileBytes) return fail("the text is too long for a game");
  GameRecord r;
  bool title = false, haveResult = false, haveMoves = false;
  // X starts when the text has no First line.
  int first = 1;
  std::istringstream in{std::string(text)};
  std::string line;
  bool occupied[kSize][kSize] = {};
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty()) continue;
    if (!title) {
      if (t != kTitle) return fail("the first line is not \"" + std::string(kTitle) + "\"");
      title = true;
      continue;
    }
    // Only the first colon separates, so a value may contain more of them, as the time in a date
    // does.
    const auto colon = t.find(':');
    if (colon == std::string::npos) return fail("a line without a field name");
    const std::string key = t.substr(0, colon);
    const std::string value = Trim(std::string_view(t).substr(colon + 1));
    if (key == "Date") {
      r.date = OneLine(value);
    } else if (key == "X") {
      r.playerX = OneLine(value);
    } else if (key == "O") {
      r.playerO = OneLine(value);
    } else if (key == "Result") {
      bool known = false;
      for (Result c : {Result::XWins, Result::OWins, Result::Draw, Result::Unfinished}) {
        if (value == ResultText(c)) {
          r.result = c;
          known = true;
        }
      }
      if (!known) return fail("unknown result \"" + OneLine(value) + "\"");
      haveResult = true;
    } else if (key == "First") {
      if (value != "X" && value != "O") return fail("the first player is neither X nor O");
      // Sides are assigned while the moves are read, so a later First line could no longer change
      // them.
      if (!r.moves.empty()) return fail("the first player is named after the moves");
      first = value == "X" ? 1 : 2;
    } else if (key == "Moves") {
      haveMoves = true;
      std::istringstream cells(value);
      std::string cell;
      while (cells >> cell) {
        const auto at = ParseCell(cell);
        if (!at) return fail("\"" + OneLine(cell) + "\" is not a cell");
        // One grid serves all Moves lines, so a cell repeated on a later line is caught too.
        if (occupied[at->first][at->second]) return fail(cell + " is played twice");
        occupied[at->first][at->second] = true;
        // The sides take turns from the first player on.
        const int piece = r.moves.size() % 2 == 0 ? first : 3 - first;
        // 3 - first swaps 1 and 2: when O starts, the pieces run 2, 1, 2. The count covers the
        // whole list, so turns carry on across Moves lines.
        r.moves.push_back({at->first, at->second, piece});
      }
    } else {
      return fail("unknown field \"" + OneLine(key) + "\"");
    }
  }
  // Reached without a title only when every line was blank.
  if (!title) return fail("the text is empty");
  if (!haveResult || !haveMoves) return fail("the result or the moves are missing");
  return r;
}

std::string GameRecord::Now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // Fills the local struct rather than the static one shared by std::localtime.
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return buf;
}

fs::path GameStore::DefaultFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored. Without a usable HOME either, the folder is relative to
  // the working directory.
  if (xdg && *xdg == '/') return fs::path(xdg) / "gomoku" / "games";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".local" / "share" / "gomoku" / "games";
}

GameStore::GameStore(fs::path folder, std::size_t limit) : folder_(std::move(folder)), limit_(limit) {}

// True means that the game stands under its final name; a failure to drop older games does not
// change the answer.
bool GameStore::Save(const GameRecord& record) {
  std::error_code ec;
  // The error is not tested here: if the folder is missing, opening the temporary file fails
  // below.
  fs::create_directories(folder_, ec);
  // Names sort by time; within one millisecond a counter above every name
  // already there keeps the newest last, even after older ones were dropped.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  char stem[32];
  // Padding to 13 digits makes the alphabetical order of names the order in time, which the sorts
  // here and in List rely on.
  std::snprintf(stem, sizeof stem, "game-%013lld-", static_cast<long long>(ms));
  int next = 0;
  for (const auto& e : fs::directory_iterator(folder_, ec)) {
    const std::string name = e.path().filename().string();
    // atoi stops at the dot, so "000.txt" and "002.txt" under the same stem give 3 as the next
    // counter.
    if (name.rfind(stem, 0) == 0) next = std::max(next, std::atoi(name.c_str() + std::strlen(stem)) + 1);
  }
  char name[64];
  std::snprintf(name, sizeof name, "%s%03d.txt", stem, next);
  const fs::path target = folder_ / name;
  // The name ends in ".tmp", so a half-written file is not taken for a game by the ".txt" tests.
  const fs::path temp = target.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << record.ToText();
    // Flushing first brings buffered write errors into the stream state before it is tested.
    out.flush();
    if (!out) {
      DebugLog::LogWarning("Could not write the game to " + temp.string());
      fs::remove(temp, ec);
      return false;
    }
  }
  // The stream's block has ended, so the file is closed before it gets its final name.
  fs::rename(temp, target, ec);
  if (ec) {
    DebugLog::LogWarning("Could not keep the game as " + target.string() + ": " + ec.message());
    fs::remove(temp, ec);
    return false;
  }
  // Only the newest games are kept.
  std::vector<fs::path> games;
  for (const auto& e : fs::directory_iterator(folder_, ec))
    if (e.path().extension() == ".txt" && e.path().filename().string().rfind("game-", 0) == 0) games.push_back(e.path());
  std::sort(games.begin(), games.end());
  // The oldest come first: with 12 games and a limit of 10, indexes 0 and 1 go. Adding the limit
  // to i avoids an unsigned subtraction that would wrap when there are fewer games than the limit.
  for (std::size_t i = 0; i + limit_ < games.size(); ++i) fs::remove(games[i], ec);
  return true;
}

std::vector<GameStore::Entry> GameStore::List() const {
  std::vector<Entry> out;
  std::error_code ec;
  std::vector<fs::path> games;
  for (const auto& e : fs::directory_iterator(folder_, ec))
    if (e.path().extension() == ".txt") games.push_back(e.path());
  // Sorting through reverse iterators puts the newest name first.
  std::sort(games.rbegin(), games.rend());
  for (const fs::path& p : games) {
    const auto size = fs::file_size(p, ec);
    std::string text;
    // The size is checked before reading, so an oversized file is never loaded.
    if (!ec && size <= kMaxFileBytes) {
      std::ifstream in(p, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The error comes first because the size means nothing when file_size failed. FromText runs
    // only if no reason was found, and then supplies its own.
    std::string why = ec ? ec.message() : size > kMaxFileBytes ? "too large" : "";
    auto record = why.empty() ? GameRecord::FromText(text, &why) : std::nullopt;
    if (!record) {
      DebugLog::LogWarning("Skipped the damaged game file " + p.filename().string() + ": " + why);
      continue;
    }
    out.push_back({p, std::move(*record)});
  }
  return out;
}
