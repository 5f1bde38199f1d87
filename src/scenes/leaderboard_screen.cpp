/*
 * Builds the leaderboard overlay as a widget tree on its own canvas, and creates the games kit for
 * the desktop. The builder makes the card, rows and buttons, then hands pointers to them, along
 * with the row colours, to one UILeaderboard component on the canvas. The panel ends up switched
 * off with its card at zero scale, so nothing shows until it is opened. The kit gets the player's
 * key, name and country through callbacks, so none of them has to be known when it is created.
 */
#include "scenes/leaderboard_screen.hpp"

#include "core/game_strings.hpp"
#include "engine/tween.hpp"
#include "engine/ui/builders.hpp"
#include "scenes/style.hpp"
#include "services/persistent_data.hpp"
#include "services/server_games_kit.hpp"
#include "dialogs/ui_country.hpp"
#include "menu/ui_leaderboard.hpp"

using engine::GameObject;
using engine::Ref;
using namespace style;

namespace {

constexpr int kLeaderboardCanvasOrder = 50;  // above the menus, below the dialogs
constexpr float kCardHeight = 1640;
constexpr float kRowHeight = 50;
constexpr float kRowStep = 55;
constexpr float kFirstRowY = 520;
constexpr float kRowWidth = 860;

// Columns are centre offsets in a row that runs from -430 to 430: rank covers -412 to -292, flag
// -275 to -215, name -190 to 220 and wins 220 to 420. The name box ends exactly where the wins box
// starts, so widening either makes them overlap.
UILeaderboard::Row MakeRow(GameObject& card, const std::string& name, float y) {
  UILeaderboard::Row row;
  GameObject& root = MakeRect(&card, name, {kRowWidth, kRowHeight}, {0, y});
  GameObject& bg = MakeShape(root, "Background", {kRowWidth, kRowHeight}, {}, kCreamDark, 14);
  row.root = &root;
  row.background = bg.GetComponent<engine::ui::Image>();
  engine::ui::Text& rank = MakeText(root, "Rank", "", {-352, 0}, kFontSmall, kInk, {120, kRowHeight}, true);
  rank.alignment = engine::ui::TextAnchor::MiddleLeft;
  row.rank = &rank;
  engine::ui::Image& flag =
      engine::ui::MakeImage(&root, "Flag", {{0.5f, 0.5f}, {60, 40}, {-245, 0}}, "", /*preserveAspect=*/true);
  auto& country = root.AddComponent<UICountry>();
  country.countryImage = &flag;
  row.flag = &country;
  engine::ui::Text& player = MakeText(root, "Name", "", {15, 0}, kFontSmall, kInk, {410, kRowHeight});
  player.alignment = engine::ui::TextAnchor::MiddleLeft;
  player.wrap = false;
  player.bestFit = true;
  row.name = &player;
  engine::ui::Text& wins = MakeText(root, "Wins", "", {320, 0}, kFontSmall, kInk, {200, kRowHeight}, true);
  wins.alignment = engine::ui::TextAnchor::MiddleRight;
  row.wins = &wins;
  root.SetActive(false);
  return row;
}

}  // namespace

UILeaderboard& BuildLeaderboardScreen() {
  engine::BuildScope scope;  // fields are set before Awake
  GameObject& canvas = MakeCanvas("LeaderboardCanvas", kLeaderboardCanvasOrder);
  auto& board = canvas.AddComponent<UILeaderboard>();
  // Only this child is switched off at the end; the board component sits on the canvas above it
  // and so stays active while the panel is hidden.
  GameObject& panel = MakeFill(canvas, "LeaderboardPanel");
  engine::ui::MakeBackdrop(&panel, "Dim", kDim);
  GameObject& card = MakePanel(panel, "Card", {kCardWidth + 40, kCardHeight}, {0, 0});
  MakePieceX(card, "X", 44, {-150, kCardHeight / 2 - 70});
  MakePieceO(card, "O", 48, {150, kCardHeight / 2 - 70}, kPieceO, kCream);
  MakeText(card, "Title", GameStrings::MSG_LEADERBOARD_TITLE, {0, kCardHeight / 2 - 140}, kFontHeading, kAccent,
           {860, 100}, true);
  board.subtitle = &MakeText(card, "Subtitle", GameStrings::MSG_LEADERBOARD_SUBTITLE, {0, kCardHeight / 2 - 225},
                             kFontSmall, kInkSoft, {860, 80});
  engine::ui::Text& status = MakeText(card, "Status", "", {0, 250}, kFontBody, kInk, {760, 260});
  status.wrap = true;
  board.status = &status;

  // Ranked rows go in first, at y 520, 465, 410 and so on. The player's own row is pushed after
  // them, so its index is kTopRows; keep this order.
  for (int i = 0; i < UILeaderboard::kTopRows; ++i)
    board.rows.push_back(MakeRow(card, "Row" + std::to_string(i + 1), kFirstRowY - kRowStep * float(i)));
  // The dots sit 6 units above the place of one more ranked row. If kTopRows were ten, that would
  // be 520 - 550 + 6 = -24, with the own row at -76.
  const float gapY = kFirstRowY - kRowStep * float(UILeaderboard::kTopRows) + 6;
  GameObject& gap = MakeText(card, "Gap", "\xE2\x80\xA2 \xE2\x80\xA2 \xE2\x80\xA2", {0, gapY}, kFontSmall, kInkSoft,
                             {400, 40}).gameObject();
  gap.SetActive(false);
  board.gap = &gap;
  board.rows.push_back(MakeRow(card, "OwnRow", gapY - 52));

  engine::ui::Button& close =
      MakeButton(card, "CloseButton", "CLOSE", {0, -kCardHeight / 2 + 84}, ButtonKind::Primary, kSmallButtonSize);
  engine::ui::Button& retry = MakeButton(card, "RetryButton", "RETRY", {0, -kCardHeight / 2 + 214},
                                         ButtonKind::Secondary, kSmallButtonSize);
  retry.gameObject().SetActive(false);
  Ref<UILeaderboard> ref = &board;
  close.AddListener([ref] {
    if (ref) ref->OnClickCloseButton();
  });
  retry.AddListener([ref] {
    if (ref) ref->OnClickRetryButton();
  });
  board.closeButton = &close.gameObject();
  board.retryButton = &retry.gameObject();

  auto& tween = card.AddComponent<engine::TweenScale>();
  tween.from = {0.0f, 0.0f};
  tween.to = {1.0f, 1.0f};
  // Puts the card at scale zero now, so that it does not appear at full size before the opening
  // tween runs.
  tween.Sample(0.0f);
  board.tween = &tween;
  board.panel = &panel;
  board.rowColor = kCreamDark;
  board.rowAltColor = kCream;
  board.mineColor = kGold;
  board.textColor = kInk;
  board.mineTextColor = kInk;
  panel.SetActive(false);
  return board;
}

std::shared_ptr<GamesKit> MakeDesktopGamesKit(const NetworkSettings& settings) {
  const auto name = [] {
    auto* data = PersistentData::Instance();
    return data ? data->GetMyUserName() : std::string();
  };
  // The local kit is handed in as the fallback. The name and country callbacks look PersistentData
  // up on each call and give an empty string while it does not exist.
  auto kit = std::make_shared<ServerGamesKit>(ServerGamesKit::BaseUrlFor(settings.EndpointUrl()),
                                              [] { return PersistentData::GetMyPlayerKey(); }, name,
                                              std::make_shared<LocalGamesKit>());
  kit->playerCountry = [] {
    auto* data = PersistentData::Instance();
    const std::string code = data ? data->GetMyContryCode() : std::string();
    return code == "-1" ? std::string() : code;  // no flag while the country is unknown
  };
  return kit;
}
