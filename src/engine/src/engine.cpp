/*
 * Drives the game loop and owns the object tree, scene switches and coroutine scheduling. RunFrame
 * orders the work: scene loads, posted callbacks, input, Start and Update, routines, tweens,
 * destruction and then rendering, so a picture shows what that frame's own phases left. Callbacks
 * may destroy objects or components while a phase is walking them, so phases collect weak Refs
 * first and check each again before use. Code on other threads hands work in through
 * PostToMainThread, whose queue and wake flag are process-wide and not tied to one engine.
 */
#include "engine/engine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <thread>

#include "engine/log.hpp"
#include "engine/tween.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif

namespace engine {
namespace {

// The engine that Current() and the forwarders answer with. Each engine remembers the one before
// it in previous_ and puts it back when it ends.
Engine* g_current = nullptr;

struct PostQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
};
PostQueue& Posted() {
  static PostQueue q;
  return q;
}

// The pending flag stays set from the first wake until RunFrame clears it. The mutex belongs to
// the condition variable's wait; flag and hook are atomic, so they can be read without it.
struct WakeState {
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<bool> pending{false};
  std::atomic<void (*)()> hook{nullptr};
};
// Never destroyed: a network thread may wake the loop while the program ends.
WakeState& Waker() {
  static WakeState* w = new WakeState;
  return *w;
}

// Runs a user callback; an exception from game code is logged and does not
// unwind through the frame loop.
template <class F>
void Guard(const char* what, const Component* c, F&& f) {
  try {
    f();
  } catch (const std::exception& ex) {
    log::Error(std::string(what) + " of " + (c ? TypeName(typeid(*c)) : std::string("?")) + " failed: " + ex.what());
  } catch (...) {
    log::Error(std::string(what) + " of " + (c ? TypeName(typeid(*c)) : std::string("?")) + " failed");
  }
}

// Game time is a sum of frame deltas; a little slack keeps 10 × 0.1 s equal to 1 s.
constexpr double kTimeSlack = 1e-9;

}  // namespace

// Callable from any thread. The queue lock is released before the wake, and the function runs in
// DrainPosted of a coming frame; an empty function is dropped.
void PostToMainThread(std::function<void()> fn) {
  if (!fn) return;
  {
    auto& q = Posted();
    std::lock_guard lock(q.mutex);
    q.items.push_back(std::move(fn));
  }
  WakeMainLoop();
}

void WakeMainLoop() {
  WakeState& w = Waker();
  // Wakes between two frames collapse into one: when the flag was already set, the loop has been
  // told and neither the notify nor the hook is repeated.
  if (w.pending.exchange(true)) return;
  {
    // A waiter between its check of the flag and its wait still gets the notify.
    std::lock_guard lock(w.mutex);
  }
  w.cv.notify_all();
  if (auto* hook = w.hook.load()) hook();
}

bool WakePending() { return Waker().pending.load(); }

void SetWakeHook(void (*hook)()) { Waker().hook.store(hook); }

// ---- construction

Engine::Engine(std::unique_ptr<Clock> clock) : clock_(clock ? std::move(clock) : std::make_unique<RealClock>()) {
  if (g_current) log::Warning("A second engine was created while one is running; it is current until it ends");
  previous_ = g_current;
  g_current = this;
  // Starts the delta count here, so the first Frame() does not charge the clock's earlier seconds
  // to the game.
  lastFrameReal_ = clock_->Seconds();
}

Engine::~Engine() {
  // Must come before g_current changes: the quit and destroy callbacks may still reach this engine
  // through Current().
  Shutdown();
  if (g_current == this) g_current = previous_;
}

Engine* Engine::Current() { return g_current; }

Engine& Engine::Get() {
  if (!g_current) {
    log::Error("No engine is running");
    std::abort();
  }
  return *g_current;
}

std::vector<GameObject*> Engine::roots() const {
  std::vector<GameObject*> out;
  out.reserve(roots_.size());
  for (auto& r : roots_) out.push_back(r.get());
  return out;
}

// Counts a routine that was cancelled while running until Resume erases its record.
std::size_t Engine::routineCount() const { return routines_.size(); }

// ---- scenes

AsyncOperation Engine::LoadSceneAsync(int buildIndex) {
  AsyncOperation op;
  op.state_ = std::make_shared<AsyncOperation::State>();
  op.state_->index = buildIndex;
  if (buildIndex < 0 || buildIndex >= sceneCount()) {
    log::Error("Scene " + std::to_string(buildIndex) + " is not in the build list");
    op.state_->failed = true;
    return op;
  }
  // The queue and the caller's operation share one State, which is how ApplySceneLoads reports
  // completion to the caller.
  pendingLoads_.push_back(op.state_);
  return op;
}

// Requests are served in order and in full: asking for scenes 1 and 2 in one frame builds 1,
// destroys it, then builds 2. The list is moved out first, so a load requested by a builder or a
// destroy callback waits for the next frame.
void Engine::ApplySceneLoads() {
  auto loads = std::move(pendingLoads_);
  pendingLoads_.clear();
  for (auto& load : loads) {
    std::vector<Ref<GameObject>> doomed;
    for (auto& r : roots_)
      if (!r->keepOnLoad_) doomed.emplace_back(r.get());
    // All doomed roots are marked before the first one goes, so a callback of one already finds
    // the others marked.
    for (auto& r : doomed) r->destroyRequested_ = true;
    for (auto& r : doomed)
      if (GameObject* go = r.get()) DestroyNow(go);
    activeScene_ = load->index;
    {
      BuildScope scope;
      try {
        buildList_[static_cast<std::size_t>(load->index)]();
      } catch (const std::exception& ex) {
        log::Error("Building scene " + std::to_string(load->index) + " failed: " + ex.what());
      }
    }
    // Also reached when the builder threw a std::exception; the scene then holds whatever was
    // created before the throw.
    load->done = true;
  }
}

// ---- frame loop

void Engine::Step(double seconds) {
  // The negated test also turns NaN into 0, which a plain `seconds < 0` would let through.
  if (!(seconds >= 0.0)) seconds = 0.0;
  clock_->Advance(seconds);
  // Keeps a later Frame() from counting the stepped time a second time.
  lastFrameReal_ = clock_->Seconds();
  RunFrame(seconds);
}

void Engine::StepFrames(int frames, double seconds) {
  for (int i = 0; i < frames; ++i) Step(seconds);
}

void Engine::RunFor(double seconds, double frame) {
  if (!(frame > 0.0)) frame = 1.0 / 60.0;
  // Ten steps of 0.1 add up to slightly less than 1.0 in doubles; without the slack RunFor(1.0,
  // 0.1) would take an eleventh frame.
  const double end = time_ + seconds - kTimeSlack;
  while (time_ < end) Step(frame);
}

void Engine::Frame() {
  const double now = clock_->Seconds();
  double dt = now - lastFrameReal_;
  lastFrameReal_ = now;
  // A stall longer than maxDelta_ slows game time down instead of producing one huge step.
  dt = std::clamp(dt, 0.0, static_cast<double>(maxDelta_));
  RunFrame(dt);
}

int Engine::Run(int targetFps) {
#ifdef __EMSCRIPTEN__
  // The browser calls each frame from its animation loop, paced to the
  // display, and this call does not return: main's objects stay alive.
  (void)targetFps;
  lastFrameReal_ = clock_->Seconds();
  emscripten_set_main_loop_arg(
      [](void* self) {
        auto* e = static_cast<Engine*>(self);
        if (!e->quitRequested_) e->Frame();
        // Tested again because Frame() itself may have requested the quit; shutdown then happens
        // in the same browser callback.
        if (e->quitRequested_) {
          emscripten_cancel_main_loop();
          e->Shutdown();
        }
      },
      this, 0, 1);
  return 0;
#else
  using clock = std::chrono::steady_clock;
  const auto Seconds = [](double s) {
    return std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(s));
  };
  // A target of 0 or less counts as 1 frame per second, which avoids a division by zero.
  const auto frameLength = Seconds(1.0 / std::max(1, targetFps));
  const auto idleLength = Seconds(kIdleFrame);
  lastFrameReal_ = clock_->Seconds();
  auto next = clock::now();
  while (!quitRequested_) {
    Frame();
    if (quitRequested_) break;
    if (renderer_ && renderer_->pacesFrames()) {
      // Keeps the schedule at the present, so that if the renderer stops pacing, the sleep below
      // starts from now.
      next = clock::now();
      continue;
    }
    // Sleep to the frame cap; after a long stall start counting afresh rather than racing to catch up.
    const auto started = next;
    next += frameLength;
    const auto now = clock::now();
    if (next < now) next = now;
    if (input_ && renderer_ && renderer_->quiet()) {
      // Nothing moves: half the frames will do, but input is answered at
      // once. A picture that stands still is looked at again when something
      // may have changed it: input, a wake, a routine's time, at the latest
      // after the idle frame (for code that watches the clock in Update).
      auto deadline = next + frameLength;
      if (renderer_->settled() && !tweening_) {
        // The minimum also replaces the infinity of "no timed routine" with a finite number before
        // it is converted to a clock duration.
        const double due = std::min(kIdleFrame, SecondsUntilRoutineDue());
        // The wait may grow but not shrink. At 60 fps the deadline is about 17 ms after `next`; a
        // routine due in 5 ms leaves it there, one due in 100 ms moves it to 100 ms from now,
        // unless the idle limit comes first.
        deadline = std::max(deadline, std::min(started + idleLength, now + Seconds(due)));
      }
      input_->WaitForInput(deadline);
      // Input that ends the wait early pulls the schedule forward, while waking late keeps the
      // planned deadline, so the lateness does not add up.
      next = std::min(clock::now(), deadline);
    } else {
      std::this_thread::sleep_until(next);
    }
  }
  Shutdown();
  return 0;
#endif
}

// The predicate makes a wake that came before the wait return at once, and ignores spurious
// wake-ups. The flag is left set; RunFrame clears it.
void InputSource::WaitForInput(std::chrono::steady_clock::time_point deadline) {
  WakeState& w = Waker();
  std::unique_lock lock(w.mutex);
  w.cv.wait_until(lock, deadline, [&] { return w.pending.load(); });
}

// Returns infinity when no routine waits on a time. Looking at the innermost frame of each stack
// is enough, since its parents cannot go on before it ends.
double Engine::SecondsUntilRoutineDue() const {
  double due = std::numeric_limits<double>::infinity();
  for (const auto& [id, rec] : routines_) {
    if (rec.cancelled || rec.stack.empty()) continue;
    const auto& p = rec.stack.back().promise();
    switch (p.wait) {
      case Routine::WaitKind::None: return 0.0;
      // Game time follows real time while frames are spaced within the delta cap.
      case Routine::WaitKind::GameSeconds: due = std::min(due, std::max(0.0, p.until - time_)); break;
      case Routine::WaitKind::RealSeconds:
        due = std::min(due, std::max(0.0, p.until - realtimeSinceStartup()));
        break;
      // Polling each frame (a socket, a condition): what it waits for wakes
      // the loop, and a routine that animates changes the picture.
      case Routine::WaitKind::Frame:
      case Routine::WaitKind::Condition:
      case Routine::WaitKind::Child: break;
    }
  }
  return due;
}

void Engine::RunFrame(double seconds) {
  if (shutDown_) return;
  inFrame_ = true;
  // Counted before any phase runs. A routine that begins waiting in this frame's Update stores
  // this number, so the routine phase of the same frame does not resume it yet.
  ++frameCount_;
  deltaTime_ = static_cast<float>(seconds);
  time_ += seconds;
  // Wakes from here on are for the next frame.
  Waker().pending.store(false);

  ApplySceneLoads();
  DrainPosted();
  if (input_) {
    try {
      input_->Dispatch(*this);
    } catch (const std::exception& ex) {
      log::Error(std::string("Input dispatch failed: ") + ex.what());
    }
  }
  UpdatePhase();
  RoutinePhase();
  TweenPhase();
  DestroyPhase();
  if (renderer_) {
    try {
      renderer_->Render(*this);
    } catch (const std::exception& ex) {
      log::Error(std::string("Render failed: ") + ex.what());
    }
  }
  inFrame_ = false;
}

void Engine::DrainPosted() {
  std::deque<std::function<void()>> items;
  {
    auto& q = Posted();
    std::lock_guard lock(q.mutex);
    // Swapping lets the callbacks run without the lock, so they may post again; such work waits
    // for the next frame.
    items.swap(q.items);
  }
  for (auto& fn : items) {
    try {
      fn();
    } catch (const std::exception& ex) {
      log::Error(std::string("Posted work failed: ") + ex.what());
    }
  }
}

// Two passes over one snapshot, so every Start in it has run before the first Update. Components
// created during the passes are not in the snapshot and get their turn in the next frame.
void Engine::UpdatePhase() {
  std::vector<Ref<Component>> comps;
  for (Component* c : detail::LiveComponents()) comps.emplace_back(c);
  for (auto& r : comps) {
    Component* c = r.get();
    if (!c || !c->live_ || c->started_ || c->isDestroying()) continue;
    // Set before the call, so a Start that throws is not repeated each frame.
    c->started_ = true;
    Guard("Start", c, [&] { c->Start(); });
  }
  for (auto& r : comps) {
    Component* c = r.get();
    // A component that was off during the first pass and was switched on by another's Start has
    // not started yet; it must not be updated before its own Start.
    if (!c || !c->live_ || !c->started_ || c->isDestroying()) continue;
    Guard("Update", c, [&] { c->Update(); });
  }
}

void Engine::TweenPhase() {
  std::vector<Ref<Tween>> tweens;
  for (Component* c : detail::LiveComponents()) {
    // A failed dynamic_cast compares type names: ask each component once.
    if (c->isTween_ < 0) c->isTween_ = dynamic_cast<Tween*>(c) ? 1 : 0;
    if (c->isTween_) tweens.emplace_back(static_cast<Tween*>(c));
  }
  tweening_ = false;
  for (auto& r : tweens) {
    Tween* t = r.get();
    if (!t || !t->live_ || t->isDestroying()) continue;
    // Read before Advance, so a tween that ends in this frame still counts as movement and Run
    // does not stretch the wait right after it.
    tweening_ = tweening_ || t->isPlaying();
    Guard("Tween", t, [&] { t->Advance(deltaTime_); });
  }
}

void Engine::DestroyPhase() {
  // Destruction callbacks may ask for more destruction; a few rounds settle it,
  // anything left goes at the end of the next frame.
  for (int round = 0; round < 8 && destroyPending_; ++round) {
    // Cleared before collecting, so a request made by the callbacks below sets it again and earns
    // another round.
    destroyPending_ = false;
    std::vector<Ref<GameObject>> objects;
    std::vector<Ref<Component>> comps;
    ForEachObject(
        [&](GameObject* go) {
          // The components of a doomed object are not listed separately, because DestroyNow takes
          // them along.
          if (go->destroyRequested_) {
            objects.emplace_back(go);
            return;
          }
          for (auto& c : go->components_)
            if (c->destroyRequested_) comps.emplace_back(c.get());
        },
        true);
    if (objects.empty() && comps.empty()) return;
    for (auto& r : comps)
      if (Component* c = r.get()) DestroyComponentNow(c);
    for (auto& r : objects)
      if (GameObject* go = r.get()) DestroyNow(go);
  }
}

void Engine::Shutdown() {
  // Makes the call repeatable and ignores a nested call from a quit or destroy callback. The
  // destructor relies on this after Run has already shut down.
  if (shutDown_ || shuttingDown_) return;
  shuttingDown_ = true;
  std::vector<Ref<Component>> comps;
  ForEachObject(
      [&](GameObject* go) {
        for (auto& c : go->components_) comps.emplace_back(c.get());
      },
      true);
  for (auto& r : comps) {
    Component* c = r.get();
    if (!c || !c->awoken_ || c->destroyed_) continue;
    Guard("OnApplicationQuit", c, [&] { c->OnApplicationQuit(); });
  }
  // Destroy callbacks may create new roots, so the sweep repeats while any remain, up to eight
  // times; clear() below frees what is left.
  for (int pass = 0; pass < 8 && !roots_.empty(); ++pass) {
    std::vector<Ref<GameObject>> all;
    for (auto& r : roots_) all.emplace_back(r.get());
    for (auto& r : all)
      if (GameObject* go = r.get()) go->destroyRequested_ = true;
    for (auto& r : all)
      if (GameObject* go = r.get()) DestroyNow(go);
  }
  roots_.clear();
  for (auto& [id, rec] : routines_) DestroyRecord(rec);
  routines_.clear();
  shutDown_ = true;
  shuttingDown_ = false;
}

// ---- objects

GameObject* Engine::AdoptRoot(std::unique_ptr<GameObject> go) {
  // Detach picks the list to search by parent_, so a root must not have one.
  go->parent_ = nullptr;
  roots_.push_back(std::move(go));
  return roots_.back().get();
}

// Passes ownership to the caller, or null when the object is not in its list. parent_ still names
// the old parent afterwards.
std::unique_ptr<GameObject> Engine::Detach(GameObject* go) {
  auto& list = go->parent_ ? go->parent_->children_ : roots_;
  auto it = std::find_if(list.begin(), list.end(), [go](auto& p) { return p.get() == go; });
  if (it == list.end()) return nullptr;
  auto owned = std::move(*it);
  list.erase(it);
  return owned;
}

// Visits parents before their children. The order is complete before f runs, so f may change the
// child lists, but the pointers are raw: f must not destroy objects, and the callers here collect
// Refs and act later. With includeInactive false, an inactive object hides its whole subtree.
void Engine::ForEachObject(const std::function<void(GameObject*)>& f, bool includeInactive) const {
  std::vector<GameObject*> order;
  std::function<void(GameObject*)> walk = [&](GameObject* go) {
    if (!includeInactive && !go->activeSelf_) return;
    order.push_back(go);
    for (auto& c : go->children_) walk(c.get());
  };
  for (auto& r : roots_) walk(r.get());
  for (GameObject* go : order) f(go);
}

// Works in two passes, so every OnDisable in the subtree has run before the first OnDestroy and a
// handler can still reach its relatives. The flags are set before each callback, which keeps a
// nested destruction from firing it twice.
void Engine::DestroyNow(GameObject* go) {
  std::vector<Ref<GameObject>> subtree;
  std::function<void(GameObject*)> collect = [&](GameObject* g) {
    g->destroyRequested_ = true;
    subtree.emplace_back(g);
    for (auto& c : g->children_) collect(c.get());
  };
  collect(go);
  for (auto& r : subtree) {
    GameObject* g = r.get();
    if (!g) continue;
    std::vector<Ref<Component>> comps;
    for (auto& c : g->components_) comps.emplace_back(c.get());
    for (auto& cr : comps) {
      Component* c = cr.get();
      if (!c) continue;
      c->destroyRequested_ = true;
      if (c->live_) {
        c->live_ = false;
        Guard("OnDisable", c, [&] { c->OnDisable(); });
      }
    }
  }
  for (auto& r : subtree) {
    GameObject* g = r.get();
    if (!g) continue;
    std::vector<Ref<Component>> comps;
    for (auto& c : g->components_) comps.emplace_back(c.get());
    for (auto& cr : comps) {
      Component* c = cr.get();
      if (!c || c->destroyed_) continue;
      c->destroyed_ = true;
      // Routines go before OnDestroy, so none is left waiting on a component that has been torn
      // down.
      StopAllRoutines(c);
      if (c->awoken_) Guard("OnDestroy", c, [&] { c->OnDestroy(); });
    }
  }
  if (!go->life()->alive) return;
  // Taken out of its list first, so the destructors run with the object no longer in the tree.
  auto owned = Detach(go);
  owned.reset();
}

void Engine::DestroyComponentNow(Component* c) {
  if (c->live_) {
    c->live_ = false;
    Guard("OnDisable", c, [&] { c->OnDisable(); });
  }
  if (!c->destroyed_) {
    c->destroyed_ = true;
    StopAllRoutines(c);
    if (c->awoken_) Guard("OnDestroy", c, [&] { c->OnDestroy(); });
  }
  GameObject* go = c->owner_;
  auto& list = go->components_;
  auto it = std::find_if(list.begin(), list.end(), [c](auto& p) { return p.get() == c; });
  if (it == list.end()) return;
  auto owned = std::move(*it);
  list.erase(it);
  // Cached lookups could still refer to this component, so they are dropped before it is freed.
  go->lookups_.clear();
  owned.reset();
}

// Settles the subtree after a change of activity. Components are collected first because their
// callbacks may add or remove objects.
void Engine::Refresh(GameObject* go) {
  std::vector<Ref<Component>> comps;
  std::function<void(GameObject*)> collect = [&](GameObject* g) {
    for (auto& c : g->components_) comps.emplace_back(c.get());
    for (auto& ch : g->children_) collect(ch.get());
  };
  collect(go);
  for (auto& r : comps)
    if (Component* c = r.get()) RefreshComponent(c);
}

// Brings live_ in line with the component's enabled flag and its object's activity, calling Awake
// once before the first OnEnable. A component on an inactive object is not woken until the object
// becomes active.
void Engine::RefreshComponent(Component* c) {
  if (c->destroyed_ || !c->owner_) return;
  GameObject* go = c->owner_;
  if (!go->activeInHierarchy()) {
    if (c->live_) {
      c->live_ = false;
      Guard("OnDisable", c, [&] { c->OnDisable(); });
    }
    // Deactivating the object ends its routines; merely disabling the component, further down,
    // leaves them running.
    StopAllRoutines(c);
    return;
  }
  if (!c->awoken_) {
    // During a scene build Awake is put off, so it does not run while objects are still being
    // created. awakePending_ keeps a component from being queued twice.
    if (buildDepth_ > 0) {
      if (!c->awakePending_) {
        c->awakePending_ = true;
        buildQueue_.emplace_back(c);
      }
      return;
    }
    c->awoken_ = true;
    Ref<Component> self(c);
    Guard("Awake", c, [&] { c->Awake(); });
    // Awake may have destroyed its own component, after which c must not be touched.
    if (!self) return;
  }
  // Evaluated after Awake, which may have disabled the component or deactivated its object.
  const bool want = c->enabled_ && !c->destroyed_ && go->activeInHierarchy();
  if (want && !c->live_) {
    c->live_ = true;
    Guard("OnEnable", c, [&] { c->OnEnable(); });
  } else if (!want && c->live_) {
    c->live_ = false;
    Guard("OnDisable", c, [&] { c->OnDisable(); });
  }
}

// ---- routines

RoutineHandle Engine::StartRoutine(Component* owner, Routine routine) {
  if (!routine.valid() || !owner) return {};
  if (!owner->owner_ || !owner->owner_->activeInHierarchy()) {
    log::Error("A routine of " + TypeName(typeid(*owner)) + " could not start: its object \"" +
               (owner->owner_ ? owner->owner_->name() : std::string()) + "\" is inactive");
    return {};
  }
  if (owner->destroyed_ || shutDown_) return {};
  const uint64_t id = ++nextRoutineId_;
  RoutineRecord rec;
  rec.owner = Ref<Component>(owner);
  rec.stack.push_back(routine.release());
  routines_.emplace(id, std::move(rec));
  // Runs up to the first wait right here. A routine that ends without waiting still yields a
  // non-empty handle, for which IsRoutineRunning answers false.
  Resume(id);
  return {id};
}

void Engine::StopRoutine(Component* owner, RoutineHandle handle) {
  auto it = routines_.find(handle.id);
  if (it == routines_.end() || it->second.owner.rawPointer() != owner) return;
  // A coroutine frame cannot be destroyed while it executes, for instance when a routine stops
  // itself. It is only flagged, and Resume frees it once control comes back.
  if (it->second.running) {
    it->second.cancelled = true;
    return;
  }
  DestroyRecord(it->second);
  routines_.erase(it);
}

void Engine::StopAllRoutines(const Component* owner) {
  for (auto it = routines_.begin(); it != routines_.end();) {
    if (it->second.owner.rawPointer() != owner) {
      ++it;
      continue;
    }
    if (it->second.running) {
      it->second.cancelled = true;
      ++it;
      continue;
    }
    DestroyRecord(it->second);
    it = routines_.erase(it);
  }
}

bool Engine::IsRoutineRunning(const Component* owner, RoutineHandle handle) const {
  auto it = routines_.find(handle.id);
  return it != routines_.end() && it->second.owner.rawPointer() == owner && !it->second.cancelled;
}

void Engine::DestroyRecord(RoutineRecord& r) {
  // Innermost first: a parent frame never refers to a child frame after this.
  while (!r.stack.empty()) {
    auto h = r.stack.back();
    r.stack.pop_back();
    if (h) h.destroy();
  }
}

// The afterFrame test enforces the one-frame minimum: WaitForSeconds(0) in frame 5 has reached its
// time at once, but 5 > 5 is false, so it resumes in frame 6.
bool Engine::Ready(const Routine::promise_type& p) const {
  switch (p.wait) {
    case Routine::WaitKind::None: return true;
    case Routine::WaitKind::Frame: return frameCount_ > p.afterFrame;
    case Routine::WaitKind::GameSeconds: return frameCount_ > p.afterFrame && time_ + kTimeSlack >= p.until;
    case Routine::WaitKind::RealSeconds: return frameCount_ > p.afterFrame && realtimeSinceStartup() >= p.until;
    // The predicate is not called in the frame that began the wait; an empty one counts as true.
    case Routine::WaitKind::Condition: return frameCount_ > p.afterFrame && (!p.condition || p.condition());
    case Routine::WaitKind::Child: return false;
  }
  return false;
}

// Runs the innermost coroutine of the stack until something waits or everything has ended. If A
// awaits B, the stack grows from [A] to [A, B] and B starts at once; when B ends it is popped and
// A goes on within the same call. Returns whether the routine is still alive.
bool Engine::Resume(uint64_t id) {
  auto it = routines_.find(id);
  if (it == routines_.end()) return false;
  // The resumed code may start other routines and so insert into routines_; this reference relies
  // on a container whose elements stay put when that happens.
  RoutineRecord& rec = it->second;
  rec.running = true;
  while (!rec.cancelled && !rec.stack.empty()) {
    auto h = rec.stack.back();
    auto& p = h.promise();
    // The old wait is cleared before resuming, so what is read afterwards was set by this run.
    p.wait = Routine::WaitKind::None;
    p.condition = nullptr;
    h.resume();
    if (rec.cancelled) break;
    if (h.done()) {
      rec.stack.pop_back();
      h.destroy();
      continue;  // the parent, if any, goes on at once
    }
    if (p.wait == Routine::WaitKind::Child) {
      // Ownership moves from the promise to the stack, from which DestroyRecord can free it.
      auto child = std::exchange(p.child, {});
      if (child) {
        rec.stack.push_back(child);
        continue;  // the child starts at once
      }
      p.wait = Routine::WaitKind::None;
      continue;
    }
    break;  // waiting
  }
  rec.running = false;
  if (rec.cancelled || rec.stack.empty()) {
    DestroyRecord(rec);
    routines_.erase(id);
    return false;
  }
  return true;
}

void Engine::RoutinePhase() {
  std::vector<uint64_t> ids;
  ids.reserve(routines_.size());
  // Resumed routines may start or stop others, so the phase walks a copy of the ids and looks each
  // one up again. Routines started meanwhile have already run to their first wait.
  for (auto& [id, rec] : routines_) ids.push_back(id);
  for (uint64_t id : ids) {
    auto it = routines_.find(id);
    if (it == routines_.end()) continue;
    RoutineRecord& rec = it->second;
    Component* owner = rec.owner.get();
    if (rec.cancelled || !owner || owner->destroyed_) {
      DestroyRecord(rec);
      routines_.erase(it);
      continue;
    }
    // An owner marked for destruction freezes its routines; the destroy phase frees them along
    // with it.
    if (owner->isDestroying() || rec.stack.empty()) continue;
    bool ready = false;
    try {
      // Ready may call a user predicate; if that throws, the routine is ended rather than asked
      // again every frame.
      ready = Ready(rec.stack.back().promise());
    } catch (const std::exception& ex) {
      log::Error("A routine's wait condition failed: " + std::string(ex.what()));
      DestroyRecord(rec);
      routines_.erase(it);
      continue;
    }
    if (ready) Resume(id);
  }
}

// ---- awaiters

void Routine::promise_type::unhandled_exception() noexcept {
  try {
    // Rethrows the exception in flight so that its type can be told. The coroutine then reaches
    // its final suspension, so Resume sees it as done and an awaiting parent continues as after a
    // normal end.
    throw;
  } catch (const std::exception& ex) {
    log::Error(std::string("A routine failed: ") + ex.what());
  } catch (...) {
    log::Error("A routine failed");
  }
}

void Routine::await_suspend(Handle parent) noexcept {
  parent.promise().wait = WaitKind::Child;
  // release() empties the Routine object, so its destructor does not destroy the frame that Resume
  // is about to run.
  parent.promise().child = release();
}

void NextFrame::await_suspend(Routine::Handle h) const noexcept {
  auto& p = h.promise();
  p.wait = Routine::WaitKind::Frame;
  p.afterFrame = Time::frameCount();
}

void WaitForSeconds::await_suspend(Routine::Handle h) const noexcept {
  auto& p = h.promise();
  p.wait = Routine::WaitKind::GameSeconds;
  p.afterFrame = Time::frameCount();
  // Counted from the frame's game time, not from the moment of the call: 0.5 s awaited in a frame
  // at 2.0 is due at 2.5.
  p.until = Time::time() + seconds;
}

void WaitForSecondsRealtime::await_suspend(Routine::Handle h) const noexcept {
  auto& p = h.promise();
  p.wait = Routine::WaitKind::RealSeconds;
  p.afterFrame = Time::frameCount();
  p.until = Time::realtimeSinceStartup() + seconds;
}

void WaitUntil::await_suspend(Routine::Handle h) noexcept {
  auto& p = h.promise();
  p.wait = Routine::WaitKind::Condition;
  p.afterFrame = Time::frameCount();
  // The predicate is moved out, so one WaitUntil object serves a single co_await.
  p.condition = std::move(predicate);
}

// ---- forwarders

AsyncOperation SceneManager::LoadSceneAsync(int buildIndex) { return Engine::Get().LoadSceneAsync(buildIndex); }
// Answers -1 without an engine, whereas LoadSceneAsync goes through Get() and aborts the program.
int SceneManager::activeSceneIndex() {
  auto* e = Engine::Current();
  return e ? e->activeSceneIndex() : -1;
}
void Application::Quit() {
  if (auto* e = Engine::Current()) e->Quit();
}
bool Application::isQuitting() {
  auto* e = Engine::Current();
  return e && e->quitRequested();
}

}  // namespace engine
