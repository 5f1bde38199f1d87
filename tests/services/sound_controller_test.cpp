/*
 * Checks which calls a SoundController makes on its audio player, using a player that records them
 * instead of making sound. A test writes the cached settings, calls UpdateSettings so that the
 * controller takes them in, and compares the recorded calls, order included. Calls() empties the
 * record as it reads it, so each comparison covers just what happened since the previous one. The
 * audio player, the tune filter and the cached settings are static and outlive a test, so they
 * have to be set or cleared around it.
 */
#include "services/sound_controller.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>

#include "engine/engine.hpp"
#include "engine/random.hpp"
#include "services/persistent_data.hpp"

using engine::RecordingAudioPlayer;
using Op = engine::RecordingAudioPlayer::Op;
using Call = engine::RecordingAudioPlayer::Call;

namespace {

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tunes are drawn at random; a fixed seed makes a run repeatable.
    engine::Random::Seed(7);
    player_ = std::make_shared<RecordingAudioPlayer>();
    SoundController::SetAudioPlayer(player_);
    Settings(true, 1.0f, true, 1.0f);
    sound_ = &engine::GameObject::Create("SoundController")->AddComponent<SoundController>();
    sound_->UseDefaultClips();
  }
  // The player is held statically, so it is taken away here to keep one test's recorder out of the
  // next.
  void TearDown() override { SoundController::SetAudioPlayer(nullptr); }

  // What the settings screen would have saved, as the cache holds it.
  static void Settings(bool bgm, float bgmVolume, bool fx, float fxVolume) {
    PersistentData::bgmEnable = bgm;
    PersistentData::bgmVolume = bgmVolume;
    PersistentData::soundFxEnable = fx;
    PersistentData::soundFxVolume = fxVolume;
  }
  // Reads and clears in one go. Tests also call it and drop the result, to discard setup calls
  // before the part they check.
  std::vector<Call> Calls() {
    auto calls = player_->calls();
    player_->ClearCalls();
    return calls;
  }
  static Call Music(std::string clip, float volume) { return {Op::PlayMusic, std::move(clip), volume, true, false}; }
  static Call Volume(float v) { return {Op::SetMusicVolume, {}, v, false, false}; }
  static Call Effect(std::string clip, float v) { return {Op::PlayEffect, std::move(clip), v, false, false}; }
  // The calls that silence music, in the order expected: volume to zero, finished handler removed,
  // then stop. UpdateSettings makes them before it starts a tune as well as when music is off.
  static std::vector<Call> Stop() {
    return {Volume(0.0f), {Op::SetMusicFinished, {}, 0.0f, false, false}, {Op::StopMusic, {}, 0.0f, false, false}};
  }
  static std::vector<Call> Join(std::vector<Call> a, const std::vector<Call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  engine::Engine engine_{std::make_unique<engine::ManualClock>()};
  std::shared_ptr<RecordingAudioPlayer> player_;
  SoundController* sound_ = nullptr;
};

TEST_F(SoundTest, SilentAndWithoutMusicUntilTheFirstUpdate) {
  sound_->PlayButtonClickSound();
  // The cache says effects are on at 1.0, yet the volume handed over is 0: settings count from the
  // first UpdateSettings, not from creation.
  EXPECT_EQ(Calls(), std::vector<Call>{Effect("sounds/button_click.wav", 0.0f)});
  EXPECT_FALSE(player_->IsMusicPlaying());
}

TEST_F(SoundTest, MusicStartsOnceAndFollowsVolumeChanges) {
  Settings(true, 0.5f, true, 1.0f);
  sound_->UpdateSettings();
  auto calls = Calls();
  // Three calls from Stop() and one PlayMusic. This must be an ASSERT, because calls.back() below
  // is undefined on an empty vector.
  ASSERT_EQ(calls.size(), 4u);
  // The tune is a random pick, so its name is taken from the recording and checked against the
  // list afterwards.
  const std::string tune = calls.back().clip;
  EXPECT_EQ(calls, Join(Stop(), {Music(tune, 0.5f)}));
  EXPECT_TRUE(std::count(sound_->backgroundMusics.begin(), sound_->backgroundMusics.end(), engine::AudioClip(tune)));
  EXPECT_TRUE(player_->musicLoops());

  // A volume change keeps the same tune going.
  Settings(true, 0.2f, true, 1.0f);
  sound_->UpdateSettings();
  // One volume call and no Stop() sequence: with music already playing, UpdateSettings does not
  // restart it.
  EXPECT_EQ(Calls(), std::vector<Call>{Volume(0.2f)});
  EXPECT_EQ(player_->musicClip(), tune);
  EXPECT_TRUE(player_->IsMusicPlaying());
}

TEST_F(SoundTest, MusicOffStopsItAndOnAgainDrawsANewTune) {
  Settings(true, 0.6f, true, 1.0f);
  sound_->UpdateSettings();
  Calls();

  Settings(false, 0.6f, true, 1.0f);
  sound_->UpdateSettings();
  EXPECT_EQ(Calls(), Stop());
  EXPECT_FALSE(player_->IsMusicPlaying());
  // A handler left behind could react to the end of music that was stopped on purpose.
  EXPECT_FALSE(player_->hasMusicFinishedHandler());

  Settings(false, 0.9f, true, 1.0f);  // still off: stays silent
  sound_->UpdateSettings();
  // The stop sequence is repeated although nothing plays, and the new volume of 0.9 is not passed
  // on while music is off.
  EXPECT_EQ(Calls(), Stop());

  Settings(true, 0.9f, true, 1.0f);
  sound_->UpdateSettings();
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls, Join(Stop(), {Music(calls.back().clip, 0.9f)}));
  EXPECT_TRUE(player_->IsMusicPlaying());
}

// The volume handed over is the saved one times the player's own effect volume, or 0 when effects
// are off. With 0.7 saved and the player at 0.5 it is 0.35.
TEST_F(SoundTest, EffectsCarryTheSavedVolumeOnlyWhenOn) {
  struct Case {
    bool on;
    float saved;
    float playerVolume;
    float handed;
  } cases[] = {{false, 0.7f, 1.0f, 0.0f}, {true, 0.7f, 1.0f, 0.7f}, {true, 0.7f, 0.5f, 0.35f}, {true, 0.0f, 1.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.on << " " << c.saved << " " << c.playerVolume);
    Settings(false, 1.0f, c.on, c.saved);
    sound_->UpdateSettings();
    player_->SetEffectVolume(c.playerVolume);
    // Drops what UpdateSettings recorded, so that the five effects below stand alone.
    Calls();
    sound_->PlayButtonClickSound();
    sound_->PlayShowDialogSound();
    sound_->PlayHideDialogSound();
    sound_->PlayTurnTimeoutSound();
    sound_->PlayTurnChangedSound();
    const std::vector<Call> expected = {
        Effect("sounds/button_click.wav", c.handed), Effect("sounds/show_dialog.wav", c.handed),
        Effect("sounds/hide_dialog.wav", c.handed), Effect("sounds/turn_timeout.wav", c.handed),
        Effect("sounds/turn_changed.wav", c.handed)};
    auto calls = Calls();
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].clip, expected[i].clip);
      // The product of two floats may differ from the literal in its last bits, so exact equality
      // would be too strict here.
      EXPECT_FLOAT_EQ(calls[i].volume, expected[i].volume);
    }
  }
}

TEST_F(SoundTest, GameOverAndPieceSoundsPickTheirClip) {
  Settings(false, 1.0f, true, 1.0f);
  sound_->UpdateSettings();
  Calls();
  // Types 0, 1 and 2 each have a clip; a value on either side of that range, 3 or -1, plays
  // nothing at all.
  const std::pair<int, std::optional<std::string>> gameOver[] = {
      {0, "sounds/game_lose.wav"}, {1, "sounds/game_win.wav"}, {2, "sounds/game_draw.wav"},
      {3, std::nullopt},          {-1, std::nullopt}};
  for (const auto& [type, clip] : gameOver) {
    SCOPED_TRACE(type);
    sound_->PlayGameOverSound(type);
    auto calls = Calls();
    if (clip) EXPECT_EQ(calls, std::vector<Call>{Effect(*clip, 1.0f)});
    else EXPECT_TRUE(calls.empty());
  }
  // Piece 1 gets the x clip and the other values tried get the o clip, so 0 sounds like 2 and is
  // not silent.
  const std::pair<int, std::string> pieces[] = {{1, "sounds/draw_x.wav"}, {2, "sounds/draw_o.wav"}, {0, "sounds/draw_o.wav"}};
  for (const auto& [piece, clip] : pieces) {
    sound_->PlayDrawSound(piece);
    EXPECT_EQ(Calls(), std::vector<Call>{Effect(clip, 1.0f)}) << piece;
  }
}

TEST_F(SoundTest, EveryTuneCanBeDrawn) {
  Settings(true, 1.0f, true, 1.0f);
  sound_->UpdateSettings();
  std::set<std::string> drawn;
  // With three equally likely tunes, the chance that 60 draws miss a given one is (2/3)^60, about
  // 3 in 100 billion.
  for (int i = 0; i < 60; ++i) {
    sound_->PlayBackgroundMusic();
    drawn.insert(player_->musicClip());
  }
  std::set<std::string> all;
  for (const engine::AudioClip& clip : sound_->backgroundMusics) all.insert(clip.path);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(drawn, all);
}

// The browser build's music arrives after start: no tune until one is there,
// then the first to arrive starts at once, and later ones join the choice
// without cutting into what plays.
TEST_F(SoundTest, TunesThatArriveLateStartTheMusicOnce) {
  std::set<std::string> there;
  // The lambda holds a reference to the local set, so inserting a path below makes that tune
  // available without setting the filter again.
  SoundController::SetTuneFilter([&](const engine::AudioClip& c) { return there.count(c.path) > 0; });
  Settings(true, 0.7f, true, 1.0f);
  sound_->UpdateSettings();
  EXPECT_EQ(Calls(), Stop()) << "no tune is there yet";
  EXPECT_FALSE(player_->IsMusicPlaying());

  there.insert("sounds/bgm_arcade.wav");
  SoundController::TuneArrived();
  EXPECT_EQ(Calls(), std::vector<Call>{Music("sounds/bgm_arcade.wav", 0.7f)});

  there.insert("sounds/bgm_garden.wav");
  SoundController::TuneArrived();
  EXPECT_TRUE(Calls().empty()) << "a playing tune is not replaced";

  // With music off an arriving tune stays silent.
  Settings(false, 0.7f, true, 1.0f);
  sound_->UpdateSettings();
  Calls();
  there.insert("sounds/bgm_evening.wav");
  SoundController::TuneArrived();
  EXPECT_TRUE(Calls().empty());
  // The filter is static and refers to a set that dies with this test, so it must be removed
  // before returning. The checks above are EXPECTs, which let a failing test still reach this
  // line.
  SoundController::SetTuneFilter(nullptr);
}

TEST_F(SoundTest, MissingPlayerOrClipsMeanSilence) {
  sound_->backgroundMusics.clear();
  sound_->UpdateSettings();
  EXPECT_EQ(Calls(), Stop());  // nothing to play from an empty list
  EXPECT_FALSE(player_->IsMusicPlaying());

  // The fixture keeps its own pointer to the recorder, so the last check can show that nothing
  // reached it after it was detached.
  SoundController::SetAudioPlayer(nullptr);
  sound_->UseDefaultClips();
  Settings(false, 1.0f, true, 1.0f);
  sound_->UpdateSettings();
  // Going from off to on is what would normally start a tune, so this covers starting music with
  // no player set.
  Settings(true, 1.0f, true, 1.0f);
  sound_->UpdateSettings();
  sound_->PlayGameOverSound(1);
  sound_->UpdateBackgroundMusicVolume(0.5f);
  EXPECT_TRUE(player_->calls().empty());
}

}  // namespace
