#pragma once
// Background music and sound effects under the player's saved settings. The
// sounds go to the process-wide audio player (SetAudioPlayer); with none set,
// every operation is silent.
#include <functional>
#include <memory>
#include <vector>

#include "core/singleton.hpp"
#include "engine/audio.hpp"

class SoundController : public SingletonComponent<SoundController> {
 public:
  std::vector<engine::AudioClip> backgroundMusics;
  engine::AudioClip buttonClick;
  engine::AudioClip showDialog;
  engine::AudioClip hideDialog;
  engine::AudioClip drawO;
  engine::AudioClip drawX;
  engine::AudioClip turnTimout;
  engine::AudioClip turnChanged;
  engine::AudioClip gameWin;
  engine::AudioClip gameLose;
  engine::AudioClip gameDraw;

  // Fills every clip field with the game's generated clips under sounds/.
  void UseDefaultClips();
  // The tunes UseDefaultClips chooses from.
  static std::vector<engine::AudioClip> DefaultTunes();

  void UpdateSettings();
  // Music on or off (at `volume`) at once, before it is saved: the settings
  // screen's switch. UpdateSettings puts back what is saved.
  void PreviewMusic(bool enable, float volume);
  void PlayBackgroundMusic();
  void StopBackgroundMusic();
  void UpdateBackgroundMusicVolume(float volume);

  void PlayButtonClickSound();
  void PlayShowDialogSound();
  void PlayHideDialogSound();
  void PlayDrawSound(int pieceType);
  void PlayTurnTimeoutSound();
  void PlayTurnChangedSound();
  // 1 win, 0 lose, 2 draw; any other value plays nothing.
  void PlayGameOverSound(int gameOverType);

  static void SetAudioPlayer(std::shared_ptr<engine::AudioPlayer> player);
  static engine::AudioPlayer* GetAudioPlayer();

  // Which tunes may be chosen now; every tune when unset. The browser build
  // fetches the music after the first frame and admits a tune once its file
  // is there.
  static void SetTuneFilter(std::function<bool(const engine::AudioClip&)> ready);
  // A tune became ready: when music is on and nothing plays, music starts.
  static void TuneArrived();

 private:
  void PlayEffect(const engine::AudioClip& clip);

  // Silent, and no music, until the first UpdateSettings.
  bool isSoundFxEnable = false;
  float soundFxVolume = 0.0f;
  float bgmVolume = 0.0f;
  bool isBgmEnable = false;
};
