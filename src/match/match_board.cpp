#include "match/match_board.hpp"

#include "core/game_record.hpp"
#include "core/game_strings.hpp"
#include "core/game_types.hpp"
#include "match/board_frame.hpp"
#include "match/match_effects.hpp"
#include "match/match_screen.hpp"
#include "network/network_manager.hpp"
#include "services/persistent_data.hpp"
#include "services/sound_controller.hpp"
#include "core/debug_log.hpp"
#include "dialogs/ui_dialog_manager.hpp"

namespace {
// The board frame has ten cells a side.
constexpr int kBoardCells = 10;

const char* FaultText(match::MoveReport r) {
  switch (r) {
    case match::MoveReport::OffBoard:
      return "off the board";
    case match::MoveReport::UnknownPiece:
      return "with an unknown piece type";
    case match::MoveReport::Repeated:
      return "repeating a move";
    default:
      return "on a taken cell";
  }
}
}  // namespace

bool LocalPlaysSecond() {
  const auto* nm = NetworkManager::Instance();
  return nm && match::PlaysSecond(nm->MyId(), {nm->FirstPlayer().Id, 0}, {nm->SecondPlayer().Id, 0});
}

void MatchBoardController::OnEnable() {
  // Same order in both scenes; OnDisable drops them in that order too.
  subscriptions_.push_back(NetworkManager::OnStartGameEvent.Add([this](std::string id) { OnStartGame(id); }));
  subscriptions_.push_back(NetworkManager::OnTurnChangeEvent.Add([this](std::string id) { OnTurnChange(id); }));
  subscriptions_.push_back(NetworkManager::OnGameOverEvent.Add(
      [this](GAME_EVENTS e, std::string winner, engine::Vec2 winCount, Vector3 winPosition) {
        // The vectors carry integers; truncation toward zero gets them back.
        OnGameOver(e, winner, static_cast<int>(winCount.x), static_cast<int>(winCount.y),
                   static_cast<int>(winPosition.x), static_cast<int>(winPosition.y), static_cast<int>(winPosition.z));
      }));
  subscriptions_.push_back(NetworkManager::OnLeaveRoomEvent.Add([this] { OnLeaveRoom(); }));
  subscriptions_.push_back(NetworkManager::OnPlayerMoveEvent.Add(
      [this](std::string senderId, int px, int py, int type) { OnPlayerMove(senderId, px, py, type); }));
  subscriptions_.push_back(NetworkManager::OnTurnTimeOutEvent.Add([this](int timeOut) { OnUpdateTurnTimeout(timeOut); }));
  subscriptions_.push_back(NetworkManager::OnMatchRestoredEvent.Add([this](const MatchSnapshot& s) { Restore(s); }));
  SubscribeMore(subscriptions_);
}

void MatchBoardController::OnDisable() {
  for (auto& s : subscriptions_) s.Reset();
  subscriptions_.clear();
}

void MatchBoardController::Start() {
  model_.NewBoard();
  started_ = true;
  // A match resumed after a restart: the scene was loaded for it.
  if (auto* nm = NetworkManager::Instance())
    if (nm->TakeRestoredMatch()) restoreOnFirstFrame_ = true;
}

void MatchBoardController::Update() {
  if (!restoreOnFirstFrame_) return;
  // After every Start of the scene, so the screen's own set-up comes first.
  restoreOnFirstFrame_ = false;
  if (auto* dm = UIDialogManager::Instance()) dm->HideMessageDialog();
  if (auto* nm = NetworkManager::Instance(); nm && nm->HoldsRoom()) Restore(nm->CurrentMatch());
}

void MatchBoardController::OnDestroy() {
  // Leaving the scene leaves the room; during shut-down the session may be gone already.
  if (auto* nm = NetworkManager::Instance()) nm->LeaveRoom();
}

void MatchBoardController::SyncSeats() const {
  const auto* nm = NetworkManager::Instance();
  if (!nm) {
    model_.SetSeats({}, {}, {});
    return;
  }
  const Player& a = nm->FirstPlayer();
  const Player& b = nm->SecondPlayer();
  model_.SetSeats(nm->MyId(), {a.Id, a.PieceType}, {b.Id, b.PieceType});
}

bool MatchBoardController::IsMyTurn() const { return Model().IsMyTurn(); }

MatchBoardController::Outcome MatchBoardController::OutcomeOf(match::Result result) {
  switch (result) {
    case match::Result::Win:
      return {GameStrings::MSG_GAME_WIN, 1};
    case match::Result::Loss:
      return {GameStrings::MSG_GAME_LOST, 0};
    case match::Result::Draw:
      return {GameStrings::MSG_GAME_DRAW, 2};
    case match::Result::Ended:
      return {GameStrings::MSG_END_GAME, 2};
    case match::Result::None:
      break;
  }
  return {std::string(), 2};
}

void MatchBoardController::OnTap(int x, int y) {
  if (!PersistentData::confirmMovesEnable) return SendMove(x, y);
  const match::LocalMove check = started_ ? Model().CheckLocalMove(x, y) : match::LocalMove::GameOver;
  // A taken or off-board cell gets its usual answer.
  if (check == match::LocalMove::Occupied || check == match::LocalMove::OffBoard) return SendMove(x, y);
  if (check != match::LocalMove::Accepted) return;
  if (ghostCell_ && *ghostCell_ == std::make_pair(x, y)) {
    ClearGhost();
    SendMove(x, y);
    return;
  }
  engine::GameObject* pieces = pieceParent.get();
  if (!ghost_ && pieces && pieces->parent()) {
    // Beside the pieces, not among them: the pieces are the board's record.
    const int piece = LocalPieceType();
    ghost_ = (piece == static_cast<int>(PIECE_TYPE::PIECE_X) ? pieceXPrefab : pieceOPrefab).Instantiate(pieces->parent());
    if (ghost_) {
      ghost_->SetName("Ghost");
      if (auto* art = ghost_->GetComponent<engine::ui::Graphic>()) art->color.a = 110;
    }
  }
  if (!ghost_) return;
  ghost_->SetActive(true);
  ghost_->transform().localPosition = CellCentre(x, y);
  ghostCell_ = std::make_pair(x, y);
}

void MatchBoardController::ClearGhost() {
  ghostCell_.reset();
  if (ghost_) ghost_->SetActive(false);
}

void MatchBoardController::SendMove(int x, int y) {
  if (connectionLost_ || !started_) return;
  SyncSeats();
  const match::LocalMove result = model_.PlayLocalMove(x, y);
  // A taken cell answers every tap during play, whoever's turn it is.
  if (result == match::LocalMove::Occupied) ShowOccupied(x, y);
  if (result != match::LocalMove::Accepted) return;
  const int piece = model_.OwnPiece();
  if (auto* sound = SoundController::Instance()) sound->PlayDrawSound(piece);
  DrawPiece(x, y, piece);
  HideLastMoveFlag();
  unconfirmed_ = LocalMove{x, y, piece};
  // While the link is down the move waits for the rejoin (see Restore).
  if (auto* nm = NetworkManager::Instance(); nm && !nm->IsReconnecting()) nm->SendMove(x, y, piece);
}

void MatchBoardController::SendReadyToStart() {
  if (auto* nm = NetworkManager::Instance()) nm->SendReadyToStart();
}

void MatchBoardController::OnStartGame(const std::string& startTurn) {
  if (auto* screen = Screen()) {
    screen->EnableExitMatchButton(true);
    screen->OnMatchStarted();
  }
  model_.SetGameOver(false);
  // The turn first: a side is read from the model's turn.
  OnTurnChange(startTurn);
  // The first move alternates from match to match; say whose it is.
  if (auto* screen = Screen()) {
    const auto* nm = NetworkManager::Instance();
    std::string name;
    if (nm && SameId(startTurn, nm->FirstPlayer().Id)) name = nm->FirstPlayer().Name;
    if (nm && SameId(startTurn, nm->SecondPlayer().Id)) name = nm->SecondPlayer().Name;
    if (!name.empty()) screen->ShowOpener(TurnSide(startTurn), name);
  }
}

void MatchBoardController::OnTurnChange(const std::string& currentTurnId) {
  SyncSeats();
  if (!model_.OnTurnReport(currentTurnId)) ClearGhost();
  if (auto* screen = Screen()) screen->UpdateTurn(TurnSide(currentTurnId));
}

void MatchBoardController::OnUpdateTurnTimeout(int timeOut) {
  if (auto* screen = Screen()) screen->UpdateTurnTimeout(timeOut);
}

void MatchBoardController::OnPlayerMove(const std::string& senderId, int px, int py, int type) {
  if (!started_) return;
  SyncSeats();
  const match::MoveReport report = model_.OnMoveReport(senderId, px, py, type);
  // The server's echo of the local move: that piece was drawn at tap time.
  if (report == match::MoveReport::OwnEcho) {
    if (unconfirmed_ && unconfirmed_->x == px && unconfirmed_->y == py) unconfirmed_.reset();
    return;
  }
  // Only a move that fits the board is drawn: a faulty or hostile server must
  // not put pieces off the board, over others, or pile objects up by repeating.
  if (report != match::MoveReport::Placed) {
    ++dropped_;
    if (dropped_ <= 10 || dropped_ % 1000 == 0)  // a flood leaves a trace, not one line per report
      DebugLog::LogWarning(std::string("Dropped a move report ") + FaultText(report) + " (" +
                           std::to_string(dropped_) + " so far)");
    return;
  }
  if (auto* sound = SoundController::Instance()) sound->PlayDrawSound(type);
  unconfirmed_.reset();  // the turn went round: our last move was taken
  DrawPiece(px, py, type);
  ShowLastMoveFlag(px, py);
}

void MatchBoardController::OnLeaveRoom() {
  const auto* nm = NetworkManager::Instance();
  if (!nm || connectionLost_) return;
  const RoomEnd end = nm->LastRoomEnd();
  // Our own leave, or the room closing after the server ended play: nothing to tell.
  if (end == RoomEnd::LeftByClient || end == RoomEnd::None || IsEndedForGood()) return;
  connectionLost_ = true;
  StopAllRoutines();
  const std::string& text = end == RoomEnd::ClosedByServer  ? GameStrings::MSG_MATCH_CLOSED_BY_SERVER
                            : end == RoomEnd::RejoinFailed ? GameStrings::MSG_MATCH_NOT_RESUMED
                                                           : GameStrings::MSG_MATCH_CONNECTION_LOST;
  DebugLog::Log("Match stopped: " + text);
  if (auto* screen = Screen()) screen->ShowConnectionNotice(text);
}

void MatchBoardController::Restore(const MatchSnapshot& snap) {
  if (connectionLost_ || !started_) return;
  MatchScreen* screen = Screen();
  auto* nm = NetworkManager::Instance();
  const std::string myId = nm ? nm->MyId() : std::string();
  screen->UpdateWinStats(snap.winCount01, snap.winCount02);
  // After a retry the board is cleared and waits for both players; a finished
  // match the server still shows is not drawn again over it.
  const bool waitingHere = screen && screen->IsWaitingForStart();
  if (!snap.playing && (waitingHere || !snap.over)) return;

  // The board as the server has it.
  RemoveWinLine();
  HideLastMoveFlag();
  if (engine::GameObject* parent = pieceParent.get()) {
    const std::size_t count = parent->childCount();
    for (std::size_t i = 0; i < count; ++i) engine::Destroy(parent->GetChild(i));
  }
  model_.ClearPieces();
  for (int x = 0; x < kBoardCells; ++x) {
    for (int y = 0; y < kBoardCells; ++y) {
      if (const int piece = snap.PieceAt(x, y)) {
        model_.PutPiece(x, y, piece);
        DrawPiece(x, y, piece);
      }
    }
  }
  if (snap.hasLastMove && !SameId(snap.lastMoveId, myId) && snap.PieceAt(snap.lastMoveX, snap.lastMoveY) != 0)
    ShowLastMoveFlag(snap.lastMoveX, snap.lastMoveY);

  if (snap.playing) {
    if (screen) {
      screen->CloseGameOverDialog();
      screen->HideTapToStart();
      screen->EnableExitMatchButton(true);
    }
    model_.SetGameOver(false);
    model_.SetPlaced(false);
    OnTurnChange(snap.currentTurn);
    if (screen) screen->UpdateTurnTimeout(snap.turnTimeOut > 0 ? snap.turnTimeOut : -1);
    // A move tapped while the link was down, or sent just before the drop.
    if (unconfirmed_) {
      const LocalMove m = *unconfirmed_;
      unconfirmed_.reset();
      if (snap.PieceAt(m.x, m.y) == m.piece) {
        // the server has it already
      } else if (IsMyTurn() && model_.PutPiece(m.x, m.y, m.piece)) {
        DrawPiece(m.x, m.y, m.piece);
        HideLastMoveFlag();
        model_.SetPlaced(true);
        unconfirmed_ = m;
        if (nm) nm->SendMove(m.x, m.y, m.piece);
      } else if (screen) {
        screen->ShowBannerNote(GameStrings::MSG_MOVE_TAKEN_BACK);
      }
    }
    if (!IsMyTurn()) model_.SetPlaced(false);
    return;
  }
  // The match ended while the link was down.
  unconfirmed_.reset();
  if (!model_.IsGameOver()) {
    OnGameOver(snap.lastEvent, snap.lastWinner, snap.winCount01, snap.winCount02,
               static_cast<int>(snap.lastWinPosition.x), static_cast<int>(snap.lastWinPosition.y),
               static_cast<int>(snap.lastWinPosition.z));
  } else if (snap.lastEvent == GAME_EVENTS::WIN_LOST) {
    DrawWinLine(static_cast<int>(snap.lastWinPosition.z), static_cast<int>(snap.lastWinPosition.x),
                static_cast<int>(snap.lastWinPosition.y));
  }
}

void MatchBoardController::OnGameOver(GAME_EVENTS e, const std::string& winner, int winCount01, int winCount02,
                                      int row, int col, int direct) {
  MatchScreen* screen = Screen();
  if (screen) screen->EnableExitMatchButton(false);
  model_.SetGameOver(true);
  ClearGhost();
  // The local player's wins come first, on screen and in the result line.
  const bool swap = LocalPlaysSecond();
  const int mine = swap ? winCount02 : winCount01;
  const int theirs = swap ? winCount01 : winCount02;
  if (screen) {
    // An opponent who leaves instead of starting ends the wait too.
    screen->HideWaitingForOpponent();
    screen->UpdateTurn(-1);
    screen->UpdateTurnTimeout(-1);
    screen->UpdateWinStats(mine, theirs);
  }
  hadWinLine_ = direct != -1;
  DrawWinLine(direct, row, col);
  KeepGame(e, winner);
  const std::string resultWinCount = GameStrings::Format(GameStrings::MSG_WIN_COUNT_RESULT, mine, theirs);
  const Outcome outcome = JudgeGameOver(e, winner);
  if (screen) screen->SetResultDetail(outcome.result.empty() ? std::string() : ResultDetail(e, winner, direct));
  ShowGameOver(outcome.result, resultWinCount, outcome.gameOverType);
}

void MatchBoardController::KeepGame(GAME_EVENTS e, const std::string& winner) {
  const auto* nm = NetworkManager::Instance();
  if (!nm || Moves().empty()) return;
  GameRecord r;
  r.date = GameRecord::Now();
  const Player& a = nm->FirstPlayer();
  const Player& b = nm->SecondPlayer();
  const bool aIsX = a.PieceType == static_cast<int>(PIECE_TYPE::PIECE_X);
  r.playerX = aIsX ? a.Name : b.Name;
  r.playerO = aIsX ? b.Name : a.Name;
  int winnerPiece = 0;
  if (SameId(winner, a.Id)) winnerPiece = a.PieceType;
  if (SameId(winner, b.Id)) winnerPiece = b.PieceType;
  if (e == GAME_EVENTS::GAME_DRAW) {
    r.result = GameRecord::Result::Draw;
  } else if (e == GAME_EVENTS::WIN_LOST && winnerPiece != 0) {
    r.result = winnerPiece == static_cast<int>(PIECE_TYPE::PIECE_X) ? GameRecord::Result::XWins
                                                                    : GameRecord::Result::OWins;
  }
  for (const PlayedMove& m : Moves()) r.moves.push_back({m.x, m.y, m.type});
  GameStore().Save(r);
}

void MatchBoardController::StartReview() {
  if (!model_.IsGameOver() || Moves().empty()) return;
  reviewing_ = true;
  if (auto* bar = reviewBar.get()) bar->SetActive(true);
  ShowReviewStep(static_cast<int>(Moves().size()));
}

void MatchBoardController::EndReview() {
  if (!reviewing_) return;
  ShowReviewStep(static_cast<int>(Moves().size()));
  reviewing_ = false;
  if (auto* bar = reviewBar.get()) bar->SetActive(false);
}

void MatchBoardController::ShowReviewStep(int n) {
  if (!reviewing_) return;
  const auto& moves = Moves();
  const int total = static_cast<int>(moves.size());
  reviewStep_ = std::clamp(n, 0, total);
  // A piece is shown when its move is among the first n.
  if (engine::GameObject* parent = pieceParent.get()) {
    for (std::size_t i = 0; i < parent->childCount(); ++i) {
      engine::GameObject* piece = parent->GetChild(i);
      const auto p = piece->transform().localPosition;
      int index = total;
      for (int k = 0; k < total; ++k) {
        const engine::Vec2 at = CellCentre(moves[k].x, moves[k].y);
        if (at.x == p.x && at.y == p.y) index = k;
      }
      piece->SetActive(index < reviewStep_);
    }
  }
  if (auto* line = winLine.get()) line->gameObject().SetActive(hadWinLine_ && reviewStep_ == total);
  HideLastMoveFlag();
  if (reviewStep_ > 0 && reviewStep_ < total) ShowLastMoveFlag(moves[reviewStep_ - 1].x, moves[reviewStep_ - 1].y);
  if (auto* t = reviewText.get()) {
    t->SetText(GameStrings::Format(GameStrings::MSG_REVIEW_STEP, reviewStep_, total) +
               (reviewStep_ > 0 ? "  " + GameRecord::CellName(moves[reviewStep_ - 1].x, moves[reviewStep_ - 1].y) : ""));
  }
}

void MatchBoardController::DrawPiece(int x, int y, int pieceState) {
  const engine::Prefab& prefab = pieceState == static_cast<int>(PIECE_TYPE::PIECE_X) ? pieceXPrefab : pieceOPrefab;
  engine::GameObject* parent = pieceParent.get();
  if (!parent) return;
  engine::GameObject* piece = prefab.Instantiate(parent);
  if (!piece) return;
  piece->transform().localPosition = CellCentre(x, y);
  piece->transform().localScale = {1.0f, 1.0f};
  // The piece lands: it starts a little large and settles within a fifth of a second.
  if (auto* pop = piece->GetComponent<PopScale>()) pop->Play();
  if (auto* screen = Screen()) screen->DismissOpenerNotice();
}

std::string MatchBoardController::ResultDetail(GAME_EVENTS e, const std::string& winner, int direct) const {
  const auto* nm = NetworkManager::Instance();
  const bool localWinner = nm && SameId(winner, nm->MyId());
  const std::string other = MatchScreen::OpponentName();
  switch (e) {
    case GAME_EVENTS::GAME_DRAW:
      return "Nobody made five in a row";
    case GAME_EVENTS::WIN_LOST:
      // A win without a line of five: the loser's turn clock ran out.
      if (direct < 1 || direct > 4) return localWinner ? other + "'s time ran out" : "Your time ran out";
      return localWinner ? "Five in a row!" : other + " made five in a row";
    case GAME_EVENTS::END_GAME:
      return other + " left the match";
    default:
      return std::string();
  }
}

void MatchBoardController::ShowOccupied(int x, int y) {
  auto* flash = occupiedFlash.get();
  if (!flash) return;
  flash->SetAnchoredPosition(CellCentre(x, y));
  if (auto* fade = flash->gameObject().GetComponent<FlashFade>()) fade->Play();
}

void MatchBoardController::ShowLastMoveFlag(int row, int col) {
  if (!PersistentData::showLastMoveEnable) return;
  if (auto* flag = lastMoveFlag.get()) {
    flag->gameObject().SetActive(true);
    flag->SetAnchoredPosition(CellCentre(row, col));
  }
}

void MatchBoardController::HideLastMoveFlag() {
  if (auto* flag = lastMoveFlag.get()) {
    flag->gameObject().SetActive(false);
    flag->SetAnchoredPosition({0.0f, 0.0f});
  }
}

void MatchBoardController::DrawWinLine(int direct, int row, int col) { StartRoutine(DrawLine(direct, row, col)); }

engine::Routine MatchBoardController::DrawLine(int direct, int row, int col) {
  if (direct == -1) co_return;
  co_await engine::WaitForSeconds(0.5);
  HideLastMoveFlag();
  auto* line = winLine.get();
  if (!line) co_return;
  line->gameObject().SetActive(true);
  line->SetAnchoredPosition(CellCentre(row, col));
  // An unknown code keeps the rotation and size it had (none after RemoveWinLine).
  if (const auto shape = WinLineFor(direct)) {
    line->SetRotationZ(shape->angle);
    line->SetSize({shape->width, shape->length});
  }
}

void MatchBoardController::RemoveWinLine() {
  if (auto* line = winLine.get()) {
    line->gameObject().SetActive(false);
    line->SetRotationZ(0.0f);
    line->SetSize({0.0f, 0.0f});
  }
}

void MatchBoardController::ClearBoard() {
  if (engine::GameObject* parent = pieceParent.get()) {
    const std::size_t count = parent->childCount();
    for (std::size_t i = 0; i < count; ++i) engine::Destroy(parent->GetChild(i));
  }
  model_.ClearBoard();
  ClearGhost();
  reviewing_ = false;
  hadWinLine_ = false;
  if (auto* bar = reviewBar.get()) bar->SetActive(false);
}

void MatchBoardController::RemovePiece(int x, int y) {
  if (engine::GameObject* parent = pieceParent.get()) {
    const engine::Vec2 at = CellCentre(x, y);
    for (std::size_t i = 0; i < parent->childCount(); ++i) {
      engine::GameObject* piece = parent->GetChild(i);
      const auto p = piece->transform().localPosition;
      if (!piece->isDestroying() && p.x == at.x && p.y == at.y) {
        engine::Destroy(piece);
        break;
      }
    }
  }
  model_.TakeBack(x, y);
}
