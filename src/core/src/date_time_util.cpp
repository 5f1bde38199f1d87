/*
 * Milliseconds elapsed since Jan1st1970 on the engine's UTC clock, with the fraction cut off.
 */
#include "core/date_time_util.hpp"

#include "engine/time.hpp"

int64_t DateTimeUtil::currentTimeMillis() {
  const std::chrono::duration<double, std::milli> elapsed = engine::UtcNow() - Jan1st1970;
  return static_cast<int64_t>(elapsed.count());
}
