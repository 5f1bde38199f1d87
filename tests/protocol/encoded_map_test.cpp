// EncodedMap: every published delta turns the previous encoding into exactly
// the encoding of the whole map, whatever was changed, added or left alone.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "protocol/delta.hpp"
#include "protocol/encoded_map.hpp"
#include "protocol/value.hpp"

namespace {

using proto::EncodedMap;
using proto::Value;

// Publishes and checks the delta against the previous bytes; returns the delta.
std::optional<std::string> publishAndCheck(EncodedMap& m) {
  const std::string before = m.encoded();
  auto d = m.publish();
  EXPECT_EQ(m.encoded(), proto::encode(m.value())) << "the kept encoding is the map's own";
  if (d) {
    auto applied = proto::delta::apply(before, *d);
    EXPECT_TRUE(applied.ok) << applied.error;
    EXPECT_EQ(applied.output, m.encoded());
  } else {
    EXPECT_EQ(before, m.encoded());
  }
  return d;
}

EncodedMap roomLike() {
  EncodedMap m;
  for (const char* key : {"ready2StartEvent", "startGameEvent", "changeTurnEvent", "updateMoveEvent"})
    m.set(key, Value::map());
  m.set("turnTimeOut", 0);
  m.set("board", std::string(100, '0'));
  m.set("away", Value::map());
  m.publish();
  return m;
}

TEST(EncodedMap, EditsAdditionsAndNoChangesGiveDeltasThatRebuildTheEncoding) {
  EncodedMap m = roomLike();
  // A report replacing one event's entry, and a board cell.
  m.set("updateMoveEvent", Value::map({{"7", Value::map({{"data", R"({"id":"abc","x":3,"y":4})"}})}}));
  std::string board(100, '0');
  board[34] = '1';
  m.set("board", board);
  auto d = publishAndCheck(m);
  ASSERT_TRUE(d);
  // The untouched entries are copied, not spelt out: the delta is far smaller than the state.
  EXPECT_LT(d->size(), m.encoded().size() / 2);

  // Written again with the same value: no delta at all.
  m.set("board", board);
  EXPECT_FALSE(publishAndCheck(m));

  // A value changed in place, and a key added at the end (the map's header grows).
  m.edit("away")->set("sess1", 60);
  m.set("undoLeft", 3);
  EXPECT_TRUE(publishAndCheck(m));
  m.edit("away")->erase("sess1");
  EXPECT_TRUE(publishAndCheck(m));
  EXPECT_EQ(m.edit("missing"), nullptr);
}

TEST(EncodedMap, RandomEditSequencesAlwaysRebuildTheEncoding) {
  std::mt19937 rng(7);
  for (int run = 0; run < 20; ++run) {
    EncodedMap m;
    for (int step = 0; step < 60; ++step) {
      const std::string key = "k" + std::to_string(rng() % 20);  // up to 20 keys: the map header changes size past 15
      switch (rng() % 4) {
        case 0: m.set(key, static_cast<int64_t>(rng() % 100000)); break;
        case 1: m.set(key, std::string(rng() % 300, static_cast<char>('a' + rng() % 3))); break;
        case 2: m.set(key, Value::map({{"n", static_cast<int64_t>(rng() % 3)}})); break;
        default:
          if (Value* v = m.edit(key)) *v = Value(static_cast<int64_t>(rng() % 2));
      }
      if (rng() % 3 == 0) publishAndCheck(m);
    }
    publishAndCheck(m);
  }
}

}  // namespace
