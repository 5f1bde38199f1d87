#pragma once
// Helpers for driving the room client by hand in tests.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "room/client.hpp"

namespace testnet {

// Steps `step` until `done` holds; false when it never did within the bound.
// The bound only guards against a hang, no test relies on timing.
inline bool pumpUntil(const std::function<void()>& step, const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (step) step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct LogLines {
  std::vector<std::pair<room::LogLevel, std::string>> lines;
  room::LogSink sink() {
    return [this](room::LogLevel level, const std::string& text) { lines.emplace_back(level, text); };
  }
  bool contains(room::LogLevel level, const std::string& fragment) const {
    for (auto& [l, t] : lines)
      if (l == level && t.find(fragment) != std::string::npos) return true;
    return false;
  }
  bool anyContains(const std::string& fragment) const {
    for (auto& [l, t] : lines)
      if (t.find(fragment) != std::string::npos) return true;
    return false;
  }
};

}  // namespace testnet
