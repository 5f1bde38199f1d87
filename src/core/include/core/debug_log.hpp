#pragma once
// The game's log facade: messages go unchanged to the platform log while IsDebug is on.
#include <string_view>

class DebugLog {
 public:
  static inline bool IsDebug = true;

  static void Log(std::string_view message);
  static void LogWarning(std::string_view message);
  static void LogError(std::string_view message);
};
