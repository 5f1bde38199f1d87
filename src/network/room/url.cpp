/*
 * Parses an address and turns down whatever is not a WebSocket URL.
 */
#include "room/url.hpp"

namespace room {

std::optional<Url> parseUrl(std::string_view text) {
  auto parsed = weburl::Parse(text);
  if (!parsed || !parsed->webSocket()) return std::nullopt;
  return parsed;
}

}  // namespace room
