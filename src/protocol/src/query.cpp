/*
 * Writes and reads the query string for a room. buildRoomQuery turns options into pairs, with
 * queryText giving each value's text, and encodeQuery joins them with keys and values
 * percent-encoded. decodeQuery goes the other way but yields text only, so the kinds of the values
 * are not restored.
 */
#include "protocol/query.hpp"

#include <charconv>

#include "compat/cxx20.hpp"  // std::to_chars for doubles
#include <cmath>

#include "protocol/frames.hpp"

namespace proto {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string queryText(const Value& v) {
  // The shortest form of a double has at most 24 characters, so 64 are enough and the result's
  // error code isn't looked at.
  char buf[64];
  switch (v.kind()) {
    case Value::Kind::String: return *v.asString();
    case Value::Kind::Bool: return *v.asBool() ? "True" : "False";
    case Value::Kind::Int: return std::to_string(*v.asInt());
    case Value::Kind::UInt: return std::to_string(*v.asUInt());
    case Value::Kind::Float: {
      const double d = *v.asNumber();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
      // Shortest text that reads back as the same double.
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      return std::string(buf, r.ptr);
    }
    case Value::Kind::Nil: return "";
    case Value::Kind::Binary: return v.asBinary()->bytes;
    default: return v.debugString();
  }
}

std::string percentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The unsigned type matters: as a negative char, 0xC3 would make c >> 4 an invalid index. Here
  // it gives "%C3".
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // The second digit sits at i + 2: "%41" has size 3 and passes, "%4" is refused. A '+' is kept
    // as a plus, not read as a space.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]);
    const int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string encodeQuery(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // A pair leaves at least its '=' in out, so out is empty only before the first one, even with
    // an empty key.
    if (!out.empty()) out += '&';
    out += percentEncode(k);
    out += '=';
    out += percentEncode(v);
  }
  return out;
}

// Options that aren't a map add nothing, which leaves just the client id; otherwise it comes last.
std::string buildRoomQuery(const Value& options, std::string_view clientId) {
  QueryPairs pairs;
  if (const MapEntries* m = options.asMap()) {
    for (const auto& [k, v] : *m) {
      // The client id is ours to set; an option of that name must not shadow it.
      if (k == kClientIdKey) continue;
      // The player key is a secret the lobby join already carried: it stays out of URLs.
      if (k == "playerKey") continue;
      pairs.emplace_back(k, queryText(v));
    }
  }
  pairs.emplace_back(kClientIdKey, std::string(clientId));
  return encodeQuery(pairs);
}

std::optional<QueryPairs> decodeQuery(std::string_view query) {
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  QueryPairs pairs;
  size_t start = 0;
  // After the last part start is size + 1, which ends the loop. An empty query makes one round and
  // gives no pairs; "a=1&&b" gives a with "1" and b with empty text.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view part = query.substr(start, amp - start);
    if (!part.empty()) {
      // Only the first '=' splits, so "a=b=c" has the value "b=c". Decoding comes after splitting,
      // so an encoded '&' or '=' can't split anything.
      const size_t eq = part.find('=');
      auto key = percentDecode(part.substr(0, eq));
      auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
      if (!key || !value) return std::nullopt;
      pairs.emplace_back(std::move(*key), std::move(*value));
    }
    start = amp + 1;
  }
  return pairs;
}

}  // namespace proto
