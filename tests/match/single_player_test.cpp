// The single-player game scene end to end against the server's AI.
#include "core/game_record.hpp"
#include "match/single_player_ui_controller.hpp"
#include "match_fixture.hpp"

namespace matchtest {
namespace {


// Local moves: an open row in the middle first, then any free cell nearby.
bool PlayOneMove(engine::ui::TestDriver& d, std::vector<std::pair<int, int>>& plan) {
  while (!plan.empty()) {
    auto [row, col] = plan.front();
    plan.erase(plan.begin());
    const std::size_t before = d.Find(kPieces)->childCount();
    d.Tap(CellPath(row, col));
    if (d.Find(kPieces)->childCount() == before + 1) return true;  // the cell was free
  }
  return false;
}

class SinglePlayerTest : public MatchTest {
 protected:
  // Plays the local side (an open row first, then any free cell) until a result.
  void PlayToResult() {
    std::vector<std::pair<int, int>> plan;
    for (int col = 2; col <= 7; ++col) plan.push_back({4, col});
    for (int row = 0; row < 10; ++row)
      for (int col = 0; col < 10; ++col) plan.push_back({row, col});
    while (!sp().IsGameOver()) {
      ASSERT_TRUE(PumpUntil([&] { return sp().IsGameOver() || sp().IsMyTurn(); }));
      if (sp().IsGameOver()) break;
      const std::size_t before = PieceCount();
      ASSERT_TRUE(PlayOneMove(*d, plan));
      ASSERT_TRUE(PumpUntil([&] { return sp().IsGameOver() || PieceCount() >= before + 2; }));
    }
  }
};

TEST_F(SinglePlayerTest, MatchAgainstTheAiToAResultThenRetryClearsOnlyOnTheNewMatchReport) {
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  EXPECT_EQ(d->TextOf("GameCanvas/Player01/Name"), "Solo");
  ASSERT_TRUE(d->Tap(kOverlay));
  EXPECT_FALSE(d->IsActive(kOverlay));
  // Who opens: a notice over the board and the tag on the opener's card; the
  // notice leaves as soon as a piece lands, so nothing is placed under it.
  constexpr const char* kOpenerNotice = "GameCanvas/OpenerNotice";
  ASSERT_TRUE(PumpUntil([&] { return d->IsActive(kOpenerNotice); }));
  EXPECT_EQ(d->TextOf("GameCanvas/OpenerNotice/Text"), "Solo opens");
  EXPECT_TRUE(d->IsActive(kOpens01));
  ASSERT_TRUE(PumpUntil([&] { return sp().IsMyTurn(); }));
  ASSERT_TRUE(d->Tap(CellPath(4, 2)));
  EXPECT_EQ(PieceCount(), 1u);
  EXPECT_FALSE(d->IsActive(kOpenerNotice));
  EXPECT_TRUE(d->IsActive(kOpens01));
  ASSERT_TRUE(PumpUntil([&] { return PieceCount() >= 2; })) << "the AI never answered";

  std::vector<std::pair<int, int>> plan;
  for (int col = 3; col <= 7; ++col) plan.push_back({4, col});
  for (int row = 0; row < 10; ++row)
    for (int col = 0; col < 10; ++col) plan.push_back({row, col});

  bool sawLocalSide = false;
  while (!sp().IsGameOver()) {
    ASSERT_TRUE(PumpUntil([&] { return sp().IsGameOver() || sp().IsMyTurn(); })) << "neither a turn nor a result";
    if (sp().IsGameOver()) break;
    // Side 1 is the local player's, whatever piece it plays.
    sawLocalSide = sawLocalSide || (d->IsActive(kTurn01) && !d->IsActive(kTurn02));
    const std::size_t before = PieceCount();
    ASSERT_TRUE(PlayOneMove(*d, plan));
    // The AI answers (or the match ends).
    ASSERT_TRUE(PumpUntil([&] { return sp().IsGameOver() || PieceCount() >= before + 2; }));
  }
  EXPECT_TRUE(sawLocalSide);

  // Whatever the result, its dialog and sound come 2 s later.
  d->RunFor(2.1);
  ASSERT_TRUE(d->IsActive(kDialog));
  const std::string result = d->TextOf(kResult);
  ASSERT_FALSE(Effects().empty());
  const std::string lastEffect = Effects().back();
  if (result == "YOU WIN") {
    EXPECT_EQ(lastEffect, "sounds/game_win.wav");
  } else if (result == "YOU LOST") {
    EXPECT_EQ(lastEffect, "sounds/game_lose.wav");
  } else {
    EXPECT_EQ(result, "GAME DRAW");
    EXPECT_EQ(lastEffect, "sounds/game_draw.wav");
  }
  const std::size_t pieces = PieceCount();
  ASSERT_GT(pieces, 0u);
  d->RunFor(0.6);

  // Retry: the dialog shrinks away and "newMatch" goes out, but the finished
  // match stays on the board until the server's new-match report.
  ASSERT_TRUE(d->Tap(kRetryButton));
  ASSERT_TRUE(PumpUntil([&] { return !d->IsActive(kDialog); }));
  EXPECT_EQ(PieceCount(), pieces);
  EXPECT_FALSE(d->IsActive(kOverlay));
  EXPECT_TRUE(sp().IsGameOver());
  ASSERT_TRUE(PumpUntil([&] { return d->IsActive(kOverlay); })) << "no new-match report";
  d->Step();
  EXPECT_EQ(PieceCount(), 0u);
  EXPECT_FALSE(d->IsActive(kWinLine));
  EXPECT_FALSE(d->IsActive(kMarker));
  EXPECT_FALSE(sp().IsGameOver());
  EXPECT_TRUE(d->IsInteractable(kExitMatch));

  // The next match starts from the overlay; the AI opens it.
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_TRUE(PumpUntil([&] { return PieceCount() == 1; })) << "the second match never started";
  EXPECT_TRUE(d->IsActive(kMarker));
}

int ShownPieces(engine::ui::TestDriver& d) {
  int n = 0;
  GameObject* pieces = d.Find(kPieces);
  for (std::size_t i = 0; i < pieces->childCount(); ++i) n += pieces->GetChild(i)->activeSelf() ? 1 : 0;
  return n;
}

// After a result: the match is kept in the game folder, and the review steps
// through it move by move with the winning line only at the end.
TEST_F(SinglePlayerTest, ReviewStepsThroughTheFinishedMatchWhichIsKept) {
  const auto before = GameStore().List().size();
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_NO_FATAL_FAILURE(PlayToResult());
  const int total = static_cast<int>(sp().Moves().size());
  d->RunFor(2.1);
  ASSERT_TRUE(d->IsActive(kDialog));

  const auto kept = GameStore().List();
  ASSERT_EQ(kept.size(), std::min<std::size_t>(before + 1, 200));
  const GameRecord& r = kept.front().record;
  EXPECT_EQ(static_cast<int>(r.moves.size()), total);
  EXPECT_EQ(r.playerX, "Solo");
  EXPECT_NE(r.result, GameRecord::Result::Unfinished);
  for (int i = 0; i < total; ++i) EXPECT_EQ(r.moves[i].row, sp().Moves()[i].x);

  ASSERT_TRUE(d->Tap("GameOverCanvas/GameOverDialog/ViewBoardButton"));
  EXPECT_FALSE(d->IsActive(kDialog));
  EXPECT_TRUE(d->IsActive("GameCanvas/ReviewBar"));
  EXPECT_EQ(d->TextOf("GameCanvas/ReviewBar/Step").rfind("Move " + std::to_string(total) + " of " + std::to_string(total), 0), 0u);
  const bool won = r.result != GameRecord::Result::Draw;
  EXPECT_EQ(d->IsActive(kWinLine), won);
  ASSERT_TRUE(d->Tap("GameCanvas/ReviewBar/First"));
  EXPECT_EQ(ShownPieces(*d), 0);
  EXPECT_FALSE(d->IsActive(kWinLine));
  EXPECT_EQ(d->TextOf("GameCanvas/ReviewBar/Step"), "Move 0 of " + std::to_string(total));
  ASSERT_TRUE(d->Tap("GameCanvas/ReviewBar/Back"));
  EXPECT_EQ(sp().ReviewStep(), 0) << "no step before the first";
  ASSERT_TRUE(d->Tap("GameCanvas/ReviewBar/Forward"));
  ASSERT_TRUE(d->Tap("GameCanvas/ReviewBar/Forward"));
  EXPECT_EQ(ShownPieces(*d), 2);
  EXPECT_EQ(d->TextOf("GameCanvas/ReviewBar/Step"),
            "Move 2 of " + std::to_string(total) + "  " + GameRecord::CellName(r.moves[1].row, r.moves[1].col));
  ASSERT_TRUE(d->Tap("GameCanvas/ReviewBar/Last"));
  EXPECT_EQ(ShownPieces(*d), total);
  EXPECT_EQ(d->IsActive(kWinLine), won);
  ASSERT_TRUE(d->Tap("GameOverCanvas/ShowResultButton"));
  EXPECT_TRUE(d->IsActive(kDialog));
  EXPECT_FALSE(d->IsActive("GameCanvas/ReviewBar"));
}

// The server offers take-backs; the button shows how many are left and works
// only on the player's turn once the player has a move on the board.
TEST_F(SinglePlayerTest, UndoButtonTakesBackTheMoveAndTheReply) {
  constexpr const char* kUndo = "GameCanvas/UndoButton";
  constexpr const char* kUndoLabel = "GameCanvas/UndoButton/Label";
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  ASSERT_TRUE(nm->UndoOffered());
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_TRUE(PumpUntil([&] { return sp().IsMyTurn(); }));
  EXPECT_TRUE(d->IsActive(kUndo));
  EXPECT_EQ(d->TextOf(kUndoLabel), "UNDO (3)");
  EXPECT_FALSE(d->IsInteractable(kUndo)) << "nothing to take back yet";

  ASSERT_TRUE(d->Tap(CellPath(4, 4)));
  ASSERT_TRUE(PumpUntil([&] { return PieceCount() == 2 && sp().IsMyTurn(); })) << "no reply";
  EXPECT_TRUE(d->IsInteractable(kUndo));
  ASSERT_TRUE(d->Tap(kUndo));
  ASSERT_TRUE(PumpUntil([&] { return nm->UndoLeft() == 2; })) << "no undo report";
  d->Step();
  EXPECT_EQ(PieceCount(), 0u);
  EXPECT_EQ(sp().Moves().size(), 0u);
  EXPECT_EQ(sp().board()->At(4, 4), 0);
  EXPECT_EQ(d->TextOf(kUndoLabel), "UNDO (2)");
  EXPECT_FALSE(d->IsInteractable(kUndo));
  // Play goes on from the emptied board, on the same cell.
  ASSERT_TRUE(d->Tap(CellPath(4, 4)));
  ASSERT_TRUE(PumpUntil([&] { return PieceCount() == 2 && sp().IsMyTurn(); }));
  EXPECT_EQ(sp().Moves().size(), 2u);
}

// "Confirm moves": the first tap shows a ghost, a tap elsewhere moves it, a
// second tap on the same cell places the piece; taken cells and the
// computer's turn leave everything as it was.
TEST_F(SinglePlayerTest, ConfirmMovesGuardsTheFirstTap) {
  constexpr const char* kGhost = "GameCanvas/Board/Ghost";
  PersistentData::confirmMovesEnable = true;
  struct Restore {
    ~Restore() { PersistentData::confirmMovesEnable = false; }
  } restore;
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  ASSERT_TRUE(d->Tap(kOverlay));
  ASSERT_TRUE(PumpUntil([&] { return sp().IsMyTurn(); }));

  ASSERT_TRUE(d->Tap(CellPath(4, 4)));
  d->RunFor(0.2);
  EXPECT_EQ(PieceCount(), 0u) << "a first tap places nothing";
  ASSERT_TRUE(sp().GhostCell());
  EXPECT_EQ(*sp().GhostCell(), std::make_pair(4, 4));
  EXPECT_TRUE(d->IsActive(kGhost));

  ASSERT_TRUE(d->Tap(CellPath(5, 6)));
  d->RunFor(0.2);
  EXPECT_EQ(PieceCount(), 0u);
  EXPECT_EQ(*sp().GhostCell(), std::make_pair(5, 6)) << "a tap elsewhere moves the ghost";

  ASSERT_TRUE(d->Tap(CellPath(5, 6)));
  EXPECT_EQ(PieceCount(), 1u) << "the second tap on the ghost places the piece";
  EXPECT_FALSE(sp().GhostCell());
  EXPECT_FALSE(d->IsActive(kGhost));
  ASSERT_TRUE(PumpUntil([&] { return PieceCount() == 2 && sp().IsMyTurn(); })) << "the move went to the server";

  // A tap on a taken cell shows no ghost.
  const auto& moves = sp().Moves();
  ASSERT_EQ(moves.size(), 2u);
  ASSERT_TRUE(d->Tap(CellPath(moves[1].x, moves[1].y)));
  EXPECT_FALSE(sp().GhostCell());
  EXPECT_EQ(PieceCount(), 2u);

  // Off, a single tap plays at once.
  PersistentData::confirmMovesEnable = false;
  ASSERT_TRUE(d->Tap(CellPath(0, 0)));
  EXPECT_EQ(PieceCount(), 3u);
}

// Reports raised directly in a real single-player room.
TEST_F(SinglePlayerTest, GameOverTableHasNoEndOfPlayAndNoLeaderboard) {
  ASSERT_NO_FATAL_FAILURE(StartSinglePlayer());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  PersistentData::totalWinCount = 5;
  const std::string me = nm->MyId();
  ASSERT_FALSE(me.empty());

  struct Case {
    GAME_EVENTS e;
    std::string winner;
    const char* result;
    const char* sound;
  };
  const Case cases[] = {
      {GAME_EVENTS::WIN_LOST, me, "YOU WIN", "sounds/game_win.wav"},
      {GAME_EVENTS::WIN_LOST, "the-ai", "YOU LOST", "sounds/game_lose.wav"},
      {GAME_EVENTS::GAME_DRAW, "", "GAME DRAW", "sounds/game_draw.wav"},
      {GAME_EVENTS::END_GAME, me, "", "sounds/game_draw.wav"},
  };
  // Side 1 is the local player's, side 2 the AI's.
  NetworkManager::OnTurnChangeEvent.Raise(me);
  EXPECT_TRUE(d->IsActive(kTurn01));
  EXPECT_FALSE(d->IsActive(kTurn02));
  NetworkManager::OnTurnChangeEvent.Raise("the-ai");
  EXPECT_FALSE(d->IsActive(kTurn01));
  EXPECT_TRUE(d->IsActive(kTurn02));

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("result '") + c.result + "'");
    kit->ClearCalls();
    NetworkManager::OnGameOverEvent.Raise(c.e, c.winner, Vec2(2, 3), Vector3(-1, -1, -1));
    EXPECT_TRUE(sp().IsGameOver());
    d->RunFor(2.1);
    ASSERT_TRUE(d->IsActive(kDialog));
    EXPECT_EQ(d->TextOf(kResult), c.result);
    EXPECT_EQ(d->TextOf(kResultWinCount), "2 - 3");
    ASSERT_FALSE(Effects().empty());
    EXPECT_EQ(Effects().back(), c.sound);
    EXPECT_TRUE(kit->calls().empty()) << "nothing goes to the leaderboard: " << testing::PrintToString(kit->calls());
    EXPECT_EQ(PersistentData::totalWinCount, 5);
    // The scene's buttons stay as built: exit and retry.
    EXPECT_TRUE(d->IsActive(kExitButton));
    EXPECT_TRUE(d->IsActive(kRetryButton));
    ASSERT_TRUE(d->Tap(kRetryButton));
    d->RunFor(0.3);
    EXPECT_FALSE(d->IsActive(kDialog));
  }

  // The overlay is not guarded: a tap always sends "readyToStart". A
  // new-match report on an empty board leaves it empty and shows the overlay.
  auto* screen = d->Find("GameCanvas")->GetComponent<SinglePlayerUIController>();
  screen->OnClickTapToStart();
  EXPECT_FALSE(d->IsActive(kOverlay));
  NetworkManager::OnNewMatchEvent.Raise(1);
  d->Step();
  EXPECT_TRUE(d->IsActive(kOverlay));
  EXPECT_EQ(PieceCount(), 0u);
  EXPECT_FALSE(sp().IsGameOver());
}

}  // namespace
}  // namespace matchtest
