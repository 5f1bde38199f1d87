/*
 * Checks how a singleton component is found, created, kept across scenes and given up. Scenes are
 * set as a list of builder functions and loaded by index, and a captured log shows the warnings
 * and errors. The central rule is the latch: once an instance of a class has been destroyed, even
 * a duplicate, the class counts as destroyed and creates no replacement. That state is static, so
 * tests sharing a class would disturb each other.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/singleton.hpp"
#include "engine/log.hpp"

using engine::GameObject;
using engine::LogLevel;

// Singleton state lives for the whole process, so every case uses its own class.
template <int N>
class Service : public SingletonComponent<Service<N>> {
 public:
  int awakeCount = 0;

 protected:
  void Awake() override {
    // An override must call the base version, or the singleton's own start-up work would be
    // skipped.
    SingletonComponent<Service<N>>::Awake();
    ++awakeCount;
  }
};

class LonelyService : public SingletonComponent<LonelyService> {};
class PrefabService : public SingletonComponent<PrefabService> {
 public:
  int marker = 0;
};
// Ties the class to a prefab name. A specialization has to be declared before the first use that
// would instantiate the general template.
template <>
struct SingletonPrefab<PrefabService> {
  static constexpr PrefabAttribute value{"ServicePrefab"};
};

namespace {

// The manual clock moves only when a test steps the engine, so destruction and scene loads happen
// at known points.
class SingletonTest : public ::testing::Test {
 protected:
  engine::Engine eng{std::make_unique<engine::ManualClock>()};
  engine::LogCapture log{false};

  template <class T>
  static GameObject* Place(const char* name, bool persistent = true) {
    auto* go = GameObject::Create(name);
    // Persistent is set after AddComponent has returned, so whatever runs inside that call still
    // sees the default value.
    go->AddComponent<T>().Persistent = persistent;
    return go;
  }
  // The first call only asks for the scene; the step carries the load through, so callers can
  // check the result straight away.
  void Load(int index) {
    eng.LoadSceneAsync(index);
    eng.Step(0.1);
  }
};

TEST_F(SingletonTest, TwoPersistentInstancesInOneScene) {
  using S = Service<1>;
  eng.SetBuildList({[] {
                      Place<S>("First");
                      Place<S>("Second");
                    },
                    [] {}});
  Load(0);
  const std::string warning = "There is more than one instance of Singleton of type \"" + engine::TypeName<S>() +
                              "\". Keeping the first one. Destroying the others.";
  EXPECT_EQ(log.Count(LogLevel::Warning, warning), 1u);
  EXPECT_EQ(GameObject::Find("Second"), nullptr);
  S* first = GameObject::Find("First")->GetComponent<S>();
  EXPECT_EQ(S::Instance(), first);
  // The duplicate's destruction latched the class.
  EXPECT_FALSE(S::Instantiated());
  // Destroyed and a usable Instance go together here: the latch stops new searches and creation,
  // while the registered first object is still returned, even after the next scene load.
  EXPECT_TRUE(S::Destroyed());
  Load(1);
  EXPECT_EQ(S::Instance(), first);
  EXPECT_NE(GameObject::Find("First"), nullptr);
}

TEST_F(SingletonTest, CopyInALaterSceneDestroysItselfAndLatches) {
  using S = Service<2>;
  eng.SetBuildList({[] { Place<S>("Original"); }, [] { Place<S>("Copy"); }});
  Load(0);
  S* original = S::Instance();
  ASSERT_NE(original, nullptr);
  EXPECT_TRUE(S::Instantiated());
  EXPECT_FALSE(S::Destroyed());

  Load(1);
  EXPECT_EQ(GameObject::Find("Copy"), nullptr);
  EXPECT_EQ(S::Instance(), original);
  EXPECT_FALSE(S::Instantiated());
  EXPECT_TRUE(S::Destroyed());
  // A copy arriving in a later scene goes quietly, unlike two in the same scene, which give a
  // warning.
  EXPECT_EQ(log.Count(LogLevel::Warning), 0u);

  // Latched: later lookups neither search nor create, even with nothing registered.
  original->gameObject().Destroy();
  eng.Step(0.1);
  // A live instance that a search would find, so the null below shows that none took place. The
  // lookup by type name then rules out a newly created object.
  GameObject::Create("Stray")->AddComponent<S>().Persistent = false;
  EXPECT_EQ(S::Instance(), nullptr);
  EXPECT_EQ(GameObject::Find(engine::TypeName<S>()), nullptr);
}

TEST_F(SingletonTest, FirstUseWithoutInstanceCreatesAPersistentNamedObject) {
  LonelyService* s = LonelyService::Instance();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->gameObject().name(), "LonelyService");
  EXPECT_TRUE(s->Persistent);
  EXPECT_TRUE(s->gameObject().dontDestroyOnLoad());
  EXPECT_EQ(LonelyService::Instance(), s);
  // The second call must return the same object instead of making another.
  EXPECT_EQ(engine::FindObjectsOfType<LonelyService>().size(), 1u);
}

TEST_F(SingletonTest, InstanceAfterTheRegisteredOneIsDestroyedIsNull) {
  using S = Service<3>;
  S* s = S::Instance();
  ASSERT_NE(s, nullptr);
  s->gameObject().Destroy();
  eng.Step(0.1);
  EXPECT_EQ(S::Instance(), nullptr);
  EXPECT_TRUE(engine::FindObjectsOfType<S>().empty());
  // No roots are left, so asking after the destruction did not quietly build a replacement.
  EXPECT_EQ(eng.roots().size(), 0u);
}

TEST_F(SingletonTest, NonPersistentInstanceWaitsForFirstUseAndDoesNotSurvive) {
  using S = Service<4>;
  eng.SetBuildList({[] { Place<S>("Local", false); }, [] {}});
  Load(0);
  // A non-persistent instance does not register itself on loading; the first call to Instance
  // searches the scene and finds it.
  EXPECT_FALSE(S::Instantiated());
  S* found = S::Instance();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->gameObject().name(), "Local");
  EXPECT_FALSE(found->gameObject().dontDestroyOnLoad());
  Load(1);
  // The scene change destroyed the instance, which latches the class, so the answer is null and
  // not a fresh object.
  EXPECT_EQ(S::Instance(), nullptr);
}

TEST_F(SingletonTest, CreationStepRunsOnceForANewlyCreatedInstance) {
  using S = Service<5>;
  S* s = S::Instance();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->awakeCount, 1);
  EXPECT_TRUE(S::Instantiated());
}

TEST_F(SingletonTest, InactiveInstanceIsNotFound) {
  using S = Service<6>;
  auto* hidden = GameObject::Create("Hidden");
  // Switched off before the component is added, so the component is never active. The search
  // passes it over and a separate instance is created.
  hidden->SetActive(false);
  hidden->AddComponent<S>();
  S* s = S::Instance();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(&s->gameObject(), hidden);
}

TEST_F(SingletonTest, TemplateNamedByThePrefabAttribute) {
  // A missing prefab gives null and an error but does not latch the class, so the same call
  // succeeds once the prefab is registered.
  EXPECT_EQ(PrefabService::Instance(), nullptr);
  EXPECT_EQ(log.Count(LogLevel::Error, "Could not find Prefab \"ServicePrefab\" on Resources for Singleton of type "
                                       "\"PrefabService\"."),
            1u);
  EXPECT_FALSE(PrefabService::Instantiated());

  engine::Resources::RegisterPrefab(engine::Prefab("ServicePrefab", [](GameObject& root) {
    root.AddComponent<PrefabService>().marker = 42;
  }));
  PrefabService* s = PrefabService::Instance();
  ASSERT_NE(s, nullptr);
  // The marker is set only by the prefab's builder, so 42 proves the object came from there and
  // not from plain creation.
  EXPECT_EQ(s->marker, 42);
  EXPECT_EQ(s->gameObject().name(), "ServicePrefab");
  EXPECT_TRUE(s->gameObject().dontDestroyOnLoad());
  // The registry is reached through static calls, so the entry is taken out again for the sake of
  // other tests.
  engine::Resources::UnregisterPrefab("ServicePrefab");
}

TEST_F(SingletonTest, NothingIsCreatedDuringShutdown) {
  using S = Service<7>;
  // Asks for the singleton in the middle of shutdown, when a new object would have nobody left to
  // clean it up.
  struct AsksOnDestroy : engine::Component {
    bool* asked = nullptr;
    S** got = nullptr;
    void OnDestroy() override {
      *asked = true;
      *got = S::Instance();
    }
  };
  bool asked = false;
  // Starts as a non-null pointer that is never followed, so a null afterwards must have been
  // written by OnDestroy.
  S* got = reinterpret_cast<S*>(&asked);  // anything but null
  auto& asker = GameObject::Create("Asker")->AddComponent<AsksOnDestroy>();
  asker.asked = &asked;
  asker.got = &got;
  eng.Shutdown();
  EXPECT_TRUE(asked);
  EXPECT_EQ(got, nullptr);
  EXPECT_FALSE(S::Instantiated());
}

}  // namespace
