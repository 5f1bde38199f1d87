#pragma once
// The platform log: one line per message on stderr, "[info] text",
// "[warning] text" or "[error] text". Safe to call from any thread.
// Tests observe it through a LogCapture.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogLevel { Info, Warning, Error };

namespace log {
void Write(LogLevel level, std::string_view message);
inline void Info(std::string_view m) { Write(LogLevel::Info, m); }
inline void Warning(std::string_view m) { Write(LogLevel::Warning, m); }
inline void Error(std::string_view m) { Write(LogLevel::Error, m); }
}  // namespace log

struct LogEntry {
  LogLevel level;
  std::string text;
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// Records every line written while it lives (nested captures all record).
// With echo off the lines are not written to stderr meanwhile.
class LogCapture {
 public:
  explicit LogCapture(bool echo = true);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const;
  std::size_t Count(LogLevel level) const;
  // How many entries have exactly this level and text.
  std::size_t Count(LogLevel level, std::string_view text) const;
  // True when some entry of this level contains `fragment`.
  bool Contains(LogLevel level, std::string_view fragment) const;
  void Clear();

 private:
  friend void log::Write(LogLevel, std::string_view);
  bool echo_;
  std::vector<LogEntry> entries_;
};

}  // namespace engine
