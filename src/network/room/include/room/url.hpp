#pragma once
// WebSocket endpoint addresses: ws://host[:port][/path][?query] and wss://...
#include <optional>
#include <string_view>

#include "url/url.hpp"

namespace room {

using Url = weburl::Url;

// The shared address parser, limited to ws:// and wss://.
std::optional<Url> parseUrl(std::string_view text);

}  // namespace room
