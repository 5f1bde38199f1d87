/*
 * Drives the SDL-backed audio player with clip files opened through a callback and judges it by
 * two things: its playing state and the log entries captured meanwhile. Each test creates the log
 * capture before the player, so messages from opening the device are counted too. The tests cover
 * playable clips, a clip that cannot be opened, and a driver name that yields no device.
 */
#include "engine/audio.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/log.hpp"

using engine::AudioClip;
using engine::LogCapture;
using engine::LogLevel;
using engine::SdlAudioPlayer;

namespace {

// Without GOMOKU_ASSETS the path is taken relative to the working directory. SDL_RWFromFile
// returns null when the file cannot be opened, which is how a missing clip reaches the player.
SDL_RWops* OpenFromAssets(std::string_view path) {
  const char* dir = std::getenv("GOMOKU_ASSETS");
  return SDL_RWFromFile((std::string(dir ? dir : ".") + "/" + std::string(path)).c_str(), "rb");
}

// Runs on SDL's dummy driver: the mixer decodes and mixes real clips, nothing is heard.
TEST(SdlAudioPlayer, PlaysTheGeneratedClips) {
  LogCapture log(false);
  SdlAudioPlayer player(OpenFromAssets);
  ASSERT_TRUE(player.hasDevice()) << "SDL_AUDIODRIVER=dummy should always open";
  for (const char* clip : {"sounds/button_click.wav", "sounds/draw_x.wav", "sounds/draw_o.wav",
                           "sounds/show_dialog.wav", "sounds/hide_dialog.wav", "sounds/turn_timeout.wav",
                           "sounds/turn_changed.wav", "sounds/game_win.wav", "sounds/game_lose.wav",
                           "sounds/game_draw.wav"}) {
    EXPECT_TRUE(player.Preload(clip)) << clip;
    player.PlayEffect(clip, 0.5f);
  }
  player.PlayMusic("sounds/bgm_garden.wav", 0.4f);
  EXPECT_TRUE(player.IsMusicPlaying());
  player.PlayMusic("sounds/bgm_arcade.wav", 0.4f);  // replaces the first tune
  EXPECT_TRUE(player.IsMusicPlaying());
  player.SetMusicVolume(0.1f);
  EXPECT_FLOAT_EQ(player.MusicVolume(), 0.1f);
  player.StopMusic();
  EXPECT_FALSE(player.IsMusicPlaying());
  EXPECT_EQ(log.Count(LogLevel::Warning), 0u);
}

TEST(SdlAudioPlayer, MissingClipWarnsOnceAndStaysSilent) {
  LogCapture log(false);
  SdlAudioPlayer player(OpenFromAssets);
  player.PlayEffect("sounds/none.wav", 1.0f);
  player.PlayEffect("sounds/none.wav", 1.0f);
  player.PlayEffect(AudioClip{}, 1.0f);
  player.PlayMusic("sounds/none.wav", 1.0f);
  EXPECT_FALSE(player.IsMusicPlaying());
  // The second effect call with the same path adds no warning, and neither does the empty clip, so
  // four calls give 1 + 0 + 0 + 1.
  EXPECT_EQ(log.Count(LogLevel::Warning), 2u);  // one for the effect, one for the music stream
}

TEST(SdlAudioPlayer, WithoutADeviceItLogsOneLineAndDoesNothing) {
  const char* old = std::getenv("SDL_AUDIODRIVER");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  {
    LogCapture log(false);
    SdlAudioPlayer player(OpenFromAssets);
    EXPECT_FALSE(player.hasDevice());
    player.PlayMusic("sounds/bgm_garden.wav", 1.0f);
    player.PlayEffect("sounds/button_click.wav", 1.0f);
    player.StopMusic();
    EXPECT_FALSE(player.IsMusicPlaying());
    EXPECT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(log.Contains(LogLevel::Info, "without sound"));
  }
  if (old) ::setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
  else ::unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
