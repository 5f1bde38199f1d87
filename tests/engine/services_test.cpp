/*
 * Tests shared services (log capture, seeded random numbers, the UTC clock, type names) and then
 * the frame loop that drives input, posted work, components, routines, tweens and drawing. The
 * loop tests plug in small input and renderer objects that record when they are called or how long
 * they are asked to wait. Captures, the clock override and the wake hook reach beyond one object,
 * so they are scoped or reset before a test ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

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
    // The inner capture holds only what was logged during its own life, so "hello" is absent.
    EXPECT_THAT(inner.entries(), ::testing::ElementsAre(engine::LogEntry{LogLevel::Warning, "careful"}));
  }
  engine::log::Error("bad");
  // All three messages are here: a nested capture does not take its messages away from the outer
  // one.
  EXPECT_EQ(outer.entries().size(), 3u);
  // Count compares the whole text, so "ba" does not match "bad", while Contains accepts a part of
  // it. Both also require the level to match.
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
  // The join must come before the count, or some of the other thread's 100 messages might still be
  // on their way.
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
  // 4 is the highest value the range allows. The seed fixes the draws, so this result does not
  // vary from run to run.
  EXPECT_NE(std::find(first.begin(), first.end(), 4), first.end());
  engine::Random::Seed(7);
  for (int v : first) EXPECT_EQ(engine::Random::Range(2, 5), v);
  // An empty or reversed range is no error: the first argument comes back.
  EXPECT_EQ(engine::Random::Range(3, 3), 3);
  EXPECT_EQ(engine::Random::Range(5, 1), 5);
}

TEST(UtcClock, ScopedOverrideFixesAndRestores) {
  using namespace std::chrono;
  // 1.5 s after the clock's epoch, a time the real clock cannot show.
  const system_clock::time_point fixed{milliseconds(1500)};
  {
    engine::ScopedUtcNow fix(fixed);
    EXPECT_EQ(engine::UtcNow(), fixed);
  }
  // The real time is decades past the epoch, so a lead of more than a year means that the override
  // is gone.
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
  // The delta is that of the last step alone, while the time is the sum 0.25 + 0.5.
  EXPECT_FLOAT_EQ(engine::Time::deltaTime(), 0.5f);
  EXPECT_DOUBLE_EQ(engine::Time::time(), 0.75);
  EXPECT_DOUBLE_EQ(engine::Time::realtimeSinceStartup(), 0.75);
  EXPECT_EQ(engine::Time::frameCount(), 2u);
  // Ten steps of 0.1 s, which takes the frame count from 2 to 12. The time is compared with a
  // tolerance because 0.1 is inexact in binary and the error adds up.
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
        // The wait limits this endless loop to one entry a frame.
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
  // With no duration the tween finishes in its first tween phase, so its callback marks that phase
  // within the single frame under test.
  tween.duration = 0.0f;
  tween.SetOnFinished([&] { log.Add("tween"); });
  tween.PlayForward();
  engine::PostToMainThread([&] { log.Add("posted"); });
  // Discards the entries from the set-up. The posted call is still in the list below, so it waited
  // for the frame and did not run when it was posted.
  log.Take();
  eng.Step(0.1);
  EXPECT_THAT(log.Take(),
              ::testing::ElementsAre("posted", "input", "p.Start", "p.Update", "routine", "tween", "render"));
  // Both objects are locals that die before the fixture's engine, so the engine must let go of
  // them first.
  eng.SetInput(nullptr);
  eng.SetRenderer(nullptr);
}

TEST_F(FrameTest, RunEndsOnQuitAndShutsDown) {
  struct QuitSoon : engine::Component {
    int frames = 0;
    void Update() override {
      // Quit is called from the third Update; Run then returns 0 and shuts the engine down.
      if (++frames == 3) engine::Application::Quit();
    }
  };
  // Run uses the engine clock for deltas; with a manual clock they are 0.
  auto& q = engine::GameObject::Create("Q")->AddComponent<QuitSoon>();
  engine::Ref<QuitSoon> ref = &q;
  EXPECT_EQ(eng.Run(1000), 0);
  EXPECT_TRUE(eng.isShutDown());
  // The shutdown destroyed the component, so the Ref is empty while q now dangles.
  EXPECT_FALSE(ref);
}

// The loop's waits, as the deadlines it hands the input source: a still,
// quiet picture waits up to the idle frame, less when a routine is due; a
// picture that is not settled, or a playing tween, waits two frames at most.
TEST_F(FrameTest, RunIdlesOnAStillPictureUntilARoutineIsDue) {
  using clock = std::chrono::steady_clock;
  struct Input : engine::InputSource {
    std::vector<double> waits;  // seconds from the call to its deadline
    void Dispatch(engine::Engine&) override {}
    void WaitForInput(clock::time_point deadline) override {
      // Notes the time left and returns at once, so the test sees the deadlines without sitting
      // through them.
      waits.push_back(std::chrono::duration<double>(deadline - clock::now()).count());
    }
  } input;
  struct Still : engine::Renderer {
    bool settledNow = true;
    void Render(engine::Engine&) override {}
    // Quiet throughout, so the waits differ only through settled, the tween and the routine.
    bool quiet() const override { return true; }
    bool settled() const override { return settledNow; }
  } render;
  struct Script : engine::Component {
    std::function<void(int)> step;
    int frames = 0;
    void Update() override { step(++frames); }
  };
  struct Waiter : engine::Component {
    engine::Routine Wait(double s) { co_await engine::WaitForSeconds(s); }
  };
  eng.SetInput(&input);
  eng.SetRenderer(&render);
  auto* go = engine::GameObject::Create("Host");
  auto& tween = go->AddComponent<engine::TweenScale>();
  // Far longer than the test, so the tween plays until it is told to stop.
  tween.duration = 1000.0f;
  auto& waiter = go->AddComponent<Waiter>();
  auto& script = go->AddComponent<Script>();
  // Frame n's wait is waits[n - 1]; the manual clock stands still in Run.
  script.step = [&](int frame) {
    // Each change acts on the wait that ends its own frame: this one shortens waits[1], and the
    // next line makes waits[2] long again.
    if (frame == 2) render.settledNow = false;
    if (frame == 3) render.settledNow = true;
    if (frame == 4) tween.PlayForward();
    if (frame == 5) tween.Stop();
    if (frame == 6) waiter.StartRoutine(waiter.Wait(0.03));
    // Quitting in frame 7 leaves no wait after it, hence six waits for seven frames.
    if (frame == 7) engine::Application::Quit();
  };
  // At 1000 frames a second a frame lasts 1 ms, so two frames are 2 ms and the bound of 0.0021
  // leaves 0.1 ms to spare.
  ASSERT_EQ(eng.Run(1000), 0);
  ASSERT_EQ(input.waits.size(), 6u);
  EXPECT_GT(input.waits[0], 0.05) << "settled: up to the idle frame";
  EXPECT_LE(input.waits[0], engine::Engine::kIdleFrame + 1e-3);
  EXPECT_LE(input.waits[1], 0.0021) << "not settled: two frames";
  EXPECT_GT(input.waits[2], 0.05);
  EXPECT_LE(input.waits[3], 0.0021) << "a tween plays";
  EXPECT_GT(input.waits[4], 0.05) << "the tween stopped";
  // The lower bound rules out the two-frame wait and the upper one the idle wait, so this deadline
  // came from the routine. The gap below 0.03 allows for time lost before the clock is read.
  EXPECT_GT(input.waits[5], 0.005) << "a routine waits 0.03 s";
  EXPECT_LE(input.waits[5], 0.0301);
}

TEST_F(FrameTest, AWakeEndsTheIdleWaitAndCountsUntilTheNextFrame) {
  using clock = std::chrono::steady_clock;
  struct NoInput : engine::InputSource {
    void Dispatch(engine::Engine&) override {}
  } idle;  // the default wait
  // Takes any wake left from the set-up, so the wait below starts with none pending.
  Frame();
  EXPECT_FALSE(engine::WakePending());
  // From another thread, while the loop waits for up to 20 s.
  const auto start = clock::now();
  std::thread poster([] {
    // Gives the main thread time to enter the wait. Should the post come first, the pending wake
    // ends the wait at once and the checks still hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    engine::PostToMainThread([] {});
  });
  idle.WaitForInput(start + std::chrono::seconds(20));
  poster.join();
  EXPECT_LT(clock::now() - start, std::chrono::seconds(10)) << "the posted work woke the wait";
  EXPECT_TRUE(engine::WakePending());
  // Still pending: a wait before the next frame does not sleep at all.
  idle.WaitForInput(clock::now() + std::chrono::seconds(20));
  // Still measured from the first start, so both waits together must stay under 10 s.
  EXPECT_LT(clock::now() - start, std::chrono::seconds(10));
  // A frame takes the wake; hooks run once per wake, not once per call.
  static int hooked = 0;
  // Static, so the hook can count without a capture. It is set back here because a static keeps
  // its value when the test is repeated in one process.
  hooked = 0;
  engine::SetWakeHook([] { ++hooked; });
  // Takes the wake left by the posted work. With that one still pending, the calls below would not
  // run the hook.
  Frame();
  EXPECT_FALSE(engine::WakePending());
  engine::WakeMainLoop();
  engine::WakeMainLoop();
  EXPECT_EQ(hooked, 1);
  Frame();
  engine::WakeMainLoop();
  // The frame took the earlier wake, so this call is a new one and the hook runs again.
  EXPECT_EQ(hooked, 2);
  // Removes the hook so that wakes in later tests do not call it.
  engine::SetWakeHook(nullptr);
}

}  // namespace
