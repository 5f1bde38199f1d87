/*
 * Exercises coroutine routines on a manual clock: how long each wait lasts, and what ends a
 * routine early. Runner supplies small coroutines that note a label and the frame number in steps,
 * which the tests compare with an expected list. StartRoutine runs a routine up to its first wait
 * at once, and Frame or StepFrames then resumes it. routineCount and shared pointer counts show
 * whether ended routines are also released.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "engine/log.hpp"
#include "probe.hpp"

using engine::GameObject;
using engine::Routine;
using ::testing::ElementsAre;

namespace {

// Records each step of its routines as "<label>@<frame>".
class Runner : public engine::Component {
 public:
  std::vector<std::string> steps;
  void Mark(const std::string& label) { steps.push_back(label + "@" + std::to_string(engine::Time::frameCount())); }

  Routine Wait(double seconds) {
    Mark("begin");
    co_await engine::WaitForSeconds(seconds);
    Mark("end");
  }
  Routine Frames(int n) {
    for (int i = 0; i < n; ++i) {
      Mark("f" + std::to_string(i));
      co_await engine::NextFrame{};
    }
    Mark("done");
  }
  // Takes a pointer so that each check reads the test's variable as it is then; the variable must
  // outlive the wait.
  Routine Until(const bool* flag) {
    co_await engine::WaitUntil([flag] { return *flag; });
    Mark("until");
  }
  Routine Outer() {
    Mark("outer");
    co_await Frames(1);
    Mark("outer-after");
  }
  // Holds heap state across a wait, so a leak or double free shows under ASan.
  Routine Holding(std::shared_ptr<int> token) {
    auto local = std::make_unique<std::string>("kept alive across waits");
    co_await engine::WaitForSeconds(10);
    Mark(*local + std::to_string(*token));
  }
  Routine StopsItself() {
    Mark("stop-self");
    // Called while this coroutine is itself executing, so its frame has to last until the co_await
    // below suspends it. The mark after that wait must not appear.
    StopAllRoutines();
    co_await engine::NextFrame{};
    Mark("never");
  }
  Routine Starter() {
    Mark("starter");
    // With n = 0 the loop is skipped, so the inner routine marks "done" and ends inside this call,
    // before the starter reaches its own wait.
    StartRoutine(Frames(0));
    co_await engine::NextFrame{};
    Mark("starter-end");
  }
  Routine Throws() {
    // The wait moves the throw out of StartRoutine and into a later frame, where the engine
    // resumes the routine.
    co_await engine::NextFrame{};
    throw std::runtime_error("routine broke");
  }
};

class RoutineTest : public EngineTest {
 protected:
  // The base fixture's engine is built before this member, so the object can be created here. Once
  // a test destroys the object, the reference dangles and must not be used.
  Runner& runner = GameObject::Create("Runner")->AddComponent<Runner>();
};

TEST_F(RoutineTest, WaitForSecondsFollowsGameTimeOnTheManualClock) {
  // Moves the clock to 0.1 before the start, so the test tells a wait counted from the start from
  // one counted from zero.
  Frame(0.1);
  auto h = runner.StartRoutine(runner.Wait(0.5));
  EXPECT_THAT(runner.steps, ElementsAre("begin@1"));
  EXPECT_TRUE(runner.IsRoutineRunning(h));
  eng.StepFrames(4, 0.1);  // time 0.5: 0.1 s short
  EXPECT_EQ(runner.steps.size(), 1u);
  Frame(0.1);  // time 0.6 = start 0.1 + 0.5
  EXPECT_THAT(runner.steps, ElementsAre("begin@1", "end@6"));
  EXPECT_FALSE(runner.IsRoutineRunning(h));
  EXPECT_EQ(eng.routineCount(), 0u);
}

TEST_F(RoutineTest, ZeroSecondsAndNextFrameWaitAtLeastOneFrame) {
  runner.StartRoutine(runner.Wait(0));
  runner.StartRoutine(runner.Frames(2));
  // Both routines ran to their first wait in frame 0. Frames(2) then waits twice, which puts
  // "done" in frame 2.
  EXPECT_THAT(runner.steps, ElementsAre("begin@0", "f0@0"));
  Frame();
  Frame();
  EXPECT_THAT(runner.steps, ElementsAre("begin@0", "f0@0", "end@1", "f1@1", "done@2"));
}

TEST_F(RoutineTest, WaitUntilChecksEachLaterFrame) {
  // True at the start but cleared before the first frame; the empty steps show that the condition
  // was not tested in the start call.
  bool flag = true;
  runner.StartRoutine(runner.Until(&flag));
  flag = false;
  Frame();
  Frame();
  EXPECT_TRUE(runner.steps.empty());
  flag = true;
  Frame();
  EXPECT_THAT(runner.steps, ElementsAre("until@3"));
}

TEST_F(RoutineTest, NestedRoutineRunsInsideItsParent) {
  runner.StartRoutine(runner.Outer());
  Frame();
  // The child ends in frame 1 and the parent goes on in that same frame, with no frame lost
  // between them.
  EXPECT_THAT(runner.steps, ElementsAre("outer@0", "f0@0", "done@1", "outer-after@1"));
}

TEST_F(RoutineTest, RoutineDiesWithItsOwner) {
  auto token = std::make_shared<int>(5);
  auto h = runner.StartRoutine(runner.Holding(token));
  // One reference is the test's, the other is held by the suspended coroutine.
  EXPECT_EQ(token.use_count(), 2);
  runner.gameObject().Destroy();
  Frame();
  EXPECT_EQ(token.use_count(), 1);  // the coroutine frame is gone
  EXPECT_EQ(eng.routineCount(), 0u);
  // Runs well past the 10 s wait, so a resume of the destroyed routine would show up here.
  eng.RunFor(20);
  (void)h;
}

TEST_F(RoutineTest, DeactivatingTheObjectStopsRoutinesDisablingDoesNot) {
  runner.StartRoutine(runner.Frames(3));
  runner.SetEnabled(false);
  Frame();
  // f0 came from the start and f1 from the frame just run.
  EXPECT_EQ(runner.steps.size(), 2u);  // still stepping while disabled
  runner.gameObject().SetActive(false);
  EXPECT_EQ(eng.routineCount(), 0u);
  runner.gameObject().SetActive(true);
  Frame();
  // Activating the object again does not bring the stopped routine back.
  EXPECT_EQ(runner.steps.size(), 2u);
}

TEST_F(RoutineTest, StartOnInactiveObjectFails) {
  runner.gameObject().SetActive(false);
  engine::LogCapture cap(false);
  // Calling Frames only creates the coroutine; its body does not run when the start is refused, so
  // steps stays empty.
  auto h = runner.StartRoutine(runner.Frames(1));
  EXPECT_FALSE(h);
  EXPECT_TRUE(cap.Contains(engine::LogLevel::Error, "inactive"));
  EXPECT_TRUE(runner.steps.empty());
}

TEST_F(RoutineTest, StopRoutineAndStopFromInside) {
  auto h = runner.StartRoutine(runner.Frames(5));
  runner.StopRoutine(h);
  EXPECT_FALSE(runner.IsRoutineRunning(h));
  runner.StartRoutine(runner.StopsItself());
  Frame();
  Frame();
  EXPECT_THAT(runner.steps, ElementsAre("f0@0", "stop-self@0"));
  EXPECT_EQ(eng.routineCount(), 0u);
}

TEST_F(RoutineTest, StartFromInsideARoutine) {
  runner.StartRoutine(runner.Starter());
  EXPECT_THAT(runner.steps, ElementsAre("starter@0", "done@0"));
  Frame();
  EXPECT_THAT(runner.steps, ElementsAre("starter@0", "done@0", "starter-end@1"));
}

TEST_F(RoutineTest, ExceptionEndsOnlyThatRoutine) {
  engine::LogCapture cap(false);
  runner.StartRoutine(runner.Throws());
  // Started second, so it shows that the failure of the routine before it does not end the frame's
  // work for the others.
  runner.StartRoutine(runner.Frames(1));
  Frame();
  EXPECT_TRUE(cap.Contains(engine::LogLevel::Error, "routine broke"));
  EXPECT_THAT(runner.steps, ElementsAre("f0@0", "done@1"));
  EXPECT_EQ(eng.routineCount(), 0u);
}

TEST_F(RoutineTest, ShutdownDestroysPendingRoutines) {
  auto token = std::make_shared<int>(1);
  runner.StartRoutine(runner.Holding(token));
  eng.Shutdown();
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
