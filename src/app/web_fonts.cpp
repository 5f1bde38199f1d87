#include "web_fonts.hpp"

#include <emscripten/emscripten.h>

#include <string>

#include "engine/log.hpp"
#include "engine/ui/assets.hpp"
#include "engine/ui/resources.hpp"

namespace {

int g_pending = 0, g_loaded = 0, g_failed = 0;

// The page (and its test) sees how far the fetches are.
void Publish() {
  EM_ASM(
      {
        var f = {};
        f.loaded = $0;
        f.failed = $1;
        f.pending = $2;
        Module.gomokuFallbackFonts = f;
      },
      g_loaded, g_failed, g_pending);
  if (g_pending == 0)
    engine::log::Info("Fallback fonts: " + std::to_string(g_loaded) + " loaded, " + std::to_string(g_failed) +
                      " not available");
}

void Arrived(const char*) {
  --g_pending;
  ++g_loaded;
  engine::ui::Fonts().RetryMissing();
  Publish();
}

void Failed(const char* file) {
  --g_pending;
  ++g_failed;
  // The text goes on with what it has; those characters stay boxes.
  engine::log::Warning(std::string("Fallback font could not be fetched: ") + (file ? file : "?"));
  Publish();
}

}  // namespace

void FetchFallbackFonts() {
  static bool started = false;
  if (started) return;
  started = true;
  for (const std::string& file : engine::ui::FontCache::FaceFiles()) {
    if (engine::ui::AssetExists(file)) continue;
    ++g_pending;
    // Served beside the page under the same path as in the assets folder.
    const std::string target = engine::ui::AssetDir() + "/" + file;
    emscripten_async_wget(file.c_str(), target.c_str(), Arrived, Failed);
  }
  Publish();
}
