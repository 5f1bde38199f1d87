#pragma once
// The server's log: one line per event on stderr, with a level and a time.
// Callers pass fixed texts and values that are safe to show; passwords and
// raw frame bytes are never handed to it.
#include <chrono>
#include <cstdint>
#include <sstream>
#include <type_traits>
#include <string>
#include <string_view>

namespace server::log {

enum class Level { Error = 0, Warn = 1, Info = 2, Debug = 3 };

void setLevel(Level level);
Level level();
// "error", "warn", "info", "debug"; false for anything else.
bool parseLevel(std::string_view text, Level* out);
bool enabled(Level level);
void write(Level level, std::string_view line);

// Lines are limited per kind: the fixed texts of a call (its string
// literals) make its kind. Past `lines` lines of a kind in a window (20 in
// 10 s unless set) the rest are dropped and counted; the next line written of
// that kind tells how many.
void setLimit(unsigned lines, std::chrono::milliseconds window);
// False when the line is to be dropped; `dropped` gets the count since the last written one.
bool admit(Level level, uint64_t kind, uint64_t* dropped);

namespace detail {
template <class T>
void mixKind(uint64_t& h, const T& arg) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    h = (h ^ reinterpret_cast<std::uintptr_t>(static_cast<const void*>(arg))) * 0x100000001b3ull;
  }
}
}  // namespace detail

template <class... Args>
void line(Level lvl, const Args&... args) {
  if (!enabled(lvl)) return;
  uint64_t kind = 0xcbf29ce484222325ull;
  (detail::mixKind(kind, args), ...);
  uint64_t dropped = 0;
  if (!admit(lvl, kind, &dropped)) return;
  std::ostringstream s;
  (s << ... << args);
  if (dropped > 0) s << " (" << dropped << " more like this dropped)";
  write(lvl, s.str());
}
template <class... Args> void error(const Args&... a) { line(Level::Error, a...); }
template <class... Args> void warn(const Args&... a) { line(Level::Warn, a...); }
template <class... Args> void info(const Args&... a) { line(Level::Info, a...); }
template <class... Args> void debug(const Args&... a) { line(Level::Debug, a...); }

// Outside text made fit for a log line: control characters replaced, cut to
// `max` bytes, quoted.
std::string quoted(std::string_view text, size_t max = 64);

}  // namespace server::log
