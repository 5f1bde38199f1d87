#include "match/match_screen.hpp"

#include "match/board_art.hpp"
#include "match_services.hpp"
#include "engine/time.hpp"

void MatchScreen::Start() {
  ShowPlayerInfo();
  if (auto* overlay = tapToStart.get()) overlay->SetActive(true);
}

void MatchScreen::Update() {
  engine::GameObject* banner = connectionBanner.get();
  if (!banner) return;
  std::string text;
  const auto* nm = NetworkManager::Instance();
  if (nm && !IsConnectionNoticeShown()) {
    if (nm->IsReconnecting()) {
      text = GameStrings::Format(GameStrings::MSG_RECONNECTING, GameStrings::Clock(nm->ReconnectSecondsLeft()));
    } else {
      for (const Player* p : {&nm->FirstPlayer(), &nm->SecondPlayer()}) {
        if (p->Id.empty() || p->Id == nm->MyId()) continue;
        const double left = nm->AwaySecondsLeft(p->Id);
        if (left >= 0) text = GameStrings::Format(GameStrings::MSG_OPPONENT_AWAY, p->Name, GameStrings::Clock(left));
      }
    }
  }
  if (text.empty() && engine::Time::time() < noteUntil_) text = note_;
  if (banner->activeSelf() != !text.empty()) banner->SetActive(!text.empty());
  if (auto* t = connectionBannerText.get(); t && !text.empty() && t->text != text) t->SetText(text);
}

void MatchScreen::ShowBannerNote(const std::string& text, double seconds) {
  note_ = text;
  noteUntil_ = engine::Time::time() + seconds;
}

void MatchScreen::ShowConnectionNotice(const std::string& text) {
  if (auto* t = connectionNoticeText.get()) t->SetText(text);
  if (auto* n = connectionNotice.get()) n->SetActive(true);
  if (auto* b = connectionBanner.get()) b->SetActive(false);
  UpdateTurn(-1);
  UpdateTurnTimeout(-1);
}

bool MatchScreen::IsConnectionNoticeShown() const {
  const auto* n = connectionNotice.get();
  return n && n->activeSelf();
}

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

void MatchScreen::ShowPlayerInfo() {
  const auto* nm = NetworkManager::Instance();
  if (!nm) return;
  const Player& first = nm->FirstPlayer();
  const Player& second = nm->SecondPlayer();
  if (auto* t = playerName01.get()) t->SetText(first.Name);
  if (auto* c = playerCountry01.get()) c->Show(first.CountryCode);
  if (auto* t = playerName02.get()) t->SetText(second.Name);
  if (auto* c = playerCountry02.get()) c->Show(second.CountryCode);

  auto showPiece = [](ShapeGraphic* icon, int pieceType) {
    if (!icon) return;
    const bool isX = pieceType == static_cast<int>(PIECE_TYPE::PIECE_X);
    const bool isO = pieceType == static_cast<int>(PIECE_TYPE::PIECE_O);
    icon->gameObject().SetActive(isX || isO);
    icon->shape = isX ? ShapeGraphic::Shape::PieceX : ShapeGraphic::Shape::PieceO;
    icon->color = isX ? MatchArt::kPieceX : MatchArt::kPieceO;
  };
  showPiece(playerPiece01.get(), first.PieceType);
  showPiece(playerPiece02.get(), second.PieceType);
}

void MatchScreen::UpdateTurn(int index) {
  if (auto* t = playerTurn01.get()) t->SetActive(index == 1);
  if (auto* t = playerTurn02.get()) t->SetActive(index == 2);
}

void MatchScreen::UpdateTurnTimeout(int timeOut) {
  if (auto* t = turnTimeOut.get()) t->SetText(timeOut < 0 ? std::string() : std::to_string(timeOut));
}

void MatchScreen::UpdateWinStats(int winCount01, int winCount02) {
  if (auto* t = winCount01Text.get()) t->SetText(std::to_string(winCount01));
  if (auto* t = winCount02Text.get()) t->SetText(std::to_string(winCount02));
}

void MatchScreen::EnableExitMatchButton(bool enable) {
  if (auto* b = exitMatchButton.get()) b->SetInteractable(enable);
}

void MatchScreen::ResetMatch() {
  if (auto* overlay = tapToStart.get()) overlay->SetActive(true);
  if (auto* t = turnTimeOut.get()) t->SetText(std::string());
}

engine::Routine MatchScreen::ShowGameOverDialog(std::string result, std::string resultWinCount, int gameOverType,
                                                bool isEndGame) {
  co_await engine::WaitForSeconds(2.0);
  if (auto* sound = SoundController::Instance()) sound->PlayGameOverSound(gameOverType);
  ArrangeDialogButtons(isEndGame);
  if (auto* fade = gameOverDialogFade.get()) fade->SetActive(true);
  if (auto* dialog = gameOverDialog.get()) dialog->SetActive(true);
  if (auto* t = gameOverResultText.get()) t->SetText(result);
  if (auto* t = gameOverResultWinCountText.get()) t->SetText(resultWinCount);
  if (auto* tween = gameOverDialogTween.get()) {
    tween->easeType = engine::EaseType::easeOutElastic;
    tween->duration = 0.5f;
    tween->ClearOnFinished();
    tween->PlayForward();
  }
}

void MatchScreen::Retry() {
  auto* tween = gameOverDialogTween.get();
  if (!tween) {
    RetryFinished();
    return;
  }
  tween->easeType = engine::EaseType::linear;
  tween->duration = 0.2f;
  tween->SetOnFinished([this] { RetryFinished(); });
  tween->PlayReverse();
}

void MatchScreen::RetryFinished() {
  if (auto* fade = gameOverDialogFade.get()) fade->SetActive(false);
  if (auto* dialog = gameOverDialog.get()) dialog->SetActive(false);
  // The win-count line keeps its text until the next result.
  if (auto* t = gameOverResultText.get()) t->SetText(std::string());
}

void MatchScreen::OnClickExitGameButton() {
  PlayClick();
  LoadMenu();
}

void MatchScreen::OnClickExitMatchButton() {
  PlayClick();
  if (auto* dialogs = UIDialogManager::Instance()) {
    dialogs->ShowConfirmDialog(GameStrings::MSG_CONFIRM_EXIT_MATCH, [] { LoadMenu(); }, nullptr);
  }
}

void MatchScreen::PlayClick() {
  if (auto* sound = SoundController::Instance()) sound->PlayButtonClickSound();
}

void MatchScreen::LoadMenu() {
  if (auto* scenes = SceneController::Instance()) scenes->LoadScene(SceneId::Menu);
}
