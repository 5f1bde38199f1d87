// Polls a condition until it holds or a time limit passes: the wait the
// tests against other processes (Redis, server nodes) need.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// True once `f()` holds; it is asked one last time at the limit.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(every);
  }
  return f();
}

}  // namespace testsupport
