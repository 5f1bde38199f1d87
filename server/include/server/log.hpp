#pragma once
// The server's log: one line per event on stderr, with a level and a time.
// Callers pass fixed texts and values that are safe to show; passwords and
// raw frame bytes are never handed to it.
#include <sstream>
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

template <class... Args>
void line(Level lvl, const Args&... args) {
  if (!enabled(lvl)) return;
  std::ostringstream s;
  (s << ... << args);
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
