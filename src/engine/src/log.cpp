/*
 * Sends each log message to every registered LogCapture and, unless one of them turned echo off,
 * to standard error. A capture adds itself to a process-wide list when constructed and leaves it
 * when destroyed, so it holds just the messages written during its lifetime. One mutex guards both
 * that list and the entries of every capture, which is why the reading methods lock it too.
 */
#include "engine/log.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace engine {
namespace {

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}
std::vector<LogCapture*>& Captures() {
  static std::vector<LogCapture*> c;
  return c;
}
const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "info";
}

}  // namespace

void log::Write(LogLevel level, std::string_view message) {
  std::lock_guard lock(LogMutex());
  bool echo = true;
  for (LogCapture* c : Captures()) {
    c->entries_.push_back({level, std::string(message)});
    // One quiet capture silences stderr for everyone: echo flags true, false, true give false.
    // With no capture registered the message is printed.
    echo = echo && c->echo_;
  }
  if (echo) {
    std::fprintf(stderr, "[%s] %.*s\n", LevelName(level), static_cast<int>(message.size()), message.data());
  }
}

LogCapture::LogCapture(bool echo) : echo_(echo) {
  std::lock_guard lock(LogMutex());
  Captures().push_back(this);
}

LogCapture::~LogCapture() {
  std::lock_guard lock(LogMutex());
  auto& c = Captures();
  c.erase(std::remove(c.begin(), c.end(), this), c.end());
}

// Returns a copy, so the caller can walk it unlocked while other threads keep logging.
std::vector<LogEntry> LogCapture::entries() const {
  std::lock_guard lock(LogMutex());
  return entries_;
}

std::size_t LogCapture::Count(LogLevel level) const {
  std::lock_guard lock(LogMutex());
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [&](const LogEntry& e) { return e.level == level; }));
}

std::size_t LogCapture::Count(LogLevel level, std::string_view text) const {
  std::lock_guard lock(LogMutex());
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const LogEntry& e) {
    return e.level == level && e.text == text;
  }));
}

bool LogCapture::Contains(LogLevel level, std::string_view fragment) const {
  std::lock_guard lock(LogMutex());
  return std::any_of(entries_.begin(), entries_.end(), [&](const LogEntry& e) {
    return e.level == level && e.text.find(fragment) != std::string::npos;
  });
}

void LogCapture::Clear() {
  std::lock_guard lock(LogMutex());
  entries_.clear();
}

}  // namespace engine
