#pragma once
// The leaderboard screen: the top players with rank, flag, name and wins, the
// player's own row highlighted (and shown below the top when it is not in
// it), and a line saying what is going on (loading, offline, local only).
// The games kit fills it through GamesKit::PresentLeaderboard.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/object.hpp"
#include "engine/tween.hpp"
#include "engine/ui/widgets.hpp"
#include "services/gpgs_manager.hpp"
#include "dialogs/ui_country.hpp"

class UILeaderboard : public engine::Component {
 public:
  static constexpr int kTopRows = 20;

  struct Row {
    engine::Ref<engine::GameObject> root;
    engine::Ref<engine::ui::Image> background;
    engine::Ref<engine::ui::Text> rank;
    engine::Ref<UICountry> flag;
    engine::Ref<engine::ui::Text> name;
    engine::Ref<engine::ui::Text> wins;
  };

  engine::Ref<engine::GameObject> panel;  // the whole screen; inactive while closed
  engine::Ref<engine::TweenScale> tween;  // the card's pop
  engine::Ref<engine::ui::Text> subtitle;
  engine::Ref<engine::ui::Text> status;   // loading, offline, empty; hidden over rows
  std::vector<Row> rows;                  // kTopRows rows, then the own row below the top
  engine::Ref<engine::GameObject> gap;    // the mark between the top and the own row
  engine::Ref<engine::GameObject> retryButton;
  engine::Ref<engine::GameObject> closeButton;
  engine::ui::Color rowColor{};
  engine::ui::Color rowAltColor{};
  engine::ui::Color mineColor{};
  engine::ui::Color textColor{};
  engine::ui::Color mineTextColor{};

  // "1 win", "7 wins".
  static std::string WinsText(std::int64_t wins);

  void Present(const LeaderboardView& view);
  bool IsOpen() const;
  void OnClickCloseButton();
  void OnClickRetryButton();

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  void Fill(Row& row, const LeaderboardEntry& entry, bool mine, bool alt);
  std::uint64_t request_ = 0;
  std::function<void()> retry_;
};
