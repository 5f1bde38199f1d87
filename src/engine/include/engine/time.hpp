#pragma once
// Frame time and the wall clock. Game time (`time`) advances by each frame's
// delta; real time since start-up comes from the engine's Clock, which is the
// steady clock in the program and a ManualClock stepped by hand in tests.
#include <chrono>
#include <cstdint>
#include <functional>

namespace engine {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the clock was made.
  virtual double Seconds() const = 0;
  // Engine::Step moves a manual clock along with game time; a real clock ignores it.
  virtual void Advance(double /*seconds*/) {}
};

class RealClock final : public Clock {
 public:
  RealClock() : start_(std::chrono::steady_clock::now()) {}
  double Seconds() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

class ManualClock final : public Clock {
 public:
  double Seconds() const override { return now_; }
  void Advance(double seconds) override { now_ += seconds; }
  void Set(double seconds) { now_ = seconds; }

 private:
  double now_ = 0.0;
};

// Read-only views of the running engine's frame time (0 when no engine runs).
namespace Time {
float deltaTime();             // seconds of game time covered by the current frame
double time();                 // game time at the start of the current frame
double realtimeSinceStartup(); // the engine clock's seconds
uint64_t frameCount();         // frames begun so far
}  // namespace Time

// UTC now. Tests may fix it with a ScopedUtcNow.
std::chrono::system_clock::time_point UtcNow();

class ScopedUtcNow {
 public:
  explicit ScopedUtcNow(std::chrono::system_clock::time_point fixed);
  ~ScopedUtcNow();
  ScopedUtcNow(const ScopedUtcNow&) = delete;
  ScopedUtcNow& operator=(const ScopedUtcNow&) = delete;

 private:
  bool hadPrevious_;
  std::chrono::system_clock::time_point previous_;
};

}  // namespace engine
