/*
 * Tests the easing curves as plain functions, then scale and position tweens that the engine plays
 * on a manual clock. A play call sets the direction, and each frame moves the progress by its time
 * divided by the duration and writes the eased value to the panel's transform. The finish callback
 * runs from a frame, not from the play call, and once for each play that reaches its end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/tween.hpp"
#include "probe.hpp"

using engine::EaseType;
using engine::GameObject;
using engine::Vec2;

namespace {

TEST(Ease, CurvesReturnExactEndpointsAndClamp) {
  struct Case {
    EaseType type;
    float t;
    float expected;
  };
  const Case cases[] = {
      {EaseType::linear, 0.0f, 0.0f},          {EaseType::linear, 1.0f, 1.0f},
      {EaseType::linear, 0.25f, 0.25f},        {EaseType::linear, -1.0f, 0.0f},
      {EaseType::linear, 2.0f, 1.0f},          {EaseType::easeOutElastic, 0.0f, 0.0f},
      {EaseType::easeOutElastic, 1.0f, 1.0f},  {EaseType::easeOutElastic, -0.5f, 0.0f},
      {EaseType::easeOutElastic, 1.5f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " t=" << c.t);
    // Compared without tolerance: a panel must end exactly on its target, and a t outside 0 to 1
    // counts as the nearer end.
    EXPECT_EQ(engine::Ease(c.type, c.t), c.expected);
  }
}

TEST(Ease, ElasticOvershootsThenSettles) {
  float peak = 0.0f;
  // Samples 0.01 to 0.99 and leaves out the two ends, which have fixed values.
  for (int i = 1; i < 100; ++i) peak = std::max(peak, engine::EaseOutElastic(static_cast<float>(i) / 100.0f));
  EXPECT_GT(peak, 1.1f);
  EXPECT_NEAR(engine::EaseOutElastic(0.99f), 1.0f, 0.01f);
}

class TweenTest : public EngineTest {
 protected:
  // Members are built in the order written, after the base fixture's engine, so the panel must
  // stay above the tweens added to it.
  GameObject* panel = GameObject::Create("Panel");
  engine::TweenScale& scale = panel->AddComponent<engine::TweenScale>();
  engine::TweenPosition& pos = panel->AddComponent<engine::TweenPosition>();
  int finished = 0;

  void SetUp() override {
    scale.from = {0, 0};
    scale.to = {1, 1};
    scale.duration = 1.0f;
    pos.from = {0, -100};
    pos.to = {0, 100};
    pos.duration = 1.0f;
  }
};

TEST_F(TweenTest, ForwardElasticEndsExactlyOnShownAndFinishesOnce) {
  scale.easeType = EaseType::easeOutElastic;
  scale.SetOnFinished([&] { ++finished; });
  scale.PlayForward();
  EXPECT_EQ(panel->transform().localScale, (Vec2{0, 0}));  // starts from hidden
  // Nine tenths of the 1 s duration, so the tween must still be playing; the next frame completes
  // it.
  eng.StepFrames(9, 0.1);
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(scale.isPlaying());
  Frame(0.1);
  EXPECT_EQ(panel->transform().localScale, (Vec2{1, 1}));
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(scale.isPlaying());
  eng.StepFrames(5, 0.1);
  EXPECT_EQ(finished, 1);
}

TEST_F(TweenTest, ReverseMidwayPlaysBackFromTheCurrentPoint) {
  pos.PlayForward();
  eng.StepFrames(5, 0.1);  // half-way, linear: y = 0
  EXPECT_NEAR(pos.value().y, 0.0f, 1e-4f);
  EXPECT_NEAR(pos.progress(), 0.5f, 1e-5f);
  pos.SetOnFinished([&] { ++finished; });
  pos.PlayReverse();
  EXPECT_NEAR(panel->transform().localPosition.y, 0.0f, 1e-4f);  // no jump
  Frame(0.1);
  // The path is 200 units in 1 s, so 0.1 s backwards leads from 0 to -20.
  EXPECT_NEAR(panel->transform().localPosition.y, -20.0f, 1e-3f);
  // Four reverse frames in all take the progress from 0.5 to 0.1, which is not yet the end.
  eng.StepFrames(3, 0.1);
  EXPECT_EQ(finished, 0);
  Frame(0.1);  // the remaining half of the duration
  EXPECT_EQ(panel->transform().localPosition, (Vec2{0, -100}));
  EXPECT_EQ(finished, 1);
}

TEST_F(TweenTest, ReverseWithAnotherEaseStartsFromTheShownValue) {
  // Show with the elastic curve, then hide linearly as the menus do.
  scale.easeType = EaseType::easeOutElastic;
  scale.duration = 0.65f;
  scale.PlayForward();
  // Runs past the 0.65 s duration, so the panel rests at full scale before the curve is changed.
  eng.RunFor(1.0, 0.05);
  scale.easeType = EaseType::linear;
  scale.duration = 0.2f;
  scale.PlayReverse();
  // Both curves give exactly 1 at the end, so changing the curve there causes no jump.
  EXPECT_EQ(panel->transform().localScale, (Vec2{1, 1}));
  Frame(0.1);
  // 0.1 s is half of the new 0.2 s duration, and the linear curve gives 0.5 there.
  EXPECT_NEAR(panel->transform().localScale.x, 0.5f, 1e-5f);
  Frame(0.1);
  EXPECT_EQ(panel->transform().localScale, (Vec2{0, 0}));
}

TEST_F(TweenTest, SetOnFinishedReplacesAndInterruptedPlayDoesNotFinish) {
  int first = 0, second = 0;
  scale.SetOnFinished([&] { ++first; });
  scale.PlayForward();
  Frame(0.5);
  scale.SetOnFinished([&] { ++second; });
  scale.PlayReverse();  // interrupts the forward play
  // 0.6 s covers the half of the way that was left to go back, so the reverse play finishes.
  eng.StepFrames(6, 0.1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  scale.ClearOnFinished();
  scale.PlayForward();
  eng.StepFrames(11, 0.1);
  // The 1.1 s just run complete the play, but the cleared callback is not called.
  EXPECT_EQ(second, 1);
}

TEST_F(TweenTest, PlayAtTheTargetFinishesNextTweenPhase) {
  scale.Sample(1.0f);
  scale.SetOnFinished([&] { ++finished; });
  scale.PlayForward();
  // There is no way left to go, yet the callback waits for the next frame, so code after the play
  // call runs before it.
  EXPECT_EQ(finished, 0);
  Frame(0.01);
  EXPECT_EQ(finished, 1);
}

TEST_F(TweenTest, FinishCallbackMayReplaceItselfAndReplay) {
  scale.duration = 0.2f;
  // This callback replaces itself while it is running, so the tween must keep the running one
  // alive until it returns.
  scale.SetOnFinished([&] {
    ++finished;
    scale.SetOnFinished([&] { finished += 10; });
    scale.PlayReverse();
  });
  scale.PlayForward();
  // Two frames forward add 1 and two frames back add 10, which gives 11; the fifth shows that
  // nothing more follows.
  eng.StepFrames(5, 0.1);
  EXPECT_EQ(finished, 11);
  EXPECT_EQ(panel->transform().localScale, (Vec2{0, 0}));
}

TEST_F(TweenTest, InactiveOrDisabledTweenDoesNotAdvance) {
  scale.PlayForward();
  panel->SetActive(false);
  // Twice the duration, so the tween would have finished had this time counted.
  Frame(2.0);
  EXPECT_EQ(scale.progress(), 0.0f);
  panel->SetActive(true);
  scale.SetEnabled(false);
  Frame(2.0);
  EXPECT_EQ(scale.progress(), 0.0f);
  scale.SetEnabled(true);
  // No new play call is made: the tween was still playing and goes on once it is active and
  // enabled.
  Frame(2.0);
  EXPECT_EQ(scale.progress(), 1.0f);
}

}  // namespace
