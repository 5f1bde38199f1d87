#pragma once
// The engine: object trees, scenes, the frame loop, routines and tweens.
//
// One Engine runs at a time (Engine::Current()); GameObject::Create and the
// free functions use it. Each frame runs, in this order:
//   1. pending scene replacement, then work posted from other threads
//   2. input dispatch (InputSource)
//   3. Start of components due for it, then Update of enabled components
//   4. routines
//   5. tweens
//   6. end-of-frame destruction
//   7. render (Renderer)
// The program calls Run(); tests call Step(seconds) with a ManualClock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/object.hpp"
#include "engine/routine.hpp"
#include "engine/scene.hpp"
#include "engine/time.hpp"

namespace engine {

// Delivers pending pointer and keyboard events to the UI (step 2).
class InputSource {
 public:
  virtual ~InputSource() = default;
  virtual void Dispatch(Engine& engine) = 0;
  // Sleeps until `deadline`, or less when input arrives first or the loop is
  // woken (WakeMainLoop) (Run's idle wait). The default waits for a wake only.
  virtual void WaitForInput(std::chrono::steady_clock::time_point deadline);
};

// Draws the frame (step 7).
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void Render(Engine& engine) = 0;
  // True when Render blocks until the display's next refresh, so Run need not sleep.
  virtual bool pacesFrames() const { return false; }
  // True while the picture has stood still (or only changed colour) for a
  // while and no input came: Run then waits a second frame for input.
  virtual bool quiet() const { return false; }
  // True when the last frame had nothing new to show and nothing held back
  // to show later: while also quiet, Run looks again only when woken, when a
  // routine is due, or after Engine::kIdleFrame.
  virtual bool settled() const { return false; }
};

// Runs `fn` on the main thread at the start of the next frame. Any thread may
// call it; work posted while no engine runs waits for the next one. It wakes
// the frame loop.
void PostToMainThread(std::function<void()> fn);

// Ends the frame loop's idle wait early: something for the main thread has
// arrived (a network event, posted work). Any thread; cheap, and calls before
// the next frame starts count as one.
void WakeMainLoop();
// True when a wake came after the current (or last) frame began.
bool WakePending();
// Also run by each wake, on the waking thread, so an input source waiting in
// its own event queue returns (the window system's event). Null for none.
void SetWakeHook(void (*hook)());

class Engine {
 public:
  // A null clock means the real steady clock.
  explicit Engine(std::unique_ptr<Clock> clock = nullptr);
  // Shuts down (OnApplicationQuit, then every object destroyed) if not done yet.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static Engine* Current();
  static Engine& Get();  // aborts with an error line when no engine runs

  // Hooks are not owned and must outlive their registration (pass null to remove).
  void SetInput(InputSource* input) { input_ = input; }
  void SetRenderer(Renderer* renderer) { renderer_ = renderer; }
  InputSource* input() const { return input_; }
  Renderer* renderer() const { return renderer_; }

  // ---- scenes
  void SetBuildList(std::vector<SceneBuilder> scenes) { buildList_ = std::move(scenes); }
  int sceneCount() const { return static_cast<int>(buildList_.size()); }
  AsyncOperation LoadSceneAsync(int buildIndex);
  int activeSceneIndex() const { return activeScene_; }

  // ---- frame loop
  // One frame covering exactly `seconds` of game time; a manual clock advances as much.
  void Step(double seconds);
  // `frames` frames of `seconds` each.
  void StepFrames(int frames, double seconds);
  // Frames of `frame` seconds until at least `seconds` of game time have passed.
  void RunFor(double seconds, double frame = 1.0 / 60.0);
  // One frame whose delta is the clock's time since the last frame (capped).
  void Frame();
  // Frames until Quit(), never busy-waiting: sleeps to the frame cap unless the
  // renderer paces frames, and while the renderer is quiet waits up to one
  // more frame for input; while it is also settled and no tween plays, up to
  // kIdleFrame, or less when a routine is due or the loop is woken. Then shuts
  // down. Returns the process exit code.
  int Run(int targetFps = 60);
  static constexpr double kIdleFrame = 0.1;
  // Real seconds until the first routine waiting on time is due: 0 when one
  // is ready, infinity when none waits on time.
  double SecondsUntilRoutineDue() const;
  // Whether a tween advanced in the last frame's tween phase.
  bool tweening() const { return tweening_; }
  void Quit() { quitRequested_ = true; }
  bool quitRequested() const { return quitRequested_; }
  // OnApplicationQuit on every component, then every object destroyed. Idempotent.
  void Shutdown();
  bool isShutDown() const { return shutDown_; }
  // True from the start of Shutdown on: code that would create objects should not.
  bool isShuttingDown() const { return shuttingDown_ || shutDown_; }

  // ---- time
  float deltaTime() const { return deltaTime_; }
  double time() const { return time_; }
  double realtimeSinceStartup() const { return clock_->Seconds(); }
  uint64_t frameCount() const { return frameCount_; }
  void SetMaximumDeltaTime(float seconds) { maxDelta_ = seconds; }
  Clock& clock() { return *clock_; }
  bool inFrame() const { return inFrame_; }

  // ---- objects
  std::vector<GameObject*> roots() const;
  GameObject* Find(std::string_view pathOrName) const { return GameObject::Find(pathOrName); }
  // Every live routine, for diagnostics and tests.
  std::size_t routineCount() const;

 private:
  friend class GameObject;
  friend class Component;
  friend class BuildScope;
  friend std::vector<Component*> detail::LiveComponents();
  friend void Destroy(Component* component);
  friend struct NextFrame;
  friend struct WaitForSeconds;
  friend struct WaitForSecondsRealtime;
  friend struct WaitUntil;

  struct RoutineRecord {
    Ref<Component> owner;
    std::vector<Routine::Handle> stack;  // outermost first
    bool running = false;
    bool cancelled = false;
  };

  void RunFrame(double seconds);
  void ApplySceneLoads();
  void DrainPosted();
  void UpdatePhase();
  void RoutinePhase();
  void TweenPhase();
  void DestroyPhase();

  // Objects.
  GameObject* AdoptRoot(std::unique_ptr<GameObject> go);
  std::unique_ptr<GameObject> Detach(GameObject* go);
  void DestroyNow(GameObject* go);        // OnDisable/OnDestroy for the subtree, then frees it
  void DestroyComponentNow(Component* c);
  void Refresh(GameObject* go);           // Awake/OnEnable/OnDisable for a subtree after a change
  void RefreshComponent(Component* c);
  void Wake(Component* c);                // Awake then OnEnable, when due
  void ForEachObject(const std::function<void(GameObject*)>& f, bool includeInactive) const;

  // Routines.
  RoutineHandle StartRoutine(Component* owner, Routine routine);
  void StopRoutine(Component* owner, RoutineHandle handle);
  void StopAllRoutines(const Component* owner);
  bool IsRoutineRunning(const Component* owner, RoutineHandle handle) const;
  // Resumes the record's innermost frame; false when the routine has ended.
  bool Resume(uint64_t id);
  bool Ready(const Routine::promise_type& p) const;
  void DestroyRecord(RoutineRecord& r);

  std::unique_ptr<Clock> clock_;
  Engine* previous_ = nullptr;  // the engine that was current before this one
  InputSource* input_ = nullptr;
  Renderer* renderer_ = nullptr;
  std::vector<SceneBuilder> buildList_;
  std::vector<std::shared_ptr<AsyncOperation::State>> pendingLoads_;
  int activeScene_ = -1;

  std::vector<std::unique_ptr<GameObject>> roots_;
  int buildDepth_ = 0;
  std::vector<Ref<Component>> buildQueue_;

  std::map<uint64_t, RoutineRecord> routines_;
  uint64_t nextRoutineId_ = 0;

  float deltaTime_ = 0.0f;
  double time_ = 0.0;
  double lastFrameReal_ = 0.0;
  float maxDelta_ = 0.25f;
  uint64_t frameCount_ = 0;
  bool destroyPending_ = false;  // some Destroy() call waits for the end of the frame
  bool inFrame_ = false;
  bool tweening_ = false;
  bool quitRequested_ = false;
  bool shutDown_ = false;
  bool shuttingDown_ = false;
};

}  // namespace engine
