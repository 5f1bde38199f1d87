#pragma once
// Scene loading by build index, always asynchronous: a request made in one
// frame replaces the scene at the start of the next frame (every object goes
// except those kept by DontDestroyOnLoad, with OnDisable/OnDestroy, then the
// builder runs inside a BuildScope); isDone() turns true then, so a routine
// polling it sees the load finished in a later frame than the request.
#include <functional>
#include <memory>

namespace engine {

// Creates the objects of one scene (GameObject::Create etc.).
using SceneBuilder = std::function<void()>;

class AsyncOperation {
 public:
  AsyncOperation() = default;
  bool isDone() const { return state_ && state_->done; }
  // The index was not in the build list; such a load never finishes.
  bool failed() const { return !state_ || state_->failed; }
  float progress() const { return isDone() ? 1.0f : 0.0f; }
  int sceneIndex() const { return state_ ? state_->index : -1; }

 private:
  friend class Engine;
  struct State {
    int index = -1;
    bool done = false;
    bool failed = false;
  };
  std::shared_ptr<State> state_;
};

// Forwarders to the running engine.
namespace SceneManager {
AsyncOperation LoadSceneAsync(int buildIndex);
int activeSceneIndex();  // -1 before the first load
}  // namespace SceneManager

namespace Application {
void Quit();          // the loop ends after the current frame, then shuts down
bool isQuitting();
}  // namespace Application

}  // namespace engine
