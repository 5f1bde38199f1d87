/*
 * Checks how an event calls its handlers and how long a subscription token keeps one attached.
 * Handlers append tagged strings to a shared list, so the tests compare exact call order as well
 * as call counts. The later tests change the subscriptions, or destroy the event itself, from
 * inside a running raise.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/event.hpp"

using engine::Event;
using engine::Subscription;
using ::testing::ElementsAre;

namespace {

struct EventTest : ::testing::Test {
  Event<std::string> event;
  std::vector<std::string> calls;
  // The tag is captured by value because the handler outlives this call; the fixture is captured
  // by pointer, so the handler must not run after the fixture is gone.
  auto Recorder(std::string tag) {
    return [this, tag](const std::string& arg) { calls.push_back(tag + ":" + arg); };
  }
};

TEST_F(EventTest, RaiseCallsHandlersInSubscriptionOrder) {
  auto a = event.Add(Recorder("a"));
  auto b = event.Add(Recorder("b"));
  event.Raise("x");
  event("y");
  EXPECT_THAT(calls, ElementsAre("a:x", "b:x", "a:y", "b:y"));
}

TEST_F(EventTest, TokenRemovesOnDestructionResetAndRemove) {
  auto kept = event.Add(Recorder("kept"));
  { auto temp = event.Add(Recorder("temp")); }
  auto reset = event.Add(Recorder("reset"));
  reset.Reset();
  auto removed = event.Add(Recorder("removed"));
  event.Remove(removed);
  EXPECT_FALSE(removed.active());
  event.Raise("x");
  EXPECT_THAT(calls, ElementsAre("kept:x"));
  EXPECT_EQ(event.size(), 1u);
}

TEST_F(EventTest, MovedTokenKeepsTheSubscription) {
  Subscription outer;
  {
    auto inner = event.Add(Recorder("m"));
    outer = std::move(inner);
  }
  event.Raise("x");
  EXPECT_THAT(calls, ElementsAre("m:x"));
}

TEST_F(EventTest, HandlerAddedDuringRaiseWaitsForTheNextRaise) {
  std::optional<Subscription> late;
  auto a = event.Add([&](const std::string& s) {
    calls.push_back("a:" + s);
    // The optional limits this to one addition. Without the check the second raise would replace
    // the token and drop the first late handler.
    if (!late) late = event.Add(Recorder("late"));
  });
  event.Raise("1");
  event.Raise("2");
  EXPECT_THAT(calls, ElementsAre("a:1", "a:2", "late:2"));
}

TEST_F(EventTest, HandlerRemovedDuringRaiseIsSkippedAndOthersStillRun) {
  // Declared ahead of the handlers that reset them, since the lambdas capture these tokens by
  // reference before they hold a subscription.
  Subscription b, self;
  auto a = event.Add([&](const std::string& s) {
    calls.push_back("a:" + s);
    b.Reset();
  });
  b = event.Add(Recorder("b"));
  self = event.Add([&](const std::string& s) {
    calls.push_back("self:" + s);
    self.Reset();  // removing itself while running is safe
  });
  auto c = event.Add(Recorder("c"));
  event.Raise("1");
  event.Raise("2");
  EXPECT_THAT(calls, ElementsAre("a:1", "self:1", "c:1", "a:2", "c:2"));
}

TEST_F(EventTest, SubscriptionMayOutliveItsEvent) {
  Subscription s;
  {
    Event<int> local;
    s = local.Add([](int) {});
  }
  EXPECT_FALSE(s.active());
  s.Reset();  // no crash
}

TEST_F(EventTest, HandlerMayDestroyTheEventsOwnerDuringRaise) {
  struct Owner {
    Event<> changed;
  };
  auto owner = std::make_unique<Owner>();
  int after = 0;
  auto a = owner->changed.Add([&] { owner.reset(); });
  auto b = owner->changed.Add([&] { ++after; });
  owner->changed.Raise();
  EXPECT_EQ(owner, nullptr);
  // The first handler deletes the event, yet the raise under way still reaches the second, so the
  // count is 1 and not 0.
  EXPECT_EQ(after, 1);
}

}  // namespace
