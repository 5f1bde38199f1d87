// The whole game (the menu and both match scenes) on a headless test driver,
// as the menu tests start it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/ui/test_driver.hpp"
#include "menu/ui_menu_controller.hpp"
#include "network/network_manager.hpp"
#include "scenes/scenes.hpp"
#include "services/sound_controller.hpp"

namespace menutest {

// Pointed at `url`, its sounds going to the driver's recording player, the
// menu scene loaded; null when the url or the scene is refused.
inline std::unique_ptr<engine::ui::TestDriver> LaunchWholeGame(const std::string& url,
                                                               const engine::ui::TestDriver::Options& options) {
  NetworkSettings settings;
  if (!settings.OverrideServer(url)) return nullptr;
  SetMenuNetworkSettings(settings);
  auto driver = std::make_unique<engine::ui::TestDriver>(
      std::vector<engine::SceneBuilder>{[] { BuildMenuScene(); }, [] { BuildSinglePlayerGameScene(); },
                                        [] { BuildMultiPlayerGameScene(); }},
      options);
  SoundController::SetAudioPlayer(std::shared_ptr<engine::AudioPlayer>(&driver->audio(), [](auto*) {}));
  if (!driver->LoadScene(0)) return nullptr;
  return driver;
}

// Steps frames of 1/60 s (with a short real pause, for the network threads)
// until `done` holds; false after `maxFrames`.
inline bool StepUntil(engine::ui::TestDriver& d, const std::function<bool()>& done, int maxFrames) {
  for (int i = 0; i < maxFrames; ++i) {
    if (done()) return true;
    d.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace menutest
