#pragma once
// One place where the UI library writes to the platform log, so the log
// backend can change without touching every file.

#include <string_view>

namespace engine::ui::detail {
void LogInfo(std::string_view msg);
void LogWarning(std::string_view msg);
void LogError(std::string_view msg);
}  // namespace engine::ui::detail
