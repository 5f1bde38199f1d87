#pragma once
// Addresses of the game server and of web services:
//   scheme://host[:port][/path][?query][#fragment]
// with scheme ws, wss, http or https (any letter case), host a DNS name or an
// IPv4 or bracketed IPv6 literal. Anything else is refused rather than guessed.
#include <optional>
#include <string>
#include <string_view>

namespace weburl {

enum class Scheme { Ws, Wss, Http, Https };

struct Url {
  Scheme scheme = Scheme::Ws;
  std::string host;  // without brackets for an IPv6 literal
  std::string port;  // always set: the explicit one or 80/443
  std::string target;  // path and query, at least "/"; the fragment is dropped
  bool defaultPort = true;  // no port was written

  bool secure() const { return scheme == Scheme::Wss || scheme == Scheme::Https; }
  bool webSocket() const { return scheme == Scheme::Ws || scheme == Scheme::Wss; }
  // The Host header value: the host (bracketed when IPv6), with the port only
  // when one was written.
  std::string hostHeader() const;
};

// nullopt, with the reason in *why when given, for: an unknown scheme, spaces,
// control or non-ASCII characters anywhere, user info, an empty or badly formed
// host, a port that is empty, not a number or outside 1..65535.
std::optional<Url> Parse(std::string_view text, std::string* why = nullptr);

}  // namespace weburl
