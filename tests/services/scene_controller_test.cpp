/*
 * Drives a SceneController through scene loads on a hand-stepped clock and checks its scene
 * fields, its loading overlay and the objects that exist. The fixture loads Scene0 first, then
 * builds the controller and an inactive overlay. A test asks for a load, checks what changes at
 * once, then steps the engine to see the swap and the end of the load routine. The controller is
 * used after Scene0 is gone, so the tests rely on its object outliving the scene change.
 */
#include "services/scene_controller.hpp"

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine/scene.hpp"

namespace {

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The position in this list is the build index: the tests expect Menu to build Scene0,
    // SinglePlayerGame Scene1 and MultiPlayerGame Scene2, so reordering the entries breaks them.
    engine_.SetBuildList({[] { engine::GameObject::Create("Scene0"); }, [] { engine::GameObject::Create("Scene1"); },
                          [] { engine::GameObject::Create("Scene2"); }});
    engine_.LoadSceneAsync(0);
    // The load takes effect in a frame, so without this step Scene0 would not be there yet.
    engine_.Step(kFrame);
    engine::GameObject* root = engine::GameObject::Create("SceneController");
    overlay_ = engine::GameObject::Create("LoadingCanvas", root);
    overlay_->SetActive(false);
    controller_ = &root->AddComponent<SceneController>();
  }
  bool Loaded(const char* name) { return engine::GameObject::Find(name) != nullptr; }

  static constexpr double kFrame = 1.0 / 60;
  engine::Engine engine_{std::make_unique<engine::ManualClock>()};
  engine::GameObject* overlay_ = nullptr;
  SceneController* controller_ = nullptr;
};

TEST_F(SceneTest, FieldsAndOverlayFollowTheLoad) {
  controller_->loadingCanvas = overlay_;
  controller_->LoadScene(SceneId::MultiPlayerGame);
  EXPECT_EQ(controller_->PrevScene, SceneId::Menu);
  EXPECT_EQ(controller_->CurrentScene, SceneId::Menu);  // still the scene being left
  EXPECT_TRUE(overlay_->activeSelf());
  EXPECT_TRUE(Loaded("Scene0"));

  engine_.Step(kFrame);  // the scene is replaced at the start of this frame
  EXPECT_TRUE(Loaded("Scene2"));
  EXPECT_FALSE(Loaded("Scene0"));
  EXPECT_EQ(controller_->CurrentScene, SceneId::MultiPlayerGame);
  EXPECT_EQ(controller_->PrevScene, SceneId::Menu);
  EXPECT_TRUE(overlay_->activeSelf());

  // 0.9 s after the load is short of the one second wait; the next 0.2 s brings it to 1.1 s and
  // ends it.
  engine_.Step(0.9);
  EXPECT_TRUE(overlay_->activeSelf());  // kept up for a second after the load
  engine_.Step(0.2);
  EXPECT_FALSE(overlay_->activeSelf());
  EXPECT_EQ(engine_.routineCount(), 0u);

  controller_->LoadScene(SceneId::SinglePlayerGame);
  EXPECT_EQ(controller_->PrevScene, SceneId::MultiPlayerGame);
  engine_.Step(kFrame);
  EXPECT_EQ(controller_->CurrentScene, SceneId::SinglePlayerGame);
  EXPECT_TRUE(Loaded("Scene1"));
}

TEST_F(SceneTest, WithoutOverlayAndReloadingTheMenu) {
  // The name is the same before and after a reload, so the instance id is what tells the new
  // object from the old.
  const uint64_t menuBefore = engine::GameObject::Find("Scene0")->instanceId();
  controller_->LoadScene(SceneId::Menu);
  engine_.RunFor(1.5);
  EXPECT_EQ(controller_->PrevScene, SceneId::Menu);
  EXPECT_EQ(controller_->CurrentScene, SceneId::Menu);
  ASSERT_TRUE(Loaded("Scene0"));
  EXPECT_NE(engine::GameObject::Find("Scene0")->instanceId(), menuBefore);  // built anew
  EXPECT_FALSE(overlay_->activeSelf());  // not set as the overlay: never touched
  EXPECT_EQ(engine_.routineCount(), 0u);
}

TEST_F(SceneTest, StartedByAnotherCallerOnTheController) {
  controller_->loadingCanvas = overlay_;
  controller_->StartRoutine(controller_->LoadYourAsyncScene(SceneId::SinglePlayerGame));
  // No frame has run yet: the routine shows the overlay before its first wait.
  EXPECT_TRUE(overlay_->activeSelf());
  engine_.RunFor(1.5);
  EXPECT_EQ(controller_->CurrentScene, SceneId::SinglePlayerGame);
  EXPECT_FALSE(overlay_->activeSelf());
}

}  // namespace
