#pragma once
// The browser build's files, served over plain HTTP on the game port: only
// regular files under the root, found from the request target without ever
// leaving the root (no "..", no symbolic link pointing out of it).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace server {

struct WebFile {
  std::filesystem::path path;  // canonical, inside the root
  std::string contentType;
};

// The file a GET of `target` ("/", "/gomoku.js?v=2") names under `root`;
// nullopt (answered with 404) for anything else: a missing or special file, a
// folder, a malformed or escaping path.
std::optional<WebFile> resolveWebFile(const std::filesystem::path& root, std::string_view target);

// The Content-Type of a file name, by its extension.
std::string webContentType(std::string_view fileName);

// The folder served by default: the installed web files beside the program
// (../share/gomoku/web), else the build tree's; empty when neither has an
// index.html.
std::filesystem::path defaultWebRoot(const char* argv0);

}  // namespace server
