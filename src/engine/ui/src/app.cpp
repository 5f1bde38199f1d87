/*
 * Turns command-line arguments into an options record, picks the render target from it and passes
 * a requested screenshot on to the Ui. Parsing carries on past a bad argument, adding a message to
 * errors and leaving that setting as it was.
 */
#include "engine/ui/app.hpp"

#include <charconv>
#include <string_view>

#include "engine/ui/ui.hpp"

namespace engine::ui {

namespace {

// Accepts only a string that is a number from end to end: "12x" fails because parsing stops before
// the x. On failure out keeps its value.
bool ParseInt(std::string_view s, int& out) {
  int v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  out = v;
  return true;
}

}  // namespace

AppOptions ParseAppOptions(int argc, const char* const* argv) {
  AppOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i] ? argv[i] : "";
    // Advances i, so the loop does not read the value again as a flag. Empty means the error is
    // already recorded, and the checks below then add no second one.
    auto next = [&](std::string_view flag) -> std::string_view {
      if (i + 1 < argc && argv[i + 1]) return argv[++i];
      o.errors.push_back(std::string(flag) + " needs a value");
      return {};
    };
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--software") {
      o.software = true;
    } else if (a == "--screenshot") {
      o.screenshot = std::string(next(a));
    } else if (a == "--frames") {
      const std::string_view v = next(a);
      int n = 0;
      if (!v.empty() && (!ParseInt(v, n) || n < 1 || n > 1000000)) {
        o.errors.push_back("--frames needs a positive number");
      } else if (!v.empty()) {
        o.frames = n;
      }
    } else if (a == "--window") {
      const std::string_view v = next(a);
      const std::size_t x = v.find('x');
      int w = 0, h = 0;
      // "540x960" splits at index 3 into 540 and 960.
      if (x == std::string_view::npos || !ParseInt(v.substr(0, x), w) || !ParseInt(v.substr(x + 1), h) || w < 64 ||
          h < 64 || w > 8192 || h > 8192) {
        if (!v.empty()) o.errors.push_back("--window needs WIDTHxHEIGHT, e.g. 540x960");
      } else {
        o.width = w;
        o.height = h;
      }
    } else {
      o.rest.emplace_back(a);
    }
  }
  return o;
}

GraphicsConfig GraphicsConfigFor(const AppOptions& options) {
  GraphicsConfig c;
  c.width = options.width;
  c.height = options.height;
  c.software = options.software;
  // Tested before headless, so a screenshot run still gets a target to draw into when both are
  // given.
  if (!options.screenshot.empty()) {
    // Screenshots are rendered in software so they look the same everywhere.
    c.target = RenderTarget::Offscreen;
  } else if (options.headless) {
    c.target = RenderTarget::None;
  } else {
    c.target = RenderTarget::Window;
  }
  return c;
}

void ApplyAppOptions(Ui& ui, const AppOptions& options) {
  if (!options.screenshot.empty()) ui.RequestScreenshot(options.screenshot, uint64_t(options.frames), true);
}

}  // namespace engine::ui
