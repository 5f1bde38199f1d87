// The match screen in a window wider than tall: the board at the left at
// nearly the window's height, the cards and controls beside it, taps that
// land on the cell under them, and a live switch between the two layouts.
#include <cmath>

#include "match/single_player_ui_controller.hpp"
#include "match_fixture.hpp"

namespace matchtest {
namespace {

using engine::ui::Rect;

constexpr const char* kRim = "GameCanvas/Board/Rim";
constexpr const char* kGrid = "GameCanvas/Board/Grid";
// What sits beside the board in landscape.
constexpr const char* kBeside[] = {"GameCanvas/Title",     kExitMatch,          "GameCanvas/Player01",
                                   "GameCanvas/Player02",  "GameCanvas/Score",  "GameCanvas/UndoButton",
                                   "GameCanvas/ReviewBar", "GameOverCanvas/ShowResultButton"};

bool Inside(const Rect& inner, const Rect& outer) {
  constexpr float e = 0.5f;
  return inner.x >= outer.x - e && inner.y >= outer.y - e && inner.x + inner.w <= outer.x + outer.w + e &&
         inner.y + inner.h <= outer.y + outer.h + e;
}

class LandscapeMatch : public MatchTest {
 protected:
  engine::ui::TestDriver::Options DriverOptions() const override {
    engine::ui::TestDriver::Options o;
    o.width = width;
    o.height = height;
    return o;
  }

  Rect Window() const { return d->ui().graphics().WindowRect(); }
  bool Landscape() const { return d->ui().graphics().IsLandscape(); }

  // The canvas point at the middle of cell (row, col) as the grid is drawn:
  // where a player's finger would go, not where the cell object says it is.
  engine::Vec2 CellPoint(int row, int col) const {
    const Rect g = d->CanvasRect(kGrid);
    return {g.x + (col + 0.5f) * g.w / 10.0f, g.y + (row + 0.5f) * g.h / 10.0f};
  }

  // Taps cell (row, col) where it is drawn; true when the local player's
  // piece landed there (and the computer has answered).
  ::testing::AssertionResult PlaceAt(int row, int col) {
    if (!PumpUntil([&] { return sp().IsMyTurn(); })) return ::testing::AssertionFailure() << "never my turn";
    const std::size_t moves = sp().Moves().size();
    d->TapAt(CellPoint(row, col));
    if (!PumpUntil([&] { return sp().Moves().size() >= moves + 2 || sp().IsGameOver(); }))
      return ::testing::AssertionFailure() << "no move for the tap on " << row << "," << col;
    const match::PlayedMove& mine = sp().Moves()[moves];
    if (mine.x != row || mine.y != col || mine.type != sp().Model().OwnPiece())
      return ::testing::AssertionFailure() << "the tap on " << row << "," << col << " placed " << mine.x << ","
                                           << mine.y << " type " << mine.type;
    return ::testing::AssertionSuccess();
  }

  // A free cell near the wanted one (the computer may have taken it).
  std::pair<int, int> Free(int row, int col) {
    const Gomoku* board = sp().board();
    for (int i = 0; i < 100; ++i) {
      const int r = (row + i / 10) % 10, c = (col + i) % 10;
      if (!board || board->At(r, c) == 0) return {r, c};
    }
    return {row, col};
  }

  // The landscape layout's promises for the current window.
  void ExpectLandscapeLayout() {
    ASSERT_TRUE(Landscape());
    const Rect win = Window(), rim = d->CanvasRect(kRim);
    EXPECT_GE(rim.h, 0.85f * win.h) << "the board is " << rim.h / win.h << " of the window's height";
    EXPECT_TRUE(Inside(rim, win));
    EXPECT_LT(rim.x + rim.w / 2, win.x + win.w / 2) << "the board is not at the left";
    // Every cell a whole number of pixels, so the grid lines are evenly spaced.
    const float cellPx = d->CanvasRect(kGrid).w / 10.0f * d->ui().graphics().Scale();
    EXPECT_NEAR(cellPx, std::round(cellPx), 1e-3f);
    for (const char* path : kBeside) {
      GameObject* go = d->Find(path);
      ASSERT_NE(go, nullptr) << path;
      const Rect r = d->CanvasRect(path);
      EXPECT_TRUE(Inside(r, win)) << path << " leaves the window";
      EXPECT_GE(r.x, rim.x + rim.w) << path << " overlaps the board";
    }
  }

  int width = 1280;
  int height = 720;
};

TEST_F(LandscapeMatch, TheBoardFillsTheHeightAndTapsLandOnTheCellUnderThem) {
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  ASSERT_NO_FATAL_FAILURE(ExpectLandscapeLayout());
  // The overlay covers exactly the board.
  const Rect overlay = d->CanvasRect(kOverlay), rim = d->CanvasRect(kRim);
  EXPECT_NEAR(overlay.x, rim.x, 1.0f);
  EXPECT_NEAR(overlay.w, rim.w, 1.0f);
  EXPECT_NEAR(overlay.h, rim.h, 1.0f);
  ASSERT_TRUE(d->Tap(kOverlay));
  d->RunFor(2.2);  // the opener notice has gone
  // The corners lie outside the portrait canvas's 1080 units.
  EXPECT_LT(CellPoint(0, 0).x, 0.0f);
  const int cells[][2] = {{0, 0}, {9, 9}, {0, 9}, {9, 0}, {4, 6}};
  for (const auto& c : cells) {
    const auto [row, col] = Free(c[0], c[1]);
    ASSERT_TRUE(PlaceAt(row, col));
    if (sp().IsGameOver()) break;
  }
}

// Resized and turned in the middle of a match, at phone and desktop sizes.
class ResizedMatch : public LandscapeMatch, public ::testing::WithParamInterface<std::pair<int, int>> {
 protected:
  ResizedMatch() {
    width = GetParam().first;
    height = GetParam().second;
  }
};

TEST_P(ResizedMatch, KeepsTheBoardAndSwitchesLayoutsBackAndForth) {
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  ASSERT_FALSE(Landscape());
  // The portrait places, to be found again exactly.
  const char* watched[] = {"GameCanvas/Board", kRim, kGrid, kOverlay, "GameCanvas/Title", kExitMatch,
                           "GameCanvas/Player01", "GameCanvas/Player02", "GameCanvas/Score", kTurn01,
                           "GameCanvas/UndoButton", "GameCanvas/ReviewBar", kDialog,
                           "ConnectionCanvas/ConnectionBanner"};
  std::vector<Rect> portrait;
  for (const char* path : watched) portrait.push_back(d->CanvasRect(path));
  ASSERT_TRUE(d->Tap(kOverlay));
  d->RunFor(2.2);
  ASSERT_TRUE(PlaceAt(Free(2, 2).first, Free(2, 2).second));

  auto piecesNow = [&] {
    std::vector<engine::Vec2> at;
    GameObject* pieces = d->Find(kPieces);
    for (std::size_t i = 0; i < pieces->childCount(); ++i) at.push_back(pieces->GetChild(i)->transform().localPosition);
    return at;
  };
  const std::vector<engine::Vec2> before = piecesNow();
  const Rect marker = d->CanvasRect(kMarker);
  const float portraitBoard = d->CanvasRect(kRim).h;

  // Turned: the other layout at once, before the next frame's taps.
  d->Resize(height, width);
  ASSERT_NO_FATAL_FAILURE(ExpectLandscapeLayout());
  EXPECT_GT(d->CanvasRect(kRim).h, 1.4f * portraitBoard);
  EXPECT_EQ(piecesNow(), before) << "the pieces moved on the board";
  EXPECT_TRUE(d->IsActive(kMarker));
  // The marker grew with the board, and is still over its cell.
  const Rect grown = d->CanvasRect(kMarker);
  EXPECT_GT(grown.w, marker.w * 1.4f);
  ASSERT_TRUE(PlaceAt(Free(7, 3).first, Free(7, 3).second));

  // And back: every place as it was.
  d->Resize(width, height);
  ASSERT_FALSE(Landscape());
  for (std::size_t i = 0; i < std::size(watched); ++i) {
    const Rect now = d->CanvasRect(watched[i]);
    EXPECT_EQ(now.x, portrait[i].x) << watched[i];
    EXPECT_EQ(now.y, portrait[i].y) << watched[i];
    EXPECT_EQ(now.w, portrait[i].w) << watched[i];
    EXPECT_EQ(now.h, portrait[i].h) << watched[i];
  }
  EXPECT_EQ(piecesNow().size(), before.size() + 2);
  ASSERT_TRUE(PlaceAt(Free(5, 8).first, Free(5, 8).second));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResizedMatch,
                         ::testing::Values(std::pair{540, 960}, std::pair{1080, 1920}, std::pair{720, 1000}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// A notice over the match takes every tap in the window, beside the board too.
TEST_F(LandscapeMatch, TheConnectionNoticeCoversTheWholeWindow) {
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  ASSERT_TRUE(d->Tap(kOverlay));
  d->RunFor(2.2);
  ASSERT_TRUE(PumpUntil([&] { return sp().IsMyTurn(); }));
  auto* ui = d->Find("GameCanvas")->GetComponent<SinglePlayerUIController>();
  ui->ShowConnectionNotice("The connection to the server was lost.");
  d->Step();
  // Its card sits over the board.
  const Rect card = d->CanvasRect("ConnectionCanvas/ConnectionNotice/Card"), rim = d->CanvasRect(kRim);
  EXPECT_TRUE(Inside(card, rim));
  const std::size_t moves = sp().Moves().size();
  const Rect exit = d->CanvasRect(kExitMatch);
  for (engine::Vec2 p : {CellPoint(0, 0), CellPoint(9, 0), engine::Vec2{exit.x + exit.w / 2, exit.y + exit.h / 2}}) {
    GameObject* hit = d->ui().HitTest(p);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->name(), "ConnectionNotice");
    EXPECT_FALSE(d->TapAt(p)) << "a tap went through the notice";
  }
  d->RunFor(0.5);
  EXPECT_EQ(sp().Moves().size(), moves);
}

}  // namespace
}  // namespace matchtest
