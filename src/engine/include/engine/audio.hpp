#pragma once
// The audio player: one background channel (a single clip at a time, usually
// looping) and overlapping one-shot effects. SdlAudioPlayer plays through
// SDL_mixer; RecordingAudioPlayer only records what it was asked to do.
// Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct SDL_RWops;

namespace engine {

// A sound asset named by its path under the assets folder, such as
// "sounds/draw_x.wav". An empty path is "no clip": playing it does nothing.
struct AudioClip {
  std::string path;

  AudioClip() = default;
  AudioClip(std::string p) : path(std::move(p)) {}
  AudioClip(const char* p) : path(p) {}
  bool empty() const { return path.empty(); }
  friend bool operator==(const AudioClip&, const AudioClip&) = default;
};

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;

  // Starts `clip` on the background channel, replacing whatever played there.
  virtual void PlayMusic(const AudioClip& clip, float volume, bool loop = true) = 0;
  virtual void SetMusicVolume(float volume) = 0;
  virtual float MusicVolume() const = 0;
  // Called on the main thread when a background clip ends by itself (not when
  // stopped or replaced). An empty function clears it.
  virtual void SetMusicFinished(std::function<void()> handler) = 0;
  virtual void StopMusic() = 0;
  virtual bool IsMusicPlaying() const = 0;

  // Plays `clip` once at volumeScale * EffectVolume(), over any effects already playing.
  virtual void PlayEffect(const AudioClip& clip, float volumeScale) = 0;

  // The player's own effect volume, 1 by default.
  void SetEffectVolume(float volume);
  float EffectVolume() const { return effectVolume_; }

 private:
  float effectVolume_ = 1.0f;
};

// Opens a file under the assets folder for reading; the caller closes it.
// engine::ui::OpenAsset fits (it refuses unsafe paths).
using AssetOpener = std::function<SDL_RWops*(std::string_view path)>;

class SdlAudioPlayer final : public AudioPlayer {
 public:
  // Opens the audio device. Without one (no sound card, CI) it logs one line
  // and every call does nothing.
  explicit SdlAudioPlayer(AssetOpener open);
  ~SdlAudioPlayer() override;
  SdlAudioPlayer(const SdlAudioPlayer&) = delete;
  SdlAudioPlayer& operator=(const SdlAudioPlayer&) = delete;

  bool hasDevice() const { return open_; }
  // Decodes a clip ahead of its first use; false when it cannot be loaded.
  bool Preload(const AudioClip& clip);

  void PlayMusic(const AudioClip& clip, float volume, bool loop = true) override;
  void SetMusicVolume(float volume) override;
  float MusicVolume() const override { return musicVolume_; }
  void SetMusicFinished(std::function<void()> handler) override;
  void StopMusic() override;
  bool IsMusicPlaying() const override;
  void PlayEffect(const AudioClip& clip, float volumeScale) override;

  struct Impl;

 private:
  AssetOpener openAsset_;
  bool open_ = false;
  float musicVolume_ = 1.0f;
  std::shared_ptr<Impl> impl_;  // shared so that late reports from the audio thread can tell it is gone
};

// Records every call, for tests; keeps the state a real player would have.
class RecordingAudioPlayer final : public AudioPlayer {
 public:
  enum class Op { PlayMusic, SetMusicVolume, SetMusicFinished, StopMusic, PlayEffect };
  struct Call {
    Op op;
    std::string clip;   // PlayMusic, PlayEffect
    float volume = 0;   // PlayMusic, SetMusicVolume; PlayEffect: the effective volume
    bool loop = false;  // PlayMusic
    bool handlerSet = false;  // SetMusicFinished
    friend bool operator==(const Call&, const Call&) = default;
  };

  void PlayMusic(const AudioClip& clip, float volume, bool loop = true) override;
  void SetMusicVolume(float volume) override;
  float MusicVolume() const override { return musicVolume_; }
  void SetMusicFinished(std::function<void()> handler) override;
  void StopMusic() override;
  bool IsMusicPlaying() const override { return playing_; }
  void PlayEffect(const AudioClip& clip, float volumeScale) override;

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> CallsOf(Op op) const;
  void ClearCalls() { calls_.clear(); }
  const std::string& musicClip() const { return musicClip_; }
  bool musicLoops() const { return musicLoop_; }
  bool hasMusicFinishedHandler() const { return static_cast<bool>(finished_); }
  // Ends a non-looping clip as if it had played out, running the handler.
  void FinishMusic();

 private:
  std::vector<Call> calls_;
  std::string musicClip_;
  float musicVolume_ = 1.0f;
  bool musicLoop_ = false;
  bool playing_ = false;
  std::function<void()> finished_;
};

}  // namespace engine
