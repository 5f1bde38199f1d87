/*
 * Lists finished games page by page and replays one of them move by move. Open loads the list from
 * GameStore into games_ and ShowPage fills the fixed set of rows from it. A tapped row or an
 * opened file goes to Review, which puts the game in record_ and swaps the list for the board;
 * Show then draws the position after a given number of moves. An empty record_ means that the list
 * is in front, and Show, copy and save do nothing then.
 */
#include "menu/ui_history.hpp"

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/debug_log.hpp"
#include "menu/menu_helpers.hpp"

namespace fs = std::filesystem;

namespace {

// In bytes, 65536; a file of exactly this size is still read.
constexpr std::uintmax_t kMaxGameFile = 64 * 1024;

bool SystemClipboard(const std::string& text) { return SDL_SetClipboardText(text.c_str()) == 0; }

}  // namespace

// Tells the game from the side of me. If me is "Ann", X is "Ann", O is "Bob" and O won, the line
// reads "vs Bob  Lost" after the date. An empty me matches nobody, and if both names equal me the
// game is told from the X side.
std::string UIHistory::Describe(const GameRecord& r, const std::string& me) {
  const bool meX = !me.empty() && r.playerX == me;
  const bool meO = !me.empty() && r.playerO == me && !meX;
  std::string line = r.date + "  ";
  if (meX || meO) {
    line += "vs " + (meX ? r.playerO : r.playerX) + "  ";
    const bool iWon = (meX && r.result == GameRecord::Result::XWins) || (meO && r.result == GameRecord::Result::OWins);
    const bool iLost = (meX && r.result == GameRecord::Result::OWins) || (meO && r.result == GameRecord::Result::XWins);
    line += iWon ? "Won" : iLost ? "Lost" : r.result == GameRecord::Result::Draw ? "Draw" : "Unfinished";
  } else {
    line += r.playerX + " vs " + r.playerO + "  " + std::string(GameRecord::ResultText(r.result));
  }
  return line;
}

void UIHistory::Open() {
  menu::PlayClick();
  gameObject().SetActive(true);
  games_ = GameStore().List();
  record_.reset();
  ShowPage(0);
  if (auto* t = emptyText.get()) t->gameObject().SetActive(games_.empty());
  if (auto* v = listView.get()) v->SetActive(true);
  if (auto* v = reviewView.get()) v->SetActive(false);
  Status(games_.empty() ? "No finished games yet." : "Tap a game to look back at it.");
}

void UIHistory::ShowPage(int page) {
  const int count = static_cast<int>(games_.size());
  // Rounds up: with 10 rows, 21 games give (21 + 9) / 10 = 3 pages. An empty list still counts as
  // one page, which keeps the clamp below valid.
  const int pages = std::max(1, (count + kRows - 1) / kRows);
  // Clicks only for a real change of page; a request past either end is clamped silently.
  if (page != page_ && page >= 0 && page < pages) menu::PlayClick();
  page_ = std::clamp(page, 0, pages - 1);
  const int first = page_ * kRows;
  const std::string me = menu::SavedUserName();
  for (int i = 0; i < kRows; ++i) {
    const bool shown = first + i < count;
    if (auto* row = rows[i].get()) row->SetActive(shown);
    if (auto* t = rowTexts[i].get()) t->SetText(shown ? Describe(games_[first + i].record, me) : std::string());
  }
  if (auto* p = pager.get()) p->SetActive(pages > 1);
  if (auto* b = newerButton.get()) b->SetInteractable(page_ > 0);
  if (auto* b = olderButton.get()) b->SetInteractable(page_ < pages - 1);
  if (auto* t = pageText.get()) {
    // Counts from 1 for the reader: with 10 rows and 21 games the last page has first = 20 and
    // reads "21-21 of 21".
    t->SetText(std::to_string(first + 1) + "-" + std::to_string(std::min(count, first + kRows)) + " of " +
               std::to_string(count));
  }
}

void UIHistory::OnClickBack() {
  menu::PlayClick();
  // Back works in two steps: from a game to the list, and from the list out of the screen.
  if (record_) {
    // From a game back to the list.
    record_.reset();
    if (auto* v = reviewView.get()) v->SetActive(false);
    if (auto* v = listView.get()) v->SetActive(true);
    Status(std::string());
    return;
  }
  gameObject().SetActive(false);
}

void UIHistory::OnClickRow(int index) {
  menu::PlayClick();
  const int at = page_ * kRows + index;
  // The last page may be partly filled, so the place in the whole list is checked as well as the
  // row.
  if (index < 0 || index >= kRows || at >= static_cast<int>(games_.size())) return;
  Review(games_[at].record);
}

void UIHistory::OnClickOpenFile() {
  menu::PlayClick();
  const std::string path = pathInput ? pathInput->text() : std::string();
  if (path.empty()) return Status("Type the path of a saved game first.");
  std::error_code ec;
  // The size is checked before anything is read, so a huge file is not loaded into memory.
  const auto size = fs::file_size(path, ec);
  if (ec) return Status("Could not read that file.");
  if (size > kMaxGameFile) return Status("That file is too large to be a game.");
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::string why;
  auto record = GameRecord::FromText(text, &why);
  if (!record) {
    DebugLog::LogWarning("Not a game file (" + why + ")");
    return Status("That file is not a game: " + why + ".");
  }
  Review(std::move(*record));
  // Replaces the date that Review has just put in the status line.
  Status("Opened from the file.");
}

// Takes its own copy, so reviewing a listed game leaves games_ unchanged.
void UIHistory::Review(GameRecord record) {
  record_ = std::move(record);
  if (auto* v = listView.get()) v->SetActive(false);
  if (auto* v = reviewView.get()) v->SetActive(true);
  if (auto* t = titleText.get()) {
    t->SetText(record_->playerX + " (X) vs " + record_->playerO + " (O): " +
               std::string(GameRecord::ResultText(record_->result)));
  }
  Status(record_->date);
  // Opens at the final position, with all moves played.
  Show(static_cast<int>(record_->moves.size()));
}

void UIHistory::Show(int step) {
  if (!record_) return;
  const int total = static_cast<int>(record_->moves.size());
  // Step 0 is the empty board and step total the finished one; requests beyond either end stop
  // there.
  step_ = std::clamp(step, 0, total);
  engine::GameObject* parent = boardPieces.get();
  if (parent) {
    // The index runs up over the live child list, so this relies on Destroy leaving that list
    // unchanged during the loop.
    for (std::size_t i = 0; i < parent->childCount(); ++i) engine::Destroy(parent->GetChild(i));
    for (int k = 0; k < step_; ++k) {
      const auto& m = record_->moves[k];
      engine::GameObject* piece = (m.piece == 1 ? pieceXPrefab : pieceOPrefab).Instantiate(parent);
      if (!piece) continue;
      // Centres a 10 by 10 board on the parent: row 0, column 0 lands at (-4.5, 4.5) cells and row
      // 9, column 9 at (4.5, -4.5).
      piece->transform().localPosition = {(m.col - 4.5f) * cellSize, (4.5f - m.row) * cellSize};
    }
  }
  std::string text = "Move " + std::to_string(step_) + " of " + std::to_string(total);
  // After step_ moves the latest one has index step_ - 1; step 0 has no move to name.
  if (step_ > 0) text += "  " + GameRecord::CellName(record_->moves[step_ - 1].row, record_->moves[step_ - 1].col);
  if (step_ == total && record_->result != GameRecord::Result::Unfinished)
    text += "  " + std::string(GameRecord::ResultText(record_->result));
  if (auto* t = stepText.get()) t->SetText(text);
}

void UIHistory::OnClickCopy() {
  menu::PlayClick();
  if (!record_) return;
  // A clipboard function set on this screen takes precedence over SDL's.
  const auto& put = clipboard ? clipboard : SystemClipboard;
  Status(put(record_->ToText()) ? "Copied to the clipboard." : "The clipboard is not available.");
}

void UIHistory::OnClickSave() {
  menu::PlayClick();
  if (!record_) return;
  // The name comes from the date alone, never from player text.
  std::string stamp;
  // Keeping digits alone turns "12:34" into "1234", so no path separator can enter the file name.
  for (char c : record_->date)
    if (c >= '0' && c <= '9') stamp += c;
  const fs::path folder = GameStore::DefaultFolder().parent_path() / "exports";
  std::error_code ec;
  // A failure here shows up below, when the stream cannot open its file.
  fs::create_directories(folder, ec);
  fs::path target = folder / ("game-" + stamp + ".txt");
  // When the plain name is taken the next tries end in "-2", "-3" and so on, up to "-99".
  for (int n = 2; fs::exists(target, ec) && n < 100; ++n) target = folder / ("game-" + stamp + "-" + std::to_string(n) + ".txt");
  // The text is written under a temporary name and renamed when complete, so a failed write leaves
  // no half-written game under the final name.
  const fs::path temp = target.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << record_->ToText();
    // Flushing first brings buffered write errors out before the stream is tested. The enclosing
    // block closes the file before the rename.
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      DebugLog::LogWarning("Could not save the game in " + folder.string());
      return Status("Could not save the game.");
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return Status("Could not save the game.");
  }
  Status("Saved as " + target.string());
}

void UIHistory::Status(const std::string& text) {
  if (auto* t = statusText.get()) t->SetText(text);
}
