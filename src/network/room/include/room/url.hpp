#pragma once
// WebSocket endpoint addresses: ws://host[:port][/path][?query] and wss://...
#include <optional>
#include <string>
#include <string_view>

namespace room {

struct Url {
  bool secure = false;  // wss
  std::string host;     // without brackets for an IPv6 literal
  std::string port;     // always set: the explicit one or 80/443
  std::string target;   // path and query, at least "/"
  bool defaultPort = true;

  // The Host header value: the host, with the port only when it was not the default.
  std::string hostHeader() const;
};

// nullopt for anything that is not a well-formed ws/wss address: unknown scheme,
// empty or badly formed host, non-numeric or out-of-range port, control
// characters or spaces anywhere, user info.
std::optional<Url> parseUrl(std::string_view text);

}  // namespace room
