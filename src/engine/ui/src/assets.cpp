/*
 * Locates the asset directory and opens, probes and reads files below it through SDL. Relative
 * paths are checked segment by segment before they are joined to the directory. The directory is
 * one shared string, looked up on first use and replaceable afterwards.
 */
#include "engine/ui/assets.hpp"

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "log.hpp"

#ifndef GOMOKU_BUILD_ASSET_DIR
#define GOMOKU_BUILD_ASSET_DIR ""
#endif

namespace engine::ui {

namespace {

bool IsDir(const std::string& path) {
  if (path.empty()) return false;
  // Probes for a known font file, so a directory that exists but lacks the fonts does not count.
  SDL_RWops* probe = SDL_RWFromFile((path + "/fonts/DejaVuSans.ttf").c_str(), "rb");
  if (probe) {
    SDL_RWclose(probe);
    return true;
  }
  return false;
}

std::string FindAssetDir() {
  // Taken as given, without the probe; an empty variable counts as unset.
  if (const char* env = std::getenv("GOMOKU_ASSETS"); env && *env) return env;
  // An installed copy uses its own data, even while the build tree it came from still exists.
  if (char* base = SDL_GetBasePath()) {
    // SDL ends the base path with a separator, so "/usr/bin/" gives "/usr/bin/../share/gomoku".
    // The returned string has to be released with SDL_free.
    std::string installed = std::string(base) + "../share/gomoku";
    SDL_free(base);
    if (IsDir(installed)) return installed;
  }
  return GOMOKU_BUILD_ASSET_DIR;
}

std::string& AssetDirStorage() {
  static std::string dir = FindAssetDir();
  return dir;
}

// Outside text is quoted in the log only in a short, printable form.
std::string Printable(std::string_view text) {
  std::string out;
  for (char ch : text.substr(0, 48)) out.push_back(ch >= 0x20 && ch < 0x7f ? ch : '?');
  if (text.size() > 48) out += "...";
  return out;
}

bool SegmentChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' ||
         ch == '.';
}

}  // namespace

const std::string& AssetDir() { return AssetDirStorage(); }
void SetAssetDir(std::string dir) { AssetDirStorage() = std::move(dir); }

// Lowercases letters, so "JP" becomes "jp", and refuses a name with any other character outside
// a-z, 0-9 and '-' instead of repairing it.
std::optional<std::string> SafeAssetName(std::string_view name) {
  if (name.empty() || name.size() > 32) return std::nullopt;
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
    if (!ok) return std::nullopt;
    out.push_back(ch);
  }
  if (out.front() == '-') return std::nullopt;
  return out;
}

bool IsSafeAssetPath(std::string_view path) {
  if (path.empty() || path.size() > 256) return false;
  std::size_t start = 0;
  // Running up to and including size() makes a trailing slash fail: "fonts/" yields an empty last
  // segment at start 6.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view seg = path.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char ch : seg) {
      if (!SegmentChar(ch)) return false;
    }
    start = end + 1;
  }
  return true;
}

// The caller closes the returned handle; null means a refused path or a failed open.
SDL_RWops* OpenAsset(std::string_view path) {
  if (!IsSafeAssetPath(path)) {
    detail::LogWarning("Rejected asset path outside the allowed form: \"" + Printable(path) + "\"");
    return nullptr;
  }
  const std::string full = AssetDir() + "/" + std::string(path);
  return SDL_RWFromFile(full.c_str(), "rb");
}

// Unlike OpenAsset, logs nothing for a refused path.
bool AssetExists(std::string_view path) {
  if (!IsSafeAssetPath(path)) return false;
  const std::string full = AssetDir() + "/" + std::string(path);
  SDL_RWops* rw = SDL_RWFromFile(full.c_str(), "rb");
  if (!rw) return false;
  SDL_RWclose(rw);
  return true;
}

std::optional<std::vector<std::uint8_t>> ReadAsset(std::string_view path) {
  SDL_RWops* rw = OpenAsset(path);
  if (!rw) return std::nullopt;
  std::vector<std::uint8_t> data;
  const Sint64 size = SDL_RWsize(rw);
  // SDL reports an unknown size as a negative number. That, an empty file, one of 1 GiB or more
  // and a short read all leave data empty and end as nullopt.
  if (size > 0 && size < (Sint64(1) << 30)) {
    data.resize(std::size_t(size));
    if (SDL_RWread(rw, data.data(), 1, data.size()) != data.size()) data.clear();
  }
  SDL_RWclose(rw);
  if (data.empty()) return std::nullopt;
  return data;
}

}  // namespace engine::ui
