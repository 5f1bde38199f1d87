/*
 * Puts the state of a match on screen: players, turn, clock, notices and the game-over dialog.
 * Outside calls push most changes in, while Update polls the network manager each frame for the
 * connection banner alone. Several questions about state are answered by whether a widget is
 * active, so showing or hiding one also changes what the screen reports. After a match,
 * ShowGameOverDialog waits and opens the dialog, the view-board and show-result clicks toggle it,
 * and Retry plays it out and clears it. Widgets are checked before use, so a missing one is
 * skipped.
 */
#include "match/match_screen.hpp"

#include "core/game_strings.hpp"
#include "core/game_types.hpp"
#include "dialogs/ui_country.hpp"
#include "dialogs/ui_dialog_manager.hpp"
#include "engine/ui/palette.hpp"
#include "engine/ui/text_shaping.hpp"
#include "match/board_art.hpp"
#include "match/match_board.hpp"
#include "match/match_effects.hpp"
#include "network/network_manager.hpp"
#include "services/scene_controller.hpp"
#include "services/sound_controller.hpp"
#include "engine/time.hpp"

namespace {
// Result colours: a win glows gold, a loss is muted, a draw stays neutral.
constexpr engine::ui::Color kWinColour = engine::ui::Color::Hex(0xD98E04);
constexpr engine::ui::Color kLossColour = engine::ui::Color::Hex(0x6E7F8C);
constexpr engine::ui::Color kDrawColour = engine::ui::palette::kInk;
constexpr engine::ui::Color kUrgentColour = engine::ui::palette::kRed;
// The calm colour of the clock digits; the ring around them goes back to the X piece's colour
// instead.
constexpr engine::ui::Color kClockInk = engine::ui::Color::Hex(0x2E1D12);
}  // namespace

void MatchScreen::Start() {
  ShowPlayerInfo();
  if (auto* overlay = tapToStart.get()) overlay->SetActive(true);
}

// Chooses one banner text per frame by priority: our own reconnection first, then an absent
// opponent, then a timed note. An empty text means the banner is hidden.
void MatchScreen::Update() {
  engine::GameObject* banner = connectionBanner.get();
  if (!banner) return;
  std::string text;
  const auto* nm = NetworkManager::Instance();
  // While the connection notice is up, neither network message is built.
  if (nm && !IsConnectionNoticeShown()) {
    if (nm->IsReconnecting()) {
      text = GameStrings::Format(GameStrings::MSG_RECONNECTING, GameStrings::Clock(nm->ReconnectSecondsLeft()));
    } else {
      for (const Player* p : {&nm->FirstPlayer(), &nm->SecondPlayer()}) {
        // Empty seats and the local player are passed over, so only a remote player can be
        // reported away.
        if (p->Id.empty() || p->Id == nm->MyId()) continue;
        const double left = nm->AwaySecondsLeft(p->Id);
        // A negative time means the player is not away; zero still shows the message.
        if (left >= 0) text = GameStrings::Format(GameStrings::MSG_OPPONENT_AWAY, engine::ui::shaping::Isolate(p->Name),
                                                    GameStrings::Clock(left));
      }
    }
  }
  if (text.empty() && engine::Time::time() < noteUntil_) text = note_;
  // The banner and its text are touched only when they differ, since this runs every frame.
  if (banner->activeSelf() != !text.empty()) banner->SetActive(!text.empty());
  if (auto* t = connectionBannerText.get(); t && !text.empty() && t->text != text) t->SetText(text);
}

// Only stores the note; Update displays it while no network message takes its place. Called at
// time 10 with 3 seconds, it lapses at 13 even if it was covered all that time. A newer note
// replaces the old one.
void MatchScreen::ShowBannerNote(const std::string& text, double seconds) {
  note_ = text;
  noteUntil_ = engine::Time::time() + seconds;
}

void MatchScreen::ShowConnectionNotice(const std::string& text) {
  if (auto* t = connectionNoticeText.get()) t->SetText(text);
  if (auto* n = connectionNotice.get()) n->SetActive(true);
  if (auto* b = connectionBanner.get()) b->SetActive(false);
  // Index -1 matches neither side, so both turn markers go out and the local-turn flag drops; the
  // next call blanks the clock.
  UpdateTurn(-1);
  UpdateTurnTimeout(-1);
}

bool MatchScreen::IsConnectionNoticeShown() const {
  const auto* n = connectionNotice.get();
  return n && n->activeSelf();
}

// Works both before and after the dialog appears: ShowGameOverDialog spends its first two seconds
// waiting, and stopping the routines cancels it there.
void MatchScreen::CloseGameOverDialog() {
  StopAllRoutines();  // a dialog still waiting to show must not
  if (auto* fade = gameOverDialogFade.get()) fade->SetActive(false);
  if (auto* dialog = gameOverDialog.get()) dialog->SetActive(false);
}

bool MatchScreen::IsWaitingForStart() const {
  const auto* overlay = tapToStart.get();
  return overlay && overlay->activeSelf();
}

void MatchScreen::HideTapToStart() {
  if (auto* overlay = tapToStart.get()) overlay->SetActive(false);
}

void MatchScreen::OnClickConnectionNoticeMenu() {
  PlayClick();
  LoadMenu();
}

// Fills both player panels, swapping the seats when the local player sits second. If the room
// lists Ann then Bo and Bo is local, Bo goes on side 1 and Ann on side 2. Without a network
// manager the panels keep what they had.
void MatchScreen::ShowPlayerInfo() {
  const auto* nm = NetworkManager::Instance();
  if (!nm) return;
  // Side 1 is always the local player, whichever seat the room gave them.
  const bool swap = LocalPlaysSecond();
  const Player& first = swap ? nm->SecondPlayer() : nm->FirstPlayer();
  const Player& second = swap ? nm->FirstPlayer() : nm->SecondPlayer();
  if (auto* t = playerName01.get()) t->SetText(first.Name);
  if (auto* c = playerCountry01.get()) c->Show(first.CountryCode);
  if (auto* t = playerName02.get()) t->SetText(second.Name);
  if (auto* c = playerCountry02.get()) c->Show(second.CountryCode);

  auto showPiece = [](ShapeGraphic* icon, int pieceType) {
    if (!icon) return;
    const bool isX = pieceType == static_cast<int>(PIECE_TYPE::PIECE_X);
    const bool isO = pieceType == static_cast<int>(PIECE_TYPE::PIECE_O);
    // A piece type that is neither X nor O hides the icon, so the O shape and colour it falls
    // through to are not seen.
    icon->gameObject().SetActive(isX || isO);
    icon->shape = isX ? ShapeGraphic::Shape::PieceX : ShapeGraphic::Shape::PieceO;
    icon->color = isX ? MatchArt::kPieceX : MatchArt::kPieceO;
  };
  if (auto* t = gameOverWinsCaption.get()) t->SetText("WINS: YOU - " + OpponentName());
  showPiece(playerPiece01.get(), first.PieceType);
  showPiece(playerPiece02.get(), second.PieceType);
}

// Takes a screen side, not a room seat: 1 is the local player, 2 the opponent, and any other value
// clears both. UpdateTurnTimeout reads the flag set here to decide on the tick, so the turn should
// be updated before its clock.
void MatchScreen::UpdateTurn(int index) {
  localTurn_ = index == 1;
  if (auto* t = playerTurn01.get()) t->SetActive(index == 1);
  if (auto* t = playerTurn02.get()) t->SetActive(index == 2);
}

// A negative value blanks the clock. Zero is still printed, but in the calm colour, because
// urgency needs at least one second left.
void MatchScreen::UpdateTurnTimeout(int timeOut) {
  if (auto* t = turnTimeOut.get()) t->SetText(timeOut < 0 ? std::string() : std::to_string(timeOut));
  // The last seconds turn red and beat, with a tick on the local player's own turn.
  const bool urgent = timeOut > 0 && timeOut <= kUrgentSeconds;
  if (auto* t = turnTimeOut.get()) t->color = urgent ? kUrgentColour : kClockInk;
  if (auto* ring = turnTimeOutRing.get()) ring->color = urgent ? kUrgentColour : MatchArt::kPieceX;
  // The same second reported twice beats and ticks once. Outside the urgent range the value is
  // still remembered below, so a new countdown is compared with the latest report.
  if (urgent && timeOut != lastTimeOut_) {
    if (auto* pulse = turnTimeOutPulse.get()) pulse->Play();
    if (localTurn_)
      if (auto* sound = SoundController::Instance()) sound->PlayTurnTimeoutSound();
  }
  lastTimeOut_ = timeOut;
}

void MatchScreen::UpdateWinStats(int winCount01, int winCount02) {
  if (auto* t = winCount01Text.get()) t->SetText(std::to_string(winCount01));
  if (auto* t = winCount02Text.get()) t->SetText(std::to_string(winCount02));
}

void MatchScreen::EnableExitMatchButton(bool enable) {
  if (auto* b = exitMatchButton.get()) b->SetInteractable(enable);
}

// Side 1 or 2 marks who opens and shows a notice that hides itself; any other side, such as the 0
// from ResetMatch, clears the markers and the notice.
void MatchScreen::ShowOpener(int side, const std::string& name) {
  if (auto* t = playerOpens01.get()) t->SetActive(side == 1);
  if (auto* t = playerOpens02.get()) t->SetActive(side == 2);
  auto* notice = openerNotice.get();
  if (!notice) return;
  notice->SetActive(side == 1 || side == 2);
  if (!notice->activeSelf()) return;
  if (auto* t = openerNoticeText.get()) t->SetText(GameStrings::Format(GameStrings::MSG_OPENS, engine::ui::shaping::Isolate(name)));
  // Each notice takes a new serial, which makes older waiting routines stale. If notice 4 is still
  // waiting when notice 5 appears, routine 4 wakes, sees 5 and leaves the newer text up for its
  // full time.
  StartRoutine(HideOpenerNotice(++openerSerial_));
}

void MatchScreen::DismissOpenerNotice() {
  auto* notice = openerNotice.get();
  if (!notice || !notice->activeSelf()) return;
  ++openerSerial_;  // the waiting routine then leaves it alone
  notice->SetActive(false);
}

engine::Routine MatchScreen::HideOpenerNotice(uint64_t serial) {
  co_await engine::WaitForSeconds(2.0);
  if (serial != openerSerial_) co_return;  // a later match's notice
  if (auto* notice = openerNotice.get()) notice->SetActive(false);
}

// Readies the screen for another match by bringing back the tap-to-start overlay. The game-over
// dialog is not touched here; RetryFinished or CloseGameOverDialog hides it.
void MatchScreen::ResetMatch() {
  ShowOpener(0, std::string());
  if (auto* overlay = tapToStart.get()) overlay->SetActive(true);
  UpdateTurnTimeout(-1);
  if (auto* b = showResultButton.get()) b->SetActive(false);
}

// Picks the seat that ShowPlayerInfo puts on side 2. The fallback words fit the middle of a
// sentence, as the callers build text around the result.
std::string MatchScreen::OpponentName() {
  const auto* nm = NetworkManager::Instance();
  if (!nm) return "your opponent";
  const Player& other = LocalPlaysSecond() ? nm->FirstPlayer() : nm->SecondPlayer();
  // Set inside English sentences, so a right-to-left name keeps to its own place.
  return other.Name.empty() ? std::string("your opponent") : engine::ui::shaping::Isolate(other.Name);
}

void MatchScreen::ShowWaitingForOpponent() {
  if (auto* t = waitingText.get()) t->SetText("Waiting for " + OpponentName() + " to start\u2026");
  if (auto* w = waitingForOpponent.get()) w->SetActive(true);
}

void MatchScreen::HideWaitingForOpponent() {
  if (auto* w = waitingForOpponent.get()) w->SetActive(false);
}

// Also undoes OnOpponentReady, restoring the overlay's usual hint and clearing the rematch note.
void MatchScreen::OnMatchStarted() {
  HideWaitingForOpponent();
  if (auto* h = overlayHint.get()) h->SetText("Five in a row wins");
  if (auto* t = gameOverNoteText.get()) t->SetText(std::string());
}

// Writes to both the dialog and the start overlay, so the news is there whichever of them the
// player is looking at.
void MatchScreen::OnOpponentReady() {
  const std::string name = OpponentName();
  if (auto* t = gameOverNoteText.get()) t->SetText(name + " wants a rematch");
  if (auto* h = overlayHint.get()) h->SetText(name + " is ready: tap to start");
}

// The show-result button doubles as the state: OnClickViewBoard turns it on, and reopening the
// dialog, a retry or a reset turns it off.
bool MatchScreen::IsViewingBoard() const {
  const auto* b = showResultButton.get();
  return b && b->activeSelf();
}

void MatchScreen::OnClickViewBoard() {
  PlayClick();
  // Only visibility changes; the result texts stay in place for OnClickShowResult to bring back.
  if (auto* fade = gameOverDialogFade.get()) fade->SetActive(false);
  if (auto* dialog = gameOverDialog.get()) dialog->SetActive(false);
  if (auto* b = showResultButton.get()) b->SetActive(true);
}

void MatchScreen::OnClickShowResult() {
  PlayClick();
  if (auto* b = showResultButton.get()) b->SetActive(false);
  if (auto* fade = gameOverDialogFade.get()) fade->SetActive(true);
  if (auto* dialog = gameOverDialog.get()) dialog->SetActive(true);
  if (auto* tween = gameOverDialogTween.get()) {
    tween->easeType = engine::EaseType::linear;
    tween->duration = 0.3f;
    // Retry leaves RetryFinished as this tween's finish callback. Clearing it keeps the opening
    // animation from closing the dialog when it ends.
    tween->ClearOnFinished();
    tween->Sample(0.6f);
    tween->PlayForward();
  }
}

// The strings are taken by value because the routine outlives the call: references could dangle
// after the two-second wait. Type 1 is a win, 0 a loss, and anything else is coloured as a draw.
engine::Routine MatchScreen::ShowGameOverDialog(std::string result, std::string resultWinCount, int gameOverType,
                                                bool isEndGame) {
  co_await engine::WaitForSeconds(2.0);
  if (auto* sound = SoundController::Instance()) sound->PlayGameOverSound(gameOverType);
  ArrangeDialogButtons(isEndGame);
  if (auto* fade = gameOverDialogFade.get()) fade->SetActive(true);
  if (auto* dialog = gameOverDialog.get()) dialog->SetActive(true);
  if (auto* t = gameOverResultText.get()) {
    t->SetText(result);
    t->color = gameOverType == 1 ? kWinColour : gameOverType == 0 ? kLossColour : kDrawColour;
  }
  if (auto* t = gameOverResultWinCountText.get()) t->SetText(resultWinCount);
  // Read after the wait, so a detail set during those two seconds is the one displayed.
  if (auto* t = gameOverDetailText.get()) t->SetText(pendingDetail_);
  if (auto* b = showResultButton.get()) b->SetActive(false);
  if (gameOverType == 1)
    if (auto* c = celebration.get()) c->Play();
  if (auto* tween = gameOverDialogTween.get()) {
    tween->easeType = engine::EaseType::easeOutElastic;
    tween->duration = 0.5f;
    tween->ClearOnFinished();
    tween->PlayForward();
  }
}

// Plays the dialog out backwards and leaves the cleanup to RetryFinished, so the texts stay
// readable while it shrinks away. With no tween there is no finish event, so the cleanup runs at
// once.
void MatchScreen::Retry() {
  auto* tween = gameOverDialogTween.get();
  if (!tween) {
    RetryFinished();
    return;
  }
  tween->easeType = engine::EaseType::linear;
  tween->duration = 0.2f;
  // The callback captures this screen, which must still exist when the reverse animation ends.
  tween->SetOnFinished([this] { RetryFinished(); });
  tween->PlayReverse();
}

void MatchScreen::RetryFinished() {
  if (auto* fade = gameOverDialogFade.get()) fade->SetActive(false);
  if (auto* dialog = gameOverDialog.get()) dialog->SetActive(false);
  // The win-count line keeps its text until the next result.
  if (auto* t = gameOverResultText.get()) t->SetText(std::string());
  if (auto* t = gameOverDetailText.get()) t->SetText(std::string());
  if (auto* t = gameOverNoteText.get()) t->SetText(std::string());
  if (auto* b = showResultButton.get()) b->SetActive(false);
}

// Leaves at once, unlike OnClickExitMatchButton, which asks for confirmation first.
void MatchScreen::OnClickExitGameButton() {
  PlayClick();
  LoadMenu();
}

void MatchScreen::OnClickExitMatchButton() {
  PlayClick();
  if (auto* dialogs = UIDialogManager::Instance()) {
    // The menu loads only on confirmation. The lambda captures nothing, so it does not depend on
    // this screen still being alive.
    dialogs->ShowConfirmDialog(GameStrings::MSG_CONFIRM_EXIT_MATCH, [] { LoadMenu(); }, nullptr);
  }
}

void MatchScreen::PlayClick() {
  if (auto* sound = SoundController::Instance()) sound->PlayButtonClickSound();
}

void MatchScreen::LoadMenu() {
  if (auto* scenes = SceneController::Instance()) scenes->LoadScene(SceneId::Menu);
}
