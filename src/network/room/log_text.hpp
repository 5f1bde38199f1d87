#pragma once
// Outside text made safe for one log line: control characters replaced, length capped.
#include <string>
#include <string_view>

namespace room {

inline std::string logText(std::string_view s, size_t max = 200) {
  std::string out;
  out.reserve(s.size() < max ? s.size() : max);
  for (char c : s) {
    if (out.size() >= max) {
      out += "...";
      break;
    }
    auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  return out;
}

}  // namespace room
