// GetComponent remembers its answers per object; they must follow every
// change of the component list.
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine/object.hpp"

namespace {

using engine::Component;
using engine::GameObject;

struct Marker {
  virtual ~Marker() = default;
};
class Base : public Component {};
class Derived : public Base, public Marker {};
class Other : public Component {};

class ComponentLookupTest : public testing::Test {
 protected:
  engine::Engine eng{std::make_unique<engine::ManualClock>()};
};

TEST_F(ComponentLookupTest, AnswersFollowAddsAndDestructions) {
  GameObject* go = GameObject::Create("Thing");
  EXPECT_EQ(go->GetComponent<Base>(), nullptr);
  EXPECT_EQ(go->GetComponent<Marker>(), nullptr);

  // A miss is not kept once a matching component arrives.
  Derived& d = go->AddComponent<Derived>();
  EXPECT_EQ(go->GetComponent<Base>(), &d);
  EXPECT_EQ(go->GetComponent<Derived>(), &d);
  EXPECT_EQ(go->GetComponent<Marker>(), static_cast<Marker*>(&d));
  EXPECT_EQ(go->GetComponent<Other>(), nullptr);

  Other& o = go->AddComponent<Other>();
  EXPECT_EQ(go->GetComponent<Other>(), &o);
  EXPECT_EQ(go->GetComponent<Base>(), &d) << "the first match in add order";

  // Destruction at the end of the frame takes the answer with it.
  engine::Destroy(&d);
  EXPECT_EQ(go->GetComponent<Base>(), &d) << "still there until the frame ends";
  eng.Step(1.0 / 60);
  EXPECT_EQ(go->GetComponent<Base>(), nullptr);
  EXPECT_EQ(go->GetComponent<Marker>(), nullptr);
  EXPECT_EQ(go->GetComponent<Other>(), &o);

  // A second one of a type found before: the earlier stays the answer.
  Base& b1 = go->AddComponent<Base>();
  go->AddComponent<Base>();
  EXPECT_EQ(go->GetComponent<Base>(), &b1);
  EXPECT_EQ(go->GetComponents<Base>().size(), 2u);
}

// More types asked of one object than it remembers: the rest are still found.
template <int N>
class Kind : public Component {};

TEST_F(ComponentLookupTest, ManyTypesAskedOfOneObjectAreAllFound) {
  GameObject* go = GameObject::Create("Busy");
  auto& k0 = go->AddComponent<Kind<0>>();
  auto& k15 = go->AddComponent<Kind<15>>();
  [&]<int... I>(std::integer_sequence<int, I...>) {
    (go->GetComponent<Kind<I + 1>>(), ...);
  }(std::make_integer_sequence<int, 14>{});
  EXPECT_EQ(go->GetComponent<Kind<0>>(), &k0);
  EXPECT_EQ(go->GetComponent<Kind<15>>(), &k15);
  EXPECT_EQ(go->GetComponent<Kind<7>>(), nullptr);
}

}  // namespace
