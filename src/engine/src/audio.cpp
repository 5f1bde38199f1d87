#include "engine/audio.hpp"

#include <SDL.h>
#include <SDL_mixer.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "engine/engine.hpp"
#include "engine/log.hpp"

namespace engine {

namespace {
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
int MixVolume(float v) { return static_cast<int>(Clamp01(v) * MIX_MAX_VOLUME + 0.5f); }
}  // namespace

void AudioPlayer::SetEffectVolume(float volume) { effectVolume_ = Clamp01(volume); }

// --- SdlAudioPlayer ---------------------------------------------------------

struct SdlAudioPlayer::Impl {
  std::unordered_map<std::string, Mix_Chunk*> chunks;  // null: failed to load (warned once)
  std::unordered_map<std::string, Mix_Music*> music;
  std::function<void()> finished;
  // Set around our own halts: SDL_mixer reports those through the same hook
  // as a clip that played out, and only the latter should reach the handler.
  std::atomic<bool> stoppingOnPurpose{false};
};

namespace {
// SDL_mixer's hook is a plain function, so the current player is found through
// this slot. A weak pointer lets a report posted to the main thread find out
// that the player has gone meanwhile.
std::mutex g_hookMutex;
std::weak_ptr<SdlAudioPlayer::Impl> g_hookTarget;

void SDLCALL OnMusicFinished() {
  std::weak_ptr<SdlAudioPlayer::Impl> target;
  {
    std::lock_guard lock(g_hookMutex);
    target = g_hookTarget;
  }
  auto impl = target.lock();
  if (!impl || impl->stoppingOnPurpose.load()) return;
  PostToMainThread([target] {
    if (auto p = target.lock())
      if (p->finished) p->finished();
  });
}
}  // namespace

namespace {
// ALSA prints every failed step of opening a missing device to stderr. The one
// log line below says all the player needs, so its messages are dropped. The
// library is the one SDL loads later (same soname), so the handler holds there.
#ifndef __EMSCRIPTEN__  // the browser has no ALSA, and dlopen there stops the program
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}
#endif

void QuietAlsa() {
#ifndef __EMSCRIPTEN__
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  static const bool done = [] {
    void* lib = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (!lib) return false;
    auto set = reinterpret_cast<int (*)(Handler)>(dlsym(lib, "snd_lib_error_set_handler"));
    if (set) set(&SilentAlsaError);
    return set != nullptr;  // the library stays loaded for the handler's sake
  }();
  (void)done;
#endif
}
}  // namespace

SdlAudioPlayer::SdlAudioPlayer(AssetOpener open) : openAsset_(std::move(open)) {
  QuietAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    log::Info(std::string("No audio device (") + SDL_GetError() + "); the game runs without sound");
    return;
  }
  if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
    log::Info(std::string("No audio device (") + Mix_GetError() + "); the game runs without sound");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  Mix_AllocateChannels(16);
  open_ = true;
  impl_ = std::make_shared<Impl>();
  {
    std::lock_guard lock(g_hookMutex);
    g_hookTarget = impl_;
  }
  Mix_HookMusicFinished(&OnMusicFinished);
}

SdlAudioPlayer::~SdlAudioPlayer() {
  if (!open_) return;
  Mix_HookMusicFinished(nullptr);
  impl_->finished = nullptr;  // a report already posted must not reach a handler of a gone player
  impl_->stoppingOnPurpose = true;
  Mix_HaltMusic();
  Mix_HaltChannel(-1);
  for (auto& [path, m] : impl_->music)
    if (m) Mix_FreeMusic(m);
  for (auto& [path, c] : impl_->chunks)
    if (c) Mix_FreeChunk(c);
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::lock_guard lock(g_hookMutex);
  g_hookTarget.reset();
}

bool SdlAudioPlayer::Preload(const AudioClip& clip) {
  if (!open_ || clip.empty()) return false;
  auto [it, inserted] = impl_->chunks.try_emplace(clip.path, nullptr);
  if (inserted) {
    if (SDL_RWops* rw = openAsset_ ? openAsset_(clip.path) : nullptr) {
      it->second = Mix_LoadWAV_RW(rw, 1);
      if (!it->second) log::Warning("Audio clip " + clip.path + " could not be decoded: " + Mix_GetError());
    } else {
      log::Warning("Audio clip " + clip.path + " could not be opened");
    }
  }
  return it->second != nullptr;
}

void SdlAudioPlayer::PlayMusic(const AudioClip& clip, float volume, bool loop) {
  musicVolume_ = Clamp01(volume);
  if (!open_ || clip.empty()) return;
  auto [it, inserted] = impl_->music.try_emplace(clip.path, nullptr);
  if (inserted) {
    if (SDL_RWops* rw = openAsset_ ? openAsset_(clip.path) : nullptr) {
      it->second = Mix_LoadMUS_RW(rw, 1);
      if (!it->second) log::Warning("Music clip " + clip.path + " could not be decoded: " + Mix_GetError());
    } else {
      log::Warning("Music clip " + clip.path + " could not be opened");
    }
  }
  if (!it->second) return;
  impl_->stoppingOnPurpose = true;
  Mix_HaltMusic();
  impl_->stoppingOnPurpose = false;
  Mix_VolumeMusic(MixVolume(musicVolume_));
  if (Mix_PlayMusic(it->second, loop ? -1 : 0) != 0)
    log::Warning("Music clip " + clip.path + " could not be played: " + Mix_GetError());
}

void SdlAudioPlayer::SetMusicVolume(float volume) {
  musicVolume_ = Clamp01(volume);
  if (open_) Mix_VolumeMusic(MixVolume(musicVolume_));
}

void SdlAudioPlayer::SetMusicFinished(std::function<void()> handler) {
  if (open_) impl_->finished = std::move(handler);
}

void SdlAudioPlayer::StopMusic() {
  if (!open_) return;
  impl_->stoppingOnPurpose = true;
  Mix_HaltMusic();
  impl_->stoppingOnPurpose = false;
}

bool SdlAudioPlayer::IsMusicPlaying() const { return open_ && Mix_PlayingMusic() != 0; }

void SdlAudioPlayer::PlayEffect(const AudioClip& clip, float volumeScale) {
  const float volume = Clamp01(volumeScale * EffectVolume());
  // A silent effect would only take a channel from an audible one.
  if (!open_ || clip.empty() || volume <= 0.0f || !Preload(clip)) return;
  const int channel = Mix_GroupAvailable(-1);
  if (channel < 0) return;  // every channel busy: dropping one click is better than cutting another
  Mix_Volume(channel, MixVolume(volume));
  Mix_PlayChannel(channel, impl_->chunks[clip.path], 0);
}

// --- RecordingAudioPlayer ---------------------------------------------------

void RecordingAudioPlayer::PlayMusic(const AudioClip& clip, float volume, bool loop) {
  calls_.push_back({Op::PlayMusic, clip.path, volume, loop, false});
  musicVolume_ = volume;
  if (clip.empty()) return;
  musicClip_ = clip.path;
  musicLoop_ = loop;
  playing_ = true;
}

void RecordingAudioPlayer::SetMusicVolume(float volume) {
  calls_.push_back({Op::SetMusicVolume, {}, volume, false, false});
  musicVolume_ = volume;
}

void RecordingAudioPlayer::SetMusicFinished(std::function<void()> handler) {
  calls_.push_back({Op::SetMusicFinished, {}, 0.0f, false, static_cast<bool>(handler)});
  finished_ = std::move(handler);
}

void RecordingAudioPlayer::StopMusic() {
  calls_.push_back({Op::StopMusic, {}, 0.0f, false, false});
  playing_ = false;
}

void RecordingAudioPlayer::PlayEffect(const AudioClip& clip, float volumeScale) {
  calls_.push_back({Op::PlayEffect, clip.path, volumeScale * EffectVolume(), false, false});
}

std::vector<RecordingAudioPlayer::Call> RecordingAudioPlayer::CallsOf(Op op) const {
  std::vector<Call> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out), [op](const Call& c) { return c.op == op; });
  return out;
}

void RecordingAudioPlayer::FinishMusic() {
  if (!playing_) return;
  playing_ = false;
  if (finished_) finished_();
}

}  // namespace engine
