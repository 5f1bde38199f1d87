#pragma once
// The process-wide random source. Seed it in tests for repeatable draws.
#include <cstdint>

namespace engine::Random {

// A uniform integer in [min, max); `min` when the range is empty.
int Range(int min, int max);
// A uniform float in [min, max].
float Range(float min, float max);
void Seed(uint32_t seed);

}  // namespace engine::Random
