#pragma once
// Finding and reading files under the assets folder. Every read goes through
// SDL_RWops so the same code reads from an APK on a phone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SDL_RWops;

namespace engine::ui {

// The assets folder: $GOMOKU_ASSETS when set, else <executable dir>/../share/gomoku
// when the game is installed, else the build tree's assets. SetAssetDir
// overrides all three.
const std::string& AssetDir();
void SetAssetDir(std::string dir);

// Lower-cases `name` and accepts it only when it is 1..32 characters of
// [a-z0-9-] not starting with '-'. Anything else (slashes, dots, spaces,
// "../../etc/passwd") yields nothing, so outside text can never leave the
// folder it is looked up in.
std::optional<std::string> SafeAssetName(std::string_view name);

// True for a relative path of '/'-separated segments of [A-Za-z0-9_.-] with no
// empty, "." or ".." segment: the only form the loaders accept.
bool IsSafeAssetPath(std::string_view path);

// Opens assets/<path> for reading, or nullptr (with a warning) when the path
// is not safe or the file is missing. The caller closes the stream.
SDL_RWops* OpenAsset(std::string_view path);
bool AssetExists(std::string_view path);
std::optional<std::vector<std::uint8_t>> ReadAsset(std::string_view path);

}  // namespace engine::ui
