#include "web_late_files.hpp"

#include <emscripten/emscripten.h>

#include <string>
#include <vector>

#include "engine/log.hpp"
#include "engine/ui/assets.hpp"
#include "engine/ui/resources.hpp"
#include "services/sound_controller.hpp"

namespace {

// One kind of late file: how far its fetches are, published to the page
// (and its test) as Module[name] = {loaded, failed, pending}.
struct Kind {
  const char* name;
  const char* what;  // for the log
  void (*arrived)();
  int pending = 0, loaded = 0, failed = 0;

  void Publish() const {
    EM_ASM(
        {
          var f = {};
          f.loaded = $1;
          f.failed = $2;
          f.pending = $3;
          Module[UTF8ToString($0)] = f;
        },
        name, loaded, failed, pending);
    if (pending == 0)
      engine::log::Info(std::string(what) + ": " + std::to_string(loaded) + " loaded, " + std::to_string(failed) +
                        " not available");
  }
};

Kind g_fonts{"gomokuFallbackFonts", "Fallback fonts", [] { engine::ui::Fonts().RetryMissing(); }};
Kind g_music{"gomokuMusic", "Music", [] { SoundController::TuneArrived(); }};

const std::vector<std::string>& Tunes() {
  static const std::vector<std::string> tunes = [] {
    std::vector<std::string> paths;
    for (const auto& clip : SoundController::DefaultTunes()) paths.push_back(clip.path);
    return paths;
  }();
  return tunes;
}

Kind& KindOf(const char* target) {
  const std::string path = target ? target : "";
  for (const std::string& tune : Tunes())
    if (path.size() >= tune.size() && path.compare(path.size() - tune.size(), tune.size(), tune) == 0) return g_music;
  return g_fonts;
}

void Fetch(Kind& kind, const std::vector<std::string>& files);

// The faces first, whole: text is on the screen already, the music can wait
// and would only slow them on a slow line.
void AfterFonts() {
  if (g_fonts.pending == 0) Fetch(g_music, Tunes());
}

void Arrived(const char* target) {
  Kind& k = KindOf(target);
  --k.pending;
  ++k.loaded;
  k.arrived();
  k.Publish();
  if (&k == &g_fonts) AfterFonts();
}

void Failed(const char* target) {
  Kind& k = KindOf(target);
  --k.pending;
  ++k.failed;
  // The game goes on without it: those characters stay boxes, or that tune is never chosen.
  engine::log::Warning(std::string(k.what) + ": " + (target ? target : "?") + " could not be fetched");
  k.Publish();
  if (&k == &g_fonts) AfterFonts();
}

void Fetch(Kind& kind, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (engine::ui::AssetExists(file)) continue;
    ++kind.pending;
    // Served beside the page under the same path as in the assets folder.
    const std::string target = engine::ui::AssetDir() + "/" + file;
    emscripten_async_wget(file.c_str(), target.c_str(), Arrived, Failed);
  }
  kind.Publish();
}

}  // namespace

void WaitForLateTunes() {
  SoundController::SetTuneFilter([](const engine::AudioClip& clip) { return engine::ui::AssetExists(clip.path); });
}

void FetchLateFiles() {
  static bool started = false;
  if (started) return;
  started = true;
  Fetch(g_fonts, engine::ui::FontCache::FaceFiles());
  AfterFonts();
}
