/*
 * Forwards messages to the engine log at three levels, and drops them all when IsDebug is false.
 */
#include "core/debug_log.hpp"

#include "engine/log.hpp"

void DebugLog::Log(std::string_view message) {
  if (IsDebug) engine::log::Info(message);
}

void DebugLog::LogWarning(std::string_view message) {
  if (IsDebug) engine::log::Warning(message);
}

void DebugLog::LogError(std::string_view message) {
  if (IsDebug) engine::log::Error(message);
}
