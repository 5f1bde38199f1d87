// The change list, the path listeners and the room state.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/delta.hpp"
#include "protocol/document.hpp"
#include "protocol/state.hpp"
#include "protocol/value.hpp"

using namespace proto;

namespace {

// One change as "op path=value", e.g. "replace a/b=2"; keeps expectations readable.
std::string show(const Change& c) {
  std::string s = opName(c.op);
  s += ' ';
  for (size_t i = 0; i < c.path.size(); ++i) {
    if (i) s += '/';
    s += c.path[i];
  }
  // A removal carries no value, so its line ends with the path.
  if (c.value) s += "=" + c.value->debugString();
  return s;
}

std::vector<std::string> showAll(const std::vector<Change>& list) {
  std::vector<std::string> out;
  for (const Change& c : list) out.push_back(show(c));
  return out;
}

// The change list of the value trees; the room state's diff over the read
// documents of the same values must give exactly the same list.
std::vector<std::string> changes(const Value& a, const Value& b) {
  std::vector<std::string> out = showAll(diff(a, b));
  // Both trees are encoded and parsed again as documents, so every expectation that goes through
  // this helper tests two diff implementations at once. EXPECT lets the test go on, and the tree
  // diff's list is returned for the caller to compare.
  Document da, db;
  EXPECT_TRUE(da.parse(encode(a)));
  EXPECT_TRUE(db.parse(encode(b)));
  EXPECT_EQ(showAll(diff(da, db)), out) << "document diff differs";
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(Diff, RemovesReplacesAndSkipsEqualValues) {
  // Setting a key to nil counts as removing it, so "nulled" is listed beside the key that is
  // really gone. The equal value leaves no trace.
  const Value before = Value::map({{"gone", 1}, {"nulled", 2}, {"same", "x"}, {"changed", 1}});
  const Value after = Value::map({{"nulled", Value()}, {"same", "x"}, {"changed", 2}});
  EXPECT_EQ(changes(before, after), (Lines{"remove gone", "remove nulled", "replace changed=2"}));
}

TEST(Diff, SameKindContainersRecurseWithExtendedPath) {
  const Value before = Value::map({{"m", Value::map({{"a", 1}, {"b", Value::map({{"c", 1}})}})},
                                   {"list", Array{1, 2, 3}}});
  const Value after = Value::map({{"m", Value::map({{"a", 1}, {"b", Value::map({{"c", 5}})}})},
                                  {"list", Array{1, 9, 3}}});
  // Only the changed leaf is listed. The maps m and m/b, as well as the list around it, get no
  // entry of their own, unlike an added container.
  EXPECT_EQ(changes(before, after), (Lines{"replace m/b/c=5", "replace list/1=9"}));
}

TEST(Diff, ContainersOfDifferentKindAreReplaced) {
  // The array [1] and the map {"0":1} would both hold the value 1 under the path k/0, so a
  // comparison by path alone would find them equal. The differing kind forces a replacement of the
  // whole value, without entries for its contents.
  const Value before = Value::map({{"k", Array{1}}, {"j", Value::map()}});
  const Value after = Value::map({{"k", Value::map({{"0", 1}})}, {"j", 3}});
  EXPECT_EQ(changes(before, after), (Lines{"replace k={\"0\":1}", "replace j=3"}));
}

TEST(Diff, ArraysComparedByIndex) {
  EXPECT_EQ(changes(Value::map({{"a", Array{1, 2, 3}}}), Value::map({{"a", Array{1}}})),
            (Lines{"remove a/1", "remove a/2"}));
  // An added container is listed after its contents: a/2/0 comes first and then a/2 with the full
  // array.
  EXPECT_EQ(changes(Value::map({{"a", Array{1}}}), Value::map({{"a", Array{1, 2, Array{7}}}})),
            (Lines{"add a/1=2", "add a/2/0=7", "add a/2=[7]"}));
  // A nil element is reported as a removal of its index although the array keeps its length, so
  // the path a/0 does not mean that later elements move up.
  EXPECT_EQ(changes(Value::map({{"a", Array{1, 2}}}), Value::map({{"a", Array{Value(), 2}}})),
            (Lines{"remove a/0"}));
}

TEST(Diff, AdditionsFollowTheNewMapsOrderAfterTheirInnerChanges) {
  const Value before = Value::map({{"keep", 1}});
  const Value after = Value::map({
      {"z", 1},
      {"keep", 1},
      {"ev", Value::map({{"id1", Value::map({{"data", "{}"}})}, {"n", 2}})},
      {"arr", Array{}},
  });
  // Follows the order of the new map and skips "keep", which is equal. Inside ev, the innermost
  // entry comes first: ev/id1/data, then ev/id1, then ev/n, and ev itself last. An empty array has
  // no inner entries but is still an addition.
  EXPECT_EQ(changes(before, after), (Lines{
                                        "add z=1",
                                        "add ev/id1/data=\"{}\"",
                                        "add ev/id1={\"data\":\"{}\"}",
                                        "add ev/n=2",
                                        "add ev={\"id1\":{\"data\":\"{}\"},\"n\":2}",
                                        "add arr=[]",
                                    }));
}

TEST(Diff, RemovalsComeBeforeAdditions) {
  // The key a moves from first to second place without being listed, since keys are compared by
  // name. The removal of b comes first although c leads the new map.
  EXPECT_EQ(changes(Value::map({{"a", 1}, {"b", 2}}), Value::map({{"c", 3}, {"a", 1}})),
            (Lines{"remove b", "add c=3"}));
}

TEST(Diff, FirstStateIsAllAdditionsAndNonMapsCountAsEmpty) {
  const Value state = Value::map({{"turnTimeOut", 15}});
  // An empty map, a nil and the number 3 all act as a state without keys, so the same code covers
  // the first state and a top-level value that is no map.
  EXPECT_EQ(changes(Value::map(), state), (Lines{"add turnTimeOut=15"}));
  EXPECT_EQ(changes(Value(), state), (Lines{"add turnTimeOut=15"}));
  EXPECT_EQ(changes(state, Value(3)), (Lines{"remove turnTimeOut"}));
}

TEST(Diff, NilValuesAndReorderedKeysGiveTheSameListEitherWay) {
  // Unchanged bytes are skipped by the document diff unless they hold a nil,
  // which the tree diff reports as a removal every time.
  const Value withNil = Value::map({{"m", Value::map({{"n", Value()}, {"k", 1}})}, {"a", Array{Value(), 1}}});
  // Both sides are the same value, yet the list is not empty. Skipping equal subtrees without
  // looking for a nil would lose these two removals.
  EXPECT_EQ(changes(withNil, withNil), (Lines{"remove m/n", "remove a/0"}));
  // Reordered keys encode to different bytes, so differing bytes alone must not count as a change.
  EXPECT_EQ(changes(Value::map({{"m", Value::map({{"a", 1}, {"b", 2}})}}),
                    Value::map({{"m", Value::map({{"b", 2}, {"a", 1}})}})),
            Lines{});
  // The same text as a string and as binary counts as different, and so do true and 1. The equal
  // float is left out.
  EXPECT_EQ(changes(Value::map({{"f", 1.5}, {"s", "x"}, {"b", Binary{"x"}}, {"t", true}}),
                    Value::map({{"f", 1.5}, {"s", Binary{"x"}}, {"b", "x"}, {"t", 1}})),
            (Lines{"replace s=bin(1)", "replace b=\"x\"", "replace t=1"}));
}

// A room's states move by random edits; both diffs must agree on every step.
TEST(Diff, DocumentDiffMatchesTreeDiffOnRandomStates) {
  // The fixed seed gives the same sequence of states on every run, so a mismatch can be
  // reproduced.
  std::mt19937 rng(7);
  // A lambda cannot refer to itself by name, so it receives itself as the first argument in order
  // to recurse.
  auto randomValue = [&](auto&& self, int depth) -> Value {
    // The last two cases are the containers. Beyond depth 2 the modulus is 5 instead of 7 and only
    // scalars are left, which ends the recursion.
    switch (rng() % (depth > 2 ? 5 : 7)) {
      case 0: return Value();
      case 1: return Value(static_cast<int64_t>(rng() % 5) - 2);
      // Gives -2 to 2. Such a narrow range makes equal values, and so unchanged entries, come up
      // often.
      case 2: return Value(std::string(rng() % 20, static_cast<char>('a' + rng() % 3)));
      case 3: return Value(rng() % 2 == 0);
      case 4: return Value(0.5 * (rng() % 3));
      // Gives 0.0, 0.5 or 1.0, so floats with a whole value also meet the integers from case 1.
      case 5: {
        Array a;
        for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) a.push_back(self(self, depth + 1));
        return Value(std::move(a));
      }
      default: {
        Value m = Value::map();
        for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
          m.set(std::string(1, static_cast<char>('a' + rng() % 5)), self(self, depth + 1));
        return m;
      }
    }
  };
  Value state = Value::map();
  for (int step = 0; step < 3000; ++step) {
    Value next = state;
    // Each step makes one to three edits, which may hit the same key again.
    for (int e = 0, n = 1 + static_cast<int>(rng() % 3); e < n; ++e) {
      const std::string key(1, static_cast<char>('a' + rng() % 6));
      // One edit in four is an erase, and the random key may well be absent. Of the others, half
      // go inside the value when it is a map, which gives changes with longer paths, and the rest
      // overwrite the whole entry.
      if (rng() % 4 == 0) {
        next.erase(key);
      } else if (Value* inner = next.find(key); inner != nullptr && inner->isMap() && rng() % 2 == 0) {
        // Starts at depth 1 because the new value already sits one level down.
        inner->set(std::string(1, static_cast<char>('a' + rng() % 5)), randomValue(randomValue, 1));
      } else {
        next.set(key, randomValue(randomValue, 0));
      }
    }
    changes(state, next);
    // The helper records failures without stopping, so this check ends the walk at the first state
    // where the two diffs disagree.
    if (HasFailure()) return;
    state = std::move(next);
  }
}

// A signed and an unsigned 4 are stored differently but compare as equal, so the list stays empty.
TEST(Diff, IntegerKindDoesNotMakeAChange) {
  EXPECT_TRUE(diff(Value::map({{"n", Value(int64_t{4})}}), Value::map({{"n", Value(uint64_t{4})}})).empty());
}

struct MatchCase {
  const char* pattern;
  std::vector<std::string> path;
  bool expected;
};

class ListenerMatching : public testing::TestWithParam<MatchCase> {};

TEST_P(ListenerMatching, FollowsPlaceholderRules) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(Listeners::matches(c.pattern, c.path), c.expected);
}

// The rows give the character rules: :id takes letters, digits, hyphen and underscore but not an
// empty key, :number takes digits only and keeps leading zeros, :string refuses the hyphen, and
// :axis wants a single letter. A placeholder with a name of its own takes any key, even an empty
// one. The path must have as many parts as the pattern.
INSTANTIATE_TEST_SUITE_P(
    Table, ListenerMatching,
    testing::Values(
        MatchCase{"turnTimeOut", {"turnTimeOut"}, true},
        MatchCase{"turnTimeOut", {"turnTimeout"}, false},
        MatchCase{"turnTimeOut", {"turnTimeOut", "x"}, false},
        MatchCase{"a/:id/:data", {"a", "x"}, false},
        MatchCase{"a/:id", {"a", "Ab-9_z"}, true},
        MatchCase{"a/:id", {"a", "a.b"}, false},
        MatchCase{"a/:id", {"a", ""}, false},
        MatchCase{"a/:id", {"a", "caf\xC3\xA9"}, false},
        MatchCase{"a/:number", {"a", "0123"}, true},
        MatchCase{"a/:number", {"a", "12a"}, false},
        MatchCase{"a/:number", {"a", "-1"}, false},
        MatchCase{"a/:string", {"a", "word_9"}, true},
        MatchCase{"a/:string", {"a", "two-words"}, false},
        MatchCase{"a/:axis", {"a", "z"}, true},
        MatchCase{"a/:axis", {"a", "w"}, false},
        MatchCase{"a/:axis", {"a", "xy"}, false},
        MatchCase{"a/:anything", {"a", "any key / at all"}, true},
        MatchCase{"a/:anything", {"a", ""}, true},
        MatchCase{":id/b", {"A", "b"}, true},
        MatchCase{":id/b", {"A", "c"}, false}));

TEST(Listeners, HandsPlaceholderKeysOperationAndValue) {
  Listeners l;
  std::vector<ListenerCall> calls;
  std::vector<Value> values;
  // The value is copied out while the listener runs, because the list given to dispatch is a
  // temporary that is gone after that statement.
  l.add("updateMoveEvent/:id/:data", [&](const ListenerCall& c) {
    calls.push_back(c);
    values.push_back(c.value && *c.value ? **c.value : Value());
  });
  // The last path part is the literal key "data", and the placeholder :data captures it like any
  // other key.
  Change ch{{"updateMoveEvent", "m-1", "data"}, Op::Replace, Value("{\"x\":1}")};
  l.dispatch({ch});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].params, (std::map<std::string, std::string>{{"id", "m-1"}, {"data", "data"}}));
  EXPECT_EQ(calls[0].op, Op::Replace);
  EXPECT_EQ(values[0], Value("{\"x\":1}"));
}

TEST(Listeners, WalksLastToFirstAndCallsEveryMatchInRegistrationOrder) {
  Listeners l;
  Lines log;
  l.add("a/:k", [&](const ListenerCall& c) { log.push_back("first a/" + c.params.at("k")); });
  l.add("b", [&](const ListenerCall&) { log.push_back("b"); });
  l.add(":any/:k", [&](const ListenerCall& c) { log.push_back("second " + c.params.at("any")); });
  // The default runs only for a change that no listener matched, so it sees the three-part path
  // and neither of the others.
  l.setDefault([&](const Change& c) { log.push_back("default " + show(c)); });
  l.dispatch({
      {{"a", "1"}, Op::Add, Value(1)},
      {{"b"}, Op::Remove, std::nullopt},
      {{"c", "d", "e"}, Op::Add, Value(2)},
  });
  // The last change is handled first. The path a/1 matches both two-part patterns, and these two
  // run in the order they were added, not reversed.
  EXPECT_EQ(log, (Lines{"default add c/d/e=2", "b", "first a/1", "second a"}));
}

TEST(Listeners, ListenerAddedDuringDispatchJoinsFromTheNextChange) {
  Listeners l;
  int late = 0;
  // The second change is handled first and registers a counting listener, which does not run for
  // it. The remaining change runs that listener once and registers another, which has to wait as
  // well, so the count ends at 1 and not at 2 or 3.
  l.add("x", [&](const ListenerCall&) { l.add("x", [&](const ListenerCall&) { ++late; }); });
  l.dispatch({{{"x"}, Op::Add, Value(1)}, {{"x"}, Op::Add, Value(2)}});
  EXPECT_EQ(late, 1);
}

namespace {

std::string eventState(std::initializer_list<std::pair<const char*, const char*>> reports) {
  Value state = Value::map();
  // Every report is stored as <path>/e1/data, the shape that the patterns in Recorder expect.
  for (const auto& [path, text] : reports) state.set(path, Value::map({{"e1", Value::map({{"data", text}})}}));
  return encode(state);
}

// Records the report listeners and the default in the order they run, as the room client wires them.
struct Recorder {
  Listeners listeners;
  Lines log;
  Recorder() {
    for (const char* ev : {"ready2StartEvent", "changeTurnEvent", "startGameEvent", "updateMoveEvent"}) {
      listeners.add(std::string(ev) + "/:id/:data", [this, ev](const ListenerCall& c) {
        // The text is read without a check, so these listeners need a change that carries a value.
        // The states used below only add or replace report texts.
        log.push_back(std::string(ev) + " " + opName(c.op) + " " + *(*c.value)->asString());
      });
    }
    listeners.add("turnTimeOut", [this](const ListenerCall& c) {
      log.push_back("turnTimeOut " + (*c.value)->debugString());
    });
    listeners.setDefault([this](const Change& c) {
      const std::string line = show(c);
      // Cuts the line at the first equals sign, so the log shows which entry reached the default
      // without printing a whole container.
      log.push_back("default " + line.substr(0, line.find('=')));
    });
  }
};

}  // namespace

TEST(RoomState, TwoReportsInOneUpdateRunInReverseOrder) {
  Recorder r;
  RoomState state;
  // The diff lists startGameEvent before changeTurnEvent and the inner entries before the outer
  // ones. Dispatch walks that list backwards, so the later report runs first and each container
  // reaches the default before the text inside it.
  auto first = state.setFull(eventState({{"startGameEvent", "s"}, {"changeTurnEvent", "t"}}));
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_TRUE(first.first);
  // The update is only pending at this point. The order is always to set or patch, dispatch the
  // changes, then commit.
  r.listeners.dispatch(first.changes);
  state.commit();
  EXPECT_EQ(r.log, (Lines{"default add changeTurnEvent", "default add changeTurnEvent/e1",
                          "changeTurnEvent add t", "default add startGameEvent",
                          "default add startGameEvent/e1", "startGameEvent add s"}));
}

TEST(RoomState, PatchesReportOnlyRealChanges) {
  Recorder r;
  RoomState state;
  const std::string s1 = eventState({{"updateMoveEvent", "m1"}, {"changeTurnEvent", "t1"}});
  ASSERT_TRUE(state.setFull(s1).ok);
  state.commit();

  // The move text is replaced, the turn text is written again unchanged.
  const std::string s2 = eventState({{"updateMoveEvent", "m2"}, {"changeTurnEvent", "t1"}});
  // The patch is made from s1, the committed state, since a delta only fits the bytes it was
  // created from.
  auto u = state.applyPatch(delta::create(s1, s2));
  ASSERT_TRUE(u.ok) << u.error;
  EXPECT_FALSE(u.first);
  // Listeners run while the previous tree is still current.
  EXPECT_EQ(state.encoded(), s1);
  r.listeners.dispatch(u.changes);
  state.commit();
  EXPECT_EQ(r.log, (Lines{"updateMoveEvent replace m2"}));
  EXPECT_EQ(state.encoded(), s2);
  // The tree has to follow the bytes on commit, so both are checked.
  EXPECT_EQ(*state.tree().find("updateMoveEvent")->find("e1")->find("data")->asString(), "m2");
}

TEST(RoomState, BadUpdatesLeaveTheStateUntouched) {
  RoomState state;
  const std::string s1 = eventState({{"updateMoveEvent", "m1"}});
  ASSERT_TRUE(state.setFull(s1).ok);
  state.commit();
  const Value tree = state.tree();

  std::string corrupt = delta::create(s1, eventState({{"updateMoveEvent", "m2"}}));
  corrupt[corrupt.size() - 2] ^= 1;  // damage the checksum
  // Both of these bad states are delivered by an intact delta. The patch itself applies, and the
  // update has to be refused by checking the result: one is no map and the other is an incomplete
  // encoding.
  const std::string notAMap = encode(Value(Array{1}));
  const std::string truncated = s1.substr(0, s1.size() - 1);

  // The braces evaluate all six calls in order before the loop starts, so every later call also
  // runs on a state that has just refused the earlier ones.
  for (const auto& update : {state.applyPatch(corrupt), state.applyPatch("garbage"),
                             state.applyPatch(delta::create(s1, notAMap)),
                             state.applyPatch(delta::create(s1, truncated)), state.setFull("\xc1"),
                             state.setFull(notAMap)}) {
    EXPECT_FALSE(update.ok);
    EXPECT_FALSE(update.error.empty());
    EXPECT_TRUE(update.changes.empty());
  }
  state.commit();  // nothing pending: no effect
  EXPECT_EQ(state.encoded(), s1);
  EXPECT_EQ(state.tree(), tree);

  // The next good patch still applies against the untouched state.
  auto good = state.applyPatch(delta::create(s1, eventState({{"updateMoveEvent", "m3"}})));
  EXPECT_TRUE(good.ok) << good.error;
}

TEST(RoomState, FirstFlagSurvivesAFailedFirstState) {
  RoomState state;
  // The refused state does not use up the flag. The next good one still reports first, and after
  // its commit the flag is false even though the content is the same empty map.
  EXPECT_FALSE(state.setFull("\xc1").ok);
  auto u = state.setFull(encode(Value::map()));
  ASSERT_TRUE(u.ok);
  EXPECT_TRUE(u.first);
  state.commit();
  EXPECT_FALSE(state.setFull(encode(Value::map())).first);
}
