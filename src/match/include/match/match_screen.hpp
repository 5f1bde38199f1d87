#pragma once
// What the two match screens share: both players' sides, the turn and
// time-out display, the win counts, the tap-to-start overlay, the exit-match
// button and the game-over dialog with its grow-in and shrink-away tween.

#include <string>

#include "engine/object.hpp"
#include "engine/routine.hpp"
#include "engine/tween.hpp"
#include "engine/ui/widgets.hpp"

class UICountry;
class ShapeGraphic;
class Confetti;
class PopScale;

class MatchScreen : public engine::Component {
 public:
  // Set in the scene; never assigned by code.
  engine::Ref<engine::ui::Text> playerName01;
  engine::Ref<UICountry> playerCountry01;
  engine::Ref<engine::GameObject> playerTurn01;
  engine::Ref<engine::ui::Text> playerName02;
  engine::Ref<UICountry> playerCountry02;
  engine::Ref<engine::GameObject> playerTurn02;
  engine::Ref<engine::ui::Text> winCount01Text;
  engine::Ref<engine::ui::Text> winCount02Text;
  engine::Ref<engine::GameObject> gameOverDialog;
  engine::Ref<engine::TweenScale> gameOverDialogTween;
  engine::Ref<engine::GameObject> gameOverDialogFade;
  engine::Ref<engine::ui::Text> gameOverResultText;
  engine::Ref<engine::ui::Text> gameOverResultWinCountText;
  engine::Ref<engine::GameObject> tapToStart;
  engine::Ref<engine::ui::Text> turnTimeOut;
  engine::Ref<engine::ui::Button> exitMatchButton;
  // Optional: the piece each side plays, drawn beside its name.
  engine::Ref<ShapeGraphic> playerPiece01;
  engine::Ref<ShapeGraphic> playerPiece02;
  // Optional: the connection state of the match. The banner tells of a drop
  // being repaired and of an away opponent; the notice ends a lost match with
  // its reason and a way back to the menu.
  engine::Ref<engine::GameObject> connectionBanner;
  engine::Ref<engine::ui::Text> connectionBannerText;
  engine::Ref<engine::GameObject> connectionNotice;
  engine::Ref<engine::ui::Text> connectionNoticeText;

  // Optional: an "OPENS" tag on each card and a notice over the board
  // naming who makes the first move of the match.
  engine::Ref<engine::GameObject> playerOpens01;
  engine::Ref<engine::GameObject> playerOpens02;
  engine::Ref<engine::GameObject> openerNotice;
  engine::Ref<engine::ui::Text> openerNoticeText;

  // Marks side 1 or 2 as the opener and shows "<name> opens" for a moment;
  // 0 clears both.
  void ShowOpener(int side, const std::string& name);
  // Takes the "<name> opens" notice off the board at once (the first piece
  // must not land under it); the tag on the card stays.
  void DismissOpenerNotice();
  // Optional feedback parts (all may be missing).
  engine::Ref<engine::ui::Text> gameOverDetailText;  // why the match ended
  engine::Ref<engine::ui::Text> gameOverNoteText;    // the opponent's choice after it
  engine::Ref<engine::ui::Text> gameOverWinsCaption; // whose count is whose
  engine::Ref<engine::GameObject> waitingForOpponent;
  engine::Ref<engine::ui::Text> waitingText;
  engine::Ref<engine::ui::Text> overlayHint;
  engine::Ref<engine::GameObject> showResultButton;  // brings the dialog back over the board
  engine::Ref<Confetti> celebration;
  engine::Ref<ShapeGraphic> turnTimeOutRing;
  engine::Ref<PopScale> turnTimeOutPulse;

  // Seconds at or below which the turn clock turns urgent.
  static constexpr int kUrgentSeconds = 5;

  // Shows side 1's indicator for 1, side 2's for 2, neither otherwise.
  void UpdateTurn(int index);
  // A negative value clears the count.
  void UpdateTurnTimeout(int timeOut);
  void UpdateWinStats(int winCount01, int winCount02);
  void EnableExitMatchButton(bool enable);
  // Overlay shown again and the time-out cleared, for the next match.
  void ResetMatch();

  void OnClickExitGameButton();
  void OnClickExitMatchButton();
  void OnClickConnectionNoticeMenu();

  // The match is over for the network's sake: the notice with its reason stays.
  void ShowConnectionNotice(const std::string& text);
  bool IsConnectionNoticeShown() const;
  // A line shown in the banner for a few seconds when nothing else is shown.
  void ShowBannerNote(const std::string& text, double seconds = 4.0);
  // Hides the game-over dialog at once (a rejoin found a new match under way).
  void CloseGameOverDialog();
  bool IsWaitingForStart() const;
  void HideTapToStart();
  // The dialog steps aside so the final board can be looked at, and comes back.
  void OnClickViewBoard();
  void OnClickShowResult();

  // The line under the result (five in a row, time ran out, a player left).
  void SetResultDetail(std::string detail) { pendingDetail_ = std::move(detail); }
  // After the local tap to start, until the server starts the match.
  void ShowWaitingForOpponent();
  void HideWaitingForOpponent();
  void OnMatchStarted();
  // The opponent asked for another match.
  void OnOpponentReady();
  // The opponent's name as the screen shows it ("your opponent" when unknown).
  static std::string OpponentName();
  // True when the dialog is hidden so the board can be seen.
  bool IsViewingBoard() const;

 protected:
  void Start() override;
  void Update() override;

  void ShowPlayerInfo();
  // The delayed game-over dialog; `isEndGame` only matters to the multiplayer screen.
  engine::Routine ShowGameOverDialog(std::string result, std::string resultWinCount, int gameOverType,
                                     bool isEndGame);
  // Multiplayer shows exit and retry, or OK alone at the end of play.
  virtual void ArrangeDialogButtons(bool /*isEndGame*/) {}
  // Shrinks the dialog away, then runs RetryFinished.
  void Retry();
  // What follows the shrink: close the dialog, then the screen's own step.
  virtual void RetryFinished();

  engine::Routine HideOpenerNotice(uint64_t serial);
  uint64_t openerSerial_ = 0;

  static void PlayClick();
  static void LoadMenu();

 private:
  std::string note_;
  double noteUntil_ = 0;
  std::string pendingDetail_;
  bool localTurn_ = false;
  int lastTimeOut_ = -1;
};
