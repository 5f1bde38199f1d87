// The preference file reader on arbitrary file contents.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/prefs.hpp"

// Writes the input as the preference file in a per-process folder, loads it, reads three typed
// keys, then checks that a saved change survives a reload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("gomoku-fuzz-prefs-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  // The folder outlives a single call, so leftovers from the previous input must go first.
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
  {
    // The inner block closes the stream, flushing the bytes before Prefs looks at the folder.
    std::ofstream out(dir / engine::Prefs::kFileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  engine::Prefs prefs(dir);
  (void)prefs.GetString("pref_my_user_name", "x");
  (void)prefs.GetInt("pref_bgm_enable", 1);
  (void)prefs.GetFloat("pref_bgm_volume", 1.0f);
  prefs.SetInt("pref_bgm_enable", 0);
  // After a save the store must read back what was set.
  if (prefs.Save()) {
    engine::Prefs again(dir);
    // The fallback 7 differs from the stored 0, so a lost key traps too.
    if (again.GetInt("pref_bgm_enable", 7) != 0) __builtin_trap();
  }
  return 0;
}
