/*
 * Writes log lines to stderr with a UTC time stamp and holds the two filters that callers can ask
 * beforehand: a level threshold and a limit per kind of message. The threshold is an atomic, so
 * checking it takes no lock. The limiter and the output have separate mutexes, so admit() does not
 * wait for a slow write. write() itself consults neither filter.
 */
#include "server/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace server::log {
namespace {
std::atomic<int> gLevel{static_cast<int>(Level::Info)};
std::mutex gMutex;
const char* name(Level l) {
  switch (l) {
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
  }
  return "?";
}
}  // namespace

void setLevel(Level l) { gLevel = static_cast<int>(l); }
Level level() { return static_cast<Level>(gLevel.load()); }
// Compares the levels as numbers, so it depends on Level being ordered from the gravest to the
// most detailed.
bool enabled(Level l) { return static_cast<int>(l) <= gLevel.load(); }

// Matches the exact lower-case words that name() prints; on failure *out is left as it was.
bool parseLevel(std::string_view text, Level* out) {
  for (Level l : {Level::Error, Level::Warn, Level::Info, Level::Debug}) {
    if (text == name(l)) {
      *out = l;
      return true;
    }
  }
  return false;
}

namespace {
struct KindCount {
  std::chrono::steady_clock::time_point windowStart;
  unsigned written = 0;
  uint64_t dropped = 0;
};
std::mutex gLimitMutex;
std::unordered_map<uint64_t, KindCount> gKinds;
unsigned gLinesPerKind = 20;
std::chrono::milliseconds gLimitWindow{10000};
}  // namespace

void setLimit(unsigned lines, std::chrono::milliseconds window) {
  std::lock_guard lock(gLimitMutex);
  gLinesPerKind = lines;
  gLimitWindow = window;
  // Starts all counts afresh, so quotas used up under the old limit do not carry over; drops not
  // yet reported are forgotten.
  gKinds.clear();
}

// With 20 lines per 10 s, the 21st line of a kind is refused and counted. The first line admitted
// in a later window hands that count out through *dropped and resets it. On refusal *dropped is
// not written.
bool admit(Level level, uint64_t kind, uint64_t* dropped) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(gLimitMutex);
  // The level is part of the key, so one kind has a separate quota at each level.
  KindCount& k = gKinds[kind ^ static_cast<uint64_t>(level)];
  if (k.written == 0 || now - k.windowStart >= gLimitWindow) {
    k.windowStart = now;
    k.written = 0;
  }
  if (k.written >= gLinesPerKind) {
    ++k.dropped;
    return false;
  }
  ++k.written;
  *dropped = std::exchange(k.dropped, 0);
  return true;
}

void write(Level l, std::string_view text) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  const int millis = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::lock_guard lock(gMutex);
  // The text is a view without a terminating zero, hence the explicit length. Holding gMutex over
  // print and flush keeps lines from different threads apart.
  std::fprintf(stderr, "%s.%03dZ %-5s %.*s\n", stamp, millis, name(l), static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

// Makes foreign text fit on one log line: control characters, quotes and backslashes become '?',
// so a line break in it cannot begin a new entry. The text ab"cd with max 3 comes out as "ab?...",
// quotes included. The result is at most max + 5 bytes long.
std::string quoted(std::string_view text, size_t max) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < max; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > max) out += "...";
  out += '"';
  return out;
}

}  // namespace server::log
