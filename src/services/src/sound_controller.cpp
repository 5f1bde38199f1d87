/*
 * Turns game events and sound settings into calls on one process-wide audio player, and plays
 * nothing while none is set. UpdateSettings copies the cached values from PersistentData and lets
 * PreviewMusic start, stop or re-level the music. A tune is drawn at random from those the filter
 * lets through; if none is ready, TuneArrived can start one later.
 */
#include "services/sound_controller.hpp"

#include "core/game_types.hpp"
#include "engine/random.hpp"
#include "services/persistent_data.hpp"

namespace {
std::shared_ptr<engine::AudioPlayer>& PlayerSlot() {
  static std::shared_ptr<engine::AudioPlayer> player;
  return player;
}
// An empty filter lets every tune through.
std::function<bool(const engine::AudioClip&)>& TuneFilter() {
  static std::function<bool(const engine::AudioClip&)> ready;
  return ready;
}
}  // namespace

void SoundController::SetAudioPlayer(std::shared_ptr<engine::AudioPlayer> player) {
  PlayerSlot() = std::move(player);
}

engine::AudioPlayer* SoundController::GetAudioPlayer() { return PlayerSlot().get(); }

std::vector<engine::AudioClip> SoundController::DefaultTunes() {
  return {"sounds/bgm_garden.wav", "sounds/bgm_arcade.wav", "sounds/bgm_evening.wav"};
}

void SoundController::UseDefaultClips() {
  backgroundMusics = DefaultTunes();
  buttonClick = "sounds/button_click.wav";
  showDialog = "sounds/show_dialog.wav";
  hideDialog = "sounds/hide_dialog.wav";
  drawO = "sounds/draw_o.wav";
  drawX = "sounds/draw_x.wav";
  turnTimout = "sounds/turn_timeout.wav";
  turnChanged = "sounds/turn_changed.wav";
  gameWin = "sounds/game_win.wav";
  gameLose = "sounds/game_lose.wav";
  gameDraw = "sounds/game_draw.wav";
}

void SoundController::UpdateSettings() {
  // The cache is read directly: it holds the saved values once PersistentData exists.
  isSoundFxEnable = PersistentData::soundFxEnable;
  // Switched-off effects are expressed as volume 0, so PlayEffect needs no test of its own.
  soundFxVolume = isSoundFxEnable ? PersistentData::soundFxVolume : 0.0f;
  PreviewMusic(PersistentData::bgmEnable, PersistentData::bgmVolume);
}

// Applies the values without saving them. From on to on only the volume changes, so dragging a
// slider does not restart the tune; from off to on a new tune is drawn.
void SoundController::PreviewMusic(bool enable, float volume) {
  const bool wasBgmEnable = isBgmEnable;
  isBgmEnable = enable;
  if (isBgmEnable) {
    // Set before PlayBackgroundMusic, which starts the tune at this volume.
    bgmVolume = volume;
    if (wasBgmEnable) {
      UpdateBackgroundMusicVolume(bgmVolume);
    } else {
      StopBackgroundMusic();
      PlayBackgroundMusic();
    }
  } else {
    bgmVolume = 0.0f;
    StopBackgroundMusic();
  }
}

void SoundController::SetTuneFilter(std::function<bool(const engine::AudioClip&)> ready) {
  TuneFilter() = std::move(ready);
}

void SoundController::TuneArrived() {
  // Looked up, never created: a controller made later chooses among the
  // tunes there by then.
  SoundController* self = engine::FindObjectOfType<SoundController>();
  engine::AudioPlayer* player = GetAudioPlayer();
  // A tune already playing is left alone, so further arrivals do not interrupt it.
  if (self == nullptr || player == nullptr || !self->isBgmEnable || player->IsMusicPlaying()) return;
  self->PlayBackgroundMusic();
}

void SoundController::PlayBackgroundMusic() {
  engine::AudioPlayer* player = GetAudioPlayer();
  if (!player) return;
  // Pointers avoid copying the clips; they hold because backgroundMusics does not change within
  // this method.
  std::vector<const engine::AudioClip*> ready;
  for (const engine::AudioClip& tune : backgroundMusics)
    if (!TuneFilter() || TuneFilter()(tune)) ready.push_back(&tune);
  // Leaves silence when no tune is ready, and guards the draw below, which needs at least one
  // entry.
  if (ready.empty()) return;
  // The upper bound is taken as exclusive: three ready tunes need an index from 0 to 2.
  const int index = engine::Random::Range(0, static_cast<int>(ready.size()));
  player->PlayMusic(*ready[static_cast<size_t>(index)], bgmVolume, true);
}

// Also called just before a new tune starts, so a callback left from the old one cannot interfere.
void SoundController::StopBackgroundMusic() {
  engine::AudioPlayer* player = GetAudioPlayer();
  if (!player) return;
  player->SetMusicVolume(0.0f);
  player->SetMusicFinished(nullptr);  // nothing chained to the end of a tune may run
  player->StopMusic();
}

void SoundController::UpdateBackgroundMusicVolume(float volume) {
  if (engine::AudioPlayer* player = GetAudioPlayer()) player->SetMusicVolume(volume);
}

void SoundController::PlayEffect(const engine::AudioClip& clip) {
  // Handed over at volume 0 when effects are off; the player may skip it.
  if (engine::AudioPlayer* player = GetAudioPlayer()) player->PlayEffect(clip, soundFxVolume);
}

void SoundController::PlayButtonClickSound() { PlayEffect(buttonClick); }
void SoundController::PlayShowDialogSound() { PlayEffect(showDialog); }
void SoundController::PlayHideDialogSound() { PlayEffect(hideDialog); }
// Any value other than PIECE_X gets the O sound.
void SoundController::PlayDrawSound(int pieceType) { PlayEffect(pieceType == static_cast<int>(PIECE_TYPE::PIECE_X) ? drawX : drawO); }
void SoundController::PlayTurnTimeoutSound() { PlayEffect(turnTimout); }
void SoundController::PlayTurnChangedSound() { PlayEffect(turnChanged); }

// 2 is a draw, 1 a win and 0 a loss; other values stay silent.
void SoundController::PlayGameOverSound(int gameOverType) {
  switch (gameOverType) {
    case 2: PlayEffect(gameDraw); break;
    case 1: PlayEffect(gameWin); break;
    case 0: PlayEffect(gameLose); break;
    default: break;
  }
}
