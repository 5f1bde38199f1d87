/*
 * Draws random numbers from one generator shared by the whole program; a mutex makes threads take
 * turns, and Seed makes the sequence that follows repeatable.
 */
#include "engine/random.hpp"

#include <mutex>
#include <random>

namespace engine::Random {
namespace {

struct Source {
  std::mutex mutex;
  std::mt19937 gen{std::random_device{}()};
};
Source& Get() {
  static Source s;
  return s;
}

}  // namespace

// max is excluded: Range(0, 3) gives 0, 1 or 2.
int Range(int min, int max) {
  if (max <= min) return min;
  auto& s = Get();
  std::lock_guard lock(s.mutex);
  return std::uniform_int_distribution<int>(min, max - 1)(s.gen);
}

float Range(float min, float max) {
  // Negated so that a NaN bound also returns min.
  if (!(max > min)) return min;
  auto& s = Get();
  std::lock_guard lock(s.mutex);
  return std::uniform_real_distribution<float>(min, max)(s.gen);
}

void Seed(uint32_t seed) {
  auto& s = Get();
  std::lock_guard lock(s.mutex);
  s.gen.seed(seed);
}

}  // namespace engine::Random
