#pragma once
#include <chrono>
#include <cstdint>

class DateTimeUtil {
 public:
  // 1970-01-01 00:00:00 UTC.
  static inline const std::chrono::system_clock::time_point Jan1st1970{};

  // Milliseconds since Jan1st1970, truncated toward zero.
  static int64_t currentTimeMillis();
};
