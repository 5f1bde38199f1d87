#include "services/scene_controller.hpp"

#include <string>

#include "core/debug_log.hpp"
#include "engine/scene.hpp"

void SceneController::LoadScene(SceneId sceneId) { StartRoutine(LoadYourAsyncScene(sceneId)); }

engine::Routine SceneController::LoadYourAsyncScene(SceneId sceneId) {
  PrevScene = CurrentScene;
  if (loadingCanvas) loadingCanvas->SetActive(true);

  engine::AsyncOperation load = engine::SceneManager::LoadSceneAsync(static_cast<int>(sceneId));
  while (!load.isDone()) {
    if (load.failed()) {
      // Not in the build list: it would never finish, so do not cover the screen for ever.
      DebugLog::LogError("Scene " + std::to_string(static_cast<int>(sceneId)) + " is not in the build list");
      if (loadingCanvas) loadingCanvas->SetActive(false);
      co_return;
    }
    co_await engine::NextFrame{};
  }
  CurrentScene = sceneId;

  co_await engine::WaitForSeconds(1.0);
  if (loadingCanvas) loadingCanvas->SetActive(false);
}
