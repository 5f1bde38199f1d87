#pragma once
// Frame-stepped routines as C++20 coroutines. A routine is created suspended;
// Component::StartRoutine runs it at once up to its first wait, then the engine
// resumes it in the routine phase of later frames. Every wait lasts at least
// until the next frame. A routine belongs to the component that started it and
// is destroyed with it, so its frame must not outlive captured state: write
// routines as member functions taking their parameters by value, not as
// capturing lambdas.
#include "compat/cxx20.hpp"  // <coroutine>
#include <cstdint>
#include <functional>
#include <utility>

namespace engine {

class Routine {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  enum class WaitKind { None, Frame, GameSeconds, RealSeconds, Condition, Child };

  struct promise_type {
    WaitKind wait = WaitKind::None;
    double until = 0.0;              // game or real time to reach
    uint64_t afterFrame = 0;         // resume only in a later frame than this
    std::function<bool()> condition;
    Handle child{};                  // nested routine being awaited

    Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept;  // logs and ends the routine
  };

  Routine() = default;
  Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { reset(); }

  bool valid() const { return static_cast<bool>(h_); }
  // Hands the coroutine over (to the scheduler); this object becomes empty.
  Handle release() { return std::exchange(h_, {}); }

  // Awaiting a routine runs it inside the caller until it ends.
  bool await_ready() const noexcept { return !h_; }
  void await_suspend(Handle parent) noexcept;
  void await_resume() const noexcept {}

 private:
  explicit Routine(Handle h) : h_(h) {}
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_{};
};

// Resume in the next frame's routine phase.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept;
  void await_resume() const noexcept {}
};

// Resume once `seconds` of game time have passed (in a later frame).
struct WaitForSeconds {
  double seconds = 0.0;
  explicit WaitForSeconds(double s) : seconds(s) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept;
  void await_resume() const noexcept {}
};

// Same in real time since start-up (not affected by game-time stepping).
struct WaitForSecondsRealtime {
  double seconds = 0.0;
  explicit WaitForSecondsRealtime(double s) : seconds(s) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept;
  void await_resume() const noexcept {}
};

// Resume in the first later frame whose routine phase finds `predicate` true.
// Name the awaitable (`WaitUntil w(...); co_await w;`) rather than awaiting a
// temporary: g++ 12 destroys the temporaries of a co_await expression twice,
// which is a use-after-free when the lambda captures anything with a destructor.
struct WaitUntil {
  std::function<bool()> predicate;
  explicit WaitUntil(std::function<bool()> p) : predicate(std::move(p)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) noexcept;
  void await_resume() const noexcept {}
};

// Identifies one started routine; empty when starting failed.
struct RoutineHandle {
  uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(RoutineHandle, RoutineHandle) = default;
};

}  // namespace engine
