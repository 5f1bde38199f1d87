#pragma once
// The one place that switches scenes: loads by build index, shows the loading
// overlay meanwhile and remembers the current and previous scene.
#include "core/singleton.hpp"
#include "engine/object.hpp"
#include "engine/routine.hpp"

// Also the scene's position in the build list.
enum class SceneId { Menu = 0, SinglePlayerGame = 1, MultiPlayerGame = 2 };

class SceneController : public SingletonComponent<SceneController> {
 public:
  // The loading overlay; keep it under the controller's object so that it
  // survives the scene change it covers.
  engine::Ref<engine::GameObject> loadingCanvas;
  SceneId CurrentScene = SceneId::Menu;
  SceneId PrevScene = SceneId::Menu;

  void LoadScene(SceneId sceneId);
  // The load routine, not yet started; run it on this component.
  engine::Routine LoadYourAsyncScene(SceneId sceneId);
};
