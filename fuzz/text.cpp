// Text from the network (names, room names) through cleaning, ordering,
// fallback faces, shaping and the ellipsis.
#include <SDL.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ui/resources.hpp"
#include "engine/ui/text_shaping.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace engine::ui;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string clean = shaping::Clean(raw, false);
  // Clean text has no control characters and is its own cleaning.
  for (char ch : clean) {
    if (static_cast<unsigned char>(ch) < 0x20) __builtin_trap();
  }
  if (shaping::Clean(clean, false) != clean) __builtin_trap();
  std::vector<shaping::Run> runs;
  shaping::ShapeLine(Fonts(), FontStyle::Bold, 24, clean, runs);
  std::size_t bytes = 0;
  for (const auto& r : runs) bytes += r.utf8.size();
  if (bytes != clean.size()) __builtin_trap();  // every character drawn once
  if (SDL_Surface* s = shaping::RenderLine(Fonts(), FontStyle::Regular, 24, clean)) SDL_FreeSurface(s);
  const std::string cut = shaping::Ellipsize(Fonts(), FontStyle::Regular, 24, clean, 120);
  if (cut != clean && shaping::LineWidth(Fonts(), FontStyle::Regular, 24, cut) > 120 && cut != "\xE2\x80\xA6") {
    __builtin_trap();
  }
  return 0;
}
