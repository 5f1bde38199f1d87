/*
 * Reports frame times from the current Engine, or zero when there is none, and wall-clock time
 * from the system clock. A ScopedUtcNow replaces the latter with a fixed moment for all threads,
 * under one mutex.
 */
#include "engine/time.hpp"

#include <mutex>
#include <optional>

#include "engine/engine.hpp"

namespace engine {
namespace {

std::mutex& UtcMutex() {
  static std::mutex m;
  return m;
}
std::optional<std::chrono::system_clock::time_point>& UtcOverride() {
  static std::optional<std::chrono::system_clock::time_point> o;
  return o;
}

}  // namespace

float Time::deltaTime() {
  auto* e = Engine::Current();
  return e ? e->deltaTime() : 0.0f;
}
double Time::time() {
  auto* e = Engine::Current();
  return e ? e->time() : 0.0;
}
double Time::realtimeSinceStartup() {
  auto* e = Engine::Current();
  return e ? e->realtimeSinceStartup() : 0.0;
}
uint64_t Time::frameCount() {
  auto* e = Engine::Current();
  return e ? e->frameCount() : 0;
}

std::chrono::system_clock::time_point UtcNow() {
  {
    std::lock_guard lock(UtcMutex());
    if (UtcOverride()) return *UtcOverride();
  }
  return std::chrono::system_clock::now();
}

// Remembers the override it replaces, so scopes nest: with B opened inside A, the end of B brings
// A back. They must therefore end in reverse order of creation.
ScopedUtcNow::ScopedUtcNow(std::chrono::system_clock::time_point fixed) {
  std::lock_guard lock(UtcMutex());
  hadPrevious_ = UtcOverride().has_value();
  if (hadPrevious_) previous_ = *UtcOverride();
  UtcOverride() = fixed;
}

ScopedUtcNow::~ScopedUtcNow() {
  std::lock_guard lock(UtcMutex());
  if (hadPrevious_)
    UtcOverride() = previous_;
  else
    UtcOverride().reset();
}

}  // namespace engine
