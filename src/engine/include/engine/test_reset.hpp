#pragma once
// Process-wide state that outlives one engine (singleton latches, class-wide
// caches) registers a way to forget itself here, so that a test binary can run
// many engines one after another in one process, in any order. The game never
// calls ResetAll: in a real run there is one engine per process.
#include <functional>

namespace engine::testing {

// Registers fn to run on every ResetAll; call it once per kind of state
// (from a static initialiser, for example).
bool RegisterReset(std::function<void()> fn);

// Runs every registered reset. Only between engines: no engine may be running.
void ResetAll();

}  // namespace engine::testing
