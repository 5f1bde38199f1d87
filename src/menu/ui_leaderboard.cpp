/*
 * Shows the leaderboard panel and keeps it in step with the views that GamesKit sends. Awake
 * installs the hook through which each view reaches Present, which opens the panel if needed and
 * fills the rows. request_ names the request on screen and is 0 when the screen is closed; answers
 * with another number are dropped. Closing sets it to 0 at once, although the panel stays active
 * until the hide animation ends.
 */
#include "menu/ui_leaderboard.hpp"

#include "core/game_strings.hpp"
#include "engine/log.hpp"
#include "services/sound_controller.hpp"

namespace {

void PlayClick() {
  if (auto* sc = SoundController::Instance()) sc->PlayButtonClickSound();
}

void SetActive(const engine::Ref<engine::GameObject>& go, bool on) {
  if (engine::GameObject* g = go.get()) g->SetActive(on);
}

}  // namespace

// Only exactly 1 takes the singular: "0 wins", "1 win", "2 wins".
std::string UILeaderboard::WinsText(std::int64_t wins) {
  return std::to_string(wins) + (wins == 1 ? " win" : " wins");
}

void UILeaderboard::Awake() {
  engine::Ref<UILeaderboard> self = this;
  // The hook outlives a single call, so it holds a Ref and checks it instead of keeping a bare
  // this.
  GamesKit::PresentLeaderboard = [self](const LeaderboardView& view) {
    if (UILeaderboard* s = self.get()) {
      s->Present(view);
    } else {
      engine::log::Info("Leaderboard screen is gone; view dropped");
    }
  };
}

void UILeaderboard::OnDestroy() {
  // The hook goes with the screen; the next menu scene installs its own.
  GamesKit::PresentLeaderboard = nullptr;
}

// During the hide animation the panel is still active but request_ is already 0, so the screen
// counts as closed and a new view can open it again.
bool UILeaderboard::IsOpen() const {
  const engine::GameObject* p = panel.get();
  return p && p->activeSelf() && request_ != 0;
}

void UILeaderboard::Present(const LeaderboardView& view) {
  using State = LeaderboardView::State;
  // Only these two states may open the screen; the others answer an earlier request and need it to
  // be still open.
  const bool opens = view.state == State::Loading || view.state == State::LocalOnly;
  if (!opens && (!IsOpen() || view.request != request_)) return;  // an answer for a screen closed since
  if (!IsOpen()) {
    SetActive(panel, true);
    if (engine::TweenScale* t = tween.get()) {
      t->easeType = engine::EaseType::easeOutElastic;
      t->duration = 0.5f;
      // Drops the callback left by an earlier close, which would otherwise run when the opening
      // animation ends.
      t->ClearOnFinished();
      t->PlayForward();
    }
  }
  // A nonzero number here also stops a hide callback still under way from switching the panel off.
  request_ = view.request;
  retry_ = view.retry;

  const bool local = view.state == State::LocalOnly;
  if (engine::ui::Text* s = subtitle.get()) {
    s->SetText(local ? GameStrings::MSG_LEADERBOARD_LOCAL : GameStrings::MSG_LEADERBOARD_SUBTITLE);
  }
  std::string message;
  if (view.state == State::Loading) message = GameStrings::MSG_LEADERBOARD_LOADING;
  if (view.state == State::Offline) message = GameStrings::MSG_LEADERBOARD_OFFLINE;
  if (view.state == State::Loaded && view.rows.empty()) message = GameStrings::MSG_LEADERBOARD_EMPTY;
  if (engine::ui::Text* s = status.get()) {
    s->SetText(message);
    // No message, as for a loaded list with rows, hides the status line altogether.
    s->gameObject().SetActive(!message.empty());
  }
  SetActive(retryButton, view.state == State::Offline && static_cast<bool>(retry_));

  // The top rows, the own one highlighted; the own row below them when it is
  // not among them (or, with no ranking shown, alone in the first line).
  const bool showRows = view.state == State::Loaded || local;
  std::size_t used = 0;
  bool mineShown = false;
  // The slots before top hold the ranking; the one at index top, if there is one, is kept for the
  // player's own row.
  const std::size_t top = std::min<std::size_t>(kTopRows, rows.size());
  if (local && view.mine && top > 0) {
    // Only the player's own total is known here: it heads the list.
    Fill(rows[0], *view.mine, true, false);
    used = 1;
    mineShown = true;
  } else if (view.state == State::Loaded) {
    for (const LeaderboardEntry& e : view.rows) {
      if (used >= top) break;
      // Counts only rows that fit: with top at 10 and the player twelfth in the view, the loop
      // stops first and mineShown stays false, so the own row goes below.
      mineShown = mineShown || e.mine;
      Fill(rows[used], e, e.mine, used % 2 == 1);
      ++used;
    }
  }
  // Rows are reused between views, so those left over from a longer list have to be hidden.
  for (std::size_t i = used; i < top; ++i) SetActive(rows[i].root, false);
  const bool ownBelow = showRows && view.mine && !mineShown && rows.size() > top;
  // The gap separates the own row from the ranking, so it stays hidden when no row stands above.
  SetActive(gap, ownBelow && used > 0);
  if (rows.size() > top) {
    if (ownBelow) {
      Fill(rows[top], *view.mine, true, false);
    } else {
      SetActive(rows[top].root, false);
    }
  }
}

// The player's own colour wins over the alternating one. A rank of 0 or less is written as "-",
// and an empty name as "Player".
void UILeaderboard::Fill(Row& row, const LeaderboardEntry& e, bool mine, bool alt) {
  SetActive(row.root, true);
  if (engine::ui::Image* bg = row.background.get()) bg->color = mine ? mineColor : (alt ? rowAltColor : rowColor);
  const engine::ui::Color ink = mine ? mineTextColor : textColor;
  if (engine::ui::Text* t = row.rank.get()) {
    t->SetText(e.rank > 0 ? "#" + std::to_string(e.rank) : std::string("-"));
    t->color = ink;
  }
  if (UICountry* f = row.flag.get()) f->Show(e.countryCode);
  if (engine::ui::Text* t = row.name.get()) {
    t->SetText(e.name.empty() ? std::string("Player") : e.name);
    t->color = ink;
  }
  if (engine::ui::Text* t = row.wins.get()) {
    t->SetText(WinsText(e.wins));
    t->color = ink;
  }
}

void UILeaderboard::OnClickCloseButton() {
  PlayClick();
  // Cleared before the animation starts, so an answer arriving during the hide is dropped and the
  // callback below can tell whether the screen was opened again.
  request_ = 0;
  retry_ = nullptr;
  engine::TweenScale* t = tween.get();
  if (!t) {
    SetActive(panel, false);
    return;
  }
  t->easeType = engine::EaseType::linear;
  t->duration = 0.2f;
  engine::Ref<UILeaderboard> self = this;
  t->SetOnFinished([self] {
    // A new opening during the hide keeps the screen.
    if (self && self->request_ == 0) SetActive(self->panel, false);
  });
  t->PlayReverse();
}

void UILeaderboard::OnClickRetryButton() {
  PlayClick();
  // Calls a copy, because the retry may lead back to Present, which assigns retry_ while the
  // function is still running.
  if (auto again = retry_) again();
}
