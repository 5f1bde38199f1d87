#pragma once
// The History screen: the kept games (date, opponent, result), one opened
// for review move by move, copied to the clipboard or saved as a text move
// list, and a move list read back from a file.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/game_record.hpp"
#include "engine/object.hpp"
#include "engine/ui/widgets.hpp"

class UIHistory : public engine::Component {
 public:
  static constexpr int kRows = 7;  // a page of the list

  // Set in the scene.
  engine::Ref<engine::GameObject> listView;
  engine::Ref<engine::ui::Text> rowTexts[kRows];
  engine::Ref<engine::GameObject> rows[kRows];
  engine::Ref<engine::ui::Text> emptyText;
  engine::Ref<engine::GameObject> pager;  // shown when there is more than one page
  engine::Ref<engine::ui::Button> newerButton;
  engine::Ref<engine::ui::Button> olderButton;
  engine::Ref<engine::ui::Text> pageText;
  engine::Ref<engine::ui::InputField> pathInput;
  engine::Ref<engine::GameObject> reviewView;
  engine::Ref<engine::GameObject> boardPieces;  // pieces go here, centred on the board
  float cellSize = 60.0f;
  engine::Prefab pieceXPrefab;
  engine::Prefab pieceOPrefab;
  engine::Ref<engine::ui::Text> titleText;
  engine::Ref<engine::ui::Text> stepText;
  engine::Ref<engine::ui::Text> statusText;

  // Where COPY puts the text; true when it got there. Tests record instead.
  static inline std::function<bool(const std::string&)> clipboard;

  // The screen over the menu, with the games read afresh.
  void Open();
  void OnClickBack();
  void OnClickRow(int index);  // a row of the page shown
  void OnClickNewer() { ShowPage(page_ - 1); }
  void OnClickOlder() { ShowPage(page_ + 1); }
  void OnClickOpenFile();
  void OnClickFirst() { Show(0); }
  void OnClickBack1() { Show(step_ - 1); }
  void OnClickForward() { Show(step_ + 1); }
  void OnClickLast() { Show(static_cast<int>(record_ ? record_->moves.size() : 0)); }
  void OnClickCopy();
  void OnClickSave();

  // For tests: the games listed, newest first, and the one under review.
  const std::vector<GameStore::Entry>& Games() const { return games_; }
  const std::optional<GameRecord>& Reviewed() const { return record_; }
  int Step() const { return step_; }
  int Page() const { return page_; }

  // One list line: "2026-12-25 01:40  vs AI Master  Won".
  static std::string Describe(const GameRecord& r, const std::string& me);

 private:
  void ShowPage(int page);
  void Review(GameRecord record);
  void Show(int step);
  void Status(const std::string& text);

  std::vector<GameStore::Entry> games_;
  std::optional<GameRecord> record_;
  int step_ = 0;
  int page_ = 0;
};
