/*
 * Turns address text into a Url whose parts can go straight into a connection and an HTTP request.
 * Parse narrows one string_view from left to right: character check, scheme, authority, port, then
 * target. Each check that fails leaves through refuse, so a caller gets either a fully filled Url
 * or nullopt. The views point into the caller's text until the end, where host and target are
 * copied into owned strings.
 */
#include "url/url.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace weburl {
namespace {

bool hostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Only text is lowered, so prefix must already be lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

std::optional<Url> refuse(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

}  // namespace

std::string Url::hostHeader() const {
  // Parse strips the brackets, so a colon in host is what marks an IPv6 literal here.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!defaultPort) h += ":" + port;
  return h;
}

std::optional<Url> Parse(std::string_view text, std::string* why) {
  // Runs first, so no CR, LF or space can reach the Host header or the target. The unsigned cast
  // makes bytes from 0x80 up fail the upper bound instead of turning negative.
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return refuse(why, "the address contains spaces or control characters");
  }
  static constexpr std::array<std::pair<std::string_view, Scheme>, 4> kSchemes{{
      {"wss://", Scheme::Wss}, {"ws://", Scheme::Ws}, {"https://", Scheme::Https}, {"http://", Scheme::Http}}};
  Url out;
  bool known = false;
  for (const auto& [prefix, scheme] : kSchemes) {
    if (startsWithNoCase(text, prefix)) {
      out.scheme = scheme;
      text.remove_prefix(prefix.size());
      known = true;
      break;
    }
  }
  if (!known) return refuse(why, "only ws://, wss://, http:// and https:// addresses are supported");

  // Cutting here first means an '@' or ':' in the path or query is not taken for user info or a
  // port.
  const size_t authorityEnd = text.find_first_of("/?#");
  const std::string_view authority = text.substr(0, authorityEnd);
  std::string_view rest = authorityEnd == std::string_view::npos ? std::string_view{} : text.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return refuse(why, "user names in addresses are not supported");

  std::string_view host, port;
  bool hasPort = false;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return refuse(why, "unterminated IPv6 address");
    // For "[::1]:8080" close is 4, so host is "::1" and after is ":8080".
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return refuse(why, "bad host");
    hasPort = !after.empty();
    if (hasPort) port = after.substr(1);
    if (host.empty()) return refuse(why, "bad host");
    for (char c : host)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return refuse(why, "bad host");
  } else {
    // An IPv6 literal without brackets fails: "fe80::1" splits into host "fe80" and port ":1",
    // which is not a number.
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    hasPort = colon != std::string_view::npos;
    if (hasPort) port = authority.substr(colon + 1);
    if (host.empty() || host.size() > 253) return refuse(why, "bad host");
    for (char c : host)
      if (!hostChar(c)) return refuse(why, "bad host");
  }
  if (hasPort) {
    // Five digits at most keep value within 99999, so the sum cannot overflow.
    if (port.empty() || port.size() > 5) return refuse(why, "bad port");
    unsigned value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return refuse(why, "bad port");
      value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535) return refuse(why, "bad port");
    // Rewritten from the number, so "0080" becomes "80".
    out.port = std::to_string(value);
    out.defaultPort = false;
  } else {
    out.port = out.secure() ? "443" : "80";
  }
  out.host = std::string(host);
  rest = rest.substr(0, rest.find('#'));
  // "?a=1#top" has lost its fragment by now and becomes "/?a=1".
  out.target = rest.empty() || rest[0] != '/' ? "/" + std::string(rest) : std::string(rest);
  return out;
}

}  // namespace weburl
