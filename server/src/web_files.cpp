/*
 * Maps a request target to a regular file under the web root, and finds that root at start-up. The
 * target loses its query, is split and decoded into plain names, and is joined to the root. The
 * result is then resolved through symbolic links and compared with the resolved root. A refusal at
 * any stage gives an empty optional, so callers can't tell a bad path from an absent file.
 */
#include "server/web_files.hpp"

#include <unistd.h>

#include <array>
#include <system_error>
#include <vector>

namespace server {
namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded path segments; nullopt when a segment could reach outside
// the folder or is not a plain file name.
std::optional<std::vector<std::string>> segments(std::string_view path) {
  std::vector<std::string> out;
  std::string current;
  // Empty segments are dropped, so "/a//b" gives a and b. Dots are tested after decoding, which
  // catches "%2e%2e" too.
  auto endSegment = [&]() -> bool {
    if (current == "." || current == "..") return false;
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
    return true;
  };
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // Both hex digits must be present: "%41" gives 4 * 16 + 1 = 65, 'A', while a trailing "%4"
      // is refused.
      if (i + 2 >= path.size()) return std::nullopt;
      const int hi = hexValue(path[i + 1]), lo = hexValue(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
      // An encoded separator is never a separator.
      if (c == '/') return std::nullopt;
    } else if (c == '/') {
      if (!endSegment()) return std::nullopt;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    // Tested on the decoded character, so "%00" and "%5C" are refused like their raw forms.
    if (u < 0x20 || u == 0x7f || c == '\\') return std::nullopt;
    current.push_back(c);
  }
  if (!endSegment()) return std::nullopt;
  return out;
}

}  // namespace

std::string webContentType(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".data", "application/octet-stream"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
  }};
  // Compares endings with case kept. The name must be longer than the extension, so a file called
  // just ".js" gets the default type.
  for (const auto& [ext, type] : kTypes)
    if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) return std::string(type);
  return "application/octet-stream";
}

std::optional<WebFile> resolveWebFile(const fs::path& root, std::string_view target) {
  if (target.empty() || target[0] != '/') return std::nullopt;
  // Without a query or fragment the search gives npos, and substr keeps the whole target.
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  auto parts = segments(path);
  if (!parts) return std::nullopt;
  // "/" and "/docs/" serve the index.html inside; "/docs" naming a folder fails the regular file
  // test below.
  if (parts->empty() || path.back() == '/') parts->push_back("index.html");
  std::error_code ec;
  // The root is resolved as well, or a root reached through a link would not match the resolved
  // file.
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path candidate = base;
  for (const auto& p : *parts) candidate /= p;
  const fs::path real = fs::canonical(candidate, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  // A link inside the folder must not lead out of it.
  auto r = real.begin();
  // Compares whole components, so /srv/web2 does not pass for /srv/web as a string prefix would.
  for (auto b = base.begin(); b != base.end(); ++b, ++r)
    if (r == real.end() || *r != *b) return std::nullopt;
  return WebFile{real, webContentType(real.filename().string())};
}

fs::path defaultWebRoot(const char* argv0) {
  std::error_code ec;
  std::vector<fs::path> candidates;
  // On Linux this link names the running program; argv0 is used when it can't be read.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec && argv0) exe = fs::absolute(argv0, ec);
  if (!exe.empty()) candidates.push_back(exe.parent_path() / ".." / "share" / "gomoku" / "web");
#ifdef GOMOKU_BUILD_WEB_ROOT
  candidates.emplace_back(GOMOKU_BUILD_WEB_ROOT);
#endif
  // The first folder holding an index.html wins, so the installed one goes before the build one.
  for (const auto& c : candidates)
    if (fs::is_regular_file(c / "index.html", ec)) return fs::canonical(c, ec);
  return {};
}

}  // namespace server
