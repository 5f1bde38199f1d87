#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "engine/log.hpp"
#include "engine/random.hpp"
#include "engine/tween.hpp"
#include "probe.hpp"

using engine::LogLevel;

namespace {

TEST(Log, CaptureRecordsLevelAndTextAndNests) {
  engine::LogCapture outer(false);
  engine::log::Info("hello");
  {
    engine::LogCapture inner(false);
    engine::log::Warning("careful");
    EXPECT_THAT(inner.entries(), ::testing::ElementsAre(engine::LogEntry{LogLevel::Warning, "careful"}));
  }
  engine::log::Error("bad");
  EXPECT_EQ(outer.entries().size(), 3u);
  EXPECT_EQ(outer.Count(LogLevel::Error, "bad"), 1u);
  EXPECT_EQ(outer.Count(LogLevel::Error, "ba"), 0u);
  EXPECT_TRUE(outer.Contains(LogLevel::Info, "ell"));
  EXPECT_FALSE(outer.Contains(LogLevel::Error, "hello"));
  outer.Clear();
  EXPECT_TRUE(outer.entries().empty());
}

TEST(Log, WritesFromOtherThreadsAreRecorded) {
  engine::LogCapture cap(false);
  std::thread t([] {
    for (int i = 0; i < 100; ++i) engine::log::Info("t");
  });
  for (int i = 0; i < 100; ++i) engine::log::Info("m");
  t.join();
  EXPECT_EQ(cap.Count(LogLevel::Info), 200u);
}

TEST(RandomRange, StaysInHalfOpenRangeAndRepeatsWithSeed) {
  engine::Random::Seed(7);
  std::vector<int> first;
  for (int i = 0; i < 200; ++i) {
    int v = engine::Random::Range(2, 5);
    ASSERT_GE(v, 2);
    ASSERT_LT(v, 5);
    first.push_back(v);
  }
  EXPECT_NE(std::find(first.begin(), first.end(), 4), first.end());
  engine::Random::Seed(7);
  for (int v : first) EXPECT_EQ(engine::Random::Range(2, 5), v);
  EXPECT_EQ(engine::Random::Range(3, 3), 3);
  EXPECT_EQ(engine::Random::Range(5, 1), 5);
}

TEST(UtcClock, ScopedOverrideFixesAndRestores) {
  using namespace std::chrono;
  const system_clock::time_point fixed{milliseconds(1500)};
  {
    engine::ScopedUtcNow fix(fixed);
    EXPECT_EQ(engine::UtcNow(), fixed);
  }
  EXPECT_GT(engine::UtcNow(), fixed + hours(24 * 365));
}

TEST(TypeNames, AreDemangled) {
  EXPECT_EQ(engine::TypeName<engine::TweenPosition>(), "engine::TweenPosition");
  EXPECT_EQ(engine::TypeName<Probe>(), "Probe");
}

using FrameTest = EngineTest;

TEST_F(FrameTest, TimeFollowsSteps) {
  EXPECT_EQ(engine::Time::frameCount(), 0u);
  eng.Step(0.25);
  eng.Step(0.5);
  EXPECT_FLOAT_EQ(engine::Time::deltaTime(), 0.5f);
  EXPECT_DOUBLE_EQ(engine::Time::time(), 0.75);
  EXPECT_DOUBLE_EQ(engine::Time::realtimeSinceStartup(), 0.75);
  EXPECT_EQ(engine::Time::frameCount(), 2u);
  eng.RunFor(1.0, 0.1);
  EXPECT_NEAR(engine::Time::time(), 1.75, 1e-9);
  EXPECT_EQ(engine::Time::frameCount(), 12u);
}

TEST_F(FrameTest, HooksRunInFrameOrder) {
  struct Input : engine::InputSource {
    CallLog& log;
    explicit Input(CallLog& l) : log(l) {}
    void Dispatch(engine::Engine&) override { log.Add("input"); }
  } input{log};
  struct Drawer : engine::Renderer {
    CallLog& log;
    explicit Drawer(CallLog& l) : log(l) {}
    void Render(engine::Engine&) override { log.Add("render"); }
  } render{log};
  struct Stepper : engine::Component {
    CallLog* log = nullptr;
    engine::Routine Loop() {
      for (;;) {
        co_await engine::NextFrame{};
        log->Add("routine");
      }
    }
  };
  eng.SetInput(&input);
  eng.SetRenderer(&render);
  auto* go = engine::GameObject::Create("Host");
  go->AddComponent<Probe>(log, "p");
  auto& stepper = go->AddComponent<Stepper>();
  stepper.log = &log;
  stepper.StartRoutine(stepper.Loop());
  auto& tween = go->AddComponent<engine::TweenScale>();
  tween.duration = 0.0f;
  tween.SetOnFinished([&] { log.Add("tween"); });
  tween.PlayForward();
  engine::PostToMainThread([&] { log.Add("posted"); });
  log.Take();
  eng.Step(0.1);
  EXPECT_THAT(log.Take(),
              ::testing::ElementsAre("posted", "input", "p.Start", "p.Update", "routine", "tween", "render"));
  eng.SetInput(nullptr);
  eng.SetRenderer(nullptr);
}

TEST_F(FrameTest, RunEndsOnQuitAndShutsDown) {
  struct QuitSoon : engine::Component {
    int frames = 0;
    void Update() override {
      if (++frames == 3) engine::Application::Quit();
    }
  };
  // Run uses the engine clock for deltas; with a manual clock they are 0.
  auto& q = engine::GameObject::Create("Q")->AddComponent<QuitSoon>();
  engine::Ref<QuitSoon> ref = &q;
  EXPECT_EQ(eng.Run(1000), 0);
  EXPECT_TRUE(eng.isShutDown());
  EXPECT_FALSE(ref);
}

}  // namespace
