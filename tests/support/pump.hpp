// Steps a headless game's frames, giving its network thread a moment between
// them, until a condition holds: the wait every scene test and bench needs.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "engine/ui/test_driver.hpp"

namespace testsupport {

// False when `done` did not hold within `limit` of real time.
inline bool PumpUntil(engine::ui::TestDriver& d, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    d.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
