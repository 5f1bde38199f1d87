/*
 * Tests scene loading by index on an engine with two scenes, each a function that creates one root
 * with a Probe. LoadSceneAsync only places a request; the next frame removes the old roots, runs
 * the builder and marks the returned operation done. The tests follow this through the operation,
 * the active index, lookups by name and the order of logged callbacks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/log.hpp"
#include "probe.hpp"

using engine::GameObject;
using ::testing::ElementsAre;

namespace {

class SceneTest : public EngineTest {
 protected:
  void SetUp() override {
    // The position in this list is the scene index: 0 builds the menu and 1 the game. The builders
    // run at each load, not here.
    eng.SetBuildList({
        [this] {
          auto* go = GameObject::Create("MenuRoot");
          go->AddComponent<Probe>(log, "menu").field = 1;
        },
        [this] { GameObject::Create("GameRoot")->AddComponent<Probe>(log, "game"); },
    });
  }
};

TEST_F(SceneTest, LoadIsAsynchronousAndReportsDoneOnALaterFrame) {
  auto op = eng.LoadSceneAsync(0);
  EXPECT_FALSE(op.isDone());
  EXPECT_EQ(GameObject::Find("MenuRoot"), nullptr);
  Frame();
  EXPECT_TRUE(op.isDone());
  EXPECT_EQ(eng.activeSceneIndex(), 0);
  auto* menu = GameObject::Find("MenuRoot");
  ASSERT_NE(menu, nullptr);
  // The builder ran in a build scope: the field was set before Awake.
  EXPECT_EQ(menu->GetComponent<Probe>()->fieldSeenInAwake, 1);
  // The load comes early enough in the frame for the new object to get its Start and Update in
  // that same frame.
  EXPECT_THAT(log.Take(), ElementsAre("menu.Awake", "menu.OnEnable", "menu.Start", "menu.Update"));
}

TEST_F(SceneTest, ReplacementKeepsOnlyDontDestroyOnLoadRoots) {
  eng.LoadSceneAsync(0);
  Frame();
  auto* keeper = GameObject::Create("Keeper");
  auto* keptChild = GameObject::Create("KeptChild", keeper);
  keptChild->AddComponent<Probe>(log, "kept");
  {
    engine::LogCapture cap(false);
    engine::DontDestroyOnLoad(keptChild);  // marks its root
    EXPECT_TRUE(cap.Contains(engine::LogLevel::Warning, "not a root"));
  }
  EXPECT_TRUE(keeper->dontDestroyOnLoad());
  GameObject::Create("Loose");
  // Drops the callbacks so far, "kept.Awake" and "kept.OnEnable" among them, so the list below
  // covers only the frame that replaces the scene.
  log.Take();

  auto op = engine::SceneManager::LoadSceneAsync(1);
  Frame();
  EXPECT_TRUE(op.isDone());
  EXPECT_EQ(engine::SceneManager::activeSceneIndex(), 1);
  EXPECT_EQ(GameObject::Find("MenuRoot"), nullptr);
  EXPECT_EQ(GameObject::Find("Loose"), nullptr);
  EXPECT_EQ(GameObject::Find("Keeper/KeptChild"), keptChild);
  ASSERT_NE(GameObject::Find("GameRoot"), nullptr);
  // The old scene is torn down before the new one is built. The kept child was added after the
  // last frame, so its Start is still due, and it comes before that of the newer root.
  EXPECT_THAT(log.Take(), ElementsAre("menu.OnDisable", "menu.OnDestroy", "game.Awake", "game.OnEnable",
                                      "kept.Start", "game.Start", "kept.Update", "game.Update"));
}

TEST_F(SceneTest, RoutinePollingTheLoadSeesItDoneInALaterFrame) {
  struct Loader : engine::Component {
    engine::AsyncOperation op;
    std::vector<uint64_t> polls;
    bool finished = false;
    engine::Routine Load() {
      op = engine::SceneManager::LoadSceneAsync(1);
      while (!op.isDone()) {
        polls.push_back(engine::Time::frameCount());
        co_await engine::NextFrame{};
      }
      finished = true;
    }
  };
  auto* host = GameObject::Create("Host");
  // Without this the load would destroy the host, and with it the routine that waits for the load.
  host->DontDestroyOnLoad();
  auto& loader = host->AddComponent<Loader>();
  Frame();
  loader.StartRoutine(loader.Load());
  // Load runs inside StartRoutine and polls once in frame 1. The operation is done when the
  // routine resumes in frame 2, so no second number is added.
  EXPECT_THAT(loader.polls, ElementsAre(1u));  // first test in the same frame as the request
  Frame();
  EXPECT_TRUE(loader.finished);
  EXPECT_NE(GameObject::Find("GameRoot"), nullptr);
}

TEST_F(SceneTest, UnknownIndexFailsAndNeverFinishes) {
  engine::LogCapture cap(false);
  auto op = eng.LoadSceneAsync(7);
  Frame();
  EXPECT_TRUE(op.failed());
  // A failed load never reports done, so a loop that waits for isDone alone would not end; it has
  // to look at failed too.
  EXPECT_FALSE(op.isDone());
  EXPECT_TRUE(cap.Contains(engine::LogLevel::Error, "7"));
  // With no scene loaded yet the index is -1.
  EXPECT_EQ(eng.activeSceneIndex(), -1);
}

TEST_F(SceneTest, ReloadingTheSameSceneRebuildsIt) {
  eng.LoadSceneAsync(0);
  Frame();
  auto* first = GameObject::Find("MenuRoot");
  // The Ref turns empty when the object dies. Comparing raw pointers would prove nothing, as the
  // new root may get the old address.
  engine::Ref<GameObject> firstRef = first;
  eng.LoadSceneAsync(0);
  Frame();
  EXPECT_FALSE(firstRef);
  EXPECT_NE(GameObject::Find("MenuRoot"), nullptr);
  EXPECT_EQ(eng.roots().size(), 1u);
}

}  // namespace
