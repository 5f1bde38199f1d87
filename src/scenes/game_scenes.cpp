// The two game scenes: a wooden 10 x 10 board with its cells, pieces, marker
// and winning line, both players' cards with the score between them, the
// turn time-out, the tap-to-start overlay, the exit-match button and the
// game-over dialog. Both scenes share one layout; the multiplayer one adds the
// end-of-play OK button.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/game_strings.hpp"
#include "core/game_types.hpp"
#include "engine/tween.hpp"
#include "engine/ui/ui.hpp"
#include "engine/ui/widgets.hpp"
#include "match/board_art.hpp"
#include "match/board_frame.hpp"
#include "match/match_effects.hpp"
#include "match/multi_player_controller.hpp"
#include "match/multi_player_ui_controller.hpp"
#include "match/single_player_controller.hpp"
#include "match/single_player_ui_controller.hpp"
#include "scenes/menu_scene_singletons.hpp"
#include "scenes/scenes.hpp"
#include "scenes/style.hpp"
#include "dialogs/ui_country.hpp"
#include "menu/ui_keys.hpp"

using engine::GameObject;
using engine::Ref;
using engine::Vec2;
using namespace engine::ui;
using namespace style;

namespace {

// ---- layout (canvas centre at 0, 0; y up)
constexpr float kTopBarY = 960 - 130;
constexpr float kCardY = 560;
constexpr Vec2 kCardSize{390, 270};
constexpr float kCardX = 315;
constexpr float kBoardY = -195;
// The board frame's units: 105 per cell, grid 1050 across. It is shown a
// little smaller so its wooden rim fits the 1080-wide canvas.
constexpr float kBoardScale = 0.905f;
constexpr float kGridHalf = 525.0f;
constexpr float kRim = 40.0f;
// The cell centres run from -475 to 470 across and 475 to -470 down, so the
// grid's centre sits half a step off the frame's origin.
constexpr Vec2 kGridCentre{-2.5f, 2.5f};
constexpr float kPieceSize = 90.0f;

// Hides the decoration behind a text while the text is empty (the time-out badge).
class ShowWhileText : public engine::Component {
 public:
  Ref<Text> text;
  Ref<GameObject> decoration;

 protected:
  void Update() override {
    Text* t = text.get();
    GameObject* d = decoration.get();
    if (t && d && d->activeSelf() == t->text.empty()) d->SetActive(!t->text.empty());
  }
};

// ---- landscape
// The board frame's full size (rim included) in its own units.
constexpr float kBoardOuter = 2 * (kGridHalf + kRim);
// Canvas units kept clear around the board in a landscape window (its
// shadow falls into the lower one).
constexpr float kLandscapeMargin = 70.0f;
// The column right of the board is laid out for this width; it is shown up
// to 1.2 times as large where there is room, and the board gives way before
// the column would shrink below 0.85 times.
constexpr float kColumnWidth = 1120.0f;
constexpr float kColumnMaxScale = 1.2f;
constexpr float kColumnMinScale = 0.85f;
// Heights in the column's design (y up from the window's middle): the
// header, the cards and score, the connection strip, the review bar with
// the undo button and the SHOW RESULT button at its place.
constexpr float kColumnTopY = 700;
constexpr float kColumnCardY = 330;
constexpr float kColumnBannerY = 10;
constexpr float kColumnControlsY = -560;

// Places the match screen for the window's shape. Portrait keeps the places
// the builder gave. A window wider than tall gets the board at the left at
// nearly its full height, the overlays over it, and the header, cards,
// score and controls in a column to its right. It follows every resize
// before the next tap is routed; nothing else about the match changes.
class MatchLayout : public engine::Component {
 public:
  enum class Role {
    Board,    // the board itself: grown to the height, cells on whole pixels
    OnBoard,  // over the board and grown with it (its overlays)
    AtBoard,  // centred over the board across, at its own size and height
    Column,   // in the column, at `columnAt` of the column's design
  };

  void Add(GameObject& go, Role role, Vec2 columnAt = {}, bool scaled = true) {
    entries_.push_back({&go, role, go.transform().localPosition, go.transform().localScale, columnAt, scaled});
  }

  bool landscape() const { return landscape_; }

  void Apply() {
    Ui* ui = Ui::Current();
    landscape_ = ui && ui->graphics().IsLandscape();
    if (!landscape_) {
      for (const Entry& e : entries_) {
        GameObject* go = e.go.get();
        if (!go) continue;
        go->transform().localPosition = e.portraitAt;
        if (e.scaled) go->transform().localScale = e.portraitScale;
      }
      return;
    }
    const Graphics& g = ui->graphics();
    const Rect window = g.WindowRect();  // centred on the canvas centre
    const float px = g.Scale();
    const float halfW = window.w * 0.5f;

    // As high as the window allows while the column keeps its least size,
    // then down to whole pixels per cell so every grid line is evenly spaced.
    float scale = std::min((window.h - 2 * kLandscapeMargin) / kBoardOuter,
                           (window.w - kLandscapeMargin - kColumnMinScale * kColumnWidth) / kBoardOuter);
    const float cellPx = std::max(1.0f, std::floor(105.0f * scale * px + 1e-3f));
    scale = cellPx / (105.0f * px);
    const float outer = kBoardOuter * scale;
    const Vec2 rimCentre{-halfW + kLandscapeMargin + outer * 0.5f, 0.0f};
    Vec2 boardAt{rimCentre.x - kGridCentre.x * scale, rimCentre.y - kGridCentre.y * scale};
    // The grid's top left corner a quarter pixel past a whole one (canvas y
    // runs down): each line, of an odd or even width, then rounds onto the
    // same pixel grid and no cell comes out a pixel wider than another.
    const Vec2 corner = g.CanvasToPixel({kCanvasWidth * 0.5f + boardAt.x + (kGridCentre.x - kGridHalf) * scale,
                                         kCanvasHeight * 0.5f - boardAt.y - (kGridCentre.y + kGridHalf) * scale});
    auto snap = [](float v) { return std::round(v - 0.25f) + 0.25f - v; };
    boardAt.x += snap(corner.x) / px;
    boardAt.y -= snap(corner.y) / px;
    const Vec2 rim{boardAt.x + kGridCentre.x * scale, boardAt.y + kGridCentre.y * scale};

    const float boardRight = rimCentre.x + outer * 0.5f;
    const float columnCentre = (boardRight + halfW) * 0.5f;
    const float columnScale = std::min(kColumnMaxScale, (halfW - boardRight) / kColumnWidth);
    const float grow = scale / kBoardScale;
    const Vec2 portraitRim{kGridCentre.x * kBoardScale, kBoardY + kGridCentre.y * kBoardScale};

    for (const Entry& e : entries_) {
      GameObject* go = e.go.get();
      if (!go) continue;
      Vec2 at = e.portraitAt;
      float k = 1.0f;
      switch (e.role) {
        case Role::Board:
          at = boardAt;
          k = scale / kBoardScale;
          break;
        case Role::OnBoard:
          at = {rim.x + (e.portraitAt.x - portraitRim.x) * grow, rim.y + (e.portraitAt.y - portraitRim.y) * grow};
          k = grow;
          break;
        case Role::AtBoard:
          at = {rim.x + e.portraitAt.x, e.portraitAt.y};
          break;
        case Role::Column:
          at = {columnCentre + e.columnAt.x * columnScale, e.columnAt.y * columnScale};
          k = columnScale;
          break;
      }
      go->transform().localPosition = at;
      if (e.scaled) go->transform().localScale = {e.portraitScale.x * k, e.portraitScale.y * k};
    }
  }

 protected:
  void Awake() override {
    if (Ui* ui = Ui::Current()) resized_ = ui->onResize.Add([this] { Apply(); });
  }
  void OnDestroy() override { resized_.Reset(); }

 private:
  struct Entry {
    Ref<GameObject> go;
    Role role;
    Vec2 portraitAt;
    Vec2 portraitScale;
    Vec2 columnAt;
    bool scaled;
  };
  std::vector<Entry> entries_;
  engine::Subscription resized_;
  bool landscape_ = false;
};

template <class C, class M>
void Bind(Button& button, C& target, M method) {
  Ref<C> ref = &target;
  button.AddListener([ref, method] {
    if (C* c = ref.get()) (c->*method)();
  });
}

ShapeGraphic& MakeArt(GameObject& parent, std::string_view name, Vec2 size, Vec2 offset, ShapeGraphic::Shape shape,
                      Color color, float stroke = 0.2f) {
  GameObject& go = MakeRect(&parent, name, size, offset);
  auto& art = go.AddComponent<ShapeGraphic>();
  art.shape = shape;
  art.color = color;
  art.stroke = stroke;
  return art;
}

engine::Prefab PiecePrefab(bool isX) {
  return engine::Prefab(isX ? "PieceX" : "PieceO", [isX](GameObject& root) {
    root.AddComponent<RectTransform>().Place({0.5f, 0.5f}, {kPieceSize, kPieceSize});
    auto& art = root.AddComponent<ShapeGraphic>();
    art.shape = isX ? ShapeGraphic::Shape::PieceX : ShapeGraphic::Shape::PieceO;
    art.color = isX ? kPieceX : kPieceO;
    art.stroke = isX ? 0.21f : 0.19f;
    root.AddComponent<PopScale>();
  });
}

// Everything the two match components are wired to.
struct Parts {
  GameObject* canvas = nullptr;
  MatchLayout* layout = nullptr;
  GameObject* pieceParent = nullptr;
  RectTransform* winLine = nullptr;
  RectTransform* lastMoveFlag = nullptr;
  std::vector<Button*> cells;
  std::vector<CellData*> cellData;

  Text* name[2]{};
  UICountry* country[2]{};
  GameObject* turn[2]{};
  ShapeGraphic* piece[2]{};
  GameObject* opens[2]{};
  GameObject* openerNotice = nullptr;
  Text* openerNoticeText = nullptr;
  Text* wins[2]{};
  Text* turnTimeOut = nullptr;
  Button* exitMatch = nullptr;
  Button* tapToStart = nullptr;

  GameObject* dialog = nullptr;
  engine::TweenScale* dialogTween = nullptr;
  GameObject* fade = nullptr;
  Text* result = nullptr;
  Text* resultWinCount = nullptr;
  Button* exitButton = nullptr;
  Button* retryButton = nullptr;
  Button* okButton = nullptr;
  GameObject* reviewBar = nullptr;
  Text* reviewText = nullptr;
  Button* reviewSteps[4]{};  // first, back, forward, last

  GameObject* banner = nullptr;
  Text* bannerText = nullptr;
  GameObject* notice = nullptr;
  Text* noticeText = nullptr;
  Button* noticeMenu = nullptr;
  RectTransform* occupiedFlash = nullptr;
  Text* overlayHint = nullptr;
  GameObject* waiting = nullptr;
  Text* waitingText = nullptr;
  Text* detail = nullptr;
  Text* note = nullptr;
  Text* winsCaption = nullptr;
  Button* viewBoard = nullptr;
  Button* showResult = nullptr;
  Confetti* celebration = nullptr;
  ShapeGraphic* clockRing = nullptr;
  PopScale* clockPulse = nullptr;
};

void BuildBoard(GameObject& canvas, Parts& p) {
  GameObject& board = MakeRect(&canvas, "Board", {0, 0}, {0, kBoardY});
  board.transform().localScale = {kBoardScale, kBoardScale};
  p.layout->Add(board, MatchLayout::Role::Board);

  // Dark rim with a soft shadow, a lighter bevel, then the grain.
  const float outer = 2 * (kGridHalf + kRim);
  GameObject& rim = MakeRect(&board, "Rim", {outer, outer}, kGridCentre);
  auto& rimImg = rim.AddComponent<Image>();
  rimImg.SetSolid(Color::Hex(0x7A4A26), 34);
  rimImg.outlineColor = Color::Hex(0x4A2A14);
  rimImg.outlineWidth = 6;
  rimImg.shadowColor = Color{0, 0, 0, 150};
  rimImg.shadowOffset = {0, -22};
  rimImg.shadowSoftness = 44;
  rimImg.raycastTarget = false;
  MakeShape(board, "Bevel", {outer - 22, outer - 22}, kGridCentre, Color::Hex(0x9A6335), 26);

  GameObject& surface = MakeRect(&board, "Surface", {2 * kGridHalf + 26, 2 * kGridHalf + 26}, kGridCentre);
  surface.AddComponent<WoodGraphic>();

  GameObject& grid = MakeRect(&board, "Grid", {2 * kGridHalf, 2 * kGridHalf}, kGridCentre);
  auto& lines = grid.AddComponent<GridGraphic>();
  lines.cells = 10;
  lines.lineWidth = 3.0f;
  lines.edgeWidth = 6.0f;
  lines.color = MatchArt::kGridLine;
  lines.edgeColor = Color::Hex(0x5A3A1E, 230);

  // The cells take the taps; everything drawn above them lets taps through.
  GameObject& cells = MakeRect(&board, "Cells", {0, 0});
  for (int row = 0; row < 10; ++row) {
    for (int col = 0; col < 10; ++col) {
      GameObject& cell = MakeRect(&cells, "Cell_" + std::to_string(row) + "_" + std::to_string(col), {105, 105},
                                  CellCentre(row, col));
      auto& hit = cell.AddComponent<Image>();
      hit.SetSolid(Color{255, 255, 255, 0});
      auto& data = cell.AddComponent<CellData>();
      data.x = row;
      data.y = col;
      auto& button = cell.AddComponent<Button>();
      button.pressedScale = 1.0f;
      p.cells.push_back(&button);
      p.cellData.push_back(&data);
    }
  }

  p.pieceParent = &MakeRect(&board, "Pieces", {0, 0});

  ShapeGraphic& flag = MakeArt(board, "LastMoveFlag", {102, 102}, {0, 0}, ShapeGraphic::Shape::MarkerRing,
                               MatchArt::kMarker, 0.075f);
  flag.shadow = false;
  flag.gameObject().SetActive(false);
  p.lastMoveFlag = flag.gameObject().GetComponent<RectTransform>();

  ShapeGraphic& line = MakeArt(board, "WinLine", {0, 0}, {0, 0}, ShapeGraphic::Shape::Capsule, kGold);
  line.outlineColor = Color::Hex(0x6B3E12);
  line.outline = 22.0f;
  line.shadow = false;
  line.glowColor = Color::Hex(0xFFF0B8, 220);
  line.bleed = 18.0f;
  line.gameObject().SetActive(false);
  p.winLine = line.gameObject().GetComponent<RectTransform>();

  // A tap on a taken cell: a red ring that fades at once.
  ShapeGraphic& taken = MakeArt(board, "OccupiedFlash", {100, 100}, {0, 0}, ShapeGraphic::Shape::MarkerRing,
                                kAccent, 0.09f);
  taken.shadow = false;
  taken.gameObject().AddComponent<engine::ui::CanvasGroup>();
  taken.gameObject().AddComponent<FlashFade>().duration = 0.35f;
  taken.gameObject().SetActive(false);
  p.occupiedFlash = taken.gameObject().GetComponent<RectTransform>();

  // The overlay covers the board until the player is ready.
  GameObject& overlay = MakeRect(&canvas, "TapToStart", {outer * kBoardScale, outer * kBoardScale},
                                 {kGridCentre.x * kBoardScale, kBoardY + kGridCentre.y * kBoardScale});
  auto& dim = overlay.AddComponent<Image>();
  dim.SetSolid(Color::Hex(0x1A0E06, 150), 30);
  p.layout->Add(overlay, MatchLayout::Role::OnBoard);
  p.tapToStart = &overlay.AddComponent<Button>();
  p.tapToStart->pressedScale = 1.0f;
  GameObject& pill = MakeShape(overlay, "Pill", {700, 170}, {0, 20}, kCream, 85);
  pill.GetComponent<Image>()->shadowColor = Color{0, 0, 0, 120};
  pill.GetComponent<Image>()->shadowSoftness = 30;
  Text& tap = MakeText(pill, "Label", "TAP TO START", {0, 0}, 76, kAccent, {640, 120}, true);
  tap.wrap = false;
  tap.bestFit = true;
  Text& hint = MakeText(overlay, "Hint", "Five in a row wins", {0, -130}, kFontBody, kTitle, {900, 70});
  hint.shadowColor = Color{0, 0, 0, 140};
  hint.wrap = false;
  hint.bestFit = true;
  p.overlayHint = &hint;

  // After the local tap, until the server starts the match; it lets taps through.
  GameObject& waiting = MakeShape(canvas, "WaitingForOpponent", {900, 130},
                                  {kGridCentre.x * kBoardScale, kBoardY + kGridCentre.y * kBoardScale}, kCream, 65);
  waiting.GetComponent<Image>()->shadowColor = Color{0, 0, 0, 120};
  waiting.GetComponent<Image>()->shadowSoftness = 30;
  p.waitingText = &MakeText(waiting, "Label", "", {0, 0}, kFontBody, kInk, {840, 100}, true);
  p.waitingText->wrap = false;
  p.waitingText->bestFit = true;
  waiting.SetActive(false);
  p.waiting = &waiting;
  p.layout->Add(waiting, MatchLayout::Role::OnBoard);
}

// One player's card; `side` 0 is the left (first player), 1 the right.
void BuildPlayerCard(GameObject& canvas, Parts& p, int side) {
  const float dir = side == 0 ? -1.0f : 1.0f;
  const Vec2 at{dir * kCardX, kCardY};
  const std::string n = side == 0 ? "01" : "02";

  // The turn indicator frames the card in gold (drawn behind it) and hangs a tag below it.
  GameObject& turn = MakeRect(&canvas, "PlayerTurn" + n, {kCardSize.x + 36, kCardSize.y + 36}, at);
  ShapeGraphic& glow = MakeArt(turn, "Glow", {kCardSize.x + 36, kCardSize.y + 36}, {0, 0},
                               ShapeGraphic::Shape::MarkerRing, kGold, 0.05f);
  glow.shadow = false;
  GameObject& tag = MakeShape(turn, "Tag", {190, 52}, {0, -kCardSize.y / 2 - 40}, kGold, 26);
  Text& tagText = MakeText(tag, "Label", "TURN", {0, 0}, 32, kInk, {170, 48}, true);
  tagText.wrap = false;
  turn.SetActive(false);
  p.turn[side] = &turn;
  const Vec2 columnAt{at.x, kColumnCardY};
  p.layout->Add(turn, MatchLayout::Role::Column, columnAt);

  GameObject& card = MakePanel(canvas, "Player" + n, kCardSize, at);
  p.layout->Add(card, MatchLayout::Role::Column, columnAt);
  // The flag's own outline frames it, so a missing flag leaves no empty box.
  GameObject& flagGo = MakeRect(&card, "Flag", {138, 92}, {0, 62});
  auto& flagImg = flagGo.AddComponent<Image>();
  flagImg.ClearSprite();
  flagImg.raycastTarget = false;
  flagImg.outlineColor = kWoodDark;
  flagImg.outlineWidth = 5;

  Text& name = MakeText(card, "Name", "", {0, -30}, 46, kInk, {kCardSize.x - 40, 64}, true);
  name.wrap = false;
  name.bestFit = true;
  name.singleLine = true;
  Text& countryName = MakeText(card, "CountryName", "", {0, -88}, 30, kInkSoft, {kCardSize.x - 40, 44});
  countryName.wrap = false;
  countryName.bestFit = true;

  auto& country = card.AddComponent<UICountry>();
  country.countryImage = &flagImg;
  country.countryName = &countryName;
  p.name[side] = &name;
  p.country[side] = &country;

  ShapeGraphic& piece = MakeArt(card, "Piece", {72, 72}, {-dir * (kCardSize.x / 2 - 58), 78},
                                side == 0 ? ShapeGraphic::Shape::PieceX : ShapeGraphic::Shape::PieceO,
                                side == 0 ? kPieceX : kPieceO);
  piece.gameObject().SetActive(false);
  p.piece[side] = &piece;

  // Who makes the first move of this match: a tag on the card's top edge.
  GameObject& opens = MakeShape(canvas, "PlayerOpens" + n, {170, 46}, {at.x, at.y + kCardSize.y / 2 + 6}, kAccent, 23);
  if (auto* img = opens.GetComponent<Image>()) img->raycastTarget = false;
  Text& opensText = MakeText(opens, "Label", "OPENS", {0, 0}, 28, kOnAccent, {160, 42}, true);
  opensText.wrap = false;
  opens.SetActive(false);
  p.opens[side] = &opens;
  p.layout->Add(opens, MatchLayout::Role::Column, {at.x, kColumnCardY + kCardSize.y / 2 + 6});

  // Side 1 is always the local player's card.
  if (side == 0) {
    GameObject& you = MakeShape(card, "YouTag", {120, 54}, {-kCardSize.x / 2 + 78, kCardSize.y / 2 - 48}, kAccent, 27);
    Text& label = MakeText(you, "Label", "YOU", {0, 0}, 32, kOnAccent, {110, 48}, true);
    label.wrap = false;
  }
}

void BuildHeader(GameObject& canvas, Parts& p, bool multiplayer) {
  p.exitMatch = &MakeBackButton(canvas, "ExitMatchButton", {kBackButtonX, kTopBarY});
  Text& title = MakeTitle(canvas, "Title", multiplayer ? "ONLINE MATCH" : "VS COMPUTER", {0, kTopBarY});
  title.fontSize = 64;
  p.layout->Add(p.exitMatch->gameObject(), MatchLayout::Role::Column, {kBackButtonX, kColumnTopY});
  p.layout->Add(title.gameObject(), MatchLayout::Role::Column, {0, kColumnTopY});

  BuildPlayerCard(canvas, p, 0);
  BuildPlayerCard(canvas, p, 1);

  // The score between the cards.
  GameObject& score = MakeRect(&canvas, "Score", {220, 260}, {0, kCardY + 10});
  p.layout->Add(score, MatchLayout::Role::Column, {0, kColumnCardY + 10});
  Text& caption = MakeText(score, "Caption", "WINS", {0, 90}, 32, kTitle, {200, 50}, true);
  caption.wrap = false;
  p.wins[0] = &MakeText(score, "WinCount01", "0", {-58, 10}, 84, kOnAccent, {100, 110}, true);
  MakeText(score, "Dash", "-", {0, 14}, 70, kTitle, {40, 100}, true);
  p.wins[1] = &MakeText(score, "WinCount02", "0", {58, 10}, 84, kOnAccent, {100, 110}, true);
  for (Text* t : p.wins) {
    t->shadowColor = Color{0, 0, 0, 130};
    t->shadowOffset = {0, -5};
    t->wrap = false;
    t->bestFit = true;
  }

  // Turn time-out: a clock badge that shows while the server counts.
  GameObject& clock = MakeRect(&score, "TimeOut", {120, 120}, {0, -90});
  GameObject& badge = MakeRect(&clock, "Badge", {120, 120});
  auto& disc = badge.AddComponent<ShapeGraphic>();
  disc.shape = ShapeGraphic::Shape::Disc;
  disc.color = kCream;
  MakeArt(badge, "Ring", {104, 104}, {0, 0}, ShapeGraphic::Shape::PieceO, kAccent, 0.07f).shadow = false;
  p.turnTimeOut = &MakeText(clock, "TurnTimeOut", "", {0, 0}, 52, kInk, {96, 80}, true);
  p.turnTimeOut->wrap = false;
  p.turnTimeOut->bestFit = true;
  auto& show = clock.AddComponent<ShowWhileText>();
  show.text = p.turnTimeOut;
  show.decoration = &badge;
  p.clockRing = badge.GetChild(0)->GetComponent<ShapeGraphic>();
  p.clockPulse = &clock.AddComponent<PopScale>();
  p.clockPulse->from = 1.3f;
  p.clockPulse->duration = 0.35f;
}

void BuildGameOverDialog(Parts& p, bool multiplayer) {
  GameObject& canvas = MakeCanvas("GameOverCanvas", kDialogCanvasOrder - 10);
  p.fade = &MakeFill(canvas, "GameOverFade");
  auto& dim = p.fade->AddComponent<Image>();
  dim.SetSolid(kDim);
  p.fade->SetActive(false);

  GameObject& dialog = MakePanel(canvas, "GameOverDialog", {860, 880}, {0, 40});
  p.dialog = &dialog;
  // The game's little board sits on the dialog's top edge.
  MakeLogoBoard(dialog, "Badge", 170, {0, 440});
  p.result = &MakeText(dialog, "Result", "", {0, 285}, kFontTitle, kAccent, {780, 150}, true);
  p.result->wrap = false;
  p.result->bestFit = true;
  p.detail = &MakeText(dialog, "Detail", "", {0, 180}, kFontBody, kInk, {780, 70});
  p.detail->wrap = false;
  p.detail->bestFit = true;
  MakeShape(dialog, "Ribbon", {700, 10}, {0, 120}, kCreamDark, 5);
  p.winsCaption = &MakeText(dialog, "WinsCaption", "WINS", {0, 70}, kFontSmall, kInkSoft, {700, 50}, true);
  p.winsCaption->wrap = false;
  p.winsCaption->bestFit = true;
  p.resultWinCount = &MakeText(dialog, "WinCount", "", {0, -10}, 96, kInk, {600, 120}, true);
  p.resultWinCount->wrap = false;
  p.note = &MakeText(dialog, "Note", "", {0, -110}, kFontSmall, kSecondary, {780, 56}, true);
  p.note->wrap = false;
  p.note->bestFit = true;

  constexpr float kButtonsY = -225;
  p.exitButton = &MakeButton(dialog, "ExitButton", "EXIT", {-190, kButtonsY}, ButtonKind::Light, kSmallButtonSize);
  p.retryButton = &MakeButton(dialog, "RetryButton", "RETRY", {190, kButtonsY}, ButtonKind::Primary, kSmallButtonSize);
  if (multiplayer) {
    p.okButton = &MakeButton(dialog, "OkButton", "OK", {0, kButtonsY}, ButtonKind::Primary, kSmallButtonSize);
    p.okButton->gameObject().SetActive(false);
  }
  p.viewBoard = &MakeButton(dialog, "ViewBoardButton", "VIEW BOARD", {0, -355}, ButtonKind::Secondary, {420, 96});

  auto& tween = dialog.AddComponent<engine::TweenScale>();
  tween.from = {0.0f, 0.0f};
  tween.to = {1.0f, 1.0f};
  tween.Sample(0.0f);
  p.dialogTween = &tween;
  dialog.SetActive(false);
  // Its scale belongs to the tween.
  p.layout->Add(dialog, MatchLayout::Role::AtBoard, {}, false);

  // Over the board while the dialog steps aside.
  p.showResult = &MakeButton(canvas, "ShowResultButton", "SHOW RESULT", {0, -845}, ButtonKind::Primary, {520, 110});
  p.showResult->gameObject().SetActive(false);
  p.layout->Add(p.showResult->gameObject(), MatchLayout::Role::Column, {0, kColumnControlsY - 45});

  // A win's confetti flies over everything, taking no taps.
  GameObject& confetti = MakeRect(&canvas, "Celebration", {0, 0}, {0, 200});
  p.layout->Add(confetti, MatchLayout::Role::AtBoard);
  p.celebration = &confetti.AddComponent<Confetti>();
  confetti.SetActive(false);
}

// The connection state over the match: a strip above the board while a drop
// is being repaired or the opponent is away, and a card that ends a lost match.
void BuildConnectionState(Parts& p) {
  GameObject& canvas = MakeCanvas("ConnectionCanvas", kDialogCanvasOrder - 5);
  // Just below the board, clear of the cards, their turn tags and the result button.
  GameObject& banner = MakeShape(canvas, "ConnectionBanner", {1020, 80}, {0, -756}, kInk.WithAlpha(230), 40);
  banner.GetComponent<Image>()->raycastTarget = false;
  p.bannerText = &MakeText(banner, "Text", "", {0, 0}, 36, kTitle, {960, 70}, true);
  p.bannerText->wrap = false;
  p.bannerText->bestFit = true;
  banner.SetActive(false);
  p.banner = &banner;
  p.layout->Add(banner, MatchLayout::Role::Column, {0, kColumnBannerY});

  GameObject& notice = MakeFill(canvas, "ConnectionNotice");
  auto& dim = notice.AddComponent<Image>();
  dim.SetSolid(kDim);  // the board under it takes no taps
  GameObject& card = MakePanel(notice, "Card", {860, 520}, {0, kBoardY + 40});
  p.layout->Add(card, MatchLayout::Role::OnBoard, {}, false);
  MakePieceO(card, "LinkA", 80, {-62, 170}, kAccent, kCream);
  MakePieceO(card, "LinkB", 80, {62, 170}, kInkSoft, kCream);
  p.noticeText = &MakeText(card, "Text", "", {0, 30}, kFontBody, kInk, {760, 150}, true);
  p.noticeMenu = &MakeButton(card, "MenuButton", GameStrings::TEXT_MAIN_MENU, {0, -160}, ButtonKind::Primary, {520, 130});
  notice.SetActive(false);
  p.notice = &notice;
}

Parts BuildGameScene(bool multiplayer) {
  // A game scene started on its own (tests, a direct start) still gets its dialogs.
  PlaceDialogSingletons();
  Parts p;
  GameObject& canvas = MakeCanvas("GameCanvas", kSceneCanvasOrder);
  p.canvas = &canvas;
  p.layout = &canvas.AddComponent<MatchLayout>();
  MakeBackground(canvas);
  BuildBoard(canvas, p);
  BuildHeader(canvas, p, multiplayer);
  BuildGameOverDialog(p, multiplayer);

  // The review steps around the SHOW RESULT button while the board is viewed.
  GameObject& bar = MakeRect(&canvas, "ReviewBar", {1080, 230}, {0, -800});
  p.reviewText = &MakeText(bar, "Step", "", {0, 55}, 36, kTitle, {900, 50}, true);
  p.reviewText->wrap = false;
  const char* labels[4] = {"|<", "<", ">", ">|"};
  const char* names[4] = {"First", "Back", "Forward", "Last"};
  const float xs[4] = {-465, -335, 335, 465};
  for (int i = 0; i < 4; ++i)
    p.reviewSteps[i] = &MakeButton(bar, names[i], labels[i], {xs[i], -45}, ButtonKind::Light, {115, 110});
  bar.SetActive(false);
  p.reviewBar = &bar;
  p.layout->Add(bar, MatchLayout::Role::Column, {0, kColumnControlsY});

  // "<name> opens", over the board for a moment at each match start.
  GameObject& notice = MakePanel(canvas, "OpenerNotice", {760, 150}, {0, kBoardY});
  notice.GetComponent<Image>()->raycastTarget = false;  // taps go through to the board
  p.openerNoticeText = &MakeText(notice, "Text", "", {0, 0}, 56, kInk, {700, 110}, true);
  p.openerNoticeText->wrap = false;
  p.openerNoticeText->bestFit = true;
  notice.SetActive(false);
  p.openerNotice = &notice;
  p.layout->Add(notice, MatchLayout::Role::OnBoard);

  BuildConnectionState(p);
  p.layout->Apply();
  return p;
}

template <class Screen>
void WireScreen(Screen& ui, const Parts& p) {
  ui.playerName01 = p.name[0];
  ui.playerCountry01 = p.country[0];
  ui.playerTurn01 = p.turn[0];
  ui.playerName02 = p.name[1];
  ui.playerCountry02 = p.country[1];
  ui.playerTurn02 = p.turn[1];
  ui.winCount01Text = p.wins[0];
  ui.winCount02Text = p.wins[1];
  ui.gameOverDialog = p.dialog;
  ui.gameOverDialogTween = p.dialogTween;
  ui.gameOverDialogFade = p.fade;
  ui.gameOverResultText = p.result;
  ui.gameOverResultWinCountText = p.resultWinCount;
  ui.tapToStart = &p.tapToStart->gameObject();
  ui.turnTimeOut = p.turnTimeOut;
  ui.exitMatchButton = p.exitMatch;
  ui.playerPiece01 = p.piece[0];
  ui.playerPiece02 = p.piece[1];
  ui.connectionBanner = p.banner;
  ui.connectionBannerText = p.bannerText;
  ui.connectionNotice = p.notice;
  ui.connectionNoticeText = p.noticeText;
  Bind(*p.noticeMenu, ui, &Screen::OnClickConnectionNoticeMenu);
  ui.playerOpens01 = p.opens[0];
  ui.playerOpens02 = p.opens[1];
  ui.openerNotice = p.openerNotice;
  ui.openerNoticeText = p.openerNoticeText;
  ui.gameOverDetailText = p.detail;
  ui.gameOverNoteText = p.note;
  ui.gameOverWinsCaption = p.winsCaption;
  ui.waitingForOpponent = p.waiting;
  ui.waitingText = p.waitingText;
  ui.overlayHint = p.overlayHint;
  ui.showResultButton = &p.showResult->gameObject();
  ui.celebration = p.celebration;
  ui.turnTimeOutRing = p.clockRing;
  ui.turnTimeOutPulse = p.clockPulse;

  Bind(*p.tapToStart, ui, &Screen::OnClickTapToStart);
  Bind(*p.exitMatch, ui, &Screen::OnClickExitMatchButton);
  Bind(*p.retryButton, ui, &Screen::OnClickRetryButton);
  Bind(*p.exitButton, ui, &Screen::OnClickExitGameButton);
  Bind(*p.viewBoard, ui, &Screen::OnClickViewBoard);
  Bind(*p.showResult, ui, &Screen::OnClickShowResult);

  // Escape: back to the result from the board, then the dialog's way out
  // (EXIT, or OK at the end of play), else the exit-match button. Closing the
  // window asks first.
  auto& keys = p.canvas->AddComponent<UIKeys>();
  keys.confirmClose = true;
  Ref<Screen> screen = &ui;
  keys.escapeFirst = [screen] {
    if (!screen || !screen->IsViewingBoard()) return false;
    screen->OnClickShowResult();
    return true;
  };
  Ref<GameObject> dialog = p.dialog;
  Ref<Button> exitGame = p.exitButton, ok = p.okButton, exitMatch = p.exitMatch;
  keys.escapeTarget = [dialog, exitGame, ok, exitMatch]() -> Button* {
    if (dialog && dialog->activeSelf()) {
      if (ok && ok->gameObject().activeSelf()) return ok.get();
      return exitGame.get();
    }
    return exitMatch.get();
  };
}

template <class Controller>
void WireController(Controller& c, const Parts& p) {
  c.winLine = p.winLine;
  c.lastMoveFlag = p.lastMoveFlag;
  c.pieceParent = p.pieceParent;
  c.reviewBar = p.reviewBar;
  c.reviewText = p.reviewText;
  // Viewing the board after a result is the review; showing the result ends it.
  Bind(*p.viewBoard, c, &Controller::StartReview);
  Bind(*p.showResult, c, &Controller::EndReview);
  Bind(*p.reviewSteps[0], c, &Controller::ReviewFirst);
  Bind(*p.reviewSteps[1], c, &Controller::ReviewBack);
  Bind(*p.reviewSteps[2], c, &Controller::ReviewForward);
  Bind(*p.reviewSteps[3], c, &Controller::ReviewLast);
  c.pieceXPrefab = PiecePrefab(true);
  c.pieceOPrefab = PiecePrefab(false);
  c.occupiedFlash = p.occupiedFlash;
  Ref<Controller> ref = &c;
  for (std::size_t i = 0; i < p.cells.size(); ++i) {
    Ref<CellData> cell = p.cellData[i];
    p.cells[i]->AddListener([ref, cell] {
      if (ref && cell) ref->OnSelect(*cell);
    });
  }
}

}  // namespace

void BuildMultiPlayerGameScene() {
  Parts p = BuildGameScene(true);
  GameObject* match = GameObject::Create("Match");
  auto& controller = match->AddComponent<MultiPlayerController>();
  auto& ui = p.canvas->AddComponent<MultiPlayerUIController>();
  controller.uiController = &ui;
  ui.controller = &controller;
  WireController(controller, p);
  WireScreen(ui, p);
  ui.gameOverDialogExitButton = &p.exitButton->gameObject();
  ui.gameOverDialogRetryButton = &p.retryButton->gameObject();
  ui.gameOverDialogOkButton = &p.okButton->gameObject();
  Bind(*p.okButton, ui, &MultiPlayerUIController::OnClickOKEndGameButton);
}

void BuildSinglePlayerGameScene() {
  Parts p = BuildGameScene(false);
  GameObject* match = GameObject::Create("Match");
  auto& controller = match->AddComponent<SinglePlayerController>();
  auto& ui = p.canvas->AddComponent<SinglePlayerUIController>();
  controller.uiController = &ui;
  ui.controller = &controller;
  WireController(controller, p);
  WireScreen(ui, p);
  // Take-back, below the board; hidden until the server offers it.
  Button& undo = MakeButton(*p.canvas, "UndoButton", "UNDO (3)", {0, -850}, ButtonKind::Light, kSmallButtonSize);
  undo.gameObject().SetActive(false);
  p.layout->Add(undo.gameObject(), MatchLayout::Role::Column, {0, kColumnControlsY - 50});
  p.layout->Apply();
  ui.undoButton = &undo;
  ui.undoLabel = undo.gameObject().GetComponentInChildren<Text>(true);
  Bind(undo, ui, &SinglePlayerUIController::OnClickUndoButton);
}
