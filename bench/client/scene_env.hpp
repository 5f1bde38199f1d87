#pragma once
// What a client benchmark sets up before any scene runs: preferences and
// data in a temporary folder, a geolocation endpoint that refuses at once,
// and the assets of the build tree.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace benchenv {

class ScratchHome {
 public:
  ScratchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gomoku-bench-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) dir_ = made;
    const std::string config = dir_ + "/config", data = dir_ + "/data";
    std::error_code ec;
    std::filesystem::create_directories(config, ec);
    std::filesystem::create_directories(data, ec);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // Nothing listens there: the one-time country lookup fails at once.
    setenv("GOMOKU_GEOLOCATION_URL", "http://127.0.0.1:9/", 1);
    setenv("GOMOKU_ASSETS", GOMOKU_BENCH_ASSETS, 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
  }
  ~ScratchHome() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace benchenv
