/*
 * Collects callbacks that ResetAll runs in the order they were registered.
 */
#include "engine/test_reset.hpp"

#include <mutex>
#include <vector>

namespace engine::testing {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::function<void()>> resets;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool RegisterReset(std::function<void()> fn) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.resets.push_back(std::move(fn));
  return true;
}

void ResetAll() {
  // The callbacks run from a copy with the lock released, so one that calls RegisterReset does not
  // deadlock.
  std::vector<std::function<void()>> resets;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    resets = r.resets;
  }
  for (auto& fn : resets) fn();
}

}  // namespace engine::testing
