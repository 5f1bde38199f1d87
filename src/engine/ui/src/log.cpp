/*
 * Forwards each message unchanged to the engine log function of the same severity.
 */
#include "log.hpp"

#include "engine/log.hpp"

namespace engine::ui::detail {
void LogInfo(std::string_view msg) { engine::log::Info(msg); }
void LogWarning(std::string_view msg) { engine::log::Warning(msg); }
void LogError(std::string_view msg) { engine::log::Error(msg); }
}  // namespace engine::ui::detail
