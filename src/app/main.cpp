// The game client: a window showing the portrait canvas, the frame loop and
// the command-line flags. Quitting the window quits the game.

#include <SDL.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio.hpp"
#include "engine/engine.hpp"
#include "engine/log.hpp"
#include "engine/prefs.hpp"
#include "engine/ui/assets.hpp"
#include "engine/ui/ui.hpp"
#include "network/network_settings.hpp"
#include "scenes/scenes.hpp"
#include "services/persistent_data.hpp"
#include "services/sound_controller.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>

#include "web_late_files.hpp"
#include "web_probe.hpp"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: gomoku [options]\n"
    "\n"
    "  --server URL      game server: ws://host:port (development) or wss://host (production);\n"
    "                    overrides the settings file\n"
    "  --settings FILE   network settings file (JSON: isDebug, serverName, hostName, hostPort)\n"
    "  --geo-url URL     IP geolocation service asked once for the player's country\n"
    "  --config-dir DIR  folder of the preference file (default $XDG_CONFIG_HOME/gomoku)\n"
    "  --window WxH      window size in pixels (default 540x960)\n"
    "  --headless        run without a window or sound\n"
    "  --screenshot FILE draw frame N (see --frames) in software, write it as PNG and quit\n"
    "  --frames N        the frame for --screenshot (default 120)\n"
    "  --time-first-frame  print the milliseconds from start to the first frame on\n"
    "                    screen, then quit (start-up measurement)\n"
    "  --help            show this text\n";

struct Options {
  std::optional<std::string> server;
  std::optional<std::string> settingsFile;
  std::optional<std::string> geoUrl;
  std::optional<std::string> configDir;
  std::optional<std::string> screenshot;
  int frames = 120;
  int width = 540;
  int height = 960;
  bool headless = false;
  bool timeFirstFrame = false;
  bool help = false;
};

bool ParseInt(std::string_view s, int& out, int lo, int hi) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseSize(std::string_view s, int& w, int& h) {
  const auto x = s.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  return ParseInt(s.substr(0, x), w, 64, 16384) && ParseInt(s.substr(x + 1), h, 64, 16384);
}

// Returns an error text, empty when the arguments were understood.
std::string Parse(int argc, char** argv, Options& o) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= args.size()) return false;
      out = std::string(args[++i]);
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--time-first-frame") {
      o.timeFirstFrame = true;
    } else if (a == "--server") {
      if (!value(v)) return "--server needs a URL";
      o.server = v;
    } else if (a == "--settings") {
      if (!value(v)) return "--settings needs a file";
      o.settingsFile = v;
    } else if (a == "--geo-url") {
      if (!value(v)) return "--geo-url needs a URL";
      o.geoUrl = v;
    } else if (a == "--config-dir") {
      if (!value(v)) return "--config-dir needs a folder";
      o.configDir = v;
    } else if (a == "--screenshot") {
      if (!value(v)) return "--screenshot needs a file";
      o.screenshot = v;
    } else if (a == "--frames") {
      if (!value(v) || !ParseInt(v, o.frames, 1, 1000000)) return "--frames needs a whole number from 1";
    } else if (a == "--window") {
      if (!value(v) || !ParseSize(v, o.width, o.height)) return "--window needs a size such as 540x960";
    } else {
      return "unknown option " + std::string(a);
    }
  }
  return {};
}

// The display's refresh rate, so the loop runs no faster than the screen shows.
int DisplayRate(SDL_Window* window) {
  SDL_DisplayMode mode{};
  const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
  if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0 && mode.refresh_rate >= 30 &&
      mode.refresh_rate <= 360)
    return mode.refresh_rate;
  return 60;
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  Options opt;
  if (const std::string error = Parse(argc, argv, opt); !error.empty()) {
    std::cerr << "gomoku: " << error << "\n\n" << kUsage;
    return 2;
  }
  if (opt.help) {
    std::cout << kUsage;
    return 0;
  }

  // The server address: the shipped asset or the given file, then the flag.
  NetworkSettings settings = NetworkSettings::Load(
      opt.settingsFile ? std::filesystem::path(*opt.settingsFile)
                       : std::filesystem::path(engine::ui::AssetDir()) / NetworkSettings::ASSET_PATH);
  if (opt.server && !settings.OverrideServer(*opt.server)) {
    std::cerr << "gomoku: --server wants ws://host:port or wss://host, not " << *opt.server << "\n";
    return 2;
  }
  SetMenuNetworkSettings(settings);
  if (opt.geoUrl) PersistentData::SetGeolocationUrl(*opt.geoUrl);
  if (opt.configDir) engine::Prefs::SetDefault(std::make_unique<engine::Prefs>(*opt.configDir));

  engine::Engine eng;
  engine::ui::GraphicsConfig gc;
  gc.width = opt.width;
  gc.height = opt.height;
  if (opt.screenshot) {
    gc.target = engine::ui::RenderTarget::Offscreen;
    gc.software = true;
  } else if (opt.headless) {
    gc.target = engine::ui::RenderTarget::None;
  } else {
    // The loop sleeps to the display rate itself: a swap that is asked to wait
    // for the refresh but does not (virtual displays, some drivers) must not
    // turn the loop into a busy one.
    gc.vsync = false;
  }
  engine::ui::Ui ui(eng, gc);
  if (!opt.screenshot && !opt.headless && ui.graphics().Target() != engine::ui::RenderTarget::Window) {
    std::cerr << "gomoku: no window could be opened (try --headless)\n";
    return 1;
  }

  std::shared_ptr<engine::AudioPlayer> audio;
  if (!opt.headless && !opt.screenshot) {
    audio = std::make_shared<engine::SdlAudioPlayer>(
        [](std::string_view path) { return engine::ui::OpenAsset(path); });
    SoundController::SetAudioPlayer(audio);
  }

  if (opt.timeFirstFrame) {
    ui.onPresented = [&eng, started](uint64_t presented) {
      if (presented != 1) return;
      const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - started;
      std::printf("first frame %.1f ms\n", ms.count());
      std::fflush(stdout);
      eng.Quit();
    };
  }

#ifdef __EMSCRIPTEN__
  // The page hides its loading text at the first frame and keeps the time.
  AttachWebProbe(&ui);
  // The fallback fonts and the music are fetched once the player sees something.
  WaitForLateTunes();
  ui.onPresented = [](uint64_t presented) {
    if (presented != 1) return;
    EM_ASM({ if (Module.onFirstFrame) Module.onFirstFrame(performance.now()); });
    FetchLateFiles();
  };
#endif

  RegisterScenes();
  eng.LoadSceneAsync(0);

  int rate = DisplayRate(ui.graphics().Window());
  if (opt.screenshot) {
    ui.RequestScreenshot(*opt.screenshot, static_cast<uint64_t>(opt.frames), true);
    // Frames are stepped as fast as they render, each one 1/60 s of game time,
    // so frame N shows the same moment on every machine.
    for (int i = 0; i < opt.frames + 2 && !eng.quitRequested(); ++i) eng.Step(1.0 / 60.0);
    const bool ok = ui.screenshotWritten();
    eng.Shutdown();
    SoundController::SetAudioPlayer(nullptr);
    return ok ? 0 : 1;
  }
  const int code = eng.Run(rate);
  SoundController::SetAudioPlayer(nullptr);
  return code;
}
