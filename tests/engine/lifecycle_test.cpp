/*
 * Pins down the order in which the engine calls component callbacks and how the object tree
 * behaves around them. Probe components write "name.Callback" lines to the fixture's log, a test
 * advances the engine one frame at a time, and Take hands over what was logged so far and empties
 * the log. Tests therefore call Take after their setup to drop lines they do not care about.
 * Creation and activation take effect at once, starts and updates wait for a frame, and
 * destruction completes at the end of one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/log.hpp"
#include "probe.hpp"

using engine::GameObject;
using engine::Ref;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using LifecycleTest = EngineTest;

TEST_F(LifecycleTest, AwakeAndEnableAtAddStartBeforeFirstUpdate) {
  auto* go = GameObject::Create("A");
  go->AddComponent<Probe>(log, "a");
  EXPECT_THAT(log.Take(), ElementsAre("a.Awake", "a.OnEnable"));
  Frame();
  // Start and the first Update share a frame, and the next frame shows that Start is not repeated.
  EXPECT_THAT(log.Take(), ElementsAre("a.Start", "a.Update"));
  Frame();
  EXPECT_THAT(log.Take(), ElementsAre("a.Update"));
}

TEST_F(LifecycleTest, StartsOfAFrameRunBeforeItsUpdates) {
  auto* go = GameObject::Create("A");
  go->AddComponent<Probe>(log, "a");
  go->AddComponent<Probe>(log, "b");
  log.Take();
  Frame();
  // Both starts come before either update, so an Update may rely on its sibling having been
  // started.
  EXPECT_THAT(log.Take(), ElementsAre("a.Start", "b.Start", "a.Update", "b.Update"));
}

TEST_F(LifecycleTest, ComponentAddedDuringUpdateStartsNextFrame) {
  auto* go = GameObject::Create("A");
  auto& a = go->AddComponent<Probe>(log, "a");
  bool added = false;
  a.onUpdate = [&](Probe& self) {
    // exchange returns the old value, false on the first update and true afterwards, so a single
    // late component is added however many frames run.
    if (!std::exchange(added, true)) self.gameObject().AddComponent<Probe>(log, "late");
  };
  Frame();
  EXPECT_THAT(log.Take(), ElementsAre("a.Awake", "a.OnEnable", "a.Start", "a.Update", "late.Awake", "late.OnEnable"));
  Frame();
  // The late component missed the updates of the frame that added it. Its Start now runs ahead of
  // a's Update, although a is older.
  EXPECT_THAT(log.Take(), ElementsAre("late.Start", "a.Update", "late.Update"));
}

TEST_F(LifecycleTest, SetActiveCascadesToChildrenAndSkipsInactive) {
  auto* parent = GameObject::Create("P");
  auto* child = GameObject::Create("C", parent);
  parent->AddComponent<Probe>(log, "p");
  child->AddComponent<Probe>(log, "c");
  Frame();
  log.Take();

  parent->SetActive(false);
  EXPECT_FALSE(child->activeInHierarchy());
  // The child's own flag is untouched by the parent; only the combined state goes false. That flag
  // decides whether the child comes back with the parent.
  EXPECT_TRUE(child->activeSelf());
  EXPECT_THAT(log.Take(), ElementsAre("p.OnDisable", "c.OnDisable"));
  Frame();
  EXPECT_THAT(log.Take(), IsEmpty());

  // Switching off a child that is already inactive through its parent logs nothing, but it keeps
  // the child off when the parent returns, so only p is enabled below.
  child->SetActive(false);
  parent->SetActive(true);
  EXPECT_THAT(log.Take(), ElementsAre("p.OnEnable"));
  child->SetActive(true);
  EXPECT_THAT(log.Take(), ElementsAre("c.OnEnable"));
}

TEST_F(LifecycleTest, SetEnabledTogglesOnlyThatComponent) {
  auto* go = GameObject::Create("A");
  auto& a = go->AddComponent<Probe>(log, "a");
  go->AddComponent<Probe>(log, "b");
  Frame();
  log.Take();
  a.SetEnabled(false);
  // Repeated on purpose: setting the same state again must not produce a second OnDisable.
  a.SetEnabled(false);
  Frame();
  EXPECT_THAT(log.Take(), ElementsAre("a.OnDisable", "b.Update"));
  a.SetEnabled(true);
  Frame();
  EXPECT_THAT(log.Take(), ElementsAre("a.OnEnable", "a.Update", "b.Update"));
}

TEST_F(LifecycleTest, InactiveObjectAwakesOnFirstActivation) {
  auto* go = GameObject::Create("A");
  // Switched off before the component is added, because adding to an active object would call
  // Awake right away.
  go->SetActive(false);
  go->AddComponent<Probe>(log, "a");
  Frame();
  EXPECT_THAT(log.Take(), IsEmpty());
  go->SetActive(true);
  EXPECT_THAT(log.Take(), ElementsAre("a.Awake", "a.OnEnable"));
}

TEST_F(LifecycleTest, BuildScopeDefersAwakeUntilFieldsAreSet) {
  Probe* p = nullptr;
  {
    // Holds back Awake and OnEnable until the block ends. The field is set after AddComponent
    // returns, so without the scope Awake would run before the 7 was stored.
    engine::BuildScope scope;
    auto* go = GameObject::Create("A");
    p = &go->AddComponent<Probe>(log, "a");
    p->field = 7;
    EXPECT_THAT(log.calls, IsEmpty());
  }
  EXPECT_EQ(p->fieldSeenInAwake, 7);
  EXPECT_THAT(log.Take(), ElementsAre("a.Awake", "a.OnEnable"));
}

TEST_F(LifecycleTest, DestroyIsDeferredToEndOfFrameAndTakesChildren) {
  auto* parent = GameObject::Create("P");
  auto* child = GameObject::Create("C", parent);
  auto& pp = parent->AddComponent<Probe>(log, "p");
  child->AddComponent<Probe>(log, "c");
  // Refs are taken alongside the raw pointers because they turn null when their target is
  // destroyed, whereas the raw pointers would dangle after the frame.
  Ref<GameObject> childRef = child;
  Ref<Probe> probeRef = &pp;
  Frame();
  log.Take();

  engine::Destroy(parent);
  EXPECT_TRUE(childRef);  // still there until the frame ends
  // Marking the parent marks the whole subtree at once, even though the objects live on until the
  // frame ends.
  EXPECT_TRUE(child->isDestroying());
  Frame();
  // No Update appears, since objects marked for destruction are skipped. The whole subtree is
  // disabled before the first OnDestroy, parent ahead of child in both passes.
  EXPECT_THAT(log.Take(), ElementsAre("p.OnDisable", "c.OnDisable", "p.OnDestroy", "c.OnDestroy"));
  EXPECT_FALSE(childRef);
  EXPECT_FALSE(probeRef);
  EXPECT_EQ(probeRef, nullptr);
  EXPECT_THAT(eng.roots(), IsEmpty());
}

TEST_F(LifecycleTest, DestroyingSelfInsideUpdate) {
  auto* go = GameObject::Create("A");
  auto& a = go->AddComponent<Probe>(log, "a");
  go->AddComponent<Probe>(log, "b");
  a.onUpdate = [](Probe& self) { self.gameObject().Destroy(); };
  Frame();
  // b is skipped once its object is on the way out; both go at the end of the frame.
  EXPECT_THAT(log.Take(), ElementsAre("a.Awake", "a.OnEnable", "b.Awake", "b.OnEnable", "a.Start", "b.Start",
                                      "a.Update", "a.OnDisable", "b.OnDisable", "a.OnDestroy", "b.OnDestroy"));
  Frame();
  EXPECT_THAT(log.Take(), IsEmpty());
}

TEST_F(LifecycleTest, DestroyingOneComponentKeepsTheObject) {
  auto* go = GameObject::Create("A");
  auto& a = go->AddComponent<Probe>(log, "a");
  go->AddComponent<Probe>(log, "b");
  Frame();
  log.Take();
  engine::Destroy(&a);
  Frame();
  // Destroying a component stops its updates at once, but its OnDisable and OnDestroy wait for the
  // end of the frame, which puts them after b's Update.
  EXPECT_THAT(log.Take(), ElementsAre("b.Update", "a.OnDisable", "a.OnDestroy"));
  EXPECT_EQ(go->components().size(), 1u);
}

TEST_F(LifecycleTest, DestroyBeforeAwakeSkipsOnDestroy) {
  auto* go = GameObject::Create("A");
  go->SetActive(false);
  go->AddComponent<Probe>(log, "a");
  // The object was never active, so its probe never had Awake. OnDestroy is paired with Awake and
  // is left out, as is OnDisable.
  go->Destroy();
  Frame();
  EXPECT_THAT(log.Take(), IsEmpty());
}

TEST_F(LifecycleTest, QuitCallsOnApplicationQuitOnEveryComponentBeforeTeardown) {
  auto* a = GameObject::Create("A");
  auto* b = GameObject::Create("B", a);
  a->AddComponent<Probe>(log, "a");
  b->AddComponent<Probe>(log, "b");
  b->SetActive(false);
  // Turning b off and on again disturbs its activation history; the callbacks at shutdown must
  // still come in tree order.
  b->SetActive(true);
  log.Take();
  engine::Application::Quit();
  EXPECT_TRUE(eng.quitRequested());
  eng.Shutdown();
  // The second call must add nothing, so each callback below appears once. OnApplicationQuit
  // reaches both components before the first of them is disabled.
  eng.Shutdown();
  EXPECT_THAT(log.Take(), ElementsAre("a.OnApplicationQuit", "b.OnApplicationQuit", "a.OnDisable", "b.OnDisable",
                                      "a.OnDestroy", "b.OnDestroy"));
}

TEST_F(LifecycleTest, FindObjectsOfTypeIsHierarchyOrderedAndSkipsInactiveAndDying) {
  auto* r1 = GameObject::Create("R1");
  auto* r2 = GameObject::Create("R2");
  auto* c1 = GameObject::Create("C1", r1);
  auto* off = GameObject::Create("Off", r1);
  // Components are added in the order r2, c1, r1, the reverse of the expected result, so a search
  // in creation order of the components would fail here.
  auto& p2 = r2->AddComponent<Probe>(log, "r2");
  auto& pc1 = c1->AddComponent<Probe>(log, "c1");
  auto& pr1 = r1->AddComponent<Probe>(log, "r1");
  off->AddComponent<Probe>(log, "off");
  off->SetActive(false);
  pr1.SetEnabled(false);  // disabled components on active objects count

  EXPECT_THAT(engine::FindObjectsOfType<Probe>(), ElementsAre(&pr1, &pc1, &p2));
  // Destruction is deferred, but a dying object drops out of searches immediately, without waiting
  // for a frame.
  r2->Destroy();
  EXPECT_THAT(engine::FindObjectsOfType<Probe>(), ElementsAre(&pr1, &pc1));
  EXPECT_EQ(engine::FindObjectOfType<Probe>(), &pr1);
}

TEST_F(LifecycleTest, FindByPathNameAndChild) {
  auto* canvas = GameObject::Create("Canvas");
  auto* panel = GameObject::Create("Panel", canvas);
  auto* title = GameObject::Create("Title", panel);
  panel->SetActive(false);
  EXPECT_EQ(GameObject::Find("Canvas/Panel/Title"), title);
  EXPECT_EQ(GameObject::Find("Title"), title);  // inactive objects are found too
  EXPECT_EQ(canvas->FindChild("Panel/Title"), title);
  // FindChild resolves its path from the direct children, and Title is one level deeper.
  // FindDescendant searches the levels below as well.
  EXPECT_EQ(canvas->FindChild("Title"), nullptr);
  EXPECT_EQ(canvas->FindDescendant("Title"), title);
  EXPECT_EQ(GameObject::Find("Canvas/Nope"), nullptr);
  EXPECT_EQ(GameObject::Find(""), nullptr);
}

TEST_F(LifecycleTest, SetParentMovesActivationAndRefusesCycles) {
  auto* on = GameObject::Create("On");
  auto* off = GameObject::Create("Off");
  off->SetActive(false);
  auto* item = GameObject::Create("Item", on);
  item->AddComponent<Probe>(log, "i");
  log.Take();
  // The item's own flag stays on, but its new parent is inactive, so moving it disables the probe
  // just as switching it off would.
  item->SetParent(off);
  EXPECT_THAT(log.Take(), ElementsAre("i.OnDisable"));
  EXPECT_EQ(item->parent(), off);
  EXPECT_EQ(on->childCount(), 0u);

  engine::LogCapture cap(false);
  // The item is already a child of this object, so the move would close a loop. It is refused with
  // a logged error and the object stays a root.
  off->SetParent(item);
  EXPECT_EQ(off->parent(), nullptr);
  EXPECT_TRUE(cap.Contains(engine::LogLevel::Error, "below itself"));
}

TEST_F(LifecycleTest, ComponentsInChildrenSkipInactiveUnlessAsked) {
  auto* root = GameObject::Create("Root");
  auto* hidden = GameObject::Create("Hidden", root);
  auto& p = hidden->AddComponent<Probe>(log, "h");
  hidden->SetActive(false);
  EXPECT_EQ(root->GetComponentInChildren<Probe>(), nullptr);
  // Passing true includes inactive objects; the hidden child is found only this way.
  EXPECT_EQ(root->GetComponentInChildren<Probe>(true), &p);
  EXPECT_EQ(root->GetComponentsInChildren<Probe>(true).size(), 1u);
}

TEST_F(LifecycleTest, PrefabInstantiateBuildsNamedCopiesAndWakesThemAfterBuilding) {
  // The builder runs once for every copy and fills in a fresh root, so copies share no objects. It
  // captures the log by reference, so the prefab must not be instantiated after the fixture is
  // gone.
  engine::Prefab piece("PieceX", [&](GameObject& root) {
    auto& p = root.AddComponent<Probe>(log, "piece");
    p.field = 3;
    GameObject::Create("Sprite", &root);
  });
  auto* parent = GameObject::Create("Pieces");
  auto* a = piece.Instantiate(parent);
  auto* b = engine::Instantiate(piece, parent);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->name(), "PieceX");
  EXPECT_EQ(a->parent(), parent);
  EXPECT_NE(a->FindChild("Sprite"), nullptr);
  // The field is assigned after AddComponent inside the builder, so seeing 3 in Awake proves that
  // waking waits until the builder has finished.
  EXPECT_EQ(a->GetComponent<Probe>()->fieldSeenInAwake, 3);

  engine::Resources::RegisterPrefab(piece);
  ASSERT_NE(engine::Resources::LoadPrefab("PieceX"), nullptr);
  EXPECT_EQ(engine::Resources::LoadPrefab("Missing"), nullptr);
  // Removes the registration again, since its builder refers to this test's log and must not be
  // left for later lookups.
  engine::Resources::UnregisterPrefab("PieceX");

  engine::LogCapture cap(false);
  // An empty prefab has no builder. Instantiating it gives null and logs one error rather than
  // throwing.
  EXPECT_EQ(engine::Prefab().Instantiate(), nullptr);
  EXPECT_EQ(cap.Count(engine::LogLevel::Error), 1u);
}

TEST_F(LifecycleTest, ExceptionInUpdateIsLoggedAndLoopGoesOn) {
  auto* go = GameObject::Create("A");
  auto& a = go->AddComponent<Probe>(log, "a");
  go->AddComponent<Probe>(log, "b");
  a.onUpdate = [](Probe&) { throw std::runtime_error("boom"); };
  engine::LogCapture cap(false);
  Frame();
  EXPECT_TRUE(cap.Contains(engine::LogLevel::Error, "boom"));
  // b's update comes after the one that threw, so finding it last shows that the exception ended
  // only a's callback and not the frame.
  EXPECT_EQ(log.calls.back(), "b.Update");
}

TEST_F(LifecycleTest, SiblingIndexReorders) {
  auto* p = GameObject::Create("P");
  auto* a = GameObject::Create("A", p);
  auto* b = GameObject::Create("B", p);
  // An index past the end is clamped to the last place: with two children, 5 becomes 1 and the
  // order turns from A, B into B, A.
  a->SetSiblingIndex(5);
  EXPECT_EQ(p->GetChild(0), b);
  EXPECT_EQ(a->siblingIndex(), 1);
  a->SetSiblingIndex(0);
  EXPECT_EQ(p->GetChild(0), a);
}

}  // namespace
